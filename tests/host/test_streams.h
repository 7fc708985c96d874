// Hand-made LZHUF streams for the decoder tests, written symbol by symbol with the
// shared tree (so the symbol codes are those the decoder expects) and an independent
// bit writer; the encoder under test is not involved.
#ifndef KQ_TESTS_HOST_TEST_STREAMS_H
#define KQ_TESTS_HOST_TEST_STREAMS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/lzhuf_decoder.h"
#include "codec/lzhuf_tree.h"
#include "decode_copy.h"

namespace kqtest {

using Bytes = std::vector<unsigned char>;

class StreamBuilder {
 public:
  StreamBuilder() : tree_(std::make_unique<kq::LzhufTree>()) { kq::ResetTree(*tree_); }

  StreamBuilder& Literal(unsigned char byte) {
    Symbol(byte);
    return *this;
  }
  StreamBuilder& Literals(const std::string& text) {
    for (char c : text) Literal(static_cast<unsigned char>(c));
    return *this;
  }
  // A match of `length` bytes copying from position + 1 bytes behind.
  StreamBuilder& Match(unsigned length, unsigned position) {
    Symbol(kq::kFirstMatchSymbol + length - 3);
    PutPositionCode(position >> 6);
    for (int bit = 5; bit >= 0; --bit) bits_.push_back((position >> bit) & 1);
    return *this;
  }
  // The bytes, the last one padded with zero bits.
  Bytes Finish() const {
    Bytes out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] = static_cast<unsigned char>(out[i / 8] | (0x80 >> (i % 8)));
    return out;
  }

 private:
  // The path from the root to the symbol's leaf, found from the leaf upwards.
  void Symbol(unsigned symbol) {
    std::vector<bool> path;
    for (unsigned node = kq::LeafOf(*tree_, symbol); node != kq::kRootNode;) {
      unsigned parent = tree_->parent[node];
      path.push_back(node == tree_->child[parent] + 1u);
      node = parent;
    }
    bits_.insert(bits_.end(), path.rbegin(), path.rend());
    kq::UpdateTree(*tree_, symbol);
  }
  // The canonical position code, from its first code of each length:
  // u = 0 "000", 1 "0010", 4 "01010", 12 "100100", 24 "1100000", 48 "11110000".
  void PutPositionCode(unsigned upper) {
    struct Band { unsigned firstUpper, firstCode, length; };
    static const Band kBands[] = {{48, 0xF0, 8}, {24, 0x60, 7}, {12, 0x24, 6},
                                  {4, 0x0A, 5},  {1, 0x02, 4},  {0, 0x00, 3}};
    for (const Band& band : kBands) {
      if (upper < band.firstUpper) continue;
      unsigned code = band.firstCode + (upper - band.firstUpper);
      for (int bit = static_cast<int>(band.length) - 1; bit >= 0; --bit) bits_.push_back((code >> bit) & 1);
      return;
    }
  }

  std::unique_ptr<kq::LzhufTree> tree_;
  std::vector<bool> bits_;
};

// The in-memory copy the stub decodes: the entry from its total-length field on.
inline Bytes MakeCopy(const Bytes& stream, uint32_t uncompressedSize, const std::string& name = "f.bin") {
  Bytes copy;
  auto le32 = [&copy](uint32_t v) {
    for (int i = 0; i < 4; ++i) copy.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  le32(static_cast<uint32_t>(4 + 4 + 2 + 2 + 1 + 1 + name.size() + 4 + stream.size()));
  copy.insert(copy.end(), {0x21, 0x00, 0x00, 0x00, 0x20, static_cast<unsigned char>(name.size())});
  copy.insert(copy.end(), name.begin(), name.end());
  le32(uncompressedSize);
  copy.insert(copy.end(), stream.begin(), stream.end());
  return copy;
}

struct Decoded {
  Bytes data;
  std::vector<uint32_t> writes;  // the length of each write, in order
  uint32_t result = 0;           // what DecodeEntry returned
  kq::DecodeStatus status = kq::DecodeComplete;
};

inline void CollectWrite(void* context, const unsigned char* data, uint32_t length) {
  auto* decoded = static_cast<Decoded*>(context);
  decoded->data.insert(decoded->data.end(), data, data + length);
  decoded->writes.push_back(length);
}

// Decodes a copy held in a heap block of exactly its length.
inline Decoded DecodeCopy(const Bytes& copy) {
  std::unique_ptr<unsigned char[]> exact(new unsigned char[copy.size()]);
  std::copy(copy.begin(), copy.end(), exact.get());
  auto decoder = std::make_unique<kq::LzhufDecoder>();
  Decoded decoded;
  decoded.result = DecodeEntry(*decoder, exact.get(), static_cast<uint32_t>(copy.size()),
                               kq::OutputSink{&CollectWrite, &decoded}, &decoded.status);
  return decoded;
}

}  // namespace kqtest

#endif
