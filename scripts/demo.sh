#!/usr/bin/env bash
# The README's main command: sets up the machine, builds every deliverable in
# all builds and runs the main job: a complete update of a demo installation
# from a local update server.
#
# The server is nginx on 127.0.0.1 port 80 inside a private network namespace
# (unshare), serving a sample package tree published with talvex-publish at the
# root path that the full edition's built-in update source names. The native
# talvex-updater -v then installs everything into a fresh demo installation
# (shipped with an empty manifest); after one file changes on the server, a
# second run fetches just that file.
#
# Then a signed update: the demo makes its own minisign key pair (never kept in
# the repository) and builds a full edition with its public key in a build of
# its own (build/demo-signed; the default and release builds stay unsigned).
# talvex-publish --sign signs the list, minisign -V checks it by hand, the
# signed edition installs a fresh installation, and then refuses a list that
# was replaced on the server. Everything lives under build/demo/ and
# build/demo-signed/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ "${1:-}" != --in-namespace ]]; then
  scripts/setup.sh
  scripts/build-all.sh native native-asan win64 win32
  echo
  # The signed demo's key pair and edition; made afresh on every run.
  rm -rf build/demo-keys
  mkdir -p build/demo-keys
  minisign -G -W -p build/demo-keys/minisign.pub -s build/demo-keys/minisign.key >/dev/null
  key_line=$(sed -n 2p build/demo-keys/minisign.pub)
  echo "[demo] Building a full edition that accepts only lists signed by the demo key $key_line"
  cmake -S . -B build/demo-signed -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEX_BUILD_TESTS=OFF \
    -DTALVEX_FULL_UPDATE_PUBLIC_KEY="$key_line" >/dev/null
  cmake --build build/demo-signed --target talvex-updater talvex-publish >/dev/null
  echo
  exec unshare -rmn -- "$PWD/scripts/demo.sh" --in-namespace
fi

# ---- inside the private network namespace --------------------------------
say() { printf '\n[demo] %s\n' "$*"; }
root="$PWD"
build="$root/${TALVEX_DEMO_BUILD:-build/native}"
bin="$build/bin"
demo="$root/build/demo"
setting() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
server_name="$(setting TALVEX_FULL_UPDATE_SERVER)"
root_path="$(setting TALVEX_FULL_UPDATE_ROOT_PATH)"
list_name="$(setting TALVEX_FULL_UPDATE_LIST)"

ip link set lo up
rm -rf "$demo"
docroot="$demo/server"
tree="$docroot/${root_path#/}"
install="$demo/installation"
mkdir -p "$tree" "$install" "$demo/nginx/logs" "$demo/bin"

say "A sample package tree in ${tree#"$root"/}"
mkdir -p "$tree/scripts/combat" "$tree/sounds/ambient loops" "$tree/docs/getting started" "$tree/lib"
printf 'Talvex 2.4\n- faster reconnects\n- new ambient sounds\n' > "$tree/changelog.txt"
printf 'Welcome to Talvex.\nPress F1 for help.\n' > "$tree/docs/getting started/read me first.txt"
printf 'Keys: F1 help, F2 repeat last line, F3 say health.\n' > "$tree/docs/keys.txt"
printf -- '-- triggers for combat\nreturn { attack = "kill %%1" }\n' > "$tree/scripts/combat/triggers.lua"
printf -- '-- aliases\nreturn { n = "north", s = "south" }\n' > "$tree/scripts/aliases.lua"
for i in 1 2 3 4 5 6; do
  head -c $((20000 * i)) /dev/urandom > "$tree/sounds/ambient loops/forest $i.ogg"
done
head -c 150000 /dev/urandom > "$tree/lib/talvex-client.dll"
find "$tree" -type f | sed "s|^$tree/|  |" | sort

say "Publishing the update list $list_name with talvex-publish"
"$bin/talvex-publish" "$tree" "$tree/$list_name"

