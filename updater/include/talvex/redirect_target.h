// Where a redirect leads: the Location of a 3xx answer read as an absolute or
// relative URI reference and resolved against the address that was asked
// (RFC 3986, 5.2: dot segments removed, the fragment dropped). Only http and
// https addresses whose authority the update source itself could name (a host
// name or dotted IPv4 address, an optional port, no user information) are
// addresses the updater can ask.
#pragma once

#include <string>

#include "talvex/update_server.h"

// The longest Location read; a longer one is refused rather than cut.
constexpr int tvu_redirect_location_max = 2047;

// One address the updater asks: a server and a request target (path and
// query, as it goes on the wire).
struct tvu_request_address {
  tvu_update_server server;
  std::string target;
};

enum tvu_redirect_refusal : int {
  tvu_redirect_accepted = 0,
  tvu_redirect_no_location,    // empty, absent or longer than tvu_redirect_location_max
  tvu_redirect_other_scheme,   // a scheme other than http and https
  tvu_redirect_bad_authority,  // user information, an IPv6 literal, a bad host name or port
};

// Resolves location against base into next; tvu_redirect_accepted or why it
// cannot be followed. Bytes that may not stand in a request target (controls,
// blanks, bytes above 0x7E and "<>\"\\^`{|}") are written as %XX; a '%' stays
// as the server wrote it.
int tvu_resolve_redirect(const tvu_request_address& base, const char* location, tvu_request_address* next);

// The address as a URL: "http://host/target", with ":port" when the port is
// not the scheme's default.
std::string tvu_describe_request_address(const tvu_request_address& address);

// True when a and b name the same server (host names compare without case)
// and the same target.
bool tvu_same_request_address(const tvu_request_address& a, const tvu_request_address& b);
bool tvu_same_server(const tvu_update_server& a, const tvu_update_server& b);
