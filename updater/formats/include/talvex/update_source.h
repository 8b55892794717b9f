// The built-in update source of an edition: which server to ask (with an
// optional scheme and port, read by tvu_parse_update_server), the root path
// of the update tree there, and the name of the compressed update list. Each
// edition carries it as a 1024-byte block: a 16-byte identifier (the key
// material) followed by the enciphered record below.
#pragma once

#include <cstdint>

constexpr int tvu_update_source_block_size = 1024;
constexpr int tvu_update_source_identifier_size = 16;

// The deciphered update source (the record keeps its established name).
struct tvu_update_config {
  unsigned char validation_marker[16];
  char server_name[224];            // the server text: host[:port] or http(s)://host[:port] (update_server.h)
  char root_path[256];              // where the update tree lies on the server
  char update_list_file_name[512];  // the update list's name under root_path
};
static_assert(sizeof(tvu_update_config) == 1008, "the record fills the block after the identifier");

// The marker that a correctly deciphered record starts with; the same for
// every edition.
extern const unsigned char tvu_update_source_marker[16];

// Deciphers block into record. 1 when the record carries the marker, else 0.
// The deciphered bytes stay in record either way; the caller wipes them.
int tvu_decode_update_source(const unsigned char* block, tvu_update_config* record);

// The build step's half: the block for the three texts under identifier.
// 0 when a text does not fit its slot (with its terminator).
int tvu_encode_update_source(const unsigned char* identifier, const char* server_name, const char* root_path,
                             const char* update_list_file_name, unsigned char* block);

// Zeroes a record in a way the compiler keeps.
void tvu_wipe_update_source(tvu_update_config* record);
