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
  tree.frequency[kNodeCount] = 0xFFFF;
  tree.parent[kRootNode] = 0;
}

void RebuildTree(LzhufTree& tree) {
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

}  // namespace kq
