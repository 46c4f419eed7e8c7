# The version resource of each Windows program, from the project's version as
# everything else takes it. Windows' version resources take four numbers.
set(MORVANE_VERSION_QUAD "")
foreach(part MAJOR MINOR PATCH TWEAK)
  set(number "${PROJECT_VERSION_${part}}")
  if(number STREQUAL "")
    set(number 0)
  endif()
  list(APPEND MORVANE_VERSION_QUAD ${number})
endforeach()
list(JOIN MORVANE_VERSION_QUAD "," version_commas)
list(JOIN MORVANE_VERSION_QUAD "." MORVANE_VERSION_QUAD)

# Adds to TARGET a version resource naming it FILE_NAME (its internal name the
# same without .exe) and described as DESCRIPTION.
function(morvane_version_info target file_name description)
  string(REGEX REPLACE "\\.exe$" "" internal_name "${file_name}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/VersionInfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
