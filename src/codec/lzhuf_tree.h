// The adaptive Huffman tree of the LZHUF method, shared by the decoder and the packer's
// encoder so that both adapt in exactly the same way.
//
// 314 symbols: 0 to 255 are literal bytes, 256 + k (k = 0 to 57) a match of k + 3 bytes.
// Nodes are kept in order of weight (the sibling property): the leaves start at nodes 0
// to 313, the root is node 626, and the two children of an internal node are always
// neighbours (child and child + 1).
#ifndef KQSETUP_CODEC_LZHUF_TREE_H
#define KQSETUP_CODEC_LZHUF_TREE_H

#include <stdint.h>

namespace kq {

const unsigned kRingSize = 4096;         // sliding window; ring indices are taken mod 4096
const unsigned kMaxMatch = 60;           // longest match
const unsigned kMatchThreshold = 2;      // a match is at least kMatchThreshold + 1 bytes
const unsigned kSymbolCount = 256 - kMatchThreshold + kMaxMatch;  // 314
const unsigned kNodeCount = 2 * kSymbolCount - 1;                 // 627
const unsigned kRootNode = kNodeCount - 1;                        // 626
const unsigned kMaxFrequency = 0x8000;   // root weight at which the tree is rebuilt
const unsigned kFirstMatchSymbol = 256;
// Ring indices 0 to 4035 start as spaces; the stream's first byte goes to index 4036.
const unsigned kRingStart = kRingSize - kMaxMatch;

// The nodes after a node that the search for the end of its run looks at in one step.
const unsigned kSearchReach = 8;

struct LzhufTree {
  // Node weights, and sentinels 0xFFFF from kNodeCount on that stop the sibling search.
  uint16_t frequency[kNodeCount + kSearchReach];
  // First child of an internal node; kNodeCount + symbol for a leaf.
  uint16_t child[kNodeCount];
  // 0 to 626: each node's parent (the root's is 0); kNodeCount + s: the leaf of symbol s.
  uint16_t parent[kNodeCount + kSymbolCount];
};

// Puts the tree into its starting shape: every leaf weight 1, symbol s at node s.
void ResetTree(LzhufTree& tree);

// Halves every leaf weight (rounding up) and builds the internal nodes again.
void RebuildTree(LzhufTree& tree);

// The last node of the run that starts at `from` and holds weights below w: the weights
// rise with the index, and the sentinel (0xFFFF) is never below w. The run can be long
// (at the start every leaf weighs 1), so it is found by doubling steps, then halving.
inline unsigned LastNodeBelow(const uint16_t* frequency, unsigned from, unsigned w) {
  unsigned low = from;  // frequency[low] < w
  unsigned step = 1;
  unsigned high = from + 1;
  while (frequency[high] < w) {
    low = high;
    step <<= 1;
    high = low + step < kNodeCount ? low + step : kNodeCount;
  }
  while (high - low > 1) {  // frequency[low] < w <= frequency[high]
    unsigned middle = low + (high - low) / 2;
    if (frequency[middle] < w)
      low = middle;
    else
      high = middle;
  }
  return low;
}

// Node `node` has just grown to weight w, more than the node after it: exchanges its
// contents with the last node of the run below w, t, and returns t.
// A leaf's entry is written twice over instead of a test whether there is a second
// child: whether a node in the run holds a leaf is hard to foresee. Inlined even where
// the code is built for size (the stub), as the call took an eighth of its decoding.
__attribute__((always_inline)) inline unsigned MoveUp(LzhufTree& tree, unsigned node, unsigned w) {
  // Most runs are short: the nodes below w among the next kSearchReach are counted
  // (the weights rise, so they are the run's first ones) without a branch each.
  const uint16_t* const f = tree.frequency;
  unsigned t = node + 1;
  for (unsigned k = 2; k <= kSearchReach; ++k) t += f[node + k] < w;
  if (t == node + kSearchReach) t = LastNodeBelow(f, t, w);
  tree.frequency[node] = static_cast<uint16_t>(w - 1);  // the run's weight
  tree.frequency[t] = static_cast<uint16_t>(w);

  unsigned i = tree.child[node];
  tree.parent[i] = static_cast<uint16_t>(t);
  tree.parent[i + (i < kNodeCount)] = static_cast<uint16_t>(t);

  unsigned j = tree.child[t];
  tree.child[t] = static_cast<uint16_t>(i);
  tree.parent[j] = static_cast<uint16_t>(node);
  tree.parent[j + (j < kNodeCount)] = static_cast<uint16_t>(node);

  tree.child[node] = static_cast<uint16_t>(j);
  return t;
}

// UpdateTreeWatched adds one to the weight of symbol's leaf and of every node above it,
// swapping nodes to keep the sibling property; rebuilds first when the root weight has
// reached 0x8000.
// onChange(a, b) hears of every exchange of the contents of nodes a and b, and of a
// rebuild as (kNodeCount, kNodeCount): what a cache of the tree's shape must forget.
// UpdateLeafWatched does the same for the symbol whose leaf is node `leaf`, below node
// `above` (both as they were before any rebuild), for a caller that has just walked there.
//
// UpdateUpFrom adds one to the weight of `node`, whose parent is `above`, and of every
// node above it, once the tree no longer needs a rebuild.
template <typename OnChange>
void UpdateUpFrom(LzhufTree& tree, unsigned node, unsigned above, OnChange onChange) {
  // The parent of each node is read a level ahead, so the leaf's (known to the caller)
  // needs no reading at all. The root is never exchanged (the sentinel after it weighs
  // more than it ever can), so it is added to after the loop, which ends on reaching it.
  uint16_t* const frequency = tree.frequency;
  const uint16_t* const parent = tree.parent;
  while (node != kRootNode) {
    const unsigned w = ++frequency[node];
    if (w > frequency[node + 1]) {
      const unsigned from = node;
      node = MoveUp(tree, node, w);
      onChange(from, node);
      above = parent[node];
    }
    node = above;
    above = parent[node];
  }
  ++frequency[kRootNode];
}

template <typename OnChange>
void UpdateLeafWatched(LzhufTree& tree, unsigned leaf, unsigned above, OnChange onChange) {
  unsigned node = leaf;
  if (tree.frequency[kRootNode] == kMaxFrequency) {
    const unsigned symbol = tree.child[leaf] - kNodeCount;
    RebuildTree(tree);
    onChange(kNodeCount, kNodeCount);
    node = tree.parent[kNodeCount + symbol];
    above = tree.parent[node];
  }
  UpdateUpFrom(tree, node, above, onChange);
}

template <typename OnChange>
void UpdateTreeWatched(LzhufTree& tree, unsigned symbol, OnChange onChange) {
  const unsigned leaf = tree.parent[kNodeCount + symbol];
  UpdateLeafWatched(tree, leaf, tree.parent[leaf], onChange);
}

inline void UpdateTree(LzhufTree& tree, unsigned symbol) {
  UpdateTreeWatched(tree, symbol, [](unsigned, unsigned) {});
}

// The node that is currently the leaf of a symbol.
inline unsigned LeafOf(const LzhufTree& tree, unsigned symbol) {
  return tree.parent[kNodeCount + symbol];
}

// Position code for the upper six bits u (0 to 63) of a match position: a canonical
// prefix code of 3 to 8 bits. The lengths are 3 for u = 0, 4 for 1-3, 5 for 4-11, 6 for
// 12-23, 7 for 24-47 and 8 for 48-63; each code is the previous one plus one, shifted
// left once whenever the length grows (u = 1 is 0010, u = 4 is 01010, u = 63 11111111).
struct PositionCode {
  uint8_t code;    // the code's bits, right-aligned
  uint8_t length;  // 3 to 8
};

constexpr uint8_t PositionCodeLengthOf(unsigned upper) {
  return upper < 1 ? 3 : upper < 4 ? 4 : upper < 12 ? 5 : upper < 24 ? 6 : upper < 48 ? 7 : 8;
}

// Walks the codes from the code lengths alone: u upwards, each code the previous one
// plus one, shifted left whenever the length grows. Calls visit(u, code, length).
template <typename Visit>
constexpr void ForEachPositionCode(Visit visit) {
  unsigned code = 0;
  unsigned length = PositionCodeLengthOf(0);
  for (unsigned u = 0; u < 64; ++u) {
    while (length < PositionCodeLengthOf(u)) {
      code <<= 1;
      ++length;
    }
    visit(u, code, length);
    ++code;
  }
}

// The encoder's codes and the decoder's tables are kept apart, so that a program that
// only decodes (the stub) holds none of the encoder's.
struct PositionCodes {
  PositionCode code[64];
};
struct PositionDecoding {
  uint8_t upperBits[256];   // u, indexed by the next 8 bits of the stream
  uint8_t codeLength[256];  // the length of the code in those 8 bits
};

constexpr PositionCodes MakePositionCodes() {
  PositionCodes codes{};
  ForEachPositionCode([&codes](unsigned u, unsigned code, unsigned length) {
    codes.code[u].code = static_cast<uint8_t>(code);
    codes.code[u].length = static_cast<uint8_t>(length);
  });
  return codes;
}

// Each code fills the 2^(8 - length) decoder slots that start with it. The decoder
// fills its own copy at run time: the loop is much smaller than the 512 bytes it fills.
constexpr void FillPositionDecoding(PositionDecoding& decoding) {
  ForEachPositionCode([&decoding](unsigned u, unsigned code, unsigned length) {
    const unsigned first = code << (8 - length);
    for (unsigned i = first; i < first + (1u << (8 - length)); ++i) {
      decoding.upperBits[i] = static_cast<uint8_t>(u);
      decoding.codeLength[i] = static_cast<uint8_t>(length);
    }
  });
}

constexpr PositionDecoding MakePositionDecoding() {
  PositionDecoding decoding{};
  FillPositionDecoding(decoding);
  return decoding;
}

constexpr PositionCodes kPositionCodes = MakePositionCodes();
constexpr PositionDecoding kPositionDecoding = MakePositionDecoding();

}  // namespace kq

#endif
