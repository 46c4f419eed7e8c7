# The soname of a pkg-config module's one library, for dlopen: read from the
# library the link would have used, so the program asks for the ABI it was built
# against.
function(morvane_soname out module)
  find_library(_morvane_lib_${module} NAMES ${${module}_LIBRARIES} HINTS ${${module}_LIBRARY_DIRS} NO_CACHE REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${_morvane_lib_${module}} OUTPUT_VARIABLE dump
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dump MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "no soname in ${_morvane_lib_${module}}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
