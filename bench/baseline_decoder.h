// The decoder and tree update as they stood before the straight output window and the
// tree's faster search, kept only so that the benchmarks measure against them.
#ifndef KQBENCH_BASELINE_DECODER_H
#define KQBENCH_BASELINE_DECODER_H

#include <stdint.h>

#include "archive/lzhuf_decoder.h"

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

}  // namespace kqbaseline

#endif
