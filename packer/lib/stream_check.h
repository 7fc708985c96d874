// A strict reading of one LZHUF stream, for `kqpack verify` and the tests.
//
// The stub's decoder trusts its input: a stream that ends early reads on as zero bits,
// and a last match may run past the size. A well-formed stream does neither; it ends
// within its last byte, pads with zero bits, and never reads ring indices 4036 to 4095
// before the data has written them. CheckStream decodes the same way as the stub but
// notes every departure from that form, so a damaged entry shows even though the stub
// would decode it without complaint.
#ifndef KQPACK_STREAM_CHECK_H
#define KQPACK_STREAM_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqpack {

struct StreamCheck {
  std::vector<unsigned char> output;  // the decoded bytes (a last overlong match whole)
  uint64_t bitsUsed = 0;              // bits the symbols and positions took
  std::vector<std::string> problems;  // empty for a well-formed stream
};

// Decodes `size` bytes of output from the stream. Ring indices 0 to 4035 start as
// spaces, indices 4036 to 4095 as `unwrittenFill`: a stream that reads them before they
// are written shows through a different fill and is also reported.
StreamCheck CheckStream(const unsigned char* stream, size_t streamLength, uint32_t size,
                        unsigned char unwrittenFill = ' ');

}  // namespace kqpack

#endif
