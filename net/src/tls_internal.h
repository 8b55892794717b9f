// What the TLS layer provides to the connection state machine.
#pragma once

struct ssl_st;

// Frees a connection's TLS handle; null is allowed.
void ovix_free_tls_handle(ssl_st* ssl);
