# The shell configuration compiled into the program: the context builder, the
# window icon and the embedded page. Included from src/CMakeLists.txt after
# page/page.cmake, which sets TOLVAN_PAGE_ASSETS ("<url path>=<built file>"
# entries) and TOLVAN_PAGE_TARGET (the target that builds them). Until the page
# is built by its own rules, a small placeholder page stands in.
set(TOLVAN_CONFIG_DIR ${CMAKE_SOURCE_DIR}/config)

option(TOLVAN_DEVELOPMENT_BUILD "Load the page from the development server (never for a shipped build)" OFF)
if(TOLVAN_DEVELOPMENT_BUILD)
  add_compile_definitions(TOLVAN_DEVELOPMENT_BUILD=1)
endif()

# The build-time tool that turns the page into C++ source.
add_executable(tolvan_embed_page ${TOLVAN_CONFIG_DIR}/embed/embed_page.cpp)
target_compile_options(tolvan_embed_page PRIVATE ${TOLVAN_WARNINGS})
target_link_libraries(tolvan_embed_page PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(_tolvan_page_deps "")
if(NOT DEFINED TOLVAN_PAGE_ASSETS)
  # The placeholder page, named by content hash like a built page.
  set(_ph ${TOLVAN_CONFIG_DIR}/placeholder-page)
  set(_ph_out ${CMAKE_BINARY_DIR}/placeholder-page)
  file(SHA256 ${_ph}/main.js _ph_js_hash)
  file(SHA256 ${_ph}/style.css _ph_css_hash)
  string(SUBSTRING ${_ph_js_hash} 0 8 _ph_js_hash)
  string(SUBSTRING ${_ph_css_hash} 0 8 _ph_css_hash)
  set(TOLVAN_PLACEHOLDER_JS /assets/index-${_ph_js_hash}.js)
  set(TOLVAN_PLACEHOLDER_CSS /assets/index-${_ph_css_hash}.css)
  file(REMOVE_RECURSE ${_ph_out})
  configure_file(${_ph}/index.html.in ${_ph_out}/index.html @ONLY)
  configure_file(${_ph}/main.js ${_ph_out}${TOLVAN_PLACEHOLDER_JS} COPYONLY)
  configure_file(${_ph}/style.css ${_ph_out}${TOLVAN_PLACEHOLDER_CSS} COPYONLY)
  set(TOLVAN_PAGE_ASSETS
    "/index.html=${_ph_out}/index.html"
    "${TOLVAN_PLACEHOLDER_JS}=${_ph_out}${TOLVAN_PLACEHOLDER_JS}"
    "${TOLVAN_PLACEHOLDER_CSS}=${_ph_out}${TOLVAN_PLACEHOLDER_CSS}")
endif()
foreach(_entry ${TOLVAN_PAGE_ASSETS})
  string(FIND "${_entry}" "=" _eq)
  math(EXPR _file_start "${_eq} + 1")
  string(SUBSTRING "${_entry}" ${_file_start} -1 _file)
  list(APPEND _tolvan_page_deps ${_file})
endforeach()
if(DEFINED TOLVAN_PAGE_TARGET)
  list(APPEND _tolvan_page_deps ${TOLVAN_PAGE_TARGET})
endif()
# Tests compare the embedded page with these files.
set_property(GLOBAL PROPERTY TOLVAN_PAGE_ASSETS "${TOLVAN_PAGE_ASSETS}")

set(_tolvan_asset_table ${TOLVAN_GENERATED_DIR}/config/page_asset_table.cpp)
add_custom_command(
  OUTPUT ${_tolvan_asset_table}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVAN_GENERATED_DIR}/config
  COMMAND tolvan_embed_page ${_tolvan_asset_table} ${TOLVAN_PAGE_ASSETS}
  DEPENDS tolvan_embed_page ${_tolvan_page_deps}
  COMMENT "Embedding the page"
  VERBATIM)

list(APPEND TOLVAN_GENERATED_SOURCES
  ${_tolvan_asset_table}
  ${TOLVAN_CONFIG_DIR}/shell_context.cpp
  ${TOLVAN_CONFIG_DIR}/icon.cpp)

# config/*.h are included as "config/...": the library needs the project root
# on its include path once it exists (it is made after this file is read).
cmake_language(DEFER CALL target_include_directories tolvan_core PUBLIC ${CMAKE_SOURCE_DIR})
