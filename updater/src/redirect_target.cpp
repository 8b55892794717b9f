/*
 * Turns a redirect's Location into the next request address. split_reference breaks the reference
 * into scheme, authority, path and query; tvu_resolve_redirect resolves it against the current
 * address by RFC 3986, 5.2, removing dot segments; escaped then percent-encodes the target for the
 * request line. The remaining functions print an address as a URL and compare servers and
 * addresses, with host names compared without case.
 */
#include "talvex/redirect_target.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The parts of a URI reference (RFC 3986, 4.1); the fragment is never sent.
struct reference_parts {
  bool has_scheme = false;
  std::string scheme;
  bool has_authority = false;
  std::string authority;
  std::string path;
  bool has_query = false;
  std::string query;
};

reference_parts split_reference(const std::string& text) {
  reference_parts parts;
  // Everything from the first '#' on is cut, so "/a?x#y" keeps the query "x".
  std::string rest = text.substr(0, text.find('#'));
  // A scheme is a letter and then letters, digits, '+', '-' or '.' before
  // the first ':' that comes ahead of any '/', '?'.
  const size_t colon = rest.find(':');
  // A colon after a '/' or '?' belongs to the path or query, so "/a:b" has no scheme while
  // "http:x" does.
  if (colon != std::string::npos && colon > 0 && is_alpha(rest[0]) && rest.find_first_of("/?") > colon) {
    bool scheme_chars = true;
    for (size_t i = 1; i < colon; ++i) {
      const char c = rest[i];
      if (!(is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) scheme_chars = false;
    }
    if (scheme_chars) {
      parts.has_scheme = true;
      parts.scheme = rest.substr(0, colon);
      rest.erase(0, colon + 1);
    }
  }
  // The authority runs to the next '/' or '?', or to the end; "//h:8080/p" gives the authority
  // "h:8080" and leaves "/p".
  if (rest.compare(0, 2, "//") == 0) {
    const size_t end = rest.find_first_of("/?", 2);
    parts.has_authority = true;
    parts.authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest.erase(0, end == std::string::npos ? rest.size() : end);
  }
  const size_t question = rest.find('?');
  if (question != std::string::npos) {
    parts.has_query = true;
    parts.query = rest.substr(question + 1);
    rest.erase(question);
  }
  parts.path = rest;
  return parts;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string input) {
  std::string output;
  // Consumes the input from the front; "/a/b/../c" yields "/a", then "/b", then the "/../" step
  // drops "/b", and "/c" gives "/a/c".
  while (!input.empty()) {
    if (input.compare(0, 3, "../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, "./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, "/./") == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
      // Drops the last output segment together with its slash; when output holds no slash it is
      // emptied.
      input = input.size() == 3 ? std::string("/") : input.substr(3);
      const size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // Copies one segment with its leading slash; a segment with no slash after it takes the rest
      // of the input.
      const size_t next = input.find('/', 1);
      output.append(input, 0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

// RFC 3986, 5.2.3, for a base that has an authority.
std::string merge_paths(const std::string& base_path, const std::string& reference_path) {
  // A base with an authority and an empty path counts as the root, so "x" merges to "/x".
  if (base_path.empty()) return "/" + reference_path;
  const size_t last = base_path.rfind('/');
  // Keeps the base up to and including its last '/'; "/dir/list" with "new" gives "/dir/new".
  return (last == std::string::npos ? std::string() : base_path.substr(0, last + 1)) + reference_path;
}

// Controls, space, non-ASCII bytes and the listed characters are escaped; '%' passes through, so
// escapes already in the Location stay as they are.
bool sent_as_is(unsigned char c) { return c > 0x20 && c < 0x7F && !std::strchr("<>\"\\^`{|}", c); }

std::string escaped(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string result;
  for (unsigned char c : text) {
    if (sent_as_is(c)) {
      result += static_cast<char>(c);
    } else {
      result += '%';
      result += hex[c >> 4];
      result += hex[c & 15];
    }
  }
  return result;
}

}  // namespace

int tvu_resolve_redirect(const tvu_request_address& base, const char* location, tvu_request_address* next) {
  // A missing, empty or over-long Location is refused before any parsing.
  if (!location || !*location || std::strlen(location) > static_cast<size_t>(tvu_redirect_location_max))
    return tvu_redirect_no_location;
  const reference_parts reference = split_reference(location);

  const size_t base_question = base.target.find('?');
  const std::string base_path = base.target.substr(0, base_question);
  const bool base_has_query = base_question != std::string::npos;
  const std::string base_query = base_has_query ? base.target.substr(base_question + 1) : std::string();

  tvu_update_server server = base.server;
  std::string path;
  bool has_query = reference.has_query;
  std::string query = reference.query;
  if (reference.has_scheme || reference.has_authority) {
    // A scheme-relative "//host/path" keeps the current TLS setting; an explicit scheme is matched
    // without regard to case.
    const bool tls = reference.has_scheme ? equal_nocase(reference.scheme, "https") : base.server.use_tls != 0;
    if (reference.has_scheme && !tls && !equal_nocase(reference.scheme, "http")) return tvu_redirect_other_scheme;
    // "https:/path" without an authority names no server to ask.
    if (!reference.has_authority) return tvu_redirect_bad_authority;
    // The authority is rebuilt as a URL so tvu_parse_update_server can check its host and port; a
    // refusal there becomes tvu_redirect_bad_authority.
    const std::string text = (tls ? "https://" : "http://") + reference.authority;
    if (tvu_parse_update_server(text.c_str(), &server) != tvu_update_server_accepted) return tvu_redirect_bad_authority;
    path = remove_dot_segments(reference.path);
  } else if (reference.path.empty()) {
    path = base_path;
    if (!has_query) {
      has_query = base_has_query;
      query = base_query;
    }
  } else if (reference.path[0] == '/') {
    path = remove_dot_segments(reference.path);
  } else {
    // A relative path replaces the last segment of the base path; the query comes only from the
    // reference.
    path = remove_dot_segments(merge_paths(base_path, reference.path));
  }
  if (path.empty() || path[0] != '/') path.insert(0, "/");

  next->server = server;
  // Escaping comes last so dot-segment removal works on the text as the Location gave it.
  next->target = escaped(has_query ? path + "?" + query : path);
  return tvu_redirect_accepted;
}

std::string tvu_describe_request_address(const tvu_request_address& address) {
  std::string text = address.server.use_tls ? "https://" : "http://";
  text += address.server.host_name;
  // The port is printed only when it differs from the default for the scheme.
  if (address.server.port != tvu_default_port(address.server.use_tls)) {
    char port[16];
    std::snprintf(port, sizeof port, ":%d", address.server.port);
    text += port;
  }
  return text + address.target;
}

bool tvu_same_server(const tvu_update_server& a, const tvu_update_server& b) {
  // Host names match without case, and use_tls is compared as a truth value.
  return a.port == b.port && (a.use_tls != 0) == (b.use_tls != 0) && equal_nocase(a.host_name, b.host_name);
}

bool tvu_same_request_address(const tvu_request_address& a, const tvu_request_address& b) {
  return tvu_same_server(a.server, b.server) && a.target == b.target;
}
