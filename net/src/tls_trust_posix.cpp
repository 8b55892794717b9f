// Trust anchors elsewhere than on Windows: OpenSSL's default certificate file
// and folder (the system's bundle), unless the configuration names CA files.
#include <openssl/ssl.h>

#include "tls_trust.h"

int ovix_add_platform_trust(ssl_ctx_st* context, int ca_files_named) {
  if (!ca_files_named) SSL_CTX_set_default_verify_paths(context);
  return 1;
}
