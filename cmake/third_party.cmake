# Libraries from the system the transfer uses, as targets:
#   launcher_xxhash  the xxHash header, used header-only on both systems;
#   launcher_zlib, launcher_zstd, launcher_lz4  the data decompressors.
# zstd and lz4 may be missing from a Windows build: LAUNCHER_HAVE_ZSTD and
# LAUNCHER_HAVE_LZ4 say whether they are there. A Windows build finds them
# under the prefixes of LAUNCHER_WIN32_DEPS (include/ and lib/; the
# toolchain file searches there), built from Debian's sources by
# scripts/build_win32_deps.sh. Static archives are preferred, as with
# OpenSSL: players' systems may lack the same versions.

# The cross compiler does not look in /usr/include: its copy of xxhash.h
# comes from there into the build folder, alone.
find_file(LAUNCHER_XXHASH_HEADER xxhash.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT LAUNCHER_XXHASH_HEADER)
  message(FATAL_ERROR "xxhash.h not found: install libxxhash-dev")
endif()
configure_file(${LAUNCHER_XXHASH_HEADER} ${CMAKE_BINARY_DIR}/third_party/xxhash/xxhash.h COPYONLY)
add_library(launcher_xxhash INTERFACE)
target_include_directories(launcher_xxhash SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/xxhash)
target_compile_definitions(launcher_xxhash INTERFACE XXH_INLINE_ALL)

function(launcher_find_library target header)
  # Found paths stay in the cache: searched again when the prefixes change.
  if(NOT "${LAUNCHER_WIN32_DEPS}" STREQUAL "${${target}_SEARCHED_IN}")
    unset(${target}_INCLUDE CACHE)
    unset(${target}_LIBRARY CACHE)
    set(${target}_SEARCHED_IN "${LAUNCHER_WIN32_DEPS}" CACHE INTERNAL "")
  endif()
  find_path(${target}_INCLUDE ${header})
  find_library(${target}_LIBRARY NAMES ${ARGN})
  if(${target}_INCLUDE AND ${target}_LIBRARY)
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE ${${target}_INCLUDE})
    target_link_libraries(${target} INTERFACE ${${target}_LIBRARY})
    set(${target}_FOUND TRUE PARENT_SCOPE)
  else()
    set(${target}_FOUND FALSE PARENT_SCOPE)
  endif()
endfunction()

launcher_find_library(launcher_zlib zlib.h libz.a z)
if(NOT launcher_zlib_FOUND)
  message(FATAL_ERROR "zlib not found: install zlib1g-dev (libz-mingw-w64-dev for Windows)")
endif()
launcher_find_library(launcher_zstd zstd.h libzstd.a zstd)
launcher_find_library(launcher_lz4 lz4.h liblz4.a lz4)
set(LAUNCHER_HAVE_ZSTD ${launcher_zstd_FOUND})
set(LAUNCHER_HAVE_LZ4 ${launcher_lz4_FOUND})
if(NOT WIN32 AND NOT (LAUNCHER_HAVE_ZSTD AND LAUNCHER_HAVE_LZ4))
  message(FATAL_ERROR "zstd or lz4 not found: install libzstd-dev and liblz4-dev")
endif()
message(STATUS "Compression: zlib, zstd ${LAUNCHER_HAVE_ZSTD}, lz4 ${LAUNCHER_HAVE_LZ4}")
