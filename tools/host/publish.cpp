// talvex-publish: writes the compressed update list for a directory tree.
//
//   talvex-publish [--gzip | --zlib] [--allow-encoded-names]
//                  [--sign SECRET_KEY_FILE [--password-file FILE]] <tree> <list-file>
//
// One line per regular file under <tree>, in the format of a saved manifest:
// the lowercase hexadecimal SHA-256 of the file's bytes, the size in a field of
// ten characters, and the name relative to <tree> with "/" separators. The list
// is compressed with a gzip wrapper (default) or a zlib wrapper, which the
// updater tells apart by itself. The list is written to "<list-file>.tmp" and
// renamed into place, so a server never hands out half a list.
//
// With --sign, "<list-file>.minisig" is written too: a minisign signature of
// the list's BLAKE2b-512 hash whose trusted comment is
// "timestamp:<now>\tfile:<list name>". The key is read before anything is
// written, so a wrong password or a damaged key leaves the server as it was.
//
// Names that the updater would refuse, that the list cannot carry back intact,
// or that the Windows updater cannot install (bytes above 0x7F, characters
// Windows forbids, names differing only in letter case) stop the publication:
// nothing is written and every such name is reported once. Names holding '%'
// or '#' are among them unless --allow-encoded-names is given: the updater
// sends them encoded, older editions did not and cannot fetch such files.

#include <openssl/evp.h>
#include <zlib.h>

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "minisign_signer.h"
#include "talvex/manifest_line.h"
#include "talvex/unsafe_file_name.h"

namespace fs = std::filesystem;

namespace {

struct published_file {
  std::string name;  // relative to the tree, "/" separators
  fs::path path;
  int64_t size = 0;
  std::string hash_text;
};

void usage(const char* program) {
  std::fprintf(stderr,
               "Usage: %s [--gzip | --zlib] [--allow-encoded-names]\n"
               "       [--sign SECRET_KEY_FILE [--password-file FILE]] <tree> <list-file>\n"
               "Writes the compressed update list of every regular file under <tree>.\n"
               "  --gzip                  gzip wrapper (the default)\n"
               "  --zlib                  zlib wrapper\n"
               "  --allow-encoded-names   accept names holding '%%' or '#', which older\n"
               "                          updater editions cannot fetch\n"
               "  --sign SECRET_KEY_FILE  also write <list-file>.minisig, signed with this\n"
               "                          minisign secret key\n"
               "  --password-file FILE    the key's password is the first line of FILE\n"
               "                          (else it is asked for on the terminal)\n",
               program);
}

// Why the list cannot carry name, or null when it can. allow_encoded_names
// lets '%' and '#' through.
const char* name_refusal(const std::string& name, bool allow_encoded_names) {
  if (name.empty()) return "empty name";
  if (name[0] == ' ' || name[0] == '\t')
    return "starts with a blank, which the list reader drops";
  if (name.find_first_of("\r\n") != std::string::npos)
    return "holds a carriage return or line feed, which ends a list line";
  // The updater refuses it too (tvu_is_unsafe_file_name); said here with the reason.
  if (name.size() > static_cast<size_t>(tvu_manifest_name_max))
    return "too long: with the widest size its line would exceed the 1023 characters a manifest line keeps";
  // The Windows updater asks for names in its ANSI code page, while the
  // server's file system holds UTF-8: such a request would find nothing.
  for (unsigned char c : name) {
    if (c > 0x7f) return "holds a byte above 0x7F, which the Windows updater cannot request";
  }
  if (name.find_first_of("<>:\"|?*") != std::string::npos)
    return "holds one of < > : \" | ? *, which Windows does not allow in file names";
  if (tvu_is_unsafe_file_name(name.c_str()))
    return "the updater refuses it (a \"..\" segment, an empty segment, a control character, a segment ending in a "
           "dot or a blank, a device name such as CON, NUL, COM1 or LPT1, or one of the updater's own files: "
           "tmp/ or update_*.lst* at the top)";
  // The updater writes them as %25 and %23 in its requests, but editions
  // built before it did sent them unencoded and so asked the server for
  // another path than the file's ('?' is refused above: Windows forbids it).
  if (!allow_encoded_names && name.find_first_of("%#") != std::string::npos)
    return "holds '%' or '#', which older updater editions cannot request (they send it unencoded); "
           "--allow-encoded-names publishes it for editions that encode it";
  return nullptr;
}

std::string folded(const std::string& name) {
  std::string result = name;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Reports every name that differs only in letter case from another one; true
// when there was any.
bool refuse_case_twins(const std::vector<published_file>& files) {
  std::vector<std::pair<std::string, const std::string*>> keys;
  keys.reserve(files.size());
  for (const published_file& file : files) keys.emplace_back(folded(file.name), &file.name);
  std::sort(keys.begin(), keys.end());
  bool refused = false;
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool same_as_previous = i > 0 && keys[i - 1].first == keys[i].first;
    const bool same_as_next = i + 1 < keys.size() && keys[i + 1].first == keys[i].first;
    if (!same_as_previous && !same_as_next) continue;
    const std::string& other = same_as_previous ? *keys[i - 1].second : *keys[i + 1].second;
    std::fprintf(stderr, "talvex-publish: refused '%s': differs only in letter case from '%s'\n",
                 keys[i].second->c_str(), other.c_str());
    refused = true;
  }
  return refused;
}

bool hash_file(const fs::path& path, std::string& hash_text, int64_t& size, std::string& error) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buffer(1 << 16);
  size = 0;
  while (ok) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got > 0) {
      ok = EVP_DigestUpdate(ctx, buffer.data(), got) == 1;
      size += static_cast<int64_t>(got);
    }
    if (got < buffer.size()) {
      if (std::ferror(in)) {
        error = "read error";
        ok = false;
      }
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &digest_length) == 1;
  EVP_MD_CTX_free(ctx);
  std::fclose(in);
  if (!ok) {
    if (error.empty()) error = "SHA-256 failed";
    return false;
  }
  static const char hex[] = "0123456789abcdef";
  hash_text.clear();
  for (unsigned int i = 0; i < digest_length; ++i) {
    hash_text += hex[digest[i] >> 4];
    hash_text += hex[digest[i] & 15];
  }
  return true;
}