say "Starting nginx on $server_name port 80 (private network namespace)"
cat > "$demo/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
user root root;
pid $demo/nginx/nginx.pid;
error_log $demo/nginx/logs/error.log warn;
events { worker_connections 64; }
http {
  access_log $demo/nginx/logs/access.log;
  client_body_temp_path $demo/nginx/body;
  proxy_temp_path $demo/nginx/proxy;
  fastcgi_temp_path $demo/nginx/fastcgi;
  uwsgi_temp_path $demo/nginx/uwsgi;
  scgi_temp_path $demo/nginx/scgi;
  default_type application/octet-stream;
  server { listen $server_name:80; root $docroot; }
}
EOF
nginx -e "$demo/nginx/logs/error.log" -p "$demo/nginx" -c "$demo/nginx/nginx.conf" &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  curl -s -o /dev/null "http://$server_name/" && break
  sleep 0.05
done

# A desktop would open the changelog; here a stand-in says so.
printf '#!/bin/sh\necho "[demo] (the desktop would now open %s)"\n' '$1' > "$demo/bin/xdg-open"
chmod +x "$demo/bin/xdg-open"
export PATH="$demo/bin:$PATH"

say "A fresh demo installation in ${install#"$root"/}, shipped with an empty manifest"
cat > "$install/update_manifest.lst" <<'EOF'
# This is an automatically generated file - do not modify
# It contains a list of the files currently managed by the
# updater.  Changing or deleting it may cause your next
# update to download far more things than it needs.

EOF
ls -A "$install"

run_updater() {
  say "Running: talvex-updater -v   (in ${install#"$root"/})"
  # Return ends the updater's closing pause.
  (cd "$install" && echo | "$bin/talvex-updater" -v)
}

run_updater
say "Installed files:"
(cd "$install" && find . -type f ! -name update_manifest.lst ! -path './tmp/*' | sed 's|^\./|  |' | sort)

say "Changing one file on the server (scripts/combat/triggers.lua) and publishing again"
printf -- '-- triggers for combat\nreturn { attack = "kill %%1", flee = "flee" }\n' > "$tree/scripts/combat/triggers.lua"
"$bin/talvex-publish" "$tree" "$tree/$list_name"

served_before=$(wc -l < "$demo/nginx/logs/access.log")
run_updater
say "The installation now holds the server's new triggers.lua:"
cat "$install/scripts/combat/triggers.lua"
cmp -s "$install/scripts/combat/triggers.lua" "$tree/scripts/combat/triggers.lua"
say "Requests of the second run (nginx's access log): the list, then the one changed file"
tail -n +"$((served_before + 1))" "$demo/nginx/logs/access.log" | awk '{print "  " $6, $7, $9}' | tr -d '"'
say "A signed update: lists signed with the demo's own minisign key"
keys="$root/build/demo-keys"
signed_bin="$root/build/demo-signed/bin"
sed -n 2p "$keys/minisign.pub" | sed 's/^/  public key built into build\/demo-signed\/bin\/talvex-updater: /'
"$signed_bin/talvex-publish" --sign "$keys/minisign.key" "$tree" "$tree/$list_name"
say "Checking the signature by hand: minisign -V -p minisign.pub -m $list_name"
minisign -V -p "$keys/minisign.pub" -m "$tree/$list_name"
signed_install="$demo/signed-installation"
mkdir -p "$signed_install"
head -5 "$install/update_manifest.lst" > "$signed_install/update_manifest.lst"
say "Running: the signed talvex-updater -v   (in ${signed_install#"$root"/})"
(cd "$signed_install" && echo | "$signed_bin/talvex-updater" -v)
say "The state file beside the manifest keeps the newest list time accepted:"
cat "$signed_install/update_list_state.lst"

say "Someone replaces the list on the server with one of their own (the old signature stays)"
printf 'not what the maintainers published\n' > "$tree/lib/talvex-client.dll"
"$bin/talvex-publish" "$tree" "$tree/$list_name"
say "Running: the signed talvex-updater   (in ${signed_install#"$root"/})"
status=0
(cd "$signed_install" && echo | "$signed_bin/talvex-updater") || status=$?
say "The updater ended with exit code $status; the installed talvex-client.dll is still the maintainers':"
cmp -s "$signed_install/lib/talvex-client.dll" "$install/lib/talvex-client.dll" && echo "  unchanged"
[[ $status -eq 1 ]]
say "Done."
