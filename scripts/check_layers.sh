#!/usr/bin/env bash
# Fails when a file of the client library includes a header of a layer above
# its own, or anything of the launcher. Layers, lowest first:
#   base <- wire, base <- fs, (wire, fs) <- list, list <- engine
# and beside them base <- signing.
set -euo pipefail
cd "$(dirname "$0")/../rsync"

allowed() {
  case "$1" in
    base) echo "base" ;;
    wire) echo "base wire" ;;
    fs) echo "base fs" ;;
    list) echo "base wire fs list" ;;
    engine) echo "base wire fs list engine" ;;
    *) echo "" ;;
  esac
}

status=0
for layer in base wire fs list engine; do
  [ -d "$layer" ] || { echo "missing layer folder rsync/$layer"; status=1; continue; }
  while IFS= read -r line; do
    file=${line%%:*}
    included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
    case "$included" in
      rsync/*/*)
        target=$(cut -d/ -f2 <<<"$included")
        if ! grep -qw "$target" <<<"$(allowed "$layer")"; then
          echo "rsync/$file: the $layer layer includes $included"
          status=1
        fi
        ;;
      *)
        echo "rsync/$file: includes $included, which is not a layered library header"
        status=1
        ;;
    esac
  done < <(grep -HE '^#include "' "$layer"/* || true)
done
# signing/ stands beside the library: its own headers and the library's base.
while IFS= read -r line; do
  file=${line%%:*}
  included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
  case "$included" in
    signing/* | rsync/base/*) ;;
    *)
      echo "${file#../}: the signing layer includes $included"
      status=1
      ;;
  esac
done < <(grep -HE '^#include "' ../signing/* || true)
[ "$status" -eq 0 ] && echo "Library layers are respected."
exit "$status"
