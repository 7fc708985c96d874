// A strict reading of one LZHUF stream, for `kqpack verify` and the tests.
//
// The stub's decoder stops at the first sign of damage (a match past the size, a code
// past the stream's end). A well-formed stream also ends within its last byte and never
// reads ring indices 4036 to 4095 before the data has written them; nothing in the stub
// can tell when a stream breaks those rules. CheckStream decodes the same way as the
// stub but notes every departure from that form. It reads the stream in pieces and
// hands the output on as it goes, so its memory does not grow with the entry, and it
// stops as soon as the stream has run past its end or past the size.
#ifndef KQPACK_STREAM_CHECK_H
#define KQPACK_STREAM_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lzhuf_encoder.h"

namespace kqpack {

struct StreamCheck {
  uint64_t produced = 0;               // bytes decoded (a last overlong match not among them)
  uint64_t bitsUsed = 0;               // bits the symbols and positions took
  std::vector<std::string> problems;   // empty for a well-formed stream
  // Departures that the format allows but kqpack never writes: padding bits that are
  // not zero. Only a strict check counts them.
  std::vector<std::string> oddities;
};

// Decodes `size` bytes from the stream of `streamLength` bytes that `read` gives, and
// hands the bytes to `output` (when set). Ring indices 0 to 4035 start as spaces,
// indices 4036 to 4095 as `unwrittenFill`.
StreamCheck CheckStream(const ReadInput& read, uint64_t streamLength, uint32_t size, const WriteStream& output,
                        unsigned char unwrittenFill = ' ');

// The same for a stream held in memory; `output` (when given) gets the decoded bytes.
StreamCheck CheckStream(const unsigned char* stream, size_t streamLength, uint32_t size,
                        unsigned char unwrittenFill = ' ', std::vector<unsigned char>* output = nullptr);

}  // namespace kqpack

#endif
