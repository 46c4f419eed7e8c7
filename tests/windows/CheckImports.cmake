cmake_minimum_required(VERSION 3.25)
# Fails when PROGRAM imports a DLL that Windows itself does not bring: the C++
# runtime, libgcc or winpthreads must be linked in. Nor may it import the HID or
# device-setup libraries (hid, setupapi, cfgmgr32), nor CNG (bcrypt): a static import is looked up
# beside the .exe first, so they are loaded from System32 at run time instead.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(system KERNEL32.dll USER32.dll GDI32.dll ADVAPI32.dll SHELL32.dll COMCTL32.dll comdlg32.dll msvcrt.dll)
string(TOLOWER "${system}" system)
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" lower)
  if(lower STREQUAL "hid.dll" OR lower STREQUAL "setupapi.dll" OR lower STREQUAL "cfgmgr32.dll" OR
     lower STREQUAL "bcrypt.dll")
    message(FATAL_ERROR "${PROGRAM} imports ${dll}: a planted copy beside it would be loaded")
  endif()
  if(NOT lower IN_LIST system)
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which Windows does not have")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no imports read from ${PROGRAM}")
endif()
