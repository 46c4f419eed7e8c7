# Signing of the Windows programs, the setup and its uninstaller, when the
# packager gives a way to sign: either a command of their own, run with the file
# to sign as its last argument and signing it in place, or osslsigncode with a
# certificate and its key. Everything that signs goes through one script,
# MORVANE_SIGN_SCRIPT (empty when nothing is signed); it holds paths and
# commands, never a password.
set(MORVANE_SIGN_COMMAND "" CACHE STRING
    "Command that signs a Windows program in place, given the file last (instead of MORVANE_SIGN_CERT)")
set(MORVANE_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM or DER) for osslsigncode")
set(MORVANE_SIGN_KEY "" CACHE FILEPATH "The certificate's private key")
set(MORVANE_SIGN_PASS_FILE "" CACHE FILEPATH "File holding the key's password, if the key has one")
set(MORVANE_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping server; none when empty")

set(MORVANE_SIGN_SCRIPT "")
set(sign_mode "")
set(sign_command "")
if(MORVANE_SIGN_COMMAND AND (MORVANE_SIGN_CERT OR MORVANE_SIGN_KEY))
  message(FATAL_ERROR "Signing: give MORVANE_SIGN_COMMAND or MORVANE_SIGN_CERT and MORVANE_SIGN_KEY, not both")
elseif(MORVANE_SIGN_COMMAND)
  set(sign_mode command)
  separate_arguments(sign_command NATIVE_COMMAND "${MORVANE_SIGN_COMMAND}")
  message(STATUS "Signing: the programs, the uninstaller and the setup, with: ${MORVANE_SIGN_COMMAND} FILE")
elseif(MORVANE_SIGN_CERT OR MORVANE_SIGN_KEY)
  if(NOT MORVANE_SIGN_CERT OR NOT MORVANE_SIGN_KEY)
    message(FATAL_ERROR "Signing: MORVANE_SIGN_CERT and MORVANE_SIGN_KEY go together")
  endif()
  foreach(file IN ITEMS MORVANE_SIGN_CERT MORVANE_SIGN_KEY MORVANE_SIGN_PASS_FILE)
    if(${file} AND NOT EXISTS "${${file}}")
      message(FATAL_ERROR "Signing: ${file} names ${${file}}, which does not exist")
    endif()
  endforeach()
  find_program(MORVANE_OSSLSIGNCODE osslsigncode NO_CMAKE_FIND_ROOT_PATH)
  if(NOT MORVANE_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing with a certificate needs osslsigncode: ./scripts/install-deps.sh windows")
  endif()
  set(sign_mode osslsigncode)
  set(sign_command ${MORVANE_OSSLSIGNCODE} sign -h sha256 -n "Morvane Update"
      -certs ${MORVANE_SIGN_CERT} -key ${MORVANE_SIGN_KEY})
  if(MORVANE_SIGN_PASS_FILE)
    list(APPEND sign_command -readpass ${MORVANE_SIGN_PASS_FILE})
  endif()
  if(MORVANE_SIGN_TIMESTAMP_URL)
    list(APPEND sign_command -ts ${MORVANE_SIGN_TIMESTAMP_URL})
  endif()
  message(STATUS "Signing: the programs, the uninstaller and the setup, with osslsigncode and ${MORVANE_SIGN_CERT}")
  # Said here, once for all the files: without a time stamp, Windows trusts a
  # signature only while the certificate is valid.
  if(NOT MORVANE_SIGN_TIMESTAMP_URL)
    message(STATUS "Signing: no time stamp (MORVANE_SIGN_TIMESTAMP_URL): the signatures will not outlive the "
                   "certificate; once it expires, Windows no longer trusts them")
  endif()
else()
  message(STATUS "Signing: nothing is signed (no MORVANE_SIGN_COMMAND, nor MORVANE_SIGN_CERT and MORVANE_SIGN_KEY)")
endif()

if(sign_mode)
  set(MORVANE_SIGN_SCRIPT ${PROJECT_BINARY_DIR}/signing/SignFile.cmake)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/SignFile.cmake.in ${MORVANE_SIGN_SCRIPT} @ONLY)
endif()

# Signs TARGET's file in place once it is linked; a change of how it is signed
# links it again, so no file keeps an older signature (or one no longer wanted).
function(morvane_sign target)
  if(MORVANE_SIGN_SCRIPT)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DSIGN_FILE=$<TARGET_FILE:${target}> -P ${MORVANE_SIGN_SCRIPT}
      COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
      VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${MORVANE_SIGN_SCRIPT})
  endif()
endfunction()
