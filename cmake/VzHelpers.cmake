# Warnings shared by every target of ours.
add_library(vz_warnings INTERFACE)
target_compile_options(vz_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)

# Platform files are named *_posix.cpp and *_windows.cpp.
if(WIN32)
  set(VZ_PLATFORM_SYSTEM windows)
else()
  set(VZ_PLATFORM_SYSTEM posix)
endif()

# add_vz_test(NAME name SOURCES ... LIBS ... LABELS ...)
function(add_vz_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vz_test_support GTest::gtest_main GTest::gmock vz_warnings)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(WIN32 AND T_NAME IN_LIST VZ_LINUX_ONLY_TESTS)
    # Kept as a target so that the area's settings still apply, but neither built nor run.
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # One run per program: every start of a program under the emulator (wine) costs a good
    # part of a second, which per test case would dominate the run.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}"
      ENVIRONMENT "VZ_PROGRAM_DIR=${VZ_PROGRAM_DIR};VZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    return()
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}"
               ENVIRONMENT "VZ_PROGRAM_DIR=${VZ_PROGRAM_DIR};VZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 30)
endfunction()

# add_vz_qt_test(NAME name SOURCES ... LIBS ...): a QtTest executable run headless.
function(add_vz_qt_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test vz_warnings)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                                             AUTOMOC ON)
  if(WIN32 AND T_NAME IN_LIST VZ_LINUX_ONLY_TESTS)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(platform_args "")
  set(drive "")
  if(WIN32)
    # A static Qt has only the platform plugins it imports, and under wine QT_QPA_PLATFORM does
    # not reach the program: the platform comes as an argument.
    qt_import_plugins(${T_NAME} INCLUDE Qt6::QOffscreenIntegrationPlugin)
    set(platform_args -platform offscreen)
    # The folders below on wine's drive of the whole file system: a test that changes to a
    # folder on C: would otherwise look for them there.
    set(drive Z:)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${platform_args}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VZ_PROGRAM_DIR=${drive}${VZ_PROGRAM_DIR};VZ_SOURCE_DIR=${drive}${CMAKE_SOURCE_DIR};VZ_BUILD_DIR=${drive}${CMAKE_BINARY_DIR}")
endfunction()
