cmake_minimum_required(VERSION 3.25)
# Fails unless the manifest embedded in PROGRAM declares per-monitor DPI
# awareness and the Windows versions it was made for: without the first the
# system stretches the dialog as a bitmap, blurred; without the second it
# applies the shims of older versions.
set(resources ${PROGRAM}.rsrc)
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.rsrc ${PROGRAM} ${resources} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the resources of ${PROGRAM}")
endif()
file(STRINGS ${resources} manifest REGEX "dpiAwar|supportedOS")
file(REMOVE ${resources})
string(JOIN "\n" manifest ${manifest})
foreach(wanted IN ITEMS
        "<dpiAwareness [^>]*>PerMonitorV2"
        "<dpiAware [^>]*>true/pm<"
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>")
  if(NOT manifest MATCHES "${wanted}")
    message(FATAL_ERROR "${PROGRAM}'s manifest lacks ${wanted}")
  endif()
endforeach()
message(STATUS "manifest: ${manifest}")