// Streams text through deflate into a file.
class compressed_writer {
 public:
  compressed_writer(std::FILE* out, bool gzip_wrapper) : out_(out) {
    ok_ = deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_wrapper ? 15 + 16 : 15, 9,
                       Z_DEFAULT_STRATEGY) == Z_OK;
    initialised_ = ok_;
  }
  ~compressed_writer() {
    if (initialised_) deflateEnd(&stream_);
  }
  bool write(const std::string& text) { return pump(text.data(), text.size(), Z_NO_FLUSH); }
  bool finish() { return pump(nullptr, 0, Z_FINISH); }

 private:
  bool pump(const char* data, size_t length, int flush) {
    if (!ok_) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(length);
    unsigned char window[1 << 16];
    for (;;) {
      stream_.next_out = window;
      stream_.avail_out = sizeof window;
      int rc = deflate(&stream_, flush);
      if (rc == Z_STREAM_ERROR) return ok_ = false;
      size_t produced = sizeof window - stream_.avail_out;
      if (produced && std::fwrite(window, 1, produced, out_) != produced) return ok_ = false;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0)
        return true;
    }
  }

  std::FILE* out_;
  z_stream stream_{};
  bool initialised_ = false;
  bool ok_ = false;
};

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

}  // namespace

int main(int argc, char** argv) {
  bool gzip_wrapper = true;
  bool allow_encoded_names = false;
  std::string secret_key_file;
  talvex_password_source password;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--gzip") {
      gzip_wrapper = true;
    } else if (arg == "--zlib") {
      gzip_wrapper = false;
    } else if (arg == "--allow-encoded-names") {
      allow_encoded_names = true;
    } else if (arg == "--sign" || arg == "--password-file") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "talvex-publish: '%s' needs a file name\n", arg.c_str());
        return 2;
      }
      (arg == "--sign" ? secret_key_file : password.password_file) = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      usage(argv[0]);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "talvex-publish: unknown option '%s'\n", arg.c_str());
      usage(argv[0]);
      return 2;
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) {
    usage(argv[0]);
    return 2;
  }
  const fs::path tree = operands[0];
  const fs::path list_file = operands[1];
  const fs::path temporary_file = list_file.string() + ".tmp";
  const fs::path signature_file = list_file.string() + ".minisig";
  if (!password.password_file.empty() && secret_key_file.empty()) {
    std::fprintf(stderr, "talvex-publish: --password-file needs --sign\n");
    return 2;
  }

  // The key first: a key that cannot be used stops the publication before anything is written.
  talvex_minisign_secret_key key;
  if (!secret_key_file.empty()) {
    std::string error;
    if (!talvex_read_minisign_secret_key(secret_key_file, password, key, error)) {
      std::fprintf(stderr, "talvex-publish: cannot sign: %s; nothing written\n", error.c_str());
      return 1;
    }
  }

  std::error_code ec;
  if (!fs::is_directory(tree, ec)) {
    std::fprintf(stderr, "talvex-publish: '%s' is not a directory\n", tree.c_str());
    return 1;
  }

  // Collect the regular files; the list itself may live inside the tree.
  std::vector<published_file> files;
  bool refused = false;
  fs::recursive_directory_iterator it(tree, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    if (same_file(entry.path(), list_file) || same_file(entry.path(), temporary_file) ||
        same_file(entry.path(), signature_file))
      continue;
    published_file file;
    file.path = entry.path();
    file.name = entry.path().lexically_relative(tree).generic_string();
    if (const char* why = name_refusal(file.name, allow_encoded_names)) {
      std::fprintf(stderr, "talvex-publish: refused '%s': %s\n", file.name.c_str(), why);
      refused = true;
      continue;
    }
    files.push_back(std::move(file));
  }
  if (ec) {
    std::fprintf(stderr, "talvex-publish: cannot walk '%s': %s\n", tree.c_str(), ec.message().c_str());
    return 1;
  }
  // Windows file systems ignore letter case: two such names would be one file there.
  refused = refuse_case_twins(files) || refused;
  if (refused) {
    std::fprintf(stderr, "talvex-publish: nothing written; rename the refused files\n");
    return 1;
  }
  std::sort(files.begin(), files.end(),
            [](const published_file& a, const published_file& b) { return a.name < b.name; });

  int64_t total_bytes = 0;
  for (published_file& file : files) {
    std::string error;
    if (!hash_file(file.path, file.hash_text, file.size, error)) {
      std::fprintf(stderr, "talvex-publish: cannot read '%s': %s\n", file.path.c_str(), error.c_str());
      return 1;
    }
    total_bytes += file.size;
  }

  std::FILE* out = std::fopen(temporary_file.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "talvex-publish: cannot write '%s': %s\n", temporary_file.c_str(),
                 std::strerror(errno));
    return 1;
  }
  bool ok;
  {
    compressed_writer writer(out, gzip_wrapper);
    char head[128];
    std::snprintf(head, sizeof head, "# Talvex update list: %zu files, %lld bytes\n\n", files.size(),
                  static_cast<long long>(total_bytes));
    ok = writer.write(head);
    for (const published_file& file : files) {
      if (!ok) break;
      std::string line;
      tvu_write_manifest_line(file.hash_text.c_str(), file.size, file.name.c_str(),
                              [&line](const char* text) {
                                line += text;
                                return true;
                              });
      ok = writer.write(line);
    }
    ok = ok && writer.finish();
  }
  ok = std::fflush(out) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "talvex-publish: cannot write '%s'\n", list_file.c_str());
    fs::remove(temporary_file, ec);
    return 1;
  }
  std::string signature_text;
  if (!secret_key_file.empty()) {
    const std::string comment = "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                                "\tfile:" + list_file.filename().string();
    std::string error;
    if (!talvex_minisign_signature_text(key, temporary_file.string(), comment, signature_text, error)) {
      std::fprintf(stderr, "talvex-publish: cannot sign: %s; nothing written\n", error.c_str());
      fs::remove(temporary_file, ec);
      return 1;
    }
  }
  // The list first, then its signature: in between, an updater that fetches
  // the new list with the old signature refuses it and changes nothing.
  fs::rename(temporary_file, list_file, ec);
  if (ec) {
    std::fprintf(stderr, "talvex-publish: cannot write '%s'\n", list_file.c_str());
    fs::remove(temporary_file, ec);
    return 1;
  }
  if (!signature_text.empty()) {
    std::string error;
    if (!talvex_write_file_replacing(signature_file.string(), signature_text, error)) {
      std::fprintf(stderr, "talvex-publish: %s\n", error.c_str());
      return 1;
    }
  }
  std::printf("talvex-publish: %zu files, %lld bytes, listed in '%s' (%s)%s\n", files.size(),
              static_cast<long long>(total_bytes), list_file.c_str(), gzip_wrapper ? "gzip" : "zlib",
              signature_text.empty() ? "" : ", signed");
  return 0;
}
