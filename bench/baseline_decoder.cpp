#include "baseline_decoder.h"

#include "codec/format.h"

namespace kqbaseline {

using namespace kq;

namespace {

void Rebuild(LzhufTree& tree) {
  // Collect the leaves in their current order, halving each weight (rounding up).
  unsigned j = 0;
  for (unsigned i = 0; i < kNodeCount; ++i) {
    if (tree.child[i] >= kNodeCount) {
      tree.frequency[j] = static_cast<uint16_t>((tree.frequency[i] + 1u) / 2);
      tree.child[j] = tree.child[i];
      ++j;
    }
  }
  // Join neighbouring pairs into internal nodes, each inserted where its weight keeps
  // the node order sorted.
  unsigned i = 0;
  for (j = kSymbolCount; j < kNodeCount; ++j) {
    unsigned f = static_cast<unsigned>(tree.frequency[i]) + tree.frequency[i + 1];
    unsigned k = j - 1;
    while (f < tree.frequency[k]) --k;
    ++k;
    for (unsigned m = j; m > k; --m) {
      tree.frequency[m] = tree.frequency[m - 1];
      tree.child[m] = tree.child[m - 1];
    }
    tree.frequency[k] = static_cast<uint16_t>(f);
    tree.child[k] = static_cast<uint16_t>(i);
    i += 2;
  }
  for (i = 0; i < kNodeCount; ++i) {
    unsigned k = tree.child[i];
    tree.parent[k] = static_cast<uint16_t>(i);
    if (k < kNodeCount) tree.parent[k + 1] = static_cast<uint16_t>(i);
  }
}

void UpdateLinear(LzhufTree& tree, unsigned symbol) {
  if (tree.frequency[kRootNode] == kMaxFrequency) Rebuild(tree);
  unsigned node = tree.parent[kNodeCount + symbol];
  do {
    unsigned w = ++tree.frequency[node];
    if (w > tree.frequency[node + 1]) {
      unsigned t = node + 1;
      while (w > tree.frequency[t + 1]) ++t;  // the sentinel ends the search
      tree.frequency[node] = tree.frequency[t];
      tree.frequency[t] = static_cast<uint16_t>(w);

      unsigned i = tree.child[node];
      tree.parent[i] = static_cast<uint16_t>(t);
      if (i < kNodeCount) tree.parent[i + 1] = static_cast<uint16_t>(t);

      unsigned j = tree.child[t];
      tree.child[t] = static_cast<uint16_t>(i);
      tree.parent[j] = static_cast<uint16_t>(node);
      if (j < kNodeCount) tree.parent[j + 1] = static_cast<uint16_t>(node);

      tree.child[node] = static_cast<uint16_t>(j);
      node = t;
    }
    node = tree.parent[node];
  } while (node != 0);
}



// The next byte of the copy, or 0 once it is exhausted (the position then stays put).
unsigned FetchByte(LzhufDecoder& d) {
  if (d.inputPos < d.inputEnd) return d.input[d.inputPos++];
  return 0;
}

// Tops the bit buffer up to 9 to 16 valid bits.
void Refill(LzhufDecoder& d) {
  while (d.bitCount <= 8) {
    d.bitBuffer = static_cast<uint16_t>(d.bitBuffer | (FetchByte(d) << (8 - d.bitCount)));
    d.bitCount = static_cast<uint8_t>(d.bitCount + 8);
  }
}

unsigned ReadBit(LzhufDecoder& d) {
  Refill(d);
  unsigned bit = d.bitBuffer >> 15;
  d.bitBuffer = static_cast<uint16_t>(d.bitBuffer << 1);
  --d.bitCount;
  return bit;
}

unsigned ReadByte(LzhufDecoder& d) {
  Refill(d);
  unsigned byte = d.bitBuffer >> 8;
  d.bitBuffer = static_cast<uint16_t>(d.bitBuffer << 8);
  d.bitCount = static_cast<uint8_t>(d.bitCount - 8);
  return byte;
}

// Walks from the root to a leaf, one bit per internal node, and adapts the tree.
unsigned ReadSymbol(LzhufDecoder& d) {
  unsigned node = d.tree.child[kRootNode];
  while (node < kNodeCount) node = d.tree.child[node + ReadBit(d)];
  unsigned symbol = node - kNodeCount;
  UpdateLinear(d.tree, symbol);
  return symbol;
}

// The prefix code of the upper six bits, then the lower six bits as they stand.
unsigned ReadPosition(LzhufDecoder& d) {
  unsigned i = ReadByte(d);
  unsigned upper = kPositionDecoding.upperBits[i];
  unsigned extra = kPositionDecoding.codeLength[i] - 2u;
  while (extra-- > 0) i = (i << 1) + ReadBit(d);
  return (upper << 6) | (i & 0x3F);
}

void EmitByte(LzhufDecoder& d, unsigned char b) {
  d.outBuffer[d.outCount++] = b;
  if (d.outCount == kOutputBlock) {
    d.output.write(d.output.context, d.outBuffer, kOutputBlock);
    d.outCount = 0;
  }
  d.ring[d.ringPos] = b;
  d.ringPos = (d.ringPos + 1) & (kRingSize - 1);
}

// Reads a little-endian 32-bit field through FetchByte, so a short copy gives zeros.
uint32_t FetchLe32(LzhufDecoder& d) {
  uint32_t value = 0;
  for (unsigned shift = 0; shift < 32; shift += 8) value |= static_cast<uint32_t>(FetchByte(d)) << shift;
  return value;
}


}  // namespace

void Update(kq::LzhufTree& tree, unsigned symbol) { UpdateLinear(tree, symbol); }

uint32_t DecodeEntry(LzhufDecoder& d, const unsigned char* input, uint32_t inputLength,
                     OutputSink output) {
  d.input = input;
  d.inputEnd = inputLength;
  d.output = output;
  d.bitBuffer = 0;
  d.bitCount = 0;
  d.outCount = 0;

  const uint32_t nameLengthAt = kEntryNameLengthOffset - kCopyOffset;
  d.inputPos = nameLengthAt;
  uint32_t nameLength = FetchByte(d);
  d.inputPos = nameLengthAt + 1 + nameLength;
  d.uncompressedSize = FetchLe32(d);

  if (d.uncompressedSize != 0) {
    ResetTree(d.tree);
    // The whole ring starts as spaces: the method only requires indices 0 to 4035, but
    // spaces in the rest make streams from more encoders decode alike.
    for (unsigned i = 0; i < sizeof d.ring; ++i) d.ring[i] = ' ';
    d.ringPos = kRingStart;
    d.produced = 0;
    while (d.produced < d.uncompressedSize) {
      unsigned symbol = ReadSymbol(d);
      if (symbol < kFirstMatchSymbol) {
        EmitByte(d, static_cast<unsigned char>(symbol));
        ++d.produced;
        continue;
      }
      unsigned position = ReadPosition(d);
      unsigned start = (d.ringPos - position - 1) & (kRingSize - 1);
      unsigned length = symbol - kFirstMatchSymbol + kMatchThreshold + 1;
      d.produced += length;
      // Each byte is read before the step's own byte is written, so an overlapping
      // source repeats what it has just produced.
      for (unsigned k = 0; k < length; ++k) EmitByte(d, d.ring[(start + k) & (kRingSize - 1)]);
    }
  }
  output.write(output.context, d.outBuffer, d.outCount);

  d.inputPos = 0;
  return FetchLe32(d);
}

}  // namespace kqbaseline
