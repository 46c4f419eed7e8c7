# Writes the AppStream metadata from its template.
# cmake -DIN=<template> -DOUT=<file> -DPICTURES=<docs/screenshots> [-DMEDIA_URL=<address>] -P Metainfo.cmake
#
# Software centres take screenshots from the web only, so the pictures are named
# under MEDIA_URL, the address where the project publishes docs/screenshots.
# Without one the metadata has no screenshots rather than addresses that lead
# nowhere. Each picture's size is read from the PNG itself, so a picture made
# again at another size cannot leave the metadata stating the old one.
cmake_minimum_required(VERSION 3.25)
foreach(var IN ITEMS IN OUT PICTURES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "Metainfo.cmake needs -D${var}=")
  endif()
endforeach()
file(READ "${IN}" text)

set(block_regex "  <!-- screenshots:[^\n]*\n.*  <!-- end of screenshots -->\n")
if("${MEDIA_URL}" STREQUAL "")
  string(REGEX REPLACE "${block_regex}" "" text "${text}")
else()
  # The address lands inside XML as it stands: only a plain web address passes.
  if(NOT MEDIA_URL MATCHES "^https?://[A-Za-z0-9._~:/%+=,;!$()*-]+$")
    message(FATAL_ERROR "MORVANE_MEDIA_URL must be an http(s) address without spaces, quotes, '<', '>' or '&': ${MEDIA_URL}")
  endif()
  string(REGEX REPLACE "/+$" "" MEDIA_URL "${MEDIA_URL}")
  string(REGEX REPLACE "  <!-- [^\n]*screenshots[^\n]*-->\n" "" text "${text}")
  string(REGEX MATCHALL "@[A-Za-z0-9_-]+\\.png:(width|height)@" tokens "${text}")
  list(REMOVE_DUPLICATES tokens)
  foreach(token IN LISTS tokens)
    string(REGEX REPLACE "^@(.*):(width|height)@$" "\\1" picture "${token}")
    string(REGEX REPLACE "^@(.*):(width|height)@$" "\\2" dimension "${token}")
    set(path "${PICTURES}/${picture}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "the metadata names ${picture}, which ${PICTURES} does not hold")
    endif()
    # PNG: the 8-byte signature, then the IHDR chunk's length and type, then
    # width and height as big-endian 32-bit numbers.
    file(READ "${path}" header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 0 32 lead)
    if(NOT lead STREQUAL "89504e470d0a1a0a0000000d49484452")
      message(FATAL_ERROR "${path} is not a PNG")
    endif()
    if(dimension STREQUAL "width")
      string(SUBSTRING "${header}" 32 8 hex)
    else()
      string(SUBSTRING "${header}" 40 8 hex)
    endif()
    math(EXPR value "0x${hex}")
    string(REPLACE "${token}" "${value}" text "${text}")
  endforeach()
  string(REPLACE "@MEDIA_URL@" "${MEDIA_URL}" text "${text}")
endif()

if(text MATCHES "@[A-Za-z0-9_.:-]+@")
  message(FATAL_ERROR "the metadata template has a token this script does not fill: ${CMAKE_MATCH_0}")
endif()
file(WRITE "${OUT}" "${text}")
