// LZHUF decoder: turns one compressed stream back into the stored file.
//
// A caller
//   1. provides an LzhufDecoder (about 77 KiB; its contents need no preparation),
//   2. an InputSource that hands out the stream's bytes, chunk by chunk, up to the
//      stream's end (the stub reads its own file in blocks; the host hands memory), and
//   3. an OutputSink that takes the decoded bytes,
//   4. calls DecodeStream once with the declared size.
// The decoded bytes arrive in blocks of 4,095 bytes, followed by one write of the rest,
// which is made even when nothing is left.
//
// Every decode is bounded twice: by the declared size (no more bytes are ever written,
// whatever the stream says) and by the stream's own end (the codes may not take a bit
// beyond its last byte). A stream that breaks either bound is damage: decoding stops
// there, and the status says which bound it broke. A well-formed stream breaks neither.
// The work therefore grows with the stream's length, never with a claimed size alone.
#ifndef KQSETUP_CODEC_LZHUF_DECODER_H
#define KQSETUP_CODEC_LZHUF_DECODER_H

#include <stdint.h>

#include "lzhuf_tree.h"

namespace kq {

// Where decoded bytes go: the stub writes to a file handle, the host to memory or a file.
struct OutputSink {
  void (*write)(void* context, const unsigned char* data, uint32_t length);
  void* context;
};

// Where the stream comes from. `next` points *data at the next bytes of the stream and
// returns how many there are; 0 means the stream has ended (a source that cannot read
// on ends it too, and remembers why for its caller).
struct InputSource {
  uint32_t (*next)(void* context, const unsigned char** data);
  void* context;
};

enum DecodeStatus {
  DecodeComplete = 0,  // exactly the declared size, from bits within the stream
  DecodePastSize = 1,  // a match ran past the declared size
  DecodePastStream = 2 // the codes took bits beyond the stream's last byte
};

const unsigned kOutputBlock = 4095;  // bytes per output write

// The decoded bytes sit in one straight window: the last 4,096 bytes (the ring of the
// method, which matches copy from) and behind them the bytes not yet written out. When
// the window fills up, whole 4,095-byte blocks go out and the rest slides to the front.
const unsigned kWindowBlocks = 16;
const unsigned kWindowSlack = kMaxMatch + 8;  // a whole match plus an 8-byte copy's overshoot
const unsigned kWindowSize = kRingSize + kWindowBlocks * kOutputBlock + kWindowSlack;

// The tree's top levels are looked up by this many bits at once. A swap that reaches
// them fills again only the entries below the nodes it exchanged; a rebuild of the
// tree, all of them.
const unsigned kTopBits = 7;

struct LzhufDecoder {
  LzhufTree tree;
  PositionDecoding positions;        // the position code tables, filled for each stream
  uint16_t topNode[1u << kTopBits];  // per value of the next kTopBits bits: the node they lead to ...
  uint8_t topBits[1u << kTopBits];   // ... and the bits that took (fewer where a leaf comes first)
  uint16_t topPath[1u << kTopBits][kTopBits + 1];  // ... and the nodes on the way there, by depth
  uint8_t topDepth[kNodeCount];      // per node the table passes or ends at: its depth ...
  uint8_t topPrefix[kNodeCount];     // ... and the bits that lead to it (see FillTop)
  unsigned topLowest;                // the lowest node noted
  int topValid;                      // 0 once the table no longer fits the tree
  // The nodes of the last walk from the root (node 0 here) to a leaf, by depth: a path
  // never passes an internal node twice, so it ends within kSymbolCount - 1 levels.
  uint16_t walk[kSymbolCount];
  InputSource input;
  uint32_t zeroBits;           // bits made up as zeros after the stream's end
  int ended;                   // the source has said the stream ended
  OutputSink output;
  uint32_t windowPos;          // window index of the next decoded byte
  uint32_t flushedPos;         // window index of the first byte not yet written out
  unsigned char window[kWindowSize];
};

// Decodes a stream to at most `size` bytes. Status DecodeComplete means exactly `size`
// bytes were written; otherwise what was decoded before the damage has been written.
// A size of 0 writes nothing (one empty write) and does not look at the stream.
DecodeStatus DecodeStream(LzhufDecoder& decoder, uint32_t size, InputSource input,
                          OutputSink output);

}  // namespace kq

#endif
