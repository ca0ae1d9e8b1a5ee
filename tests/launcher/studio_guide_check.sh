#!/usr/bin/env bash
# docs/publishing.md followed command by command, as a studio would, with
# another game's identity ("estrela"): the key, the preset, the build, the
# tool's install, the players' packages for both systems, two signed
# releases switched in one step each (and one for Windows), the Windows
# programs signed (with a test certificate, no timestamp), the daemon from
# the template, a Linux player's first start from the unpacked package and
# update, a Windows player's install, first start and uninstall under
# Wine, TLS in front of the daemon, and the release served by nginx with
# the guide's server block (skipped without nginx): exported, uploaded in
# the guide's order, fetched over https and http, old content pruned.
# Everything happens in a temporary folder,
# removed at the end; each stage says how long it took.
# Usage: studio_guide_check.sh (ccache is used when CMAKE_CXX_COMPILER_LAUNCHER
# is set in the environment).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/studio-guide-XXXXXX)
# What the daemon serves must be readable by the account it serves as.
umask 022
daemon_pid=""
stunnel_pid=""
nginx_pid=""
cleanup() {
  for pid in $nginx_pid $stunnel_pid $daemon_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# stage NAME: ends the stage before (with its time) and starts NAME; an
# empty NAME ends the last one.
stage_name="" stage_start=0
stage() {
  local now
  now=$(date +%s%N)
  if [ -n "$stage_name" ]; then
    printf '== %s: %d.%03d s\n' "$stage_name" $(((now - stage_start) / 1000000000)) \
      $(((now - stage_start) / 1000000 % 1000))
  fi
  stage_name=$1 stage_start=$now
}

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
  local status=0
  "$@" >"$work/output.log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    cat "$work/output.log" >&2
    fail "$* ended with $status"
  fi
}

# A loopback port nothing listens on.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
      echo "$port"
      return 0
    }
  done
  return 1
}

jobs=$(nproc 2>/dev/null || echo 2)
launcher_args=()
[ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] ||
  launcher_args=("-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER")
keys="$work/keys"
srv="$work/srv/estrela"
prefix="$work/prefix"

stage "keygen"
# The tool alone, with no preset yet, makes the key.
quietly cmake -S "$root" -B "$work/build-tool" -DLAUNCHER_BUILD_TESTS=OFF "${launcher_args[@]}"
quietly cmake --build "$work/build-tool" -j "$jobs" --target launcher-publish
mkdir -m 700 "$keys"
"$work/build-tool/launcher-publish" keygen "$keys/estrela-signing.pem" "$keys/estrela-signing.pub" >/dev/null
[ "$(stat -c %a "$keys/estrela-signing.pem")" = 600 ] || fail "the private key is not private"
public_key=$(cat "$keys/estrela-signing.pub")

stage "preset"
port=$(free_port) || fail "no free port"
password=$(head -c 18 /dev/urandom | base64 | tr -d '+/=')
cat >"$work/estrela.cmake" <<PRESET
set(LAUNCHER_ID "estrela" CACHE STRING "")
set(LAUNCHER_TITLE "Estrela Launcher" CACHE STRING "")
set(LAUNCHER_GAME "estrela.bin" CACHE STRING "")
set(LAUNCHER_REQUIRED_FILE "estrela.dat" CACHE STRING "")
set(LAUNCHER_HOST "127.0.0.1" CACHE STRING "")
set(LAUNCHER_PORT "$port" CACHE STRING "")
set(LAUNCHER_MODULE "estrela" CACHE STRING "")
set(LAUNCHER_USER "studio" CACHE STRING "")
set(LAUNCHER_PASSWORD "$password" CACHE STRING "")
set(LAUNCHER_INSTANCE_NAME "EstrelaLauncher" CACHE STRING "")
set(LAUNCHER_PUBLISHER "Estrela Jogos" CACHE STRING "")
set(LAUNCHER_ELEVATE OFF CACHE BOOL "")
set(LAUNCHER_PUBLIC_KEY "$public_key" CACHE STRING "")
PRESET

