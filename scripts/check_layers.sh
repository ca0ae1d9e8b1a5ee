#!/usr/bin/env bash
# Fails when a file includes a header it may not use. The client library's
# layers, lowest first:
#   base <- wire, base <- fs, (wire, fs) <- list, list <- engine
# and beside them base <- signing; none includes the launcher. The
# launcher's rooms (app/) may include the library and signing, and of the
# other rooms only those below them:
#   system; log: system; content: system; update: content, system;
#   ui: every other room
# and app/main.cpp wires them all. app/ holds nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

# check <folder> <what it is> <allowed prefix>...: every quoted include of
# the files under folder starts with one of the prefixes.
check() {
  local folder=$1 what=$2
  shift 2
  [ -d "$folder" ] || { echo "missing folder $folder"; status=1; return; }
  local line file included prefix ok
  while IFS= read -r line; do
    file=${line%%:*}
    included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
    ok=0
    for prefix in "$@"; do
      [[ "$included" == "$prefix"* ]] && ok=1
    done
    if [ "$ok" -eq 0 ]; then
      echo "$file: $what includes $included"
      status=1
    fi
  done < <(grep -rHE '^#include "' "$folder" || true)
}

check rsync/base "the base layer" rsync/base/
check rsync/wire "the wire layer" rsync/base/ rsync/wire/
check rsync/fs "the fs layer" rsync/base/ rsync/fs/
check rsync/list "the list layer" rsync/base/ rsync/wire/ rsync/fs/ rsync/list/
check rsync/engine "the engine layer" rsync/base/ rsync/wire/ rsync/fs/ rsync/list/ rsync/engine/
check signing "the signing layer" rsync/base/ signing/
check http "the http layer" rsync/ http/

library=(rsync/ signing/ http/)
check app/system "the system room" "${library[@]}" app/system/
check app/log "the log room" "${library[@]}" app/log/ app/system/
check app/content "the content room" "${library[@]}" app/content/ app/system/
check app/update "the update room" "${library[@]}" app/update/ app/content/ app/system/
check app/ui "the ui room" "${library[@]}" app/

for entry in app/*; do
  case "$entry" in
    app/main.cpp | app/CMakeLists.txt | app/system | app/log | app/content | app/update | app/ui) ;;
    *)
      echo "$entry: not a room of the launcher (system, log, content, update, ui)"
      status=1
      ;;
  esac
done

[ "$status" -eq 0 ] && echo "Library layers and launcher rooms are respected."
exit "$status"
