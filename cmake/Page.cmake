# The page's folder for a host build to install: the page is built by emscripten,
# a tool chain of its own, so a host build makes it in a build of its own inside
# its folder (page/), or takes a folder built elsewhere (MORVANE_PAGE_SITE, e.g.
# build/web/site). Without emscripten a host build still builds, with no page.
# Sets MORVANE_PAGE_DIR (the folder to install, empty without a page).
set(MORVANE_PAGE AUTO CACHE STRING "Build the page for the install and the package: AUTO (when emscripten is there), ON, OFF")
set_property(CACHE MORVANE_PAGE PROPERTY STRINGS AUTO ON OFF)
set(MORVANE_PAGE_SITE "" CACHE PATH "An already built page folder to install instead of building one (a web build's site/)")
set(MORVANE_PAGE_JOBS 2 CACHE STRING "Parallel jobs of the page's own build")

set(MORVANE_PAGE_DIR "")
if(MORVANE_PAGE STREQUAL "OFF")
  message(STATUS "The page: not installed (MORVANE_PAGE=OFF)")
  return()
endif()

if(MORVANE_PAGE_SITE)
  if(NOT EXISTS ${MORVANE_PAGE_SITE}/index.html OR NOT EXISTS ${MORVANE_PAGE_SITE}/morvane-core.wasm)
    message(FATAL_ERROR "MORVANE_PAGE_SITE=${MORVANE_PAGE_SITE} holds no built page (build the web preset first)")
  endif()
  set(MORVANE_PAGE_DIR ${MORVANE_PAGE_SITE})
  message(STATUS "The page: installed from ${MORVANE_PAGE_SITE}")
  return()
endif()

find_program(MORVANE_EMXX em++)
set(toolchain "")
if(MORVANE_EMXX)
  # Debian's em++ is a link into emscripten's own folder, where its CMake tool chain lies.
  get_filename_component(emscripten_root ${MORVANE_EMXX} REALPATH)
  get_filename_component(emscripten_root ${emscripten_root} DIRECTORY)
  set(toolchain ${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)
endif()
if(NOT EXISTS "${toolchain}")
  if(MORVANE_PAGE STREQUAL "ON")
    message(FATAL_ERROR "MORVANE_PAGE=ON, but there is no emscripten (scripts/install-deps.sh web installs it)")
  endif()
  message(STATUS "The page: not built (no emscripten; scripts/install-deps.sh web installs it)")
  return()
endif()

# emscripten finds its own node modules (acorn) only on Debian's path.
set(node_path $ENV{NODE_PATH})
if(NOT node_path)
  set(node_path /usr/share/nodejs)
endif()
set(page_build ${PROJECT_BINARY_DIR}/page)
include(ExternalProject)
ExternalProject_Add(morvane_page_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${page_build}
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${node_path}
    ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${page_build} -G ${CMAKE_GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=${MORVANE_WERROR}
    -DMORVANE_BUILD_GUI=OFF -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCH=OFF
  # The inner build checks its own sources on every build of this one; nothing to do is quick.
  BUILD_COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${node_path}
    ${CMAKE_COMMAND} --build ${page_build} --target morvane_page --parallel ${MORVANE_PAGE_JOBS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${page_build}/site/index.html ${page_build}/site/morvane-core.wasm)
set(MORVANE_PAGE_DIR ${page_build}/site)
message(STATUS "The page: built with ${MORVANE_EMXX} in ${page_build}")
