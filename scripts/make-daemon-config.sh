#!/usr/bin/env bash
# Prints an rsyncd.conf that serves one game module to the launcher, with
# safe settings and a comment on each line (docs/publishing.md).
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: make-daemon-config.sh --path DIR --secrets FILE
                             (--module NAME --user USER | --from-build BUILD_DIR)
                             [--port PORT] [--address ADDRESS] [--max-connections N]
                             [--state-dir DIR] [--no-chroot] [--uid USER] [--gid GROUP]
  --path DIR           the module's folder: the symbolic link that each release switches
  --secrets FILE       the secrets file, one line USER:PASSWORD, mode 600, owned by root
  --module, --user     the module and login the launcher uses (LAUNCHER_MODULE, LAUNCHER_USER)
  --from-build DIR     takes the module, the login and the port from DIR/CMakeCache.txt
                       (a build configured with the studio's preset); the options above win
  --port PORT          the port the launcher connects to (LAUNCHER_PORT; default 873)
  --address ADDRESS    listen on this address only (default: every address)
  --max-connections N  players served at once; more are turned away and the launcher
                       tries the next mirror (default 50; 0: no limit)
  --state-dir DIR      where the pid, lock and log files go (default /run and /var/log)
  --no-chroot          for a daemon that does not run as root: no chroot, and it serves
                       files as the user who starts it
  --uid, --gid         who serves the files after the chroot (default nobody, nogroup)
The configuration goes to standard output.
USAGE
}

fail() {
  echo "make-daemon-config.sh: $*" >&2
  exit 2
}

module="" path="" user="" secrets="" port="" address="" max_connections=50 state_dir=""
chroot=yes uid="" gid="" from_build=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --no-chroot)
      chroot=no
      shift
      continue
      ;;
    --module | --path | --user | --secrets | --port | --address | --max-connections | --state-dir | --uid | --gid | \
      --from-build)
      [ $# -ge 2 ] || fail "$1 needs a value"
      ;;
    *)
      usage >&2
      fail "unknown argument $1"
      ;;
  esac
  case "$1" in
    --module) module=$2 ;;
    --path) path=$2 ;;
    --user) user=$2 ;;
    --secrets) secrets=$2 ;;
    --port) port=$2 ;;
    --address) address=$2 ;;
    --max-connections) max_connections=$2 ;;
    --state-dir) state_dir=$2 ;;
    --uid) uid=$2 ;;
    --gid) gid=$2 ;;
    --from-build) from_build=$2 ;;
  esac
  shift 2
done

# A value of the build's cache: NAME:TYPE=VALUE.
cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$from_build/CMakeCache.txt" | head -n 1
}
if [ -n "$from_build" ]; then
  [ -f "$from_build/CMakeCache.txt" ] || fail "$from_build/CMakeCache.txt: not a configured build folder"
  [ -n "$module" ] || module=$(cached LAUNCHER_MODULE)
  [ -n "$user" ] || user=$(cached LAUNCHER_USER)
  [ -n "$port" ] || port=$(cached LAUNCHER_PORT)
fi
[ -n "$port" ] || port=873

[[ "$module" =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]] || fail "--module must be letters, digits, '.', '_' and '-'"
[[ "$user" =~ ^[A-Za-z0-9._-]+$ ]] || fail "--user must be letters, digits, '.', '_' and '-'"
[[ "$path" == /* ]] || fail "--path must be an absolute path"
[[ "$secrets" == /* ]] || fail "--secrets must be an absolute path"
[[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || fail "--port must be 1 to 65535"
[[ "$max_connections" =~ ^[0-9]+$ ]] || fail "--max-connections must be a number"
[ -z "$state_dir" ] || [[ "$state_dir" == /* ]] || fail "--state-dir must be an absolute path"
for value in "$path" "$secrets" "$state_dir" "$address" "$uid" "$gid"; do
  [[ "$value" != *$'\n'* ]] || fail "values cannot hold line breaks"
done
if [ "$chroot" = yes ]; then
  uid=${uid:-nobody}
  gid=${gid:-nogroup}
fi
run_dir=${state_dir:-/run}
log_dir=${state_dir:-/var/log}

cat <<CONF
# rsyncd.conf for the game module "$module", made by scripts/make-daemon-config.sh.
# Start it with: rsync --daemon --config=<this file>

# The port the launcher connects to (LAUNCHER_PORT).
port = $port
CONF
if [ -n "$address" ]; then
  printf '# Only this address listens.\naddress = %s\n' "$address"
fi
cat <<CONF
# The daemon's process id, for stopping it.
pid file = $run_dir/rsyncd-$module.pid
# The lock that counts the connections for "max connections".
lock file = $run_dir/rsyncd-$module.lock
# One line per connection and file sent: who fetched what, and errors.
log file = $log_dir/rsyncd-$module.log
# Short answers go out at once: behind a TLS terminator or an HTTP proxy,
# Nagle's wait meets the relay's delayed acknowledgement, 40 ms each time.
socket options = TCP_NODELAY

[$module]
# The current release: a symbolic link that publishing switches in one step.
path = $path
# Not in the module list that anyone may ask for.
list = no
# Players only download: every upload is refused.
read only = yes
# Downloads stay allowed.
write only = no
CONF
if [ "$chroot" = yes ]; then
  cat <<CONF
# Each connection is jailed in the release it started on (needs root); an
# old release stays whole for those still fetching it after a switch.
use chroot = yes
# Inside the jail no user names are looked up.
numeric ids = yes
# The files are served by an account that owns nothing.
uid = $uid
gid = $gid
CONF
else
  cat <<CONF
# No jail: the daemon does not run as root. Links are never followed out of the module.
use chroot = no
CONF
  [ -z "$uid" ] || printf '# The files are served by this account.\nuid = %s\n' "$uid"
  [ -z "$gid" ] || printf 'gid = %s\n' "$gid"
fi
cat <<CONF
# Only the launcher's login (LAUNCHER_USER). The launcher logs in with MD5,
# so do not raise "auth digest".
auth users = $user
# USER:PASSWORD (LAUNCHER_PASSWORD); readable by its owner only.
secrets file = $secrets
# Refuses a secrets file that others can read.
strict modes = yes
# Players served at once; the launcher tries the next mirror when full.
max connections = $max_connections
# A player that sends nothing for 10 minutes is dropped.
timeout = 600
# Nothing that deletes or writes (delete also refuses --remove-source-files),
# nor what follows links out of the module.
refuse options = delete backup backup-dir suffix partial-dir temp-dir inplace append copy-links copy-dirlinks copy-unsafe-links
# The signed block list is for web servers (launcher-publish http-export);
# launchers before it would name it in their log as a file they ignore.
exclude = /morvenly-blocks.txt /morvenly-blocks.sig
# Archives and media do not compress: no CPU spent on them.
dont compress = *.qar *.pak *.zip *.gz *.tgz *.bz2 *.xz *.zst *.7z *.rar *.jpg *.jpeg *.png *.ogg *.mp3 *.mp4 *.webm
CONF
