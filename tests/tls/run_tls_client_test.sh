#!/usr/bin/env bash
# Runs tls_client_test against openssl s_server peers on 127.0.0.1.
# Usage: run_tls_client_test.sh TEST_PROGRAM [gtest options...]
# Makes a throw-away CA (and a second, untrusted one) with a server key and
# three certificates, starts one s_server per case on a port the system picks,
# and hands the program the ports and file names in its environment. In the
# win64 build TALVEX_WINE_RUN runs the program under Wine; the servers stay native.
set -euo pipefail
program="$1"; shift

work="$(mktemp -d "${TMPDIR:-/tmp}/talvex-tls.XXXXXX")"
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

cat > x509.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = ${ENV::SUBJECT_ALT_NAME}
CNF
export SUBJECT_ALT_NAME="DNS:unused"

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

start_server() {  # variable certificate s_server-options...
  local variable="$1" certificate="$2"; shift 2
  openssl s_server -accept 127.0.0.1:0 -www -cert "$certificate.pem" -key server.key "$@" \
    </dev/null >"$variable.log" 2>&1 &
  server_pids+=("$!")
  local port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$variable.log" 2>/dev/null || true)"
    [[ -n "$port" ]] && break
    sleep 0.1
  done
  if [[ -z "$port" ]]; then
    echo "s_server for $variable did not start:" >&2
    cat "$variable.log" >&2
    exit 1
  fi
  export "$variable=$port"
}
start_server TALVEX_TLS12_PORT localhost -tls1_2
start_server TALVEX_TLS13_PORT localhost -tls1_3
start_server TALVEX_TLS11_PORT localhost -tls1_1 -cipher DEFAULT@SECLEVEL=0
start_server TALVEX_OTHER_HOST_PORT other_host
start_server TALVEX_UNTRUSTED_PORT untrusted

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
