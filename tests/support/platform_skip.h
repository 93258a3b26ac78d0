#pragma once

#include <gtest/gtest.h>

// Skips the rest of a test on Windows, with the reason, where the case depends on Linux
// itself (symbolic links made by the test, sh command lines, POSIX permission bits, names
// that differ only in letter case).
#ifdef _WIN32
#define VZ_LINUX_ONLY(reason) GTEST_SKIP() << "Linux only: " << (reason)
#else
#define VZ_LINUX_ONLY(reason) static_cast<void>(0)
#endif
