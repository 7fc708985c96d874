#include "stream_check.h"

#include <memory>

#include "archive/lzhuf_tree.h"

namespace kqpack {
namespace {

// Reads bits most significant first; past the end of the stream it gives zero bits and
// counts how many it had to make up.
class BitReader {
 public:
  BitReader(const unsigned char* data, size_t length) : data_(data), length_(length) {}

  unsigned Bit() {
    size_t byte = used_ / 8;
    unsigned bit = 0;
    if (byte < length_) bit = (data_[byte] >> (7 - used_ % 8)) & 1u;
    ++used_;
    return bit;
  }
  unsigned Bits(unsigned count) {
    unsigned value = 0;
    while (count-- > 0) value = (value << 1) | Bit();
    return value;
  }
  uint64_t used() const { return used_; }

 private:
  const unsigned char* data_;
  size_t length_;
  uint64_t used_ = 0;
};

unsigned ReadSymbol(kq::LzhufTree& tree, BitReader& bits) {
  unsigned node = tree.child[kq::kRootNode];
  while (node < kq::kNodeCount) node = tree.child[node + bits.Bit()];
  unsigned symbol = node - kq::kNodeCount;
  kq::UpdateTree(tree, symbol);
  return symbol;
}

// The position prefix code as a bit-by-bit search of the canonical code, then six bits.
unsigned ReadPosition(BitReader& bits) {
  unsigned code = bits.Bits(3);
  unsigned length = 3;
  for (unsigned upper = 0; upper < 64; ++upper) {
    const kq::PositionCode& want = kq::kPositionTables.code[upper];
    while (length < want.length) {
      code = (code << 1) | bits.Bit();
      ++length;
    }
    if (code == want.code) return (upper << 6) | bits.Bits(6);
  }
  return 0;  // not reached: the code is complete
}

void CheckEnd(const BitReader& bits, const unsigned char* stream, size_t streamLength,
              StreamCheck& result) {
  result.bitsUsed = bits.used();
  uint64_t bytesUsed = (bits.used() + 7) / 8;
  if (bytesUsed > streamLength) {
    result.problems.push_back("the stream ends " + std::to_string(bytesUsed - streamLength) +
                              " bytes too early (" + std::to_string(streamLength) +
                              " bytes, " + std::to_string(bytesUsed) + " needed)");
    return;
  }
  if (bytesUsed < streamLength)
    result.problems.push_back(std::to_string(streamLength - bytesUsed) +
                              " bytes of the stream are never used");
  unsigned padding = static_cast<unsigned>(bytesUsed * 8 - bits.used());
  if (padding > 0 && (stream[bytesUsed - 1] & ((1u << padding) - 1)) != 0)
    result.problems.push_back("the padding bits of the stream's last byte are not zero");
}

}  // namespace

StreamCheck CheckStream(const unsigned char* stream, size_t streamLength, uint32_t size,
                        unsigned char unwrittenFill) {
  StreamCheck result;
  if (size == 0) return result;
  result.output.reserve(size);

  auto tree = std::make_unique<kq::LzhufTree>();
  kq::ResetTree(*tree);
  unsigned char ring[kq::kRingSize];
  for (unsigned i = 0; i < kq::kRingSize; ++i) ring[i] = i < kq::kRingStart ? ' ' : unwrittenFill;
  unsigned ringPos = kq::kRingStart;
  BitReader bits(stream, streamLength);
  bool reportedUnwritten = false;

  auto emit = [&](unsigned char b) {
    result.output.push_back(b);
    ring[ringPos] = b;
    ringPos = (ringPos + 1) & (kq::kRingSize - 1);
  };

  while (result.output.size() < size) {
    unsigned symbol = ReadSymbol(*tree, bits);
    if (symbol < kq::kFirstMatchSymbol) {
      emit(static_cast<unsigned char>(symbol));
      continue;
    }
    unsigned distance = ReadPosition(bits) + 1;
    unsigned length = symbol - kq::kFirstMatchSymbol + kq::kMatchThreshold + 1;
    uint64_t at = result.output.size();
    if (!reportedUnwritten && distance > at + kq::kRingStart) {
      result.problems.push_back("the match at output byte " + std::to_string(at) +
                                " reads ring bytes that were never written");
      reportedUnwritten = true;
    }
    if (at + length > size)
      result.problems.push_back("the last match runs " + std::to_string(at + length - size) +
                                " bytes past the uncompressed size");
    unsigned start = (ringPos - distance) & (kq::kRingSize - 1);
    for (unsigned k = 0; k < length; ++k) emit(ring[(start + k) & (kq::kRingSize - 1)]);
  }
  CheckEnd(bits, stream, streamLength, result);
  return result;
}

}  // namespace kqpack
