cmake_minimum_required(VERSION 3.25)
# Fails unless the manifest embedded in PROGRAM declares what the program relies
# on. Every program: the Windows versions it was made for (else the system
# applies the shims of older ones) and long paths; both programs no elevation,
# the uninstall command (ROLE uninstall) elevation, since the uninstaller it
# starts asks for it and CreateProcess cannot give it. The window
# (ROLE window): per-monitor DPI awareness, without which the system stretches
# the dialog as a bitmap, blurred. The command line (ROLE console): UTF-8 as its
# code page.
set(resources ${PROGRAM}.rsrc)
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.rsrc ${PROGRAM} ${resources} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the resources of ${PROGRAM}")
endif()
file(STRINGS ${resources} manifest REGEX "dpiAwar|supportedOS|longPathAware|activeCodePage|requestedExecutionLevel")
file(REMOVE ${resources})
string(JOIN "\n" manifest ${manifest})
set(wanted
    "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
    "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"
    "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"
    "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"
    "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>")
if(ROLE STREQUAL "uninstall")
  list(APPEND wanted "<requestedExecutionLevel level=\"requireAdministrator\"")
else()
  list(APPEND wanted "<requestedExecutionLevel level=\"asInvoker\"")
endif()
if(ROLE STREQUAL "window")
  list(APPEND wanted "<dpiAwareness [^>]*>PerMonitorV2" "<dpiAware [^>]*>true/pm<")
elseif(ROLE STREQUAL "console")
  list(APPEND wanted
       "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>")
elseif(NOT ROLE STREQUAL "uninstall")
  message(FATAL_ERROR "ROLE must be window, console or uninstall, not '${ROLE}'")
endif()
foreach(item IN LISTS wanted)
  if(NOT manifest MATCHES "${item}")
    message(FATAL_ERROR "${PROGRAM}'s manifest lacks ${item}")
  endif()
endforeach()
message(STATUS "manifest: ${manifest}")
