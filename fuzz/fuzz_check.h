// A check inside a fuzz harness: on failure it prints what broke and aborts, which
// libFuzzer reports as a crash and saves the input for.
#ifndef KQSETUP_FUZZ_FUZZ_CHECK_H
#define KQSETUP_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                              \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

#endif
