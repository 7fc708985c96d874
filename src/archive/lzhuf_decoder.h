// LZHUF decoder: turns one in-memory archive entry back into the stored file.
//
// A caller
//   1. reads the entry from its totalLength field to its end into memory (the copy),
//   2. provides an LzhufDecoder (about 12 KiB; its contents need no preparation) and an
//      OutputSink that takes the decoded bytes,
//   3. calls DecodeEntry once. The decoded bytes arrive in blocks of 4,095 bytes,
//      followed by one write of the rest, which is made even when nothing is left.
//
// The decoder has no error paths and never reads outside the copy: a stream that ends
// early reads on as zero bits, and a copy too short for its own header reads its missing
// header bytes as zero as well.
#ifndef KQSETUP_ARCHIVE_LZHUF_DECODER_H
#define KQSETUP_ARCHIVE_LZHUF_DECODER_H

#include <stdint.h>

#include "lzhuf_tree.h"

namespace kq {

// Where decoded bytes go: the stub writes to a file handle, the host to memory.
struct OutputSink {
  void (*write)(void* context, const unsigned char* data, uint32_t length);
  void* context;
};

const unsigned kOutputBlock = 4095;  // bytes per output write

struct LzhufDecoder {
  const unsigned char* input;  // the copy
  uint32_t inputPos;           // next byte to fetch
  uint32_t inputEnd;           // length of the copy
  uint16_t bitBuffer;          // unread bits, the next one in bit 15
  uint8_t bitCount;            // valid bits in bitBuffer (0 to 16)
  LzhufTree tree;
  // Only the first 4,096 bytes are addressed; the rest is the room the method reserves
  // for a match running past the end of the ring.
  unsigned char ring[kRingSize + kMaxMatch - 1];
  unsigned ringPos;  // ring index of the next byte written
  unsigned char outBuffer[kOutputBlock + 1];
  uint32_t outCount;  // bytes waiting in outBuffer (never more than 4,095)
  OutputSink output;
  uint32_t uncompressedSize;
  uint32_t produced;
};

// Decodes the copy of `inputLength` bytes to `output`; returns the 32-bit value at the
// copy's offset 0 (the entry's total length as it stands in the copy).
uint32_t DecodeEntry(LzhufDecoder& decoder, const unsigned char* input, uint32_t inputLength,
                     OutputSink output);

}  // namespace kq

#endif