stage "build"
build="$work/build-estrela"
quietly cmake -C "$work/estrela.cmake" -S "$root" -B "$build" -DLAUNCHER_BUILD_TESTS=OFF "${launcher_args[@]}"
quietly cmake --build "$build" -j "$jobs" --target Launcher launcher-publish
grep -qx "LAUNCHER_MODULE:STRING=estrela" "$build/CMakeCache.txt" || fail "the preset did not reach the build"

stage "install the tool"
quietly cmake --install "$build" --prefix "$prefix" --component publisher
publish="$prefix/bin/launcher-publish"
[ "$("$publish" --version)" = "launcher-publish 1.0.0" ] || fail "the installed tool says $("$publish" --version)"

stage "package"
# Both platforms' packages, the Windows program cross-built with the same
# preset values and signed: a certificate and its key as two files, the
# key's password in a third (a test authority's, and no timestamp server:
# the check runs offline).
dist="$work/dist"
mkdir -m 700 "$work/codesign"
quietly "$root/tests/launcher/make_code_signing_cert.sh" "$work/codesign"
quietly env DIST_DIR="$dist" WIN32_RELEASE_BUILD="$work/build-estrela-windows" SIGN_CERT="$work/codesign/codesign.pem" \
  SIGN_KEY="$work/codesign/codesign.key" SIGN_PASSWORD_FILE="$work/codesign/password.txt" "$root/scripts/package.sh" "$build"
for file in estrela-linux-x86_64.tar.gz estrela-windows.zip estrela-windows-setup.exe; do
  [ -s "$dist/$file" ] || fail "package.sh did not make $file"
done

stage "release 1: sign and verify"
mkdir -p "$srv/releases/1/data"
cat >"$srv/releases/1/estrela.bin" <<'GAME'
#!/bin/sh
# The game: notes beside itself which map it started with.
cd "$(dirname "$0")" && cat data/mapa.txt > estrela-started.txt
GAME
chmod 755 "$srv/releases/1/estrela.bin"
head -c 200000 /dev/urandom >"$srv/releases/1/estrela.dat"
echo "mapa 1" >"$srv/releases/1/data/mapa.txt"
# The launchers themselves, from the packages, as the guide puts them in.
tar -xzf "$dist/estrela-linux-x86_64.tar.gz" --strip-components=1 -C "$srv/releases/1" estrela/Launcher
unzip -q -o "$dist/estrela-windows.zip" Launcher.exe -d "$srv/releases/1"
quietly "$publish" sign "$srv/releases/1" "$keys/estrela-signing.pem" --release 1
# With the key built into the tool, and with the key file.
quietly "$publish" verify "$srv/releases/1"
quietly "$publish" verify "$srv/releases/1" "$keys/estrela-signing.pub"

stage "release 1: switch"
ln -sfn releases/1 "$srv/current.new"
mv -T "$srv/current.new" "$srv/current"
[ "$(readlink "$srv/current")" = releases/1 ] || fail "current does not lead to release 1"

stage "release 1 for Windows: sign, verify, switch"
# Windows players get a module of their own (a Windows game program under
# the same name); this check points the installed launcher at it through
# its settings file rather than building a second preset.
srv_windows="$work/srv/estrela-windows"
mkdir -p "$srv_windows/releases/1"
quietly x86_64-w64-mingw32-g++ -O2 -static -o "$srv_windows/releases/1/estrela.bin" \
  "$root/tests/launcher/fake_game_win32.cpp"
head -c 200000 /dev/urandom >"$srv_windows/releases/1/estrela.dat"
quietly "$publish" sign "$srv_windows/releases/1" "$keys/estrela-signing.pem" --release 1
quietly "$publish" verify "$srv_windows/releases/1" "$keys/estrela-signing.pub"
ln -sfn releases/1 "$srv_windows/current.new"
mv -T "$srv_windows/current.new" "$srv_windows/current"

stage "daemon"
mkdir -m 700 "$work/daemon"
printf 'studio:%s\n' "$password" >"$work/daemon/secrets"
chmod 600 "$work/daemon/secrets"
chroot_args=()
# A jail needs root; elsewhere the daemon serves as whoever runs it.
[ "$(id -u)" = 0 ] || chroot_args=(--no-chroot)
"$root/scripts/make-daemon-config.sh" --from-build "$build" --path "$srv/current" --secrets "$work/daemon/secrets" \
  --address 127.0.0.1 --state-dir "$work/daemon" "${chroot_args[@]}" >"$work/daemon/rsyncd.conf"
