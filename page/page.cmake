# The page: index.html, one script module bundled from page/src by esbuild, and
# the style sheet, built into <build>/page/dist by page/build.mjs under
# content-hashed names ("/assets/index-<8 hex digits of the file's SHA-256>.js"
# and ".css"; index.html refers to both).
#
# The embedded asset table is generated at configure time and needs those
# names, so the page is bundled while CMake configures (it takes well under a
# second and needs no network) and the names are read from the manifest that
# the build writes. Every page source is a configure dependency: editing one
# makes the next build re-run CMake first, which bundles again, so the names
# always follow the content. The custom command below makes the same files
# again at build time should they go missing; build.mjs then refuses to write
# names other than the configured ones.
#
# Sets, in the including scope:
#   TOLVAN_PAGE_ASSETS  "<url path>=<absolute file>" for "/index.html", the
#                       script and the style sheet
#   TOLVAN_PAGE_TARGET  the target that makes these files
# and the global property TOLVAN_PAGE_DIST (the folder) for the page's tests.

find_program(TOLVAN_NODE node REQUIRED)
find_program(TOLVAN_ESBUILD esbuild REQUIRED)

set(_page_root ${CMAKE_SOURCE_DIR}/page)
set(_page_dist ${CMAKE_BINARY_DIR}/page/dist)
file(GLOB _page_sources CONFIGURE_DEPENDS ${_page_root}/src/*.js)
list(APPEND _page_sources ${_page_root}/index.html ${_page_root}/style.css ${_page_root}/build.mjs)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_page_sources})

execute_process(
  COMMAND ${TOLVAN_NODE} ${_page_root}/build.mjs --out ${_page_dist} --esbuild ${TOLVAN_ESBUILD}
  WORKING_DIRECTORY ${_page_root}
  RESULT_VARIABLE _page_rc
  OUTPUT_QUIET
  ERROR_VARIABLE _page_err)
if(NOT _page_rc EQUAL 0)
  message(FATAL_ERROR "Bundling the page failed:\n${_page_err}")
endif()
# What the bundler warns about is shown, not swallowed with its output.
if(NOT _page_err STREQUAL "")
  message(WARNING "Bundling the page:\n${_page_err}")
endif()

file(READ ${_page_dist}/manifest.json _page_manifest)
string(JSON _page_script GET ${_page_manifest} script)
string(JSON _page_style GET ${_page_manifest} style)

set(_page_files ${_page_dist}/index.html ${_page_dist}${_page_script} ${_page_dist}${_page_style})
add_custom_command(
  OUTPUT ${_page_files}
  COMMAND ${TOLVAN_NODE} ${_page_root}/build.mjs --out ${_page_dist} --esbuild ${TOLVAN_ESBUILD}
          --expect-script ${_page_script} --expect-style ${_page_style}
  WORKING_DIRECTORY ${_page_root}
  DEPENDS ${_page_sources}
  COMMENT "Bundling the page"
  VERBATIM)
add_custom_target(tolvan_page ALL DEPENDS ${_page_files})

set(TOLVAN_PAGE_ASSETS
  "/index.html=${_page_dist}/index.html"
  "${_page_script}=${_page_dist}${_page_script}"
  "${_page_style}=${_page_dist}${_page_style}")
set(TOLVAN_PAGE_TARGET tolvan_page)
set_property(GLOBAL PROPERTY TOLVAN_PAGE_DIST ${_page_dist})
