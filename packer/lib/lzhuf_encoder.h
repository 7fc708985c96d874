// LZHUF encoder: the stream that kq::DecodeEntry reads back.
//
// The stream is a sequence of symbols of the shared adaptive tree (0-255 a literal byte,
// 256 + k a match of k + 3 bytes), each match followed by its position p (the match
// copies from p + 1 bytes behind): the position prefix code of p >> 6, then the six low
// bits. Bits go most significant first; the last byte is padded with zero bits.
//
// The window is the decoder's ring: 4,036 spaces, then the data. A match may reach back
// into those spaces but never into ring indices 4036 to 4095 before the data has written
// them, so a decoder that prefills only the 4,036 spaces decodes the stream alike.
#ifndef KQPACK_LZHUF_ENCODER_H
#define KQPACK_LZHUF_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kqpack {

struct EncoderOptions {
  // Called for every match chosen: the output position of its first byte, its distance
  // (position + 1, 1 to 4096) and its length (3 to 60).
  std::function<void(uint64_t position, unsigned distance, unsigned length)> onMatch;
  // Called now and then with the number of input bytes encoded so far.
  std::function<void(uint64_t done)> onProgress;
  // How many earlier places with the same three-byte hash are tried per position.
  unsigned maxChain = 256;
};

// Encodes `size` bytes; the empty input gives the empty stream.
std::vector<unsigned char> EncodeLzhuf(const unsigned char* data, size_t size,
                                       const EncoderOptions& options = {});

}  // namespace kqpack

#endif
