// The encoder on arbitrary bytes. The first byte chooses the parse, how deep the match
// search goes (its default, or cut to one, two or eight steps) and the piece size of a
// second, split reading; the rest is the data (at most 64 KiB, so each input is quick).
//
// Checks: the stream is well formed to the strict reader with the ring's unwritten
// indices filled with other bytes than spaces (a match that read them would decode
// otherwise) and decodes to the data exactly; every match reported is 3 to 60 bytes,
// at most 4,096 back, never before the ring's spaces and never past the data's end;
// and the data read in pieces gives the same stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "lzhuf_encoder.h"
#include "stream_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 16) + 1) return 0;
  const unsigned choice = data[0];
  const std::vector<unsigned char> input(data + 1, data + size);
  static const unsigned kDepths[] = {0, 1, 2, 8};
  kqpack::EncoderOptions options;
  options.parse = (choice & 1) != 0 ? kqpack::Parse::Greedy : kqpack::Parse::Optimal;
  options.maxChain = kDepths[(choice >> 1) & 3];
  options.onMatch = [&input](uint64_t position, unsigned distance, unsigned length) {
    FUZZ_CHECK(length >= 3 && length <= 60, "a match is 3 to 60 bytes");
    FUZZ_CHECK(distance >= 1 && distance <= 4096, "a match reaches 1 to 4,096 bytes back");
    FUZZ_CHECK(distance <= position + 4036, "a match starts no earlier than the ring's spaces");
    FUZZ_CHECK(position + length <= input.size(), "a match ends inside the data");
  };
  const std::vector<unsigned char> stream = kqpack::EncodeLzhuf(input.data(), input.size(), options);
  FUZZ_CHECK(input.empty() == stream.empty(), "only the empty input gives the empty stream");

  std::vector<unsigned char> decoded;
  kqpack::StreamCheck check =
      kqpack::CheckStream(stream.data(), stream.size(), static_cast<uint32_t>(input.size()), 0xAA, &decoded);
  FUZZ_CHECK(check.problems.empty(), "the stream is well formed");
  FUZZ_CHECK(decoded == input, "the stream decodes to the data");

  const size_t piece = 1 + (choice >> 3) * 211;
  size_t at = 0;
  std::vector<unsigned char> split;
  options.onMatch = nullptr;
  kqpack::EncodeLzhufStream(
      [&](unsigned char* buffer, size_t capacity) {
        const size_t n = std::min({piece, capacity, input.size() - at});
        std::copy(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + n),
                  buffer);
        at += n;
        return n;
      },
      [&split](const unsigned char* bytes, size_t length) { split.insert(split.end(), bytes, bytes + length); },
      options);
  FUZZ_CHECK(split == stream, "reading in pieces gives the same stream");
  return 0;
}
