#!/usr/bin/env bash
# Packages the launcher for players with the identity configured in BUILD_DIR
# (every LAUNCHER_* setting of its CMakeCache.txt, as a studio's preset set
# them: cmake -C studio.cmake -S . -B BUILD_DIR), into dist/ or $DIST_DIR:
#   <id>-linux-x86_64.tar.gz  <id>/: Launcher (built in BUILD_DIR, stripped),
#                             <id>.png, <id>.desktop, README.txt
#   <id>-windows.zip          Launcher.exe and README.txt
#   <id>-windows-setup.exe    the installer (packaging/windows/setup.nsi)
# Launcher.exe is cross-built (Release, stripped) with the same settings in
# $WIN32_RELEASE_BUILD, by default BUILD_DIR-windows.
# With a code-signing certificate, Launcher.exe (before it is zipped and put
# in the installer) and the installer are signed (Authenticode, SHA-256):
#   SIGN_PKCS12=FILE              the certificate and its key in one file, or
#   SIGN_CERT=FILE SIGN_KEY=FILE  the certificate (with its chain) and the key
#   SIGN_PASSWORD_FILE=FILE       the key's password, if it has one, in a file,
#                                 or SIGN_PASSWORD in the environment
#   SIGN_TIMESTAMP_URL=URL        an RFC 3161 timestamp server (none by default)
# or, for a key on a hardware token or in a signing service, with
#   SIGN_COMMAND=PROGRAM          run as PROGRAM FILE DESCRIPTION, signs FILE
#                                 in place (DESCRIPTION: the name to sign it with)
# Without one nothing is signed, and it says so.
# Usage: scripts/package.sh [--windows] BUILD_DIR
#   --windows  only the two Windows packages (scripts/build-windows.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

usage() {
  echo "usage: $0 [--windows] BUILD_DIR" >&2
  exit 2
}
linux=1
if [ "${1:-}" = "--windows" ]; then
  linux=0
  shift
fi
[ $# -eq 1 ] || usage
build=$(cd "$1" 2>/dev/null && pwd) || {
  echo "$1: no such build folder" >&2
  exit 1
}
cache="$build/CMakeCache.txt"
if [ ! -f "$cache" ]; then
  echo "$build is not configured: cmake [-C studio.cmake] -S $root -B $build" >&2
  exit 1
fi
dist=${DIST_DIR:-$root/dist}
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
win_build=${WIN32_RELEASE_BUILD:-${build%/}-windows}

# The signing settings, checked before anything is built: signing is
# "none", "command" (SIGN_COMMAND) or "osslsigncode" with sign_args.
signing=none
sign_args=()
password_from_env=0
given=0
for way in "${SIGN_PKCS12:-}" "${SIGN_CERT:-}${SIGN_KEY:-}" "${SIGN_COMMAND:-}"; do
  [ -z "$way" ] || given=$((given + 1))
done
[ "$given" -le 1 ] || {
  echo "Sign with one of SIGN_PKCS12, SIGN_CERT and SIGN_KEY, or SIGN_COMMAND" >&2
  exit 1
}
for file in "${SIGN_PKCS12:-}" "${SIGN_CERT:-}" "${SIGN_KEY:-}" "${SIGN_PASSWORD_FILE:-}"; do
  [ -z "$file" ] || [ -r "$file" ] || {
    echo "$file: cannot be read" >&2
    exit 1
  }
done
if [ -n "${SIGN_COMMAND:-}" ]; then
  command -v "$SIGN_COMMAND" >/dev/null || {
    echo "SIGN_COMMAND: no program $SIGN_COMMAND" >&2
    exit 1
  }
  signing=command
  echo "Signing Launcher.exe and the installer with $SIGN_COMMAND"
elif [ "$given" -eq 1 ]; then
  if [ -n "${SIGN_PKCS12:-}" ]; then
    sign_args=(-pkcs12 "$SIGN_PKCS12")
  else
    [ -n "${SIGN_CERT:-}" ] && [ -n "${SIGN_KEY:-}" ] || {
      echo "SIGN_CERT and SIGN_KEY go together" >&2
      exit 1
    }
    sign_args=(-certs "$SIGN_CERT" -key "$SIGN_KEY")
  fi
  # The password goes through a file or a pipe, never on a command line.
  if [ -n "${SIGN_PASSWORD_FILE:-}" ]; then
    sign_args+=(-readpass "$SIGN_PASSWORD_FILE")
  elif [ -n "${SIGN_PASSWORD:-}" ]; then
    sign_args+=(-readpass -)
    password_from_env=1
  fi
  [ -z "${SIGN_TIMESTAMP_URL:-}" ] || sign_args+=(-ts "$SIGN_TIMESTAMP_URL")
  signing=osslsigncode
  echo "Signing Launcher.exe and the installer (timestamp: ${SIGN_TIMESTAMP_URL:-none})"
else
  echo "No code-signing certificate (SIGN_PKCS12, SIGN_CERT and SIGN_KEY, or SIGN_COMMAND): Launcher.exe and the installer are not signed"
fi
# sign_program FILE DESCRIPTION: FILE signed in place, when signing was
# asked for; DESCRIPTION is the name Windows shows for it.
sign_program() {
  case $signing in
  none) ;;
  command) "$SIGN_COMMAND" "$1" "$2" </dev/null ;;
  osslsigncode)
    local sign=(osslsigncode sign "${sign_args[@]}" -h sha256 -n "$2" -in "$1" -out "$staging/signed")
    if [ "$password_from_env" = 1 ]; then
      printf '%s' "$SIGN_PASSWORD" | "${sign[@]}" >/dev/null
    else
      "${sign[@]}" </dev/null >/dev/null
    fi
    mv -f "$staging/signed" "$1"
    ;;
  esac
}