grep -qx "port = $port" "$work/daemon/rsyncd.conf" || fail "the configuration has another port"
# The Windows module beside it: the template's module section alone.
"$root/scripts/make-daemon-config.sh" --module estrela-windows --user studio --path "$srv_windows/current" \
  --secrets "$work/daemon/secrets" --state-dir "$work/daemon" "${chroot_args[@]}" |
  sed -n '/^\[estrela-windows\]/,$p' >>"$work/daemon/rsyncd.conf"
rsync --daemon --no-detach --config="$work/daemon/rsyncd.conf" &
daemon_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$daemon_pid" 2>/dev/null || fail "the daemon ended: $(cat "$work/daemon/"*.log 2>/dev/null)"
  sleep 0.05
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the daemon does not listen on $port"

# The player's launcher in its game folder, started from elsewhere without
# a display; the game must have started with the map of release $1.
player="$work/player/Estrela"
play() {
  rm -f "$player/estrela-started.txt"
  quietly env -C "$work" -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$player/Launcher" </dev/null
  for _ in $(seq 200); do
    [ -s "$player/estrela-started.txt" ] && break
    sleep 0.05
  done
  [ "$(cat "$player/estrela-started.txt" 2>/dev/null)" = "mapa $1" ] || {
    cat "$work/output.log" >&2
    fail "the game did not start with mapa $1"
  }
  cmp -s "$player/estrela.dat" "$srv/current/estrela.dat" || fail "estrela.dat differs from release $1"
  cmp -s "$player/Launcher.exe" "$srv/current/Launcher.exe" || fail "Launcher.exe differs from release $1"
}

stage "player's first start"
# The Linux package unpacked, as a player does; its menu entry starts this
# copy in its folder.
mkdir -p "$work/player"
tar -xzf "$dist/estrela-linux-x86_64.tar.gz" -C "$work/player"
mv "$work/player/estrela" "$player"
play 1
quietly env XDG_DATA_HOME="$work/menu" "$player/Launcher" --add-to-menu
grep -qx "Exec=\"$player/Launcher\"" "$work/menu/applications/estrela.desktop" || fail "the menu entry starts another program"
! command -v desktop-file-validate >/dev/null || quietly desktop-file-validate "$work/menu/applications/estrela.desktop"

stage "Windows player: install, first start, uninstall"
quietly env PACKAGE_CHECK_RUN=1 PACKAGE_CHECK_DAEMON="127.0.0.1:$port" PACKAGE_CHECK_MODULE=estrela-windows \
  PACKAGE_CHECK_CA="$work/codesign/ca.pem" \
  "$root/tests/launcher/package_check.sh" "$dist" estrela "Estrela Launcher"

stage "release 2: sign, verify, switch"
cp -a "$srv/releases/1" "$srv/releases/2"
echo "mapa 2" >"$srv/releases/2/data/mapa.txt"
quietly "$publish" sign "$srv/releases/2" "$keys/estrela-signing.pem" --release 2
quietly "$publish" verify "$srv/releases/2" "$keys/estrela-signing.pub"
# A copy changed after signing does not.
cp -a "$srv/releases/2" "$work/tampered"
echo "mapa 3" >"$work/tampered/data/mapa.txt"
if "$publish" verify "$work/tampered" "$keys/estrela-signing.pub" >"$work/tampered.out"; then
  fail "a tampered copy verifies"
fi
grep -qx "changed: data/mapa.txt (content)" "$work/tampered.out" || fail "verify did not name the changed file"
ln -sfn releases/2 "$srv/current.new"
mv -T "$srv/current.new" "$srv/current"

stage "player's update to release 2"
play 2

