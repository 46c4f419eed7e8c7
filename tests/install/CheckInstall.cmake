# Installs the build into a scratch prefix and checks what a desktop needs of it.
# Run with -DBUILD=<build dir> -DPREFIX=<scratch prefix>.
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
file(READ "${PREFIX}/share/applications/morvane-update.desktop" desktop)
foreach(line "Exec=morvane-update-gui" "Icon=morvane-update" "Type=Application")
  string(FIND "${desktop}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install layout complete")
