// A program image that passes for the stub without being it: the stub's length, "MZ",
// e_lfanew 0x40 and "PE\0\0" there, zeros everywhere else. Shared by the host and the
// Windows-side tests.
#ifndef KQSETUP_TESTS_COMMON_FAKE_STUB_H
#define KQSETUP_TESTS_COMMON_FAKE_STUB_H

#include <vector>

#include "codec/format.h"

inline std::vector<unsigned char> FakeStubImage() {
  std::vector<unsigned char> stub(kq::kStubLength, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[0x3C] = 0x40;
  stub[0x40] = 'P';
  stub[0x41] = 'E';
  return stub;
}

#endif
