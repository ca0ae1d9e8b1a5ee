#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX with one persistent wine server for all
# programs started in it. The server comes first, in the prefix's folder (it
# starts only in one that exists), before wineboot: without it each program
# starts a server and Wine's background programs of its own, which takes
# seconds, and programs that start together race to do it.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX names the prefix to make}"
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || {
  echo "wineserver did not start for $WINEPREFIX" >&2
  exit 1
}
# Wine's background programs keep running: their output must go nowhere,
# or they would hold the pipe of whichever program started them open.
wineboot -i >/dev/null 2>&1
