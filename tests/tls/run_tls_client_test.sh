#!/usr/bin/env bash
# Runs tls_client_test against openssl s_server peers on 127.0.0.1.
# Usage: run_tls_client_test.sh TEST_PROGRAM [gtest options...]
# Makes a throw-away CA (and a second, untrusted one) with a server key and
# three certificates, starts one s_server per case on a port the system picks,
# and hands the program the ports and file names in its environment. In the
# win64 build TALVEX_WINE_RUN runs the program under Wine; the servers stay native.
set -euo pipefail
program="$1"; shift

# shellcheck source=tls_peers.sh
source "$(dirname "${BASH_SOURCE[0]}")/tls_peers.sh"

make_ca() {  # name
  openssl req -x509 -config x509.cnf -extensions ca -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -nodes -keyout "$1.key" -out "$1.pem" -subj "/CN=Talvex test $1" -days 2 2>/dev/null
}
make_certificate() {  # name ca subject-alt-name
  SUBJECT_ALT_NAME="$3" openssl x509 -req -in server.csr -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -extfile x509.cnf -extensions server -days 2 -out "$1.pem" 2>/dev/null
}
make_ca ca
make_ca rogue_ca
# RSA, so that the DHE-RSA suites can be negotiated too.
openssl req -new -config x509.cnf -newkey rsa:2048 -nodes -keyout server.key -subj /CN=localhost \
  -out server.csr 2>/dev/null
make_certificate localhost ca "DNS:localhost,IP:127.0.0.1"
make_certificate other_host ca "DNS:other.example"
make_certificate untrusted rogue_ca "DNS:localhost,IP:127.0.0.1"

start_server TALVEX_TLS12_PORT localhost.pem server.key -tls1_2
start_server TALVEX_TLS13_PORT localhost.pem server.key -tls1_3
start_server TALVEX_TLS11_PORT localhost.pem server.key -tls1_1 -cipher DEFAULT@SECLEVEL=0
start_server TALVEX_OTHER_HOST_PORT other_host.pem server.key
start_server TALVEX_UNTRUSTED_PORT untrusted.pem server.key

files="$work"
if [[ -n "${TALVEX_WINE_RUN:-}" ]]; then
  files="Z:$work"  # the Linux root is drive Z: under Wine
fi
export TALVEX_TLS_CA="$files/ca.pem"
export TALVEX_TLS_SERVER_CERTIFICATE="$files/localhost.pem"
export TALVEX_TLS_SERVER_KEY="$files/server.key"

status=0
if [[ -n "${TALVEX_WINE_RUN:-}" ]]; then
  # shellcheck disable=SC2086
  $TALVEX_WINE_RUN "$program" "$@" || status=$?
else
  "$program" "$@" || status=$?
fi
exit "$status"
