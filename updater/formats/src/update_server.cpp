#include "talvex/update_server.h"

#include <cstring>

namespace {

// The prefix must be given in lower case, since only the text is lowered. If the text ends early,
// its terminating zero fails to match a prefix character, so reading stops there.
bool starts_with_nocase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

// Letters, digits, '-', '_' and '.': what a DNS name or a dotted IPv4
// address holds. Anything else could change the request's meaning (a blank,
// a CR LF in the Host field) or is a form the sockets cannot reach.
bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

int refuse(tvu_update_server* server, int refusal) {
  std::memset(server, 0, sizeof *server);
  return refusal;
}

}  // namespace

int tvu_parse_update_server(const char* text, tvu_update_server* server) {
  std::memset(server, 0, sizeof *server);
  if (!text || !*text) return refuse(server, tvu_update_server_empty);

  const char* rest = text;
  const char* scheme_end = std::strstr(text, "://");
  // Without "://" the whole text is the authority and use_tls stays 0 from the memset, so
  // "Example.org:8080" is read as plain http on port 8080.
  if (scheme_end) {
    // Schemes are case-insensitive (RFC 3986, 3.1).
    if (starts_with_nocase(text, "https://") && scheme_end - text == 5) {
      server->use_tls = 1;
    } else if (!(starts_with_nocase(text, "http://") && scheme_end - text == 4)) {
      return refuse(server, tvu_update_server_unknown_scheme);
    }
    rest = scheme_end + 3;
  }

  // The authority ends at the first '/', '?' or '#'; nothing may follow it.
  const size_t authority_length = std::strcspn(rest, "/?#");
  // Anything from the first '/', '?' or '#' on is refused, even a lone trailing slash: "host/"
  // stops at the '/' and is refused.
  if (rest[authority_length]) return refuse(server, tvu_update_server_path);
  if (std::memchr(rest, '@', authority_length)) return refuse(server, tvu_update_server_user_info);
  if (std::memchr(rest, '[', authority_length)) return refuse(server, tvu_update_server_ipv6_literal);
  const char* colon = static_cast<const char*>(std::memchr(rest, ':', authority_length));
  // Only the part after the first colon is searched, so "::1" finds a second colon and is refused
  // as an address without brackets, not as a bad port.
  if (colon && std::memchr(colon + 1, ':', authority_length - (colon + 1 - rest))) {
    return refuse(server, tvu_update_server_ipv6_literal);  // an address without its brackets
  }

  const size_t host_length = colon ? static_cast<size_t>(colon - rest) : authority_length;
  // The host must leave one byte of host_name for its terminating zero.
  if (host_length == 0 || host_length >= sizeof server->host_name) return refuse(server, tvu_update_server_bad_host_name);
  for (size_t i = 0; i < host_length; ++i) {
    if (!is_host_character(rest[i])) return refuse(server, tvu_update_server_bad_host_name);
  }

  // 443 or 80 as tvu_default_port gives it; an explicit port below replaces it.
  int port = tvu_default_port(server->use_tls);
  if (colon) {
    const char* digits = colon + 1;
    const size_t count = authority_length - host_length - 1;
    // At most five digits keeps the value at or below 99999 before the range check, so the sum
    // cannot overflow; "host:" gives a count of 0 and "host:065535" a count of 6, and both are
    // refused.
    if (count == 0 || count > 5) return refuse(server, tvu_update_server_bad_port);
    port = 0;
    for (size_t i = 0; i < count; ++i) {
      if (digits[i] < '0' || digits[i] > '9') return refuse(server, tvu_update_server_bad_port);
      port = port * 10 + (digits[i] - '0');
    }
    // "host:0" and "host:70000" are refused here.
    if (port < 1 || port > 65535) return refuse(server, tvu_update_server_bad_port);
  }

  // The host is copied only after every check has passed, so a refused text leaves host_name
  // empty.
  std::memcpy(server->host_name, rest, host_length);
  server->host_name[host_length] = 0;
  server->port = port;
  return tvu_update_server_accepted;
}

const char* tvu_describe_update_server_refusal(int refusal) {
  switch (refusal) {
    case tvu_update_server_accepted:
      return "accepted";
    case tvu_update_server_empty:
      return "no host name";
    case tvu_update_server_unknown_scheme:
      return "a scheme other than http:// or https://";
    case tvu_update_server_user_info:
      return "user information before the host name";
    case tvu_update_server_path:
      return "a path, query or fragment after the host (the root path is a setting of its own)";
    case tvu_update_server_ipv6_literal:
      return "an IPv6 address, which the updater cannot reach yet";
    case tvu_update_server_bad_host_name:
      return "a host name that is empty, too long, or holds a character other than letters, digits, '-', '_' and '.'";
    case tvu_update_server_bad_port:
      return "a port that is not a number from 1 to 65535";
    default:
      return "an unknown reason";
  }
}
