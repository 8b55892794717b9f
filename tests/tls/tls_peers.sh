# Sourced by the TLS test scripts: a throw-away work folder (the current
# folder from here on, removed with every server at exit), the certificate
# settings x509.cnf, and start_server for openssl s_server peers on ports the
# system picks. A server certificate's names come from SUBJECT_ALT_NAME.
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
export SUBJECT_ALT_NAME="DNS:localhost,IP:127.0.0.1"

# Starts s_server with a certificate and its key; exports its port as variable.
start_server() {  # variable certificate key s_server-options...
  local variable="$1" certificate="$2" key="$3"; shift 3
  openssl s_server -accept 127.0.0.1:0 -www -cert "$certificate" -key "$key" "$@" \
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
