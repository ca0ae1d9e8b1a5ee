#!/usr/bin/env bash
# Removes from a folder written by "launcher-publish http-export" the data
# (files/) and block indexes (blocks/) that no given manifest names, nor the
# folder's own current manifest: what releases no longer in use left
# behind. The four signed files at the top are never touched. Prints what
# it removed; with --dry-run only prints it.
#   scripts/prune-http-export.sh [--dry-run] OUT-FOLDER [MANIFEST...]
set -euo pipefail
dry_run=0
if [ "${1:-}" = --dry-run ]; then
  dry_run=1
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--dry-run] OUT-FOLDER [MANIFEST...]" >&2
  exit 2
fi
out=$1
shift
# Without its own manifest this is not an export (or a wrong path): removing
# everything in it would be the likely mistake.
if [ ! -f "$out/morvenly-manifest.txt" ]; then
  echo "$out: no morvenly-manifest.txt, not an export folder" >&2
  exit 1
fi
keep=$(mktemp)
trap 'rm -f "$keep"' EXIT
for manifest in "$out/morvenly-manifest.txt" "$@"; do
  # A manifest that cannot be read must stop everything, not keep nothing.
  if ! head -n 1 "$manifest" | grep -qx 'morvenly-manifest 1'; then
    echo "$manifest: not a manifest" >&2
    exit 1
  fi
  awk -v name="$manifest" '
    $1 != "f" { next }
    $3 !~ /^[0-9a-f]+$/ || length($3) != 64 { print name ": bad line " NR > "/dev/stderr"; exit 1 }
    { print $3 }' "$manifest" >>"$keep"
done

removed=0 bytes=0
while IFS=$'\t' read -r size path; do
  echo "removed ${path#"$out"/}"
  [ "$dry_run" = 1 ] || rm -f -- "$path"
  removed=$((removed + 1)) bytes=$((bytes + size))
done < <(
  for kind in files blocks; do
    [ ! -d "$out/$kind" ] || find "$out/$kind" -mindepth 2 -maxdepth 2 -type f -printf '%f\t%s\t%p\n'
  done | awk -F'\t' 'NR == FNR { kept[$1] = 1; next } !($1 in kept) { print $2 "\t" $3 }' "$keep" -
)
if [ "$dry_run" = 0 ]; then
  for kind in files blocks; do
    [ ! -d "$out/$kind" ] || find "$out/$kind" -mindepth 1 -maxdepth 1 -type d -empty -delete
  done
fi
echo "$removed objects, $bytes bytes$([ "$dry_run" = 0 ] || echo ' (dry run: nothing removed)')"
