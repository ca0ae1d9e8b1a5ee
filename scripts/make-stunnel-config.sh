#!/usr/bin/env bash
# Prints a configuration for stunnel (Debian's stunnel4) that puts TLS in
# front of an rsync daemon, for the launcher's "rsyncs://" servers, with a
# comment on each line (docs/publishing.md). The tests use it too.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: make-stunnel-config.sh --cert FILE --key FILE [--accept [ADDRESS:]PORT]
                              [--connect ADDRESS:PORT] [--log FILE]
  --cert FILE     the server's certificate with its chain (PEM), naming the host that the
                  launcher's "rsyncs://" entry names
  --key FILE      the certificate's private key (PEM), readable by root only
  --accept        where players connect (default 874; 443 where networks let only web
                  ports out)
  --connect       the rsync daemon (default 127.0.0.1:873)
  --log FILE      stunnel's log (default: the system log)
The configuration goes to standard output. stunnel runs it in the foreground, as
systemd's stunnel@NAME service expects.
USAGE
}

fail() {
  echo "make-stunnel-config.sh: $*" >&2
  exit 2
}

cert="" key="" accept=874 connect=127.0.0.1:873 log=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --cert | --key | --accept | --connect | --log)
      [ $# -ge 2 ] || fail "$1 needs a value"
      ;;
    *)
      usage >&2
      fail "unknown argument $1"
      ;;
  esac
  case "$1" in
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --accept) accept=$2 ;;
    --connect) connect=$2 ;;
    --log) log=$2 ;;
  esac
  shift 2
done

[[ "$cert" == /* ]] || fail "--cert must be an absolute path"
[[ "$key" == /* ]] || fail "--key must be an absolute path"
[ -z "$log" ] || [[ "$log" == /* ]] || fail "--log must be an absolute path"
port_pattern='^([^[:space:]]+:)?[0-9]+$'
[[ "$accept" =~ $port_pattern ]] || fail "--accept must be PORT or ADDRESS:PORT"
[[ "$connect" =~ $port_pattern ]] || fail "--connect must be ADDRESS:PORT"
for value in "$cert" "$key" "$log"; do
  [[ "$value" != *$'\n'* ]] || fail "values cannot hold line breaks"
done

cat <<CONF
# stunnel configuration made by scripts/make-stunnel-config.sh: TLS in front
# of the rsync daemon for the launcher's "rsyncs://" servers.
# Start it with: stunnel4 <this file>  (or as systemd's stunnel@NAME)

# In the foreground, without a pid file: the service manager keeps it.
foreground = yes
pid =
CONF
if [ -n "$log" ]; then
  printf '# Connections and TLS failures.\noutput = %s\n' "$log"
fi
cat <<CONF

[rsyncd]
# Where players' launchers connect ("rsyncs://host:PORT"; 874 when no port is given).
accept = $accept
# The daemon, which sees plain TCP from this machine.
connect = $connect
# The certificate must name the host of the launcher's entry, and chain to
# a CA the players' systems trust, or to the one the launcher's "tls_ca" names.
cert = $cert
key = $key
# TLS 1.2 at least; the launcher speaks 1.3 where both sides have it.
sslVersionMin = TLSv1.2
CONF
