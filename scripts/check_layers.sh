#!/usr/bin/env bash
# Fails when a file of the client library includes a header of a layer above
# its own, or anything of the launcher, and when a room of the launcher
# includes one it may not use. Layers, lowest first:
#   base <- wire, base <- fs, (wire, fs) <- list, list <- engine
# and beside them base <- signing. The launcher's rooms (app/):
#   system, log: the library
#   content: the library and signing
#   update: content, system
#   ui: update, log
# and app/main.cpp wires them all.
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
# The launcher's rooms: the library and signing wherever a room needs them,
# and only the rooms below.
rooms() {
  case "$1" in
    system) echo "system" ;;
    log) echo "log system" ;;
    content) echo "content system" ;;
    update) echo "update content system" ;;
    ui) echo "ui update content system log" ;;
    *) echo "" ;;
  esac
}
for entry in ../app/*; do
  name=$(basename "$entry")
  case "$name" in
    main.cpp | CMakeLists.txt) continue ;;
  esac
  if [ ! -d "$entry" ] || [ -z "$(rooms "$name")" ]; then
    echo "app/$name: not a room of the launcher (system, log, content, update, ui)"
    status=1
  fi
done
for room in system log content update ui; do
  [ -d "../app/$room" ] || { echo "missing room app/$room"; status=1; continue; }
  while IFS= read -r line; do
    file=${line%%:*}
    included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
    case "$included" in
      rsync/*/* | signing/*) ;;
      app/*/*)
        target=$(cut -d/ -f2 <<<"$included")
        if ! grep -qw "$target" <<<"$(rooms "$room")"; then
          echo "${file#../}: the $room room includes $included"
          status=1
        fi
        ;;
      *)
        echo "${file#../}: includes $included, which is not a header of a room or the library"
        status=1
        ;;
    esac
  done < <(grep -rHE '^#include "' "../app/$room" || true)
done
[ "$status" -eq 0 ] && echo "Library layers and launcher rooms are respected."
exit "$status"