stage "TLS in front of the daemon, a player through rsyncs://"
# The guide's private CA and certificate, for the name the player's entry uses.
mkdir -m 700 "$work/tls"
(
  cd "$work/tls"
  quietly openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout estrela-ca.key -out estrela-ca.pem -days 3650 -subj "/CN=Estrela CA"
  quietly openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout updates1.key -out updates1.csr -subj "/CN=localhost"
  printf 'subjectAltName=DNS:localhost\n' >updates1.ext
  quietly openssl x509 -req -in updates1.csr -CA estrela-ca.pem -CAkey estrela-ca.key \
    -CAcreateserial -out updates1.pem -days 825 -extfile updates1.ext
)
tls_port=$(free_port)
"$root/scripts/make-stunnel-config.sh" --cert "$work/tls/updates1.pem" --key "$work/tls/updates1.key" \
  --accept "127.0.0.1:$tls_port" --connect "127.0.0.1:$port" --log "$work/tls/stunnel.log" >"$work/tls/estrela.conf"
stunnel4 "$work/tls/estrela.conf" >/dev/null 2>&1 &
stunnel_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && break
  sleep 0.05
done
# The player's package would carry these two files.
cp "$work/tls/estrela-ca.pem" "$player/.morvenly/estrela-ca.pem"
printf 'host = rsyncs://localhost:%s\ntls_ca = estrela-ca.pem\n' "$tls_port" >"$player/.morvenly/launcher.conf"
rm "$player/estrela.dat"
play 2
grep -q "updates1" "$work/tls/estrela.conf" || fail "the TLS configuration lost its certificate"
grep -q "accepted connection from 127.0.0.1" "$work/tls/stunnel.log" || fail "the player did not come through stunnel"

# The guide's commands, taken from it and run on local folders standing for
# the servers, so that what is checked is what studios copy.
guide="$root/docs/publishing.md"
# Its three upload steps, from the export folder to the origin.
upload_commands=$(sed -n '/^    origin=origin.estrela.example/,/^$/p' "$guide" | grep '^    rsync ' |
  sed -e 's|~/estrela-http/|"$export_folder"/|g' -e 's|\$origin/|"$origin_folder"/|g')
[ "$(echo "$upload_commands" | wc -l)" = 3 ] || fail "the guide's upload has changed: $upload_commands"
#   upload EXPORT ORIGIN
upload() {
  local export_folder=$1 origin_folder=$2
  mkdir -p "$2"
  eval "$upload_commands"
}
# Its copy of a release to a server beside the releases the server has.
mirror_command=$(sed -n '/^      rsync .*--link-dest=/{N;p;q}' "$guide" |
  sed -e 's|/srv/estrela/|"$server_folder"/|g' -e 's|~/estrela-releases/|"$releases_folder"/|g' -e 's|\$server:||')
echo "$mirror_command" | grep -q -- '--link-dest=' || fail "the guide no longer copies releases to servers"
#   copy_to_server RELEASES RELEASE SERVER
copy_to_server() {
  local releases_folder=$1 release=$2 server_folder=$3
  eval "$mirror_command"
}
# The export folder's content, one path a line, sorted.
#   export_listing EXPORT
export_listing() { (cd "$1" && find files blocks -type f | sort); }
# The two names the content of FILE gets in an export.
#   content_paths FILE
content_paths() {
  local sha
  sha=$(sha256sum <"$1" | cut -c1-64)
  printf 'blocks/%s/%s\nfiles/%s/%s\n' "${sha:0:2}" "$sha" "${sha:0:2}" "$sha"
}

if ! command -v nginx >/dev/null; then
  stage ""
  echo "SKIP: no nginx, the web server's section was not followed"
