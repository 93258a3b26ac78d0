// The device link pauses between steps as a real device needs, and a session ends with a
// pause of half a second. Against scripted replies those pauses only slow the fuzzer down to
// a few runs a second, so the harness that runs sessions replaces the C library's sleep: every
// pause returns at once. The read rules themselves belong to the port, which the harness
// scripts without waiting. No header here: the declarations must not meet the C library's.
struct timespec;

extern "C" int nanosleep(const struct timespec*, struct timespec*) {
    return 0;
}

extern "C" int clock_nanosleep(int, int, const struct timespec*, struct timespec*) {
    return 0;
}
