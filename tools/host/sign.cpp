// talvex-sign: writes a minisign signature beside a file, with the same keys
// and options as talvex-publish --sign. The release signs its zip with it.
//
//   talvex-sign --sign SECRET_KEY_FILE [--password-file FILE] [--timestamp SECONDS] <file>
//
// "<file>.minisig" is minisign's prehashed kind, which `minisign -V` checks;
// its trusted comment is "timestamp:<seconds>\tfile:<file name>". The time
// stamp is the current time unless given: a release passes its source date,
// so that signing the same zip with the same key gives the same bytes.

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "minisign_signer.h"

namespace {

void usage(const char* program) {
  std::fprintf(stderr,
               "Usage: %s --sign SECRET_KEY_FILE [--password-file FILE] [--timestamp SECONDS] <file>\n"
               "  --sign SECRET_KEY_FILE  write <file>.minisig, signed with this minisign secret key\n"
               "  --password-file FILE    the key's password is the first line of FILE\n"
               "  --timestamp SECONDS     the trusted comment's time (default: now)\n",
               program);
}

// Whole seconds since 1970, digits only.
bool parse_seconds(const std::string& text, long long& seconds) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  seconds = std::stoll(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string secret_key_file;
  talvex_password_source password;
  long long timestamp = static_cast<long long>(std::time(nullptr));
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sign" || arg == "--password-file" || arg == "--timestamp") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "talvex-sign: '%s' needs a value\n", arg.c_str());
        return 2;
      }
      const std::string value = argv[++i];
      if (arg == "--sign") {
        secret_key_file = value;
      } else if (arg == "--password-file") {
        password.password_file = value;
      } else if (!parse_seconds(value, timestamp)) {
        std::fprintf(stderr, "talvex-sign: --timestamp wants whole seconds since 1970, not '%s'\n", value.c_str());
        return 2;
      }
    } else if (arg == "-h" || arg == "--help") {
      usage(argv[0]);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "talvex-sign: unknown option '%s'\n", arg.c_str());
      usage(argv[0]);
      return 2;
    } else if (file.empty()) {
      file = arg;
    } else {
      usage(argv[0]);
      return 2;
    }
  }
  if (secret_key_file.empty() || file.empty()) {
    usage(argv[0]);
    return 2;
  }

  std::string error;
  talvex_minisign_secret_key key;
  if (!talvex_read_minisign_secret_key(secret_key_file, password, key, error)) {
    std::fprintf(stderr, "talvex-sign: cannot sign: %s; nothing written\n", error.c_str());
    return 1;
  }
  const std::string comment =
      "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::filesystem::path(file).filename().string();
  std::string signature_text;
  if (!talvex_minisign_signature_text(key, file, comment, signature_text, error)) {
    std::fprintf(stderr, "talvex-sign: cannot sign: %s; nothing written\n", error.c_str());
    return 1;
  }
  const std::string signature_file = file + ".minisig";
  if (!talvex_write_file_replacing(signature_file, signature_text, error)) {
    std::fprintf(stderr, "talvex-sign: %s\n", error.c_str());
    return 1;
  }
  std::printf("talvex-sign: signed '%s' in '%s'\n", file.c_str(), signature_file.c_str());
  return 0;
}
