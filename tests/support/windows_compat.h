#pragma once

// Included into every test source on Windows: the few POSIX C library calls the tests use
// there, on top of the Windows C run-time.
#ifdef _WIN32
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && ::getenv(name) != nullptr) return 0;
    return ::_putenv_s(name, value);
}

// An empty value removes the variable from the environment.
inline int unsetenv(const char* name) {
    return ::_putenv_s(name, "");
}
#endif
