/*
 * Decodes one LZHUF stream while noting where it departs from a well-formed one. CheckStream takes
 * symbols and positions from a BitReader, which fetches the stream in pieces, and puts decoded
 * bytes both into the ring, where later matches copy from, and into OutputPieces, which passes
 * them on in blocks. The tree adapts after each symbol, so reading has to go strictly forward.
 * After the loop CheckEnd weighs the bits taken against the stream's length.
 */
#include "stream_check.h"

#include <algorithm>
#include <memory>

#include "codec/lzhuf_tree.h"

namespace kqpack {
namespace {

constexpr size_t kReadPiece = 1u << 16;
constexpr size_t kOutputPiece = 1u << 16;

// Reads bits most significant first from the stream's pieces; past the end of the
// stream it gives zero bits and counts how many it had to make up.
class BitReader {
 public:
  BitReader(const ReadInput& read, uint64_t length) : read_(read), length_(length), piece_(kReadPiece) {}

  unsigned Bit() {
    if (bitInByte_ == 8) NextByte();
    // Made-up zero bits are counted too; that is how pastEnd() and CheckEnd can tell that the
    // codes ran over the end.
    ++used_;
    return (current_ >> (7 - bitInByte_++)) & 1u;
  }
  unsigned Bits(unsigned count) {
    unsigned value = 0;
    while (count-- > 0) value = (value << 1) | Bit();
    return value;
  }
  uint64_t used() const { return used_; }
  // True once a bit beyond the stream's last byte has been taken.
  bool pastEnd() const { return used_ > length_ * 8; }
  // The last byte of the stream that was read, and how many of its bits were taken.
  unsigned char lastByte() const { return current_; }

 private:
  void NextByte() {
    bitInByte_ = 0;
    current_ = 0;
    if (fetched_ >= length_) return;
    if (at_ == filled_) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(piece_.size(), length_ - fetched_));
      filled_ = 0;
      // The reader may give fewer bytes than asked for; a return of 0 is taken as the end of the
      // source.
      while (filled_ < want) {
        size_t got = read_(piece_.data() + filled_, want - filled_);
        if (got == 0) break;
        filled_ += got;
      }
      at_ = 0;
      if (filled_ == 0) {
        // With length_ cut to the bytes fetched so far, the bit being taken now makes pastEnd()
        // true, which stops the decoding loop.
        length_ = fetched_;  // the source ended early: the stream ends here
        return;
      }
    }
    current_ = piece_[at_++];
    ++fetched_;
  }

  const ReadInput& read_;
  uint64_t length_;
  std::vector<unsigned char> piece_;
  size_t at_ = 0;
  size_t filled_ = 0;
  uint64_t fetched_ = 0;
  unsigned char current_ = 0;
  unsigned bitInByte_ = 8;
  uint64_t used_ = 0;
};

unsigned ReadSymbol(kq::LzhufTree& tree, BitReader& bits) {
  // A child value below kNodeCount leads to a pair of nodes, of which the next bit picks one; a
  // higher value is a leaf holding symbol + kNodeCount. UpdateTree has to run before the next
  // symbol is read, since it changes the codes.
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
  // The length only grows here, so the search relies on the table listing its codes from short to
  // long, with none under 3 bits. Upper part 5 with low bits 9 gives 5 * 64 + 9 = 329.
  for (unsigned upper = 0; upper < 64; ++upper) {
    const kq::PositionCode& want = kq::kPositionCodes.code[upper];
    while (length < want.length) {
      code = (code << 1) | bits.Bit();
      ++length;
    }
    if (code == want.code) return (upper << 6) | bits.Bits(6);
  }
  return 0;  // not reached: the code is complete
}

