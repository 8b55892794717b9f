// The built-in update source: blocks made by the build step decode to their
// texts, and any damage to the identifier or the record is detected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ovix/trivial_crypt.h"
#include "talvex/update_source.h"

// 1024-byte blocks made by the build step for the two editions; the last test decodes them.
extern const unsigned char tvu_test_full_block[1024];
extern const unsigned char tvu_test_lite_block[1024];

namespace {

// Identifier 0..15, whose lowercase hex 000102...0f is the key text the record is enciphered
// under.
const unsigned char sequence_identifier[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A decode's outcome: the validity flag tvu_decode_update_source returns and the record it filled.
struct decoded {
  int valid;
  tvu_update_config record;
};

decoded decode(const unsigned char* block) {
  decoded d;
  d.valid = tvu_decode_update_source(block, &d.record);
  return d;
}

TEST(UpdateSource, KnownAnswerFromAnIndependentComputation) {
  // Bytes computed with Python's hashlib: key text "000102...0f", the marker,
  // and the three texts in their slots.
  const unsigned char head[48] = {
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
      0x07, 0x18, 0xc8, 0x78, 0x37, 0xa7, 0x9d, 0xd4, 0x26, 0xf9, 0x80, 0x6a, 0xde, 0x51, 0xa0, 0xa7,
      0x40, 0x79, 0x0d, 0x46, 0x63, 0xa4, 0x05, 0x28, 0xf8, 0xe1, 0x55, 0xa5, 0xdd, 0xd0, 0x1f, 0xe9};
  const unsigned char around_list_name[16] = {0xff, 0x1e, 0x8f, 0x49, 0xb8, 0xc1, 0xfd, 0x20,
                                              0x0a, 0x04, 0x34, 0x25, 0x8c, 0x2d, 0x4e, 0x80};
  const unsigned char tail[8] = {0x32, 0x72, 0x33, 0x0c, 0x21, 0x6e, 0xb7, 0x75};
  unsigned char block[1024];
  // Encoding returns 1 on success; the block is the 16 identifier bytes followed by the 1008-byte
  // enciphered record.
  ASSERT_EQ(1, tvu_encode_update_source(sequence_identifier, "updates.example.org", "/talvex/stable", "list.gz", block));
  EXPECT_EQ(0, std::memcmp(block, head, sizeof head));
  // Offset 504 is 8 bytes before 16 + 496, where 496 = 16 marker + 224 server + 256 root bytes by
  // the slot sizes used below, so these 16 bytes straddle the root slot's end and the list name
  // slot's start.
  EXPECT_EQ(0, std::memcmp(block + 16 + 496 - 8, around_list_name, sizeof around_list_name));
  // The last 8 of the 1024 bytes, which lie in the list name slot's padding after "list.gz".
  EXPECT_EQ(0, std::memcmp(block + 1016, tail, sizeof tail));

  decoded d = decode(block);
  ASSERT_EQ(1, d.valid);
  EXPECT_STREQ("updates.example.org", d.record.server_name);
  EXPECT_STREQ("/talvex/stable", d.record.root_path);
  EXPECT_STREQ("list.gz", d.record.update_list_file_name);
}

TEST(UpdateSource, TextsFillingTheirSlotsToOneByteShortStillDecode) {
  // Each text is one below its slot size of 224, 256 and 512 bytes, terminator included.
  const std::string server(223, 's'), root(255, 'r'), list(511, 'l');
  unsigned char block[1024];
  ASSERT_EQ(1, tvu_encode_update_source(sequence_identifier, server.c_str(), root.c_str(), list.c_str(), block));
  decoded d = decode(block);
  ASSERT_EQ(1, d.valid);
  EXPECT_EQ(server, d.record.server_name);
  EXPECT_EQ(root, d.record.root_path);
  EXPECT_EQ(list, d.record.update_list_file_name);
  // One byte more leaves no room for the terminator: the build step refuses.
  EXPECT_EQ(0, tvu_encode_update_source(sequence_identifier, (server + "s").c_str(), "", "", block));
  EXPECT_EQ(0, tvu_encode_update_source(sequence_identifier, "", (root + "r").c_str(), "", block));
  EXPECT_EQ(0, tvu_encode_update_source(sequence_identifier, "", "", (list + "l").c_str(), block));
}

TEST(UpdateSource, AnyChangedIdentifierByteOrDamagedMarkerInvalidates) {
  unsigned char good[1024];
  ASSERT_EQ(1, tvu_encode_update_source(sequence_identifier, "a", "b", "c", good));
  ASSERT_EQ(1, decode(good).valid);
  // Bytes 0..15 are the identifier, which also gives the key text, and bytes 16..31 are the
  // enciphered marker; flipping a low bit in either must make the marker fail to decipher.
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    unsigned char block[1024];
    std::memcpy(block, good, sizeof block);
    block[i] ^= 0x01;  // the identifier, then the enciphered marker
    EXPECT_EQ(0, decode(block).valid);
  }
}

TEST(UpdateSource, BlockBuiltWithAnotherMarkerIsInvalid) {
  tvu_update_config record;
  // Zeroing leaves every slot terminated and the padding defined before enciphering.
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.validation_marker, tvu_update_source_marker, 16);
  // A marker differing only in the top bit of its last byte.
  record.validation_marker[15] ^= 0x80;
  std::strcpy(record.server_name, "x");
  unsigned char block[1024];
  std::memcpy(block, sequence_identifier, 16);
  // Enciphers the whole record into the 1008 bytes after the identifier, under the identifier's
  // hex text; the call returns the byte count.
  ASSERT_EQ(1008, ovix_trivial_crypt_block(block + 16, 1008, &record, sizeof record,
                                           "000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(0, decode(block).valid);
  record.validation_marker[15] ^= 0x80;  // the right marker under the same key decodes
  ASSERT_EQ(1008, ovix_trivial_crypt_block(block + 16, 1008, &record, sizeof record,
                                           "000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(1, decode(block).valid);
}

TEST(UpdateSource, BuildStepBlocksCarryTheBuildSettings) {
  struct edition {
    const unsigned char* block;
    const char* identifier_bytes;  // the GUID in its in-memory layout (Python's uuid bytes_le)
    const char* server;
    const char* root;
    const char* list;
  } editions[] = {
      {tvu_test_full_block, TEST_FULL_IDENTIFIER_BYTES, TEST_FULL_SERVER, TEST_FULL_ROOT, TEST_FULL_LIST},
      {tvu_test_lite_block, TEST_LITE_IDENTIFIER_BYTES, TEST_LITE_SERVER, TEST_LITE_ROOT, TEST_LITE_LIST},
  };
  for (const edition& e : editions) {
    SCOPED_TRACE(e.server);
    char hex[33] = {};
    // Renders the block's first 16 bytes as lowercase hex. Each call writes two digits and a
    // terminator that the next call overwrites, and hex holds 32 digits plus the final terminator.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", e.block[i]);
    EXPECT_STREQ(e.identifier_bytes, hex);
    decoded d = decode(e.block);
    ASSERT_EQ(1, d.valid);
    EXPECT_STREQ(e.server, d.record.server_name);
    EXPECT_STREQ(e.root, d.record.root_path);
    EXPECT_STREQ(e.list, d.record.update_list_file_name);
  }
  // The two editions must carry different identifiers, and so different key texts.
  EXPECT_NE(0, std::memcmp(tvu_test_full_block, tvu_test_lite_block, 16));
}

}  // namespace
