// LZHUF encoder: the stream that kq::DecodeStream reads back.
//
// The stream is a sequence of symbols of the shared adaptive tree (0-255 a literal byte,
// 256 + k a match of k + 3 bytes), each match followed by its position p (the match
// copies from p + 1 bytes behind): the position prefix code of p >> 6, then the six low
// bits. Bits go most significant first; the last byte is padded with zero bits.
//
// The window is the decoder's ring: 4,036 spaces, then the data. A match may reach back
// into those spaces but never into ring indices 4036 to 4095 before the data has written
// them, so a decoder that prefills only the 4,036 spaces decodes the stream alike.
//
// The input is read and the stream written in pieces, so memory stays bounded (about
// 1 MiB, under 3 MiB at worst) whatever the input's size. The output depends on the
// input bytes and the options alone, never on how the reads happen to be cut.
#ifndef KQPACK_LZHUF_ENCODER_H
#define KQPACK_LZHUF_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kqpack {

// The encoder's version: raised with every change that makes it write another stream for
// some input with some options (the stream cache keeps streams under it).
constexpr unsigned kEncoderVersion = 2;

// How the encoder chooses between literals and matches.
enum class Parse {
  Greedy,   // the longest match at each place (the first kqpack's parse; kept to compare)
  Lazy,     // the longest match, put off by a place when the next place has a longer one:
            // several times faster than Optimal, for development builds
  Optimal   // the cheapest path through all matches, priced by the adaptive codes' lengths
            // as they stand, again every 4,096 places
};

struct EncoderOptions {
  Parse parse = Parse::Optimal;
  // Called for every match chosen: the output position of its first byte, its distance
  // (position + 1, 1 to 4096) and its length (3 to 60).
  std::function<void(uint64_t position, unsigned distance, unsigned length)> onMatch;
  // Called now and then with the number of input bytes encoded so far.
  std::function<void(uint64_t done)> onProgress;
  // How far the match finder looks at each position: the greedy parse walks this many
  // earlier places with the same three-byte hash, the lazy parse this many with the same
  // four-byte hash, the optimal parse its tree of earlier places this many levels deep.
  // 0 takes the parse's own default (256 greedy, 10 lazy, 64 optimal).
  unsigned maxChain = 0;
};

// Fills up to `capacity` bytes of `buffer`; returns how many, 0 at the end of the input.
using ReadInput = std::function<size_t(unsigned char* buffer, size_t capacity)>;
// Takes the next bytes of the stream.
using WriteStream = std::function<void(const unsigned char* data, size_t length)>;

// Hands out `size` bytes held in memory, as much as each read asks for.
ReadInput ReadFromMemory(const unsigned char* data, size_t size);

// Encodes everything `read` gives; returns the input's length. The empty input gives
// the empty stream.
uint64_t EncodeLzhufStream(const ReadInput& read, const WriteStream& write,
                           const EncoderOptions& options = {});

// Encodes `size` bytes held in memory.
std::vector<unsigned char> EncodeLzhuf(const unsigned char* data, size_t size,
                                       const EncoderOptions& options = {});

}  // namespace kqpack

#endif