"$root/scripts/install_deps.sh"

# cache_value NAME: the value of NAME in BUILD_DIR's cache.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1; }
id=$(cache_value LAUNCHER_ID)
title=$(cache_value LAUNCHER_TITLE)
game=$(cache_value LAUNCHER_GAME)
elevate=$(cache_value LAUNCHER_ELEVATE)
version=$(cache_value CMAKE_PROJECT_VERSION)
if [ -z "$id" ] || [ -z "$title" ] || [ -z "$version" ]; then
  echo "$cache holds no launcher identity (LAUNCHER_ID, LAUNCHER_TITLE)" >&2
  exit 1
fi
echo "Packaging '$title' ($id $version, servers $(cache_value LAUNCHER_HOST)) from $cache"

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

# The program's icon, for the tarball and the installer.
ico="$root/app/ui/resources/launcher.ico"

# Texts for players are UTF-8; on Windows with CRLF line ends, for Notepad.
crlf() { sed 's/$/\r/'; }

if [ "$linux" -eq 1 ]; then
  cmake --build "$build" -j "$jobs" --target Launcher
  folder="$staging/linux/$id"
  mkdir -p "$folder"
  strip --strip-all -o "$folder/Launcher" "$build/Launcher"
  # The icon's 256x256 image, from the program's own .ico.
  frame=$(identify -format '%p %w\n' "$ico" | awk '$2 == 256 { print $1; exit }')
  [ -n "$frame" ] || {
    echo "$ico has no 256x256 image" >&2
    exit 1
  }
  convert "${ico}[$frame]" "PNG32:$folder/$id.png"
  # The tarball's copy names the program and icon alone; the launcher writes
  # the player's own entry with full paths (Launcher --add-to-menu).
  desktop_title=${title//\\/\\\\}
  cat >"$folder/$id.desktop" <<EOF
[Desktop Entry]
Type=Application
Version=1.0
Name=$desktop_title
Comment=Atualiza e abre o jogo
Exec=Launcher
Icon=$id
Terminal=false
Categories=Game;
EOF
  desktop-file-validate "$folder/$id.desktop"
  cat >"$folder/README.txt" <<EOF
$title $version

1. Extraia a pasta $id onde quiser guardar o jogo (por exemplo, na sua pasta
   pessoal). O jogo é baixado dentro dela.
2. Abra o programa Launcher dessa pasta. Ele baixa o jogo, mantém tudo
   atualizado e abre o jogo.
3. Para ter o jogo no menu de aplicativos, rode uma vez na pasta:
       ./Launcher --add-to-menu
   (./Launcher --remove-from-menu tira o atalho).

Em caso de problema, envie ao suporte o arquivo .morvenly/launcher.log da pasta.
EOF
  chmod 0755 "$folder/Launcher"
  chmod 0644 "$folder/$id.png" "$folder/$id.desktop" "$folder/README.txt"
  tarball="$dist/$id-linux-x86_64.tar.gz"
  tar --sort=name --owner=0 --group=0 --numeric-owner -czf "$tarball" -C "$staging/linux" "$id"
  echo "$tarball"
fi

# Launcher.exe with the same settings: every LAUNCHER_* of the cache but the
# build's own switches.
identity_args=()
while IFS= read -r line; do
  identity_args+=("-D$line")
done < <(grep -E '^LAUNCHER_[A-Z0-9_]+:[A-Z]+=' "$cache" | grep -vE '^LAUNCHER_(BUILD_TESTS|SANITIZE|FUZZ|WIN32_DEPS):')
compiler_launcher=$(cache_value CMAKE_CXX_COMPILER_LAUNCHER)
[ -n "$compiler_launcher" ] && identity_args+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$compiler_launcher")
# zstd and lz4 as static libraries, from Debian's sources (WIN32_DEPS_PREFIX:
# where they are or go, by default beside the build).
deps_prefix=${WIN32_DEPS_PREFIX:-$win_build/win32-deps}
"$root/scripts/build_win32_deps.sh" "$deps_prefix"
cmake -S "$root" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_WIN32_DEPS="$deps_prefix" \
  "${identity_args[@]}" >/dev/null
cmake --build "$win_build" -j "$jobs" --target Launcher
exe="$staging/windows/Launcher.exe"
mkdir -p "$staging/windows"
x86_64-w64-mingw32-strip -o "$exe" "$win_build/Launcher.exe"

# The C and C++ runtimes are linked in: no libstdc++, libgcc or
# libwinpthread DLL may be asked for.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
foreign=$(grep -viE '^(advapi32|bcrypt|comctl32|crypt32|gdi32|kernel32|msvcrt|secur32|shell32|user32|ws2_32)\.dll$' <<<"$imports" || true)
if [ -n "$foreign" ]; then
  echo "Launcher.exe needs DLLs that Windows does not have: $foreign" >&2
  exit 1
fi
sign_program "$exe" "$title"

rights=""
if [ "$elevate" = "ON" ]; then
  rights="O Windows pede permissão de administrador a cada início; o jogo também roda
assim.

"
fi
{
  printf '\357\273\277'
  crlf <<EOF
$title $version

1. Crie uma pasta para o jogo (ou use a pasta onde ele já está).
2. Descompacte o Launcher.exe nessa pasta.
3. Abra o Launcher.exe. Ele baixa o jogo nessa pasta, mantém tudo atualizado
   e abre o jogo ($game).

${rights}Abra o jogo sempre pelo Launcher.exe, para receber as atualizações.
Em caso de problema, envie ao suporte o arquivo .morvenly\\launcher.log da pasta.
EOF
} >"$staging/windows/README.txt"
zip_file="$dist/$id-windows.zip"
rm -f "$zip_file"
(cd "$staging/windows" && cmake -E tar cf "$zip_file" --format=zip Launcher.exe README.txt)
echo "$zip_file: Launcher.exe ($(stat -c %s "$exe") bytes), imports ${imports//$'\n'/ }"

# For the installer's defines: "$" and '"' escaped as NSIS reads them; the
# folder and shortcut name is the title without what Windows refuses in a
# file name.
nsis_text() {
  local text=${1//\$/\$\$}
  printf '%s' "${text//\"/\$\\\"}"
}
folder_name=$(printf '%s' "$title" | tr -d '\\/:*?"<>|\000-\037' | sed -E 's/[. ]+$//')
[ -n "$folder_name" ] || folder_name=$id
setup="$dist/$id-windows-setup.exe"
# Its arguments are UTF-8 whatever the caller's locale.
LC_ALL=C.UTF-8 makensis -V2 -INPUTCHARSET UTF8 -DID="$id" -DTITLE="$(nsis_text "$title")" \
  -DTITLE_UI="$(nsis_text "${title//&/&&}")" -DFOLDER="$(nsis_text "$folder_name")" \
  -DVERSION="$version" -DPROGRAM="$exe" -DICON="$ico" -DOUTFILE="$setup" "$root/packaging/windows/setup.nsi"
sign_program "$setup" "Instalação de $title"
echo "$setup"
