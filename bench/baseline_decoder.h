// The decoder, tree update and encoder as they stood before this round of speed work,
// kept only so that the benchmarks measure against them.
#ifndef KQBENCH_BASELINE_DECODER_H
#define KQBENCH_BASELINE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codec/lzhuf_decoder.h"

namespace kqbaseline {

struct LzhufDecoder {
  const unsigned char* input;
  uint32_t inputPos;
  uint32_t inputEnd;
  uint16_t bitBuffer;
  uint8_t bitCount;
  kq::LzhufTree tree;
  unsigned char ring[kq::kRingSize + kq::kMaxMatch - 1];
  unsigned ringPos;
  unsigned char outBuffer[kq::kOutputBlock + 1];
  uint32_t outCount;
  kq::OutputSink output;
  uint32_t uncompressedSize;
  uint32_t produced;
};

uint32_t DecodeEntry(LzhufDecoder& decoder, const unsigned char* input, uint32_t inputLength,
                     kq::OutputSink output);

// The tree update as it stood (a linear search for the node to swap with).
void Update(kq::LzhufTree& tree, unsigned symbol);

// The first kqpack's encoder (bench/baseline_encoder.cpp): the same stream as the greedy
// parse, at the speed it had.
std::vector<unsigned char> EncodeGreedyBaseline(const unsigned char* data, size_t size);

}  // namespace kqbaseline

#endif
