#pragma once

#include <cstdio>
#include <cstdlib>

// windows-checks runs under Wine, without a test framework: a check that
// fails names itself and ends the program.
#define EXPECT(condition)                                                                  \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "windows-checks: %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::exit(1);                                                                        \
    }                                                                                      \
  } while (false)
