# The desktop program's delivery on Windows, built with the static Qt of scripts/build-windows.
# What needs a Qt helper run at build time (the user guide with its screenshots, the icons) is
# made by a host (Linux) build and copied from VZ_HOST_BUILD: no Windows helper runs here.
set(VZ_HOST_BUILD "" CACHE PATH "Host build folder that holds the user guide and the icons")
if(NOT EXISTS "${VZ_HOST_BUILD}/program/User Guide.pdf"
   OR NOT EXISTS "${VZ_HOST_BUILD}/system/icons/256x256/apps/vezodeviru.png")
  message(FATAL_ERROR "VZ_HOST_BUILD (${VZ_HOST_BUILD}) has no user guide or icons: build the "
                      "targets help_documents and system_files there first")
endif()
find_program(VZ_ICOTOOL icotool REQUIRED)

configure_file(${PROJECT_SOURCE_DIR}/docs/ReleaseNote.md.in ${VZ_PROGRAM_DIR}/ReleaseNote.md @ONLY)
set(guide "${VZ_PROGRAM_DIR}/User Guide.pdf")
add_custom_command(OUTPUT ${guide}
  COMMAND ${CMAKE_COMMAND} -E copy "${VZ_HOST_BUILD}/program/User Guide.pdf" ${guide}
  DEPENDS "${VZ_HOST_BUILD}/program/User Guide.pdf"
  COMMENT "User Guide.pdf from the host build"
  VERBATIM)
add_custom_target(help_documents ALL DEPENDS ${guide})

# The program's icon, also the Start menu's and the installer's.
set(VZ_APP_ICON ${CMAKE_BINARY_DIR}/windows/vezodeviru.ico)
set(icon_pngs "")
foreach(size 16 24 32 48 64 256)
  list(APPEND icon_pngs "${VZ_HOST_BUILD}/system/icons/${size}x${size}/apps/vezodeviru.png")
endforeach()
add_custom_command(OUTPUT ${VZ_APP_ICON}
  COMMAND ${VZ_ICOTOOL} -c -o ${VZ_APP_ICON} ${icon_pngs}
  DEPENDS ${icon_pngs}
  COMMENT "vezodeviru.ico"
  VERBATIM)
add_custom_target(vz_app_icon DEPENDS ${VZ_APP_ICON})
file(WRITE ${CMAKE_BINARY_DIR}/windows/vezodeviru.rc "1 ICON \"${VZ_APP_ICON}\"\n")
target_sources(Vezodeviru PRIVATE ${CMAKE_BINARY_DIR}/windows/vezodeviru.rc)
add_dependencies(Vezodeviru vz_app_icon)
install(FILES ${VZ_APP_ICON} DESTINATION .)

# Qt's own texts (dialog buttons) in Chinese; the file is the same on every platform. qt.conf
# makes the program folder Qt's prefix: translations/ and lib/fonts/ are found beside the exe.
find_file(VZ_QTBASE_ZH_CN qtbase_zh_CN.qm PATHS /usr/share/qt6/translations
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
configure_file(${VZ_QTBASE_ZH_CN} ${VZ_PROGRAM_DIR}/translations/qtbase_zh_CN.qm COPYONLY)
file(WRITE ${VZ_PROGRAM_DIR}/qt.conf "[Paths]\nPrefix=.\n")

# Qt's offscreen platform on Windows finds no system fonts; the tests (run offscreen under
# wine) get the host's CJK font through a qt.conf of their own, which the delivery leaves out.
if(VZ_BUILD_TESTS)
  find_file(VZ_TEST_FONT wqy-microhei.ttc PATHS /usr/share/fonts/truetype/wqy
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  configure_file(${VZ_TEST_FONT} ${CMAKE_BINARY_DIR}/tests/lib/fonts/wqy-microhei.ttc COPYONLY)
  file(WRITE ${CMAKE_BINARY_DIR}/tests/qt.conf
    "[Paths]\nPrefix=.\nTranslations=../program/translations\n")
endif()
