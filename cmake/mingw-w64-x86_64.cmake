# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix threads). VZ_WINDOWS_DEPS names
# the folder that scripts/build-windows fills with liblzma, libsodium, GoogleTest and CLI11.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VZ_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VZ_MINGW_TRIPLE}-windres)

if(NOT VZ_WINDOWS_DEPS AND DEFINED ENV{VZ_WINDOWS_DEPS})
  set(VZ_WINDOWS_DEPS $ENV{VZ_WINDOWS_DEPS})
endif()
set(VZ_WINDOWS_DEPS "${VZ_WINDOWS_DEPS}" CACHE PATH "Cross-built dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VZ_WINDOWS_DEPS)

# The static Qt of scripts/build-windows, for the desktop program; empty while Qt itself builds.
set(VZ_WINDOWS_QT "${VZ_WINDOWS_QT}" CACHE PATH "Static Qt for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VZ_WINDOWS_QT)

set(CMAKE_FIND_ROOT_PATH /usr/${VZ_MINGW_TRIPLE} ${VZ_WINDOWS_DEPS} ${VZ_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the cross-built libraries, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${VZ_WINDOWS_DEPS}/lib/pkgconfig:/usr/${VZ_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained executable each: no MinGW run-time DLLs to ship or to find under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and test discovery run the Windows programs through wine, in a wine prefix of the
# build's own (made at the first start) and without wine's debug chatter.
find_program(VZ_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VZ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
                                    ${VZ_WINE})
endif()
set(ZLIB_USE_STATIC_LIBS ON)
