// SHA-256 of large inputs (payload files, cached streams, the archive): whole blocks go
// through the processor's SHA instructions where it has them (x86 SHA extensions, several
// times faster), everything else through kq::Sha256, whose state it keeps. The digest is
// the same either way.
#ifndef KQPACK_FAST_SHA256_H
#define KQPACK_FAST_SHA256_H

#include <cstddef>

#include "sealing.h"

namespace kqpack {

class FastSha256 {
 public:
  FastSha256();
  void Add(const unsigned char* data, size_t length);
  Sha256Digest Digest() const;  // of everything added so far

 private:
  kq::Sha256State state_;
};

// True when FastSha256 uses the processor's instructions here.
bool ProcessorHasSha256();

}  // namespace kqpack

#endif
