# What `cmake --install` puts under the prefix: the program, its desktop entry
# (named after the application identifier, so the desktop's menu lists it) and
# its icons in the hicolor theme. The installed program is the file that the
# updater later replaces in place.
include(GNUInstallDirs)
include(${CMAKE_SOURCE_DIR}/config/icons/icons.cmake)

install(TARGETS tolvan-meet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The icon list's files at their sizes; "@2x" is the theme's doubled scale.
foreach(_icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=128x128@2")
  string(REPLACE "=" ";" _icon "${_icon}")
  list(GET _icon 0 _file)
  list(GET _icon 1 _theme_dir)
  install(FILES ${TOLVAN_ICONS_DIR}/${_file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_theme_dir}/apps
          RENAME ${TOLVAN_APP_IDENTIFIER}.png)
endforeach()

# The entry's StartupWMClass is the window's class name, which GTK takes from
# the program's file name, tolvan-meet (on Wayland it is the window's app id).
# The entry's Exec names the installed program by its full path, which is known
# only at install time (`cmake --install --prefix` may choose another prefix).
set(TOLVAN_DESKTOP_ENTRY_IN ${CMAKE_SOURCE_DIR}/config/desktop-entry.in)
set(TOLVAN_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/install/${TOLVAN_APP_IDENTIFIER}.desktop)
install(CODE "
  set(TOLVAN_APP_IDENTIFIER [[${TOLVAN_APP_IDENTIFIER}]])
  set(TOLVAN_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tolvan-meet\")
  include([[${CMAKE_SOURCE_DIR}/cmake/DesktopEntry.cmake]])
  tolvan_desktop_exec(TOLVAN_EXEC \"\${TOLVAN_PROGRAM}\")
  configure_file([[${TOLVAN_DESKTOP_ENTRY_IN}]] [[${TOLVAN_DESKTOP_ENTRY}]] @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
       TYPE FILE FILES [[${TOLVAN_DESKTOP_ENTRY}]])
")
