#!/usr/bin/env bash
# Checks the packages that scripts/package.sh made for one identity:
# - the Linux tarball holds <id>/ with the stripped Launcher, a 256x256
#   <id>.png, a valid <id>.desktop named after the title, and README.txt;
# - the zip holds Launcher.exe (64-bit Windows) and README.txt;
# - the installer, under Wine in a fresh prefix: refuses a folder that holds
#   other files, installs into the folder picked with its name appended,
#   makes the shortcuts (working folder: the install folder) and the
#   Uninstall key, and puts a new version over the last one; the uninstaller
#   removes them and the folder with what the launcher downloaded into it.
# With PACKAGE_CHECK_CA=FILE (a certificate authority), Launcher.exe in the
# zip and the installer must carry a valid Authenticode signature, SHA-256,
# from a certificate it issued.
# With PACKAGE_CHECK_RUN=1 and PACKAGE_CHECK_DAEMON=HOST:PORT (a daemon that
# serves the identity's module, or PACKAGE_CHECK_MODULE), the installed
# launcher also updates its folder from there and starts the game, before
# the uninstall.
# Usage: package_check.sh DIST_DIR ID TITLE
set -euo pipefail
# Titles and paths are UTF-8, for Wine too, whatever the caller's locale.
export LC_ALL=C.UTF-8
[ $# -eq 3 ] || {
  echo "usage: $0 DIST_DIR ID TITLE" >&2
  exit 2
}
dist=$(cd "$1" && pwd) id=$2 title=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
scratch=$(mktemp -d /tmp/launcher-package-XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- Linux tarball
tarball="$dist/$id-linux-x86_64.tar.gz"
[ -f "$tarball" ] || fail "no $tarball"
expected=$(printf '%s\n' "$id/" "$id/Launcher" "$id/README.txt" "$id/$id.desktop" "$id/$id.png" | sort)
[ "$(tar -tzf "$tarball" | sort)" = "$expected" ] || fail "$tarball holds: $(tar -tzf "$tarball" | tr '\n' ' ')"
mkdir "$scratch/linux"
tar -xzf "$tarball" -C "$scratch/linux"
linux="$scratch/linux/$id"
[ -x "$linux/Launcher" ] || fail "Launcher is not executable"
[ "$(head -c 4 "$linux/Launcher" | od -An -c | tr -d ' ')" = '177ELF' ] || fail "Launcher is not an ELF program"
readelf -S "$linux/Launcher" | grep -q '\.symtab' && fail "Launcher is not stripped"
[ "$(identify -format '%m %wx%h' "$linux/$id.png")" = "PNG 256x256" ] || fail "$id.png is not a 256x256 PNG"
desktop-file-validate "$linux/$id.desktop" || fail "$id.desktop is not valid"
grep -qxF "Name=${title//\\/\\\\}" "$linux/$id.desktop" || fail "$id.desktop is not named '$title'"
grep -qxF "Icon=$id" "$linux/$id.desktop" || fail "$id.desktop has another icon"
grep -qF "$title" "$linux/README.txt" || fail "README.txt does not name '$title'"

# --- Windows zip
zip="$dist/$id-windows.zip"
[ -f "$zip" ] || fail "no $zip"
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$zip")
[ "$(ls -A "$scratch/zip" | tr '\n' ' ')" = "Launcher.exe README.txt " ] || fail "$zip holds: $(ls -A "$scratch/zip")"
x86_64-w64-mingw32-objdump -f "$scratch/zip/Launcher.exe" | grep -q 'file format pei-x86-64' ||
  fail "Launcher.exe is not a 64-bit Windows program"
grep -qF "$title" "$scratch/zip/README.txt" || fail "README.txt does not name '$title'"

# check_signature FILE: signed as PACKAGE_CHECK_CA says, when it is set.
check_signature() {
  [ -n "${PACKAGE_CHECK_CA:-}" ] || return 0
  local report
  report=$(osslsigncode verify -CAfile "$PACKAGE_CHECK_CA" -in "$1" 2>&1) || fail "$1 carries no valid signature: $report"
  grep -qE '^Message digest algorithm +: SHA256' <<<"$report" || fail "$1 is not signed with SHA-256: $report"
}
check_signature "$scratch/zip/Launcher.exe"

# --- Windows installer, under Wine
setup="$dist/$id-windows-setup.exe"
[ -f "$setup" ] || fail "no $setup"
check_signature "$setup"
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$scratch/display")"
fi
# A home of its own: Wine links the prefix's Desktop to $HOME, and no menu
# entries for the host (winemenubuilder).
mkdir "$scratch/home"
export HOME="$scratch/home" WINEPREFIX="$scratch/prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
"$(dirname "$0")/../../scripts/start_wine.sh"
drive_c="$WINEPREFIX/drive_c"
profile="$drive_c/users/$(id -un)"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"$id"
# The folder and shortcut name: the title without what Windows refuses in a
# file name, as package.sh makes it.
folder=$(printf '%s' "$title" | tr -d '\\/:*?"<>|\000-\037' | sed -E 's/[. ]+$//')
[ -n "$folder" ] || folder=$id
shortcuts=("$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$folder.lnk" "$profile/Desktop/$folder.lnk")

# A folder that holds other files is never taken: the uninstaller would
# remove them.
mkdir -p "$drive_c/Ocupada/$folder"
echo "do jogador" >"$drive_c/Ocupada/$folder/meu.txt"
wine "$setup" /S '/D=C:\Ocupada' && fail "the installer took a folder that holds other files"
[ "$(ls -A "$drive_c/Ocupada/$folder")" = "meu.txt" ] || fail "the installer changed a folder that holds other files"

# The player picks C:\Jogos: the launcher goes into C:\Jogos\<folder>.
wine "$setup" /S '/D=C:\Jogos' || fail "the installer ended with $?"
install="$drive_c/Jogos/$folder"
windows_install="C:\\Jogos\\$folder"
cmp -s "$install/Launcher.exe" "$scratch/zip/Launcher.exe" || fail "no Launcher.exe (the zip's) in $install"
[ -f "$install/uninstall.exe" ] || fail "no uninstall.exe in $install"
# A link's texts are UTF-16LE; as hex digits, to be searched in the file's.
utf16_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n'; }
# The full path in UTF-16 is the working folder (the target is in names).
working_folder=$(utf16_hex "$windows_install")
for shortcut in "${shortcuts[@]}"; do
  [ -f "$shortcut" ] || fail "no shortcut $shortcut"
  link=$(od -An -tx1 "$shortcut" | tr -d ' \n')
  [[ $link == *"$working_folder"* ]] || fail "$shortcut does not start in $windows_install"
  [[ $link == *"$(utf16_hex Launcher.exe)"* ]] || fail "$shortcut does not start Launcher.exe"
done
wine reg export "$key" 'C:\uninstall-key.reg' >/dev/null 2>&1 || fail "no registry key $key"
registry=$(iconv -f UTF-16 -t UTF-8 "$drive_c/uninstall-key.reg" | tr -d '\r')
# A value as a .reg file writes it: '\' and '"' escaped.
reg_text() {
  local text=${1//\\/\\\\}
  printf '"%s"' "${text//\"/\\\"}"
}
for value in "\"DisplayName\"=$(reg_text "$title")" '"DisplayVersion"="' \
  "\"InstallLocation\"=$(reg_text "$windows_install")" \
  "\"UninstallString\"=$(reg_text "\"$windows_install\\uninstall.exe\"")"; do
  grep -qF "$value" <<<"$registry" || fail "the Uninstall key lacks $value: $registry"
done


# A new version, with no folder given, goes over the last one.
wine "$setup" /S || fail "the installer ended with $? over the last install"
[ -e "$profile/AppData/Local/Programs/$folder" ] && fail "the new version went to the default folder, not $windows_install"
cmp -s "$install/Launcher.exe" "$scratch/zip/Launcher.exe" || fail "no Launcher.exe in $install after the new version"

if [ "${PACKAGE_CHECK_RUN:-0}" = "1" ]; then
  [ -n "${PACKAGE_CHECK_DAEMON:-}" ] || fail "PACKAGE_CHECK_RUN=1 needs PACKAGE_CHECK_DAEMON=HOST:PORT"
  mkdir -p "$install/.morvenly"
  printf 'host = %s\n' "$PACKAGE_CHECK_DAEMON" >"$install/.morvenly/launcher.conf"
  [ -z "${PACKAGE_CHECK_MODULE:-}" ] || printf 'module = %s\n' "$PACKAGE_CHECK_MODULE" >>"$install/.morvenly/launcher.conf"
  (cd "$install" && timeout 300 wine "$windows_install\\Launcher.exe") ||
    fail "the installed Launcher.exe ended with $? (log: $(cat "$install/.morvenly/launcher.log" 2>/dev/null))"
  ls -A "$install" | grep -qvxE 'Launcher.exe|uninstall.exe|\.morvenly' || fail "nothing was downloaded"
  echo "The installed launcher updated $windows_install from $PACKAGE_CHECK_DAEMON and started the game."
else
  # What the launcher would have downloaded and kept.
  mkdir -p "$install/.morvenly/partial" "$install/mapas"
  echo "jogo" >"$install/mapas/mapa.txt"
  echo "registro" >"$install/.morvenly/launcher.log"
fi

# The uninstaller copies itself out of the folder, starts the copy and
# returns: wait for the copy to have removed the folder.
wine "$windows_install\\uninstall.exe" /S || fail "the uninstaller ended with $?"
for _ in $(seq 600); do [ -e "$install" ] || break; sleep 0.2; done
[ -e "$install" ] && fail "the uninstaller left $install: $(find "$install")"
for shortcut in "${shortcuts[@]}"; do
  [ -e "$shortcut" ] && fail "the uninstaller left $shortcut"
done
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstaller left $key"
[ -d "$drive_c/Jogos" ] || fail "the uninstaller removed the folder the player picked"
echo "Packages of $id checked: tarball, zip, installer and uninstaller${PACKAGE_CHECK_CA:+, signatures}."
