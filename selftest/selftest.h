// What the platform self-tests share: a check that prints one line when it
// fails, and the exit status that says whether any did.
#ifndef SELFTEST_H
#define SELFTEST_H

#include <cstdio>

namespace selftest {

inline int failures = 0;

// Prints "PROGRAM: what" when ok is false.
inline void check(bool ok, const char *what) {
    if (ok) return;
    std::printf("%s: %s\n", program_invocation_short_name, what);
    failures++;
}

inline int status() {
    std::fflush(stdout);
    return failures ? 1 : 0;
}

}  // namespace selftest

#endif
