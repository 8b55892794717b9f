#!/usr/bin/env bash
# Runs tls_trust_test: which CAs a TLS start-up without CA files trusts.
# Usage: run_tls_trust_test.sh TEST_PROGRAM [OPENSSL_ROOT_DIR]
#
# Makes two throw-away CAs, "system" and "planted", each with a server
# certificate for localhost, and starts one openssl s_server per CA.
#
# Natively the system CA is OpenSSL's default certificate file (SSL_CERT_FILE).
#
# In the win64 build (TALVEX_WINE_RUN set; OPENSSL_ROOT_DIR names the
# cross-built OpenSSL) everything runs in a private mount namespace, so the
# machine's own files stay untouched:
# - the system CA is added to a copy of the Linux bundle, bind-mounted over
#   /etc/ssl/certs/ca-certificates.crt; a throw-away Wine prefix made in there
#   copies that bundle into its ROOT store;
# - the planted CA (as cert.pem, certs/<hash>.0 and SSL_CERT_FILE) and an
#   openssl.cnf that allows no usable protocol version wait in the folders an
#   OpenSSL configured with default folders would read: the build folder
#   OPENSSL_ROOT_DIR stood for before the library was given folders of its
#   own. The cache that holds it is hidden behind a tmpfs in the namespace.
# Then the program runs once for the real cases and once per control.
set -euo pipefail
program="$1"
openssl_root="${2:-}"

# shellcheck source=tls_peers.sh
source "$(dirname "${BASH_SOURCE[0]}")/tls_peers.sh"

# The CAs are RSA. Under Wine the system CA reaches the ROOT store only if
# Wine's crypt32 finds its self-signature valid, and Wine 8 checks an ECDSA
# signature with r and s joined at their own lengths instead of padded to the
# curve's: a P-256 signature whose r or s starts with a zero byte (one in about
# 128) is judged invalid, the CA is left out and the trusted server refused.
# An RSA signature always has the length of its key. The planted CA is made
# the same way, so the two differ only in where they are put.
ca_key=(-newkey rsa:2048 -nodes)
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
for name in system planted; do
  openssl req -x509 -config x509.cnf -extensions ca "${ca_key[@]}" -keyout "${name}_ca.key" -out "${name}_ca.pem" \
    -subj "/CN=Talvex test ${name} CA" -days 2 2>/dev/null
  openssl req -new -config x509.cnf "${ec[@]}" -keyout "$name.key" -subj /CN=localhost -out "$name.csr" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "${name}_ca.pem" -CAkey "${name}_ca.key" -CAcreateserial \
    -extfile x509.cnf -extensions server -days 2 -out "$name.pem" 2>/dev/null
done
# Read by a library that loads it: every connection then fails.
cat > planted.cnf <<'CNF'
openssl_conf = planted_init
[planted_init]
ssl_conf = planted_ssl
[planted_ssl]
system_default = planted_defaults
[planted_defaults]
MaxProtocol = TLSv1
CNF

start_server TALVEX_TRUSTED_PORT system.pem system.key
start_server TALVEX_PLANTED_PORT planted.pem planted.key

run_cases() {  # command... ; the real cases, then each control alone
  "$@" --gtest_filter='SystemTrust.*'
  "$@" --gtest_filter='PlantedFiles.ConfigurationStopsEveryHandshakeWhenLoaded'
  "$@" --gtest_filter='PlantedFiles.PlantedCaVerifiesItsServerWhenNamed'
}

if [[ -z "${TALVEX_WINE_RUN:-}" ]]; then
  export TALVEX_PLANTED_CONFIG="$work/planted.cnf" TALVEX_PLANTED_CA="$work/planted_ca.pem"
  # OpenSSL's default paths: the file names the system CA; the folder, nothing.
  mkdir empty
  SSL_CERT_FILE="$work/system_ca.pem" SSL_CERT_DIR="$work/empty" run_cases "$program"
  exit 0
fi

[[ -n "$openssl_root" ]] || { echo "usage: $0 PROGRAM OPENSSL_ROOT_DIR (in the win64 build)" >&2; exit 2; }
# The build folder of the same OpenSSL before its folders were fixed:
# <cache>/<triplet>/openssl-<version>, whose ssl/ was its OPENSSLDIR.
release="$(readlink -f "$openssl_root")"
old_prefix="${release%-r[0-9]*}"
cache="$(dirname "$(dirname "$old_prefix")")"
[[ "$old_prefix" != "$release" && -d "$cache" ]] || { echo "cannot place the old folders for $release" >&2; exit 2; }
cat "$(readlink -f /etc/ssl/certs/ca-certificates.crt)" system_ca.pem > bundle.crt
mkdir planted
cp planted_ca.pem planted.cnf planted/
planted_hash="$(openssl x509 -hash -noout -in planted_ca.pem)"
DISPLAY="${DISPLAY:-$("$TALVEX_SOURCE_DIR/scripts/xvfb-display")}"
export DISPLAY
export TALVEX_PLANTED_CONFIG="Z:$work/planted.cnf" TALVEX_PLANTED_CA="Z:$work/planted_ca.pem"
export work program old_prefix cache planted_hash
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# shellcheck disable=SC2016
unshare --mount --propagation private bash -euo pipefail -c '
  mount --bind "$work/bundle.crt" /etc/ssl/certs/ca-certificates.crt
  mount -t tmpfs talvex-planted "$cache"
  mkdir -p "$old_prefix/ssl/certs"
  cp "$work/planted/planted.cnf" "$old_prefix/ssl/openssl.cnf"
  cp "$work/planted/planted_ca.pem" "$old_prefix/ssl/cert.pem"
  cp "$work/planted/planted_ca.pem" "$old_prefix/ssl/certs/$planted_hash.0"
  wine=/usr/lib/wine/wine64
  # The prefix, and with it the ROOT store, is made from the bundle in here.
  "$wine" wineboot -i >/dev/null 2>&1 || true
  status=0
  for filter in "SystemTrust.*" "PlantedFiles.ConfigurationStopsEveryHandshakeWhenLoaded" \
                "PlantedFiles.PlantedCaVerifiesItsServerWhenNamed"; do
    # The old default folder as OpenSSL names it, the default file too.
    SSL_CERT_FILE="Z:$old_prefix/ssl/cert.pem" "$wine" "$program" --gtest_filter="$filter" || status=1
  done
  /usr/lib/wine/wineserver -k || true
  exit "$status"
'
