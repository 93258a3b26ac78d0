# The Debian package: the program folder under /opt/vezodeviru, the commands on the PATH, a
# menu entry with hicolor icons, and the udev rule for the shipped PID_LIST. Built with
#   cmake --build build --target package
# The files outside the program folder belong to the component "system", which only the
# package installs: `cmake --install build --prefix DIR` still gives just the program folder.
set(VZ_INSTALL_DIR /opt/vezodeviru)
set(VZ_SYSTEM_DIR ${CMAKE_BINARY_DIR}/system)

# The rule for the shipped PID_LIST, made by the tool itself from a copy of the shipped file.
configure_file(${PROJECT_SOURCE_DIR}/config/CommEnv.ini
  ${CMAKE_BINARY_DIR}/udev_rule/config/CommEnv.ini COPYONLY)
add_custom_command(OUTPUT ${VZ_SYSTEM_DIR}/70-vezodeviru.rules
  COMMAND vezodeviru-cli --program-folder ${CMAKE_BINARY_DIR}/udev_rule udev-rule
          > ${VZ_SYSTEM_DIR}/70-vezodeviru.rules
  DEPENDS vezodeviru-cli ${CMAKE_BINARY_DIR}/udev_rule/config/CommEnv.ini
  COMMENT "70-vezodeviru.rules")
add_custom_command(OUTPUT ${VZ_SYSTEM_DIR}/icons/48x48/apps/vezodeviru.png
  COMMAND vzdocs icons ${PROJECT_SOURCE_DIR}/resources/icons/app.xpm ${VZ_SYSTEM_DIR}/icons
  DEPENDS vzdocs ${PROJECT_SOURCE_DIR}/resources/icons/app.xpm
  COMMENT "hicolor icons")
add_custom_target(system_files ALL DEPENDS ${VZ_SYSTEM_DIR}/70-vezodeviru.rules
  ${VZ_SYSTEM_DIR}/icons/48x48/apps/vezodeviru.png)

# Named after the application identifier, which the program gives the window system.
configure_file(${PROJECT_SOURCE_DIR}/packaging/vezodeviru.desktop.in
  ${VZ_SYSTEM_DIR}/applications/Orvanta.Norvel.Vezodeviru.desktop @ONLY)
file(MAKE_DIRECTORY ${VZ_SYSTEM_DIR}/bin)
foreach(program Vezodeviru vezodeviru-cli lzdec)
  file(CREATE_LINK ${VZ_INSTALL_DIR}/${program} ${VZ_SYSTEM_DIR}/bin/${program} SYMBOLIC)
endforeach()
file(WRITE ${VZ_SYSTEM_DIR}/installed-by-package
  "Installed by the Debian package: settings, work folders and logs are kept per user in the\n"
  "XDG folders (~/.config/vezodeviru, ~/.local/share/vezodeviru).\n")

install(DIRECTORY ${VZ_SYSTEM_DIR}/bin/ DESTINATION /usr/bin COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${VZ_SYSTEM_DIR}/applications/Orvanta.Norvel.Vezodeviru.desktop
  DESTINATION /usr/share/applications COMPONENT system EXCLUDE_FROM_ALL)
install(DIRECTORY ${VZ_SYSTEM_DIR}/icons/ DESTINATION /usr/share/icons/hicolor
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${VZ_SYSTEM_DIR}/70-vezodeviru.rules DESTINATION /lib/udev/rules.d
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${VZ_SYSTEM_DIR}/installed-by-package DESTINATION ${VZ_INSTALL_DIR}
  COMPONENT system EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vezodeviru)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvanta)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware flashing tool for KT48 devices")
set(CPACK_PACKAGE_CONTACT "Vezodeviru developers <vezodeviru@orvanta.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${VZ_INSTALL_DIR})
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${VZ_INSTALL_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified system)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME vezodeviru)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the binaries do not show: the JFFS2 packer the tool scripts call, a font for the Chinese
# texts, Qt's window-system plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "mtd-utils, fonts-wqy-microhei | fonts-noto-cjk, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
