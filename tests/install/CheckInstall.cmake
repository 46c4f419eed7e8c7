# Installs the build into a scratch prefix and checks what a desktop needs of it.
# Run with -DBUILD=<build dir> -DPREFIX=<scratch prefix> [-DPAGE=<the page's built folder>].
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()
foreach(file bin/morvane-update bin/morvane-update-gui share/applications/morvane-update.desktop
             share/metainfo/com.morvane.update.metainfo.xml
             share/icons/hicolor/scalable/apps/morvane-update.svg lib/udev/rules.d/70-morvane-update.rules
             lib/systemd/system/morvane-station@.service lib/sysusers.d/morvane-update.conf)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# With the page built (PAGE: its folder), the same files beside the programs' data.
if(PAGE)
  file(GLOB built RELATIVE "${PAGE}" "${PAGE}/*")
  file(GLOB installed RELATIVE "${PREFIX}/share/morvane-update/web" "${PREFIX}/share/morvane-update/web/*")
  list(SORT built)
  list(SORT installed)
  if(NOT built OR NOT built STREQUAL installed)
    message(FATAL_ERROR "the page's folder holds [${installed}], the build's [${built}]")
  endif()
endif()
file(READ "${PREFIX}/share/applications/morvane-update.desktop" desktop)
foreach(line "Exec=morvane-update-gui" "Icon=morvane-update" "Type=Application")
  string(FIND "${desktop}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install layout complete")
