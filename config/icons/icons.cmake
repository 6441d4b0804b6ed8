# The PNG icons of the packaging icon list, made at build time from the window
# icon compiled into the program. Sets TOLVAN_ICONS_DIR (where they are made).
find_package(ZLIB REQUIRED)

add_executable(tolvan_make_icons ${CMAKE_SOURCE_DIR}/config/icons/make_icons.cpp ${CMAKE_SOURCE_DIR}/config/icon.cpp)
target_compile_options(tolvan_make_icons PRIVATE ${TOLVAN_WARNINGS})
target_include_directories(tolvan_make_icons PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tolvan_make_icons PRIVATE ZLIB::ZLIB nlohmann_json::nlohmann_json)

set(TOLVAN_ICONS_DIR ${CMAKE_BINARY_DIR}/icons)
set(_tolvan_icon_files ${TOLVAN_ICONS_DIR}/32x32.png ${TOLVAN_ICONS_DIR}/128x128.png ${TOLVAN_ICONS_DIR}/128x128@2x.png)
add_custom_command(
  OUTPUT ${_tolvan_icon_files}
  COMMAND tolvan_make_icons ${TOLVAN_ICONS_DIR}
  DEPENDS tolvan_make_icons
  COMMENT "Making the icons"
  VERBATIM)
add_custom_target(tolvan_icons ALL DEPENDS ${_tolvan_icon_files})