void CheckEnd(const BitReader& bits, uint64_t streamLength, StreamCheck& result) {
  result.bitsUsed = bits.used();
  uint64_t bytesUsed = (bits.used() + 7) / 8;
  if (bytesUsed > streamLength) {
    result.problems.push_back("the stream ends too early: its codes need bits beyond its " +
                              std::to_string(streamLength) + " bytes");
    return;
  }
  if (bytesUsed < streamLength)
    result.problems.push_back(std::to_string(streamLength - bytesUsed) + " bytes of the stream are never used");
  // With 17 bits used, 3 bytes are touched, 7 bits are padding and the mask is 0x7F.
  unsigned padding = static_cast<unsigned>(bytesUsed * 8 - bits.used());
  if (padding > 0 && (bits.lastByte() & ((1u << padding) - 1)) != 0)
    result.oddities.push_back("the padding bits of the stream's last byte are not zero");
}

// Gathers output bytes and hands them on in pieces.
class OutputPieces {
 public:
  explicit OutputPieces(const WriteStream& write) : write_(write) { pending_.reserve(kOutputPiece); }
  // Hands on the last, partly filled piece, so the output is complete once the block in
  // CheckStream closes.
  ~OutputPieces() { Flush(); }
  void Put(unsigned char b) {
    if (!write_) return;
    pending_.push_back(b);
    if (pending_.size() == kOutputPiece) Flush();
  }
  void Flush() {
    if (write_ && !pending_.empty()) write_(pending_.data(), pending_.size());
    pending_.clear();
  }

 private:
  const WriteStream& write_;
  std::vector<unsigned char> pending_;
};

}  // namespace

StreamCheck CheckStream(const ReadInput& read, uint64_t streamLength, uint32_t size, const WriteStream& output,
                        unsigned char unwrittenFill) {
  StreamCheck result;
  if (size == 0) return result;

  auto tree = std::make_unique<kq::LzhufTree>();
  kq::ResetTree(*tree);
  unsigned char ring[kq::kRingSize];
  for (unsigned i = 0; i < kq::kRingSize; ++i) ring[i] = i < kq::kRingStart ? ' ' : unwrittenFill;
  unsigned ringPos = kq::kRingStart;
  BitReader bits(read, streamLength);
  bool reportedUnwritten = false;
  {
    OutputPieces out(output);
    auto emit = [&](unsigned char b) {
      out.Put(b);
      ring[ringPos] = b;
      ringPos = (ringPos + 1) & (kq::kRingSize - 1);
    };
    while (result.produced < size && !bits.pastEnd()) {
      unsigned symbol = ReadSymbol(*tree, bits);
      if (symbol < kq::kFirstMatchSymbol) {
        emit(static_cast<unsigned char>(symbol));
        ++result.produced;
        continue;
      }
      unsigned distance = ReadPosition(bits) + 1;
      unsigned length = symbol - kq::kFirstMatchSymbol + kq::kMatchThreshold + 1;
      uint64_t at = result.produced;
      // At output byte 0 a distance of 4036 reaches ring index 0, still a prefilled space, while
      // 4037 wraps to index 4095, which the data has not written. From byte 60 on, no distance can
      // trip this test.
      if (!reportedUnwritten && distance > at + kq::kRingStart) {
        result.problems.push_back("the match at output byte " + std::to_string(at) +
                                  " reads ring bytes that were never written");
        reportedUnwritten = true;
      }
      if (at + length > size) {
        result.problems.push_back("the last match runs " + std::to_string(at + length - size) +
                                  " bytes past the uncompressed size");
        break;
      }
      unsigned start = (ringPos - distance) & (kq::kRingSize - 1);
      // Copied byte by byte because a match may overlap its own output: distance 1 with length 3
      // repeats the last byte three times. The start is fixed beforehand, since emit moves
      // ringPos.
      for (unsigned k = 0; k < length; ++k) emit(ring[(start + k) & (kq::kRingSize - 1)]);
      result.produced += length;
    }
  }
  CheckEnd(bits, streamLength, result);
  return result;
}

StreamCheck CheckStream(const unsigned char* stream, size_t streamLength, uint32_t size,
                        unsigned char unwrittenFill, std::vector<unsigned char>* output) {
  ReadInput read = ReadFromMemory(stream, streamLength);
  WriteStream write;
  if (output != nullptr) {
    output->clear();
    write = [output](const unsigned char* data, size_t length) { output->insert(output->end(), data, data + length); };
  }
  return CheckStream(read, streamLength, size, write, unwrittenFill);
}

}  // namespace kqpack
