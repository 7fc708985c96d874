#include "lzhuf_decoder.h"

namespace kq {
namespace {

// A match of p copies from p + 1 behind; a copy of 8 bytes at a time is exact once the
// source lies at least 8 bytes behind, since it then reads only bytes already written.
const uint32_t kWideCopyDistance = 8;
// The window position from which a symbol could overrun the slack: time to slide.
const uint32_t kSlideAt = kWindowSize - kWindowSlack;
// Bits that a position takes at most: an 8-bit prefix code and six plain bits.
const unsigned kMaxPositionBits = 14;
const unsigned kNoSymbol = 0xFFFF;
// Before each symbol the buffer is topped up when it holds fewer bits than this; the
// walk tops it up again itself in the rare case of a deeper leaf.
const unsigned kRefillBelow = 16;

// The bit reader, kept in locals of the decode loop so that the window's byte writes do
// not force it back to memory: unread bits with the next one in bit 31, their count,
// and the source's bytes not yet fetched.
struct BitReader {
  uint32_t buffer;
  unsigned count;
  const unsigned char* next;
  uint32_t left;
};

// The source's next chunk once the current one is used up; a zero byte, counted, once
// the stream has ended.
unsigned FetchFromSource(LzhufDecoder& d, BitReader& r) {
  if (!d.ended) {
    const unsigned char* data = 0;
    uint32_t got = d.input.next(d.input.context, &data);
    if (got != 0) {
      r.next = data + 1;
      r.left = got - 1;
      return data[0];
    }
    d.ended = 1;
  }
  d.zeroBits += 8;
  return 0;
}

// Tops the buffer up to 25 to 32 valid bits; inlined even where the code is built for
// size (the stub), as it runs every other symbol. The made-up zero bits are the last in the
// buffer, so once more of them were made than are left unread, the codes have taken
// bits beyond the stream: false then, and nothing is fetched.
__attribute__((always_inline)) inline bool Refill(LzhufDecoder& d, BitReader& r) {
  if (d.zeroBits > r.count) return false;
  if (r.count <= 24 && r.left >= 4) {
    // Four bytes at once, of which the whole ones that fit are taken. The bits of the
    // next byte that land below them are that byte's own, so ORing it in again later
    // leaves them as they are.
    const unsigned take = (32 - r.count) >> 3;
    const uint32_t word = static_cast<uint32_t>(r.next[0]) << 24 | static_cast<uint32_t>(r.next[1]) << 16 |
                          static_cast<uint32_t>(r.next[2]) << 8 | r.next[3];
    r.buffer |= word >> r.count;
    r.next += take;
    r.left -= take;
    r.count += 8 * take;
    return true;
  }
  while (r.count <= 24) {
    unsigned byte;
    if (r.left != 0) {
      --r.left;
      byte = *r.next++;
    } else {
      byte = FetchFromSource(d, r);
    }
    r.buffer |= static_cast<uint32_t>(byte) << (24 - r.count);
    r.count += 8;
  }
  return true;
}

// Before each symbol: while four of the source's bytes are at hand, the buffer is topped
// up as Refill does but without a branch on how full it is (whether it needs bits is hard
// to foresee); else through Refill when it holds fewer than kRefillBelow. Four bytes at
// hand mean the stream has not ended, so no bits were made up yet and Refill would have
// found nothing wrong either.
__attribute__((always_inline)) inline bool TopUp(LzhufDecoder& d, BitReader& r) {
  if (r.left >= 4) {
    const unsigned take = (32 - r.count) >> 3;  // 0 once 25 bits or more are there
    const uint32_t word = static_cast<uint32_t>(r.next[0]) << 24 | static_cast<uint32_t>(r.next[1]) << 16 |
                          static_cast<uint32_t>(r.next[2]) << 8 | r.next[3];
    r.buffer |= (word >> (r.count & 31)) & (0u - static_cast<uint32_t>(take != 0));
    r.next += take;
    r.left -= take;
    r.count += 8 * take;
    return true;
  }
  return r.count >= kRefillBelow || Refill(d, r);
}

// Copies a path of the table (into the table, or into the walk) as four words: no
// block move, which costs more to start than the whole copy.
__attribute__((always_inline)) inline void CopyPath(uint16_t* to, const uint16_t* from) {
  static_assert(sizeof(uint16_t) * (kTopBits + 1) == 16, "a path is four words");
  uint32_t word[4];
  for (unsigned i = 0; i < 4; ++i) __builtin_memcpy(&word[i], from + 2 * i, 4);
  for (unsigned i = 0; i < 4; ++i) __builtin_memcpy(to + 2 * i, &word[i], 4);
}

// Fills the table's entries for the patterns that begin with `prefix`, the `depth` bits
// whose walk from the root ends at `node`: each node reached within kTopBits bits (a
// leaf, or a node kTopBits deep) fills the entries of every pattern that begins with
// its path. The patterns are taken in order, each walk starting from the deepest node
// that it shares with the one before. Every node passed or ended at above depth
// kTopBits notes where it stands (its depth and prefix), and the lowest of them is kept.
// The nodes above `node` are those that every pattern beginning with `prefix` passes.
void FillTop(LzhufDecoder& d, unsigned node, unsigned depth, unsigned prefix) {
  const uint16_t* const child = d.tree.child;
  uint16_t path[kTopBits + 1];  // the nodes of the last walk, by depth
  CopyPath(path, d.topPath[prefix << (kTopBits - depth)]);
  path[depth] = static_cast<uint16_t>(node);
  unsigned shared = depth;  // the depth down to which the next pattern follows the last one
  unsigned pattern = prefix << (kTopBits - depth);
  const unsigned last = pattern + (1u << (kTopBits - depth));
  while (pattern < last) {
    unsigned k = shared;
    unsigned n = path[k];
    while (k < kTopBits) {
      d.topDepth[n] = static_cast<uint8_t>(k);
      d.topPrefix[n] = static_cast<uint8_t>(pattern >> (kTopBits - k));
      if (n < d.topLowest) d.topLowest = n;
      if (child[n] >= kNodeCount) break;
      n = child[n] + ((pattern >> (kTopBits - 1 - k)) & 1);
      path[++k] = static_cast<uint16_t>(n);
    }
    const unsigned end = pattern + (1u << (kTopBits - k));
    for (; pattern < end; ++pattern) {
      d.topNode[pattern] = static_cast<uint16_t>(n);
      d.topBits[pattern] = static_cast<uint8_t>(k);
      CopyPath(d.topPath[pattern], path);
    }
    // The next pattern differs from the last one first in its lowest set bit.
    if (pattern < last) shared = kTopBits - 1 - static_cast<unsigned>(__builtin_ctz(pattern));
  }
}

void BuildTopTable(LzhufDecoder& d) {
  d.topLowest = kRootNode;
  FillTop(d, kRootNode, 0, 0);
  d.topValid = 1;
}

// Node x has just exchanged its contents. If the table passes through it or ends at it
// above depth kTopBits, the entries below it are filled again. A note outlives the
// node's place in the table (a swap above it moves it down), but every node that comes
// into the table is noted afresh by FillTop, and the paths of the patterns that begin
// with its prefix say whether it still stands there.
void RefillBelow(LzhufDecoder& d, unsigned x) {
  const unsigned depth = d.topDepth[x];
  if (depth >= kTopBits) return;
  const unsigned prefix = d.topPrefix[x];
  const unsigned first = prefix << (kTopBits - depth);
  if (d.topBits[first] >= depth && d.topPath[first][depth] == x) FillTop(d, x, depth, prefix);
}

// A swap exchanges the contents of a node a and a heavier one b, so a swap that touches
// the table has b at or above its lowest noted node; a rebuild (a = kNodeCount)
// outdates all of it.
void TopChanged(LzhufDecoder& d, unsigned a, unsigned b) {
  if (a == kNodeCount) {
    d.topValid = 0;
    return;
  }
  RefillBelow(d, a);
  RefillBelow(d, b);
}

// Walks from the root to a leaf: the top levels through the table (the buffer holds at
// least kRefillBelow bits here), then one bit per internal node, noting each node in
// d.walk. Returns the leaf's node, and its depth in `depth`; kNoSymbol past the stream.
inline unsigned ReadLeaf(LzhufDecoder& d, BitReader& r, unsigned& depth) {
  if (!d.topValid) BuildTopTable(d);
  const unsigned pattern = r.buffer >> (32 - kTopBits);
  const unsigned used = d.topBits[pattern];
  r.buffer <<= used;
  r.count -= used;
  uint16_t* const walk = d.walk;
  CopyPath(walk, d.topPath[pattern]);
  const uint16_t* child = d.tree.child;
  unsigned k = used;
  unsigned at = d.topNode[pattern];
  unsigned node = child[at];
  while (node < kNodeCount) {
    if (r.count == 0 && !Refill(d, r)) return kNoSymbol;
    walk[k++] = static_cast<uint16_t>(at);
    at = node + (r.buffer >> 31);
    node = child[at];
    r.buffer <<= 1;
    --r.count;
  }
  walk[k] = static_cast<uint16_t>(at);
  depth = k;
  return at;
}

// Adds one to the weight of the leaf at the end of the last walk and of every node
// above it. The walk's nodes are known, so none waits for its parent to be read, until
// a swap moves the climb off the walk: from there on it goes from parent to parent.
template <typename OnChange>
void UpdateAlongWalk(LzhufDecoder& d, unsigned depth, OnChange onChange) {
  LzhufTree& tree = d.tree;
  uint16_t* const frequency = tree.frequency;
  for (unsigned k = depth; k != 0; --k) {
    const unsigned node = d.walk[k];
    const unsigned w = ++frequency[node];
    if (w > frequency[node + 1]) {
      const unsigned moved = MoveUp(tree, node, w);
      onChange(node, moved);
      const unsigned above = tree.parent[moved];
      UpdateUpFrom(tree, above, tree.parent[above], onChange);
      return;
    }
  }
  ++frequency[kRootNode];
}

inline void Copy8(unsigned char* to, const unsigned char* from) {
  uint32_t low, high;
  __builtin_memcpy(&low, from, 4);
  __builtin_memcpy(&high, from + 4, 4);
  __builtin_memcpy(to, &low, 4);
  __builtin_memcpy(to + 4, &high, 4);
}

// Copies `length` bytes from `distance` behind. Byte by byte where the source overlaps
// what it produces, so that it repeats what it has just written; a wide copy may write
// up to 7 bytes beyond the match, into the window's slack.
inline void CopyMatch(unsigned char* to, uint32_t distance, unsigned length) {
  const unsigned char* from = to - distance;
  if (distance >= kWideCopyDistance) {
    for (unsigned k = 0; k < length; k += 8) Copy8(to + k, from + k);
  } else {
    for (unsigned k = 0; k < length; ++k) to[k] = from[k];
  }
}

// Writes every whole block of 4,095 bytes that waits in the window.
void WriteBlocks(LzhufDecoder& d) {
  while (d.windowPos - d.flushedPos >= kOutputBlock) {
    d.output.write(d.output.context, d.window + d.flushedPos, kOutputBlock);
    d.flushedPos += kOutputBlock;
  }
}

// Writes the whole blocks, then moves the last 4,096 bytes (which hold every byte not
// yet written) to the front of the window.
void Slide(LzhufDecoder& d) {
  WriteBlocks(d);
  const uint32_t from = d.windowPos - kRingSize;
  for (uint32_t i = 0; i < kRingSize; ++i) d.window[i] = d.window[from + i];
  d.windowPos -= from;
  d.flushedPos -= from;
}

DecodeStatus DecodeSymbols(LzhufDecoder& d, uint32_t size) {
  BitReader r = {0, 0, 0, 0};
  unsigned char* const window = d.window;
  uint32_t pos = d.windowPos;
  uint32_t remaining = size;  // counts down, so no sum can wrap
  DecodeStatus status = DecodeComplete;
  while (remaining != 0) {
    if (!TopUp(d, r)) {
      status = DecodePastStream;
      break;
    }
    unsigned depth;
    const unsigned leaf = ReadLeaf(d, r, depth);
    if (leaf == kNoSymbol) {
      status = DecodePastStream;
      break;
    }
    const unsigned symbol = d.tree.child[leaf] - kNodeCount;
    const auto watch = [&d](unsigned a, unsigned b) {
      if (b >= d.topLowest) TopChanged(d, a, b);
    };
    if (d.tree.frequency[kRootNode] == kMaxFrequency)
      UpdateLeafWatched(d.tree, leaf, d.walk[depth - 1], watch);
    else
      UpdateAlongWalk(d, depth, watch);
    if (symbol < kFirstMatchSymbol) {
      window[pos++] = static_cast<unsigned char>(symbol);
      --remaining;
    } else {
      if (r.count < kMaxPositionBits && !Refill(d, r)) {
        status = DecodePastStream;
        break;
      }
      // The next 8 bits give the upper six bits and the prefix code's length; the six
      // bits after the code are the position's lower bits.
      const unsigned top = r.buffer >> 24;
      const unsigned used = d.positions.codeLength[top] + 6u;
      const unsigned position =
          (static_cast<unsigned>(d.positions.upperBits[top]) << 6) | ((r.buffer >> (32 - used)) & 0x3F);
      r.buffer <<= used;
      r.count -= used;
      const unsigned length = symbol - kFirstMatchSymbol + kMatchThreshold + 1;
      if (length > remaining) {
        status = DecodePastSize;
        break;
      }
      CopyMatch(window + pos, position + 1, length);
      pos += length;
      remaining -= length;
    }
    if (pos >= kSlideAt) {
      d.windowPos = pos;
      Slide(d);
      pos = d.windowPos;
    }
  }
  d.windowPos = pos;
  // Bits taken from beyond the stream came first, whatever they then decoded to.
  if (d.zeroBits > r.count) status = DecodePastStream;
  return status;
}

}  // namespace

DecodeStatus DecodeStream(LzhufDecoder& d, uint32_t size, InputSource input, OutputSink output) {
  d.input = input;
  d.output = output;
  d.zeroBits = 0;
  d.ended = 0;
  d.windowPos = kRingSize;
  d.flushedPos = kRingSize;
  DecodeStatus status = DecodeComplete;
  if (size != 0) {
    ResetTree(d.tree);
    FillPositionDecoding(d.positions);
    d.topValid = 0;
    for (unsigned i = 0; i < kNodeCount; ++i) d.topDepth[i] = kTopBits;
    // The whole ring starts as spaces: the method only requires indices 0 to 4035, but
    // spaces in the rest make streams from more encoders decode alike.
    for (uint32_t i = 0; i < kRingSize; ++i) d.window[i] = ' ';
    status = DecodeSymbols(d, size);
  }
  WriteBlocks(d);
  output.write(output.context, d.window + d.flushedPos, d.windowPos - d.flushedPos);
  return status;
}

}  // namespace kq
