// Where an edition's update server listens, read from the server text of its
// update source: "host", "host:port", "http://host[:port]" or
// "https://host[:port]". A plain host is plain HTTP on port 80, as every
// edition built before the text could name more. Shared by the update engine
// and the build's encipherer, so that a text the engine would refuse stops the
// build instead.
#pragma once

constexpr int tvu_update_server_host_capacity = 224;  // the server slot of the update source

struct tvu_update_server {
  char host_name[tvu_update_server_host_capacity];  // a DNS name or a dotted IPv4 address
  int port;                                         // 1 to 65535
  int use_tls;                                      // https
};

// Why a server text was refused.
enum tvu_update_server_refusal : int {
  tvu_update_server_accepted = 0,
  tvu_update_server_empty,
  tvu_update_server_unknown_scheme,
  tvu_update_server_user_info,
  tvu_update_server_path,
  tvu_update_server_ipv6_literal,
  tvu_update_server_bad_host_name,
  tvu_update_server_bad_port,
};

// Reads text into server. tvu_update_server_accepted, or why it is refused
// (server is then zeroed).
int tvu_parse_update_server(const char* text, tvu_update_server* server);

// A short phrase for a refusal, e.g. "a path (the root path is a setting of its own)".
const char* tvu_describe_update_server_refusal(int refusal);

// The port a scheme uses when the text names none: 443 with TLS, else 80.
inline int tvu_default_port(int use_tls) { return use_tls ? 443 : 80; }
