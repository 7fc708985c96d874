#include "lzhuf_tree.h"

namespace kq {

void ResetTree(LzhufTree& tree) {
  for (unsigned s = 0; s < kSymbolCount; ++s) {
    tree.frequency[s] = 1;
    tree.child[s] = static_cast<uint16_t>(s + kNodeCount);
    tree.parent[s + kNodeCount] = static_cast<uint16_t>(s);
  }
  unsigned i = 0;
  for (unsigned j = kSymbolCount; j < kNodeCount; ++j) {
    tree.frequency[j] = static_cast<uint16_t>(tree.frequency[i] + tree.frequency[i + 1]);
    tree.child[j] = static_cast<uint16_t>(i);
    tree.parent[i] = tree.parent[i + 1] = static_cast<uint16_t>(j);
    i += 2;
  }
  for (unsigned i = kNodeCount; i < kNodeCount + kSearchReach; ++i) tree.frequency[i] = 0xFFFF;
  tree.parent[kRootNode] = 0;
}

void RebuildTree(LzhufTree& tree) {
  // Collect the leaves in their current order, halving each weight (rounding up); the
  // parent table, rebuilt below, holds them meanwhile.
  uint16_t* const weight = tree.parent;
  uint16_t* const symbol = tree.parent + kNodeCount;
  unsigned leaves = 0;
  for (unsigned i = 0; i < kNodeCount; ++i) {
    if (tree.child[i] >= kNodeCount) {
      weight[leaves] = static_cast<uint16_t>((tree.frequency[i] + 1u) / 2);
      symbol[leaves] = tree.child[i];
      ++leaves;
    }
  }
  // Join neighbouring pairs into internal nodes, each placed behind every node that
  // weighs no more. The joined weights never fall (each pair lies behind the one
  // before), so the nodes come out as one merge of the leaves (already in order) and
  // the joins, a join going first only when it weighs less than the next leaf.
  unsigned leaf = 0;
  unsigned pair = 0;
  for (unsigned n = 0; n < kNodeCount; ++n) {
    const unsigned joined = static_cast<unsigned>(tree.frequency[pair]) + tree.frequency[pair + 1];
    if (pair + 1 < n && (leaf == kSymbolCount || joined < weight[leaf])) {
      tree.frequency[n] = static_cast<uint16_t>(joined);
      tree.child[n] = static_cast<uint16_t>(pair);
      pair += 2;
    } else {
      tree.frequency[n] = weight[leaf];
      tree.child[n] = symbol[leaf];
      ++leaf;
    }
  }
  for (unsigned i = 0; i < kNodeCount; ++i) {
    unsigned k = tree.child[i];
    tree.parent[k] = static_cast<uint16_t>(i);
    if (k < kNodeCount) tree.parent[k + 1] = static_cast<uint16_t>(i);
  }
}

}  // namespace kq