else
  stage "web server: export and upload releases 1 and 2"
  export="$work/estrela-http"
  origin="$work/origin/estrela-http"
  for release in 1 2; do
    for file in morvenly-blocks.txt morvenly-blocks.sig; do
      [ -s "$srv/releases/$release/$file" ] || fail "sign did not write $file into release $release"
    done
  done
  quietly "$publish" http-export "$srv/releases/1" "$export"
  upload "$export" "$origin"
  export_listing "$export" >"$work/export-1.txt"
  quietly "$publish" http-export "$srv/releases/2" "$export"
  upload "$export" "$origin"
  # Release 2 changed one file: its data and its index are all that is new.
  export_listing "$export" | comm -13 "$work/export-1.txt" - >"$work/export-2-new.txt"
  content_paths "$srv/releases/2/data/mapa.txt" | diff - "$work/export-2-new.txt" >&2 ||
    fail "exporting release 2 wrote more or less than its new content"
  cmp -s "$export/morvenly-manifest.txt" "$srv/releases/2/morvenly-manifest.txt" ||
    fail "the export does not carry release 2's manifest"

  stage "web server: nginx with the guide's server block"
  web="$work/web"
  mkdir -p "$web"
  http_port=$(free_port) https_port=$(free_port)
  # The guide's block, on loopback ports, with the test's certificate and origin.
  # shellcheck disable=SC2016 # the backquotes are the Markdown fence's
  sed -n '/^```nginx$/,/^```$/p' "$root/docs/publishing.md" | sed '1d;$d' |
    sed -e '/listen \[::\]/d' \
      -e "s|listen 80;|listen 127.0.0.1:$http_port;|" \
      -e "s|listen 443 ssl|listen 127.0.0.1:$https_port ssl|" \
      -e "s|ssl_certificate .*|ssl_certificate $work/tls/updates1.pem;|" \
      -e "s|ssl_certificate_key .*|ssl_certificate_key $work/tls/updates1.key;|" \
      -e "s|root /srv/estrela-http;|root $origin;|" >"$web/estrela-http.conf"
  if [ "$(grep -c "listen 127.0.0.1:" "$web/estrela-http.conf")" != 2 ] || grep -q "/etc/\|/srv/" "$web/estrela-http.conf"; then
    fail "the guide's server block has changed: $(cat "$web/estrela-http.conf")"
  fi
  # What Debian's nginx.conf around it gives, in the test's folder.
  cat >"$web/nginx.conf" <<NGINX
