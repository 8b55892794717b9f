// Where verification of TLS servers finds its trust anchors besides the CA
// files the start-up configuration names; one file per platform.
#pragma once

struct ssl_ctx_st;

// Adds the platform's trust anchors to the context. ca_files_named: the
// start-up configuration named CA files. 1 done, 0 after logging what failed.
int ovix_add_platform_trust(ssl_ctx_st* context, int ca_files_named);
