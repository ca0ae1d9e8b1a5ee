# The menu entry's icon, built into the Linux program: the launcher is often
# copied alone, so no file beside it can be counted on. It is the 256x256
# image of the window's .ico, which ICO files keep as a whole PNG: read here
# by CMake alone, with no image tool at build time.
#   launcher_menu_icon_source(<ico> <output .cpp>)
# writes <output> with builtInIconPng() (app/system/menu_entry.h).

set(_LAUNCHER_MENU_ICON_DIR ${CMAKE_CURRENT_LIST_DIR})

# The little-endian number of size bytes at offset of a hex string.
function(_launcher_icon_number hex offset size result)
  set(value "")
  math(EXPR last "${size} - 1")
  foreach(index RANGE ${last})
    math(EXPR at "(${offset} + ${index}) * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    set(value "${byte}${value}")
  endforeach()
  math(EXPR value "0x${value}")
  set(${result} ${value} PARENT_SCOPE)
endfunction()

function(launcher_menu_icon_source ico output)
  file(READ ${ico} header LIMIT 6 HEX)
  _launcher_icon_number("${header}" 4 2 count)
  set(png "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      # Each directory entry: width, height (0 = 256), ..., size and offset.
      math(EXPR entry_offset "6 + 16 * ${index}")
      file(READ ${ico} entry OFFSET ${entry_offset} LIMIT 16 HEX)
      string(SUBSTRING "${entry}" 0 4 dimensions)
      if(dimensions STREQUAL "0000")
        _launcher_icon_number("${entry}" 8 4 size)
        _launcher_icon_number("${entry}" 12 4 offset)
        file(READ ${ico} png OFFSET ${offset} LIMIT ${size} HEX)
        break()
      endif()
    endforeach()
  endif()
  string(SUBSTRING "${png}" 0 16 signature)
  if(NOT signature STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "${ico} holds no 256x256 PNG image (scripts/make_icon.sh writes one)")
  endif()
  string(REGEX REPLACE "(..)" "0x\\1," ICON_BYTES "${png}")
  set(ICON_SOURCE ${ico})
  configure_file(${_LAUNCHER_MENU_ICON_DIR}/menu_entry_icon.cpp.in ${output} @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ico})
endfunction()