daemon off;
$([ "$(id -u)" != 0 ] || echo "user $(id -un) $(id -gn);")
pid $web/nginx.pid;
error_log $web/error.log;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  access_log $web/access.log;
  client_body_temp_path $web/client_body;
  proxy_temp_path $web/proxy;
  fastcgi_temp_path $web/fastcgi;
  uwsgi_temp_path $web/uwsgi;
  scgi_temp_path $web/scgi;
  include $web/estrela-http.conf;
}
NGINX
  quietly nginx -t -e "$web/error.log" -c "$web/nginx.conf"
  nginx -e "$web/error.log" -c "$web/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$https_port") 2>/dev/null && break
    kill -0 "$nginx_pid" 2>/dev/null || fail "nginx ended: $(cat "$web/error.log")"
    sleep 0.05
  done
  # The headers the guide promises, and ranges.
  data_path=$(content_paths "$srv/releases/2/estrela.dat" | grep '^files/')
  header() { curl -sS --cacert "$work/tls/estrela-ca.pem" -o /dev/null -D - "$@" | tr -d '\r'; }
  header "https://localhost:$https_port/morvenly-manifest.txt" | grep -ix "cache-control: public, max-age=60" >/dev/null ||
    fail "the manifest is not short-lived in caches"
  header "http://127.0.0.1:$http_port/$data_path" | grep -ix "cache-control: public, max-age=31536000, immutable" >/dev/null ||
    fail "content is not immutable in caches"
  header -r 100-199 "http://127.0.0.1:$http_port/$data_path" | grep -ix "content-range: bytes 100-199/200000" >/dev/null ||
    fail "nginx does not answer ranges"
  header "http://127.0.0.1:$http_port/" | grep "^HTTP/1.1 404" >/dev/null || fail "nginx serves more than the tree"

  stage "web server: a player through https, with the private CA"
  # The package's CA (the TLS stage put it in place) and the web server alone.
  printf 'host = https://localhost:%s/\ntls_ca = estrela-ca.pem\n' "$https_port" >"$player/.morvenly/launcher.conf"
  rm "$player/estrela.dat"
  : >"$web/access.log"
  play 2
  grep -q "\"GET /$data_path HTTP" "$web/access.log" || fail "the player did not fetch estrela.dat from nginx"

  stage "web server: release 3, in release 2's second, uploaded in order, a player through http"
  # Release 3 changes a file at its size and is signed, as a build pipeline
  # may, in the same second as release 2: its manifest has release 2's size
  # and time, which rsync's quick check takes for unchanged.
  top_files="morvenly-manifest.txt morvenly-manifest.sig morvenly-blocks.txt morvenly-blocks.sig"
  cp -a "$srv/releases/2" "$srv/releases/3"
  echo "mapa 3" >"$srv/releases/3/data/mapa.txt"
  touch -r "$srv/releases/2/data/mapa.txt" "$srv/releases/3/data/mapa.txt"
  quietly "$publish" sign "$srv/releases/3" "$keys/estrela-signing.pem" --release 3
  quietly "$publish" verify "$srv/releases/3" "$keys/estrela-signing.pub"
  for file in $top_files; do
    touch -r "$srv/releases/2/$file" "$srv/releases/3/$file"
  done
  [ "$(stat -c %s "$srv/releases/2/morvenly-manifest.txt")" = "$(stat -c %s "$srv/releases/3/morvenly-manifest.txt")" ] ||
    fail "releases 2 and 3 have manifests of different sizes: the quick check would see the change"
  quietly "$publish" http-export "$srv/releases/3" "$export"
  for file in $top_files; do
    touch -r "$origin/$file" "$export/$file"
  done
  # A copy by size and time keeps release 2's manifest on the origin.
  cp -a "$origin" "$work/origin-by-time"
  rsync -a "$export/morvenly-manifest.sig" "$export/morvenly-manifest.txt" "$work/origin-by-time/"
  cmp -s "$work/origin-by-time/morvenly-manifest.txt" "$srv/releases/2/morvenly-manifest.txt" ||
    fail "a copy by size and time took the new manifest: this check no longer shows the fault"
  upload "$export" "$origin"
  for file in $top_files; do
    cmp -s "$origin/$file" "$srv/releases/3/$file" || fail "the upload left release 2's $file on the origin"
  done
  printf 'host = http://127.0.0.1:%s/\n' "$http_port" >"$player/.morvenly/launcher.conf"
  play 3

  stage "a server's copy of release 3 beside release 2, in the same second"
  server="$work/updates2"
  mkdir -p "$server/releases"
  # The server's first release: copied whole.
  rsync -a "$srv/releases/2/" "$server/releases/2/"
  ln -sfn releases/2 "$server/current"
  rsync -a --link-dest="$server/current/" "$srv/releases/3/" "$work/release-3-by-time/"
  cmp -s "$work/release-3-by-time/morvenly-manifest.txt" "$srv/releases/2/morvenly-manifest.txt" ||
    fail "a copy by size and time took the new manifest: this check no longer shows the fault"
  copy_to_server "$srv/releases" 3 "$server"
  quietly "$publish" verify "$server/releases/3" "$keys/estrela-signing.pub"
  for file in data/mapa.txt $top_files; do
    cmp -s "$server/releases/3/$file" "$srv/releases/3/$file" || fail "the server's release 3 has release 2's $file"
  done
  # What did not change is still a link to release 2's file.
  [ "$server/releases/3/estrela.dat" -ef "$server/releases/2/estrela.dat" ] ||
    fail "the server's release 3 copied estrela.dat again"

  stage "web server: pruning what releases 2 and 3 do not name"
  quietly "$root/scripts/prune-http-export.sh" "$export" "$srv/releases/2/morvenly-manifest.txt"
  rsync -a --delete "$export/files" "$export/blocks" "$origin/"
  for path in $(content_paths "$srv/releases/1/data/mapa.txt"); do
    [ ! -e "$origin/$path" ] || fail "$path of release 1 alone is still served"
  done
  for path in $(content_paths "$srv/releases/2/data/mapa.txt") $(content_paths "$srv/releases/3/data/mapa.txt") \
    "$data_path" morvenly-manifest.txt morvenly-manifest.sig morvenly-blocks.txt morvenly-blocks.sig; do
    [ -e "$origin/$path" ] || fail "pruning removed $path"
  done
  stage ""
fi
echo "The studio's guide works from keygen to a player's update (${SECONDS} s)."
