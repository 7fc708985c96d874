// The encoder of the first kqpack (greedy parse, whole input in memory, the tree's
// linear search), kept only so that the benchmarks time the encoder against it.
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "codec/lzhuf_tree.h"
#include "baseline_decoder.h"
#include "bit_writer.h"

namespace kqbaseline {

using kqpack::BitWriter;

namespace {

constexpr unsigned kMinMatch = kq::kMatchThreshold + 1;  // 3
constexpr unsigned kHashBits = 15;
constexpr size_t kNoPlace = SIZE_MAX;
constexpr uint64_t kProgressStep = 1u << 18;

// The window as the decoder sees it: the ring's 4,036 leading spaces, then the data.
// Places are indices into this virtual sequence; place kq::kRingStart is data byte 0.
class Window {
 public:
  Window(const unsigned char* data, size_t size) : data_(data), end_(kq::kRingStart + size) {}
  unsigned char at(size_t place) const {
    return place < kq::kRingStart ? ' ' : data_[place - kq::kRingStart];
  }
  size_t end() const { return end_; }

 private:
  const unsigned char* data_;
  size_t end_;
};

// Hash chains over the last 4,096 places: head_ holds the newest place of each hash,
// previous_ (indexed by place mod 4096) the place before it with the same hash.
class MatchFinder {
 public:
  struct Match {
    unsigned length = 0;
    unsigned distance = 0;
  };

  MatchFinder(const Window& window, unsigned maxChain)
      : window_(window), maxChain_(maxChain), head_(size_t{1} << kHashBits, kNoPlace),
        previous_(kq::kRingSize, kNoPlace) {}

  // Records `place` as a possible match start (it needs three bytes of window).
  void Insert(size_t place) {
    if (place + kMinMatch > window_.end()) return;
    size_t& head = head_[HashAt(place)];
    previous_[place % kq::kRingSize] = head;
    head = place;
  }

  // The longest match for the data at `place` among the recorded places no more than
  // 4,096 behind it, at most `limit` bytes long; ties go to the nearest.
  Match Longest(size_t place, unsigned limit) const {
    Match best;
    if (limit < kMinMatch) return best;
    size_t candidate = head_[HashAt(place)];
    for (unsigned tries = 0; tries < maxChain_ && candidate != kNoPlace; ++tries) {
      if (candidate >= place || place - candidate > kq::kRingSize) break;
      unsigned length = CommonLength(candidate, place, limit);
      if (length > best.length) {
        best.length = length;
        best.distance = static_cast<unsigned>(place - candidate);
        if (length == limit) break;
      }
      size_t older = previous_[candidate % kq::kRingSize];
      if (older >= candidate) break;
      candidate = older;
    }
    if (best.length < kMinMatch) best = Match{};
    return best;
  }

 private:
  size_t HashAt(size_t place) const {
    uint32_t key = (static_cast<uint32_t>(window_.at(place)) << 16) |
                   (static_cast<uint32_t>(window_.at(place + 1)) << 8) | window_.at(place + 2);
    return (key * 2654435761u) >> (32 - kHashBits);
  }

  // The source may overlap the bytes it produces: the decoder copies byte by byte.
  unsigned CommonLength(size_t from, size_t place, unsigned limit) const {
    unsigned length = 0;
    while (length < limit && window_.at(from + length) == window_.at(place + length)) ++length;
    return length;
  }

  const Window& window_;
  unsigned maxChain_;
  std::vector<size_t> head_;
  std::vector<size_t> previous_;
};

// Writes the code of a symbol (the path root to leaf) and adapts the tree to it, exactly
// as the decoder's symbol reader does.
void PutSymbol(kq::LzhufTree& tree, BitWriter& bits, unsigned symbol) {
  std::array<unsigned char, kq::kNodeCount> path;  // only the first `depth` are used
  unsigned depth = 0;
  for (unsigned node = kq::LeafOf(tree, symbol); node != kq::kRootNode;) {
    unsigned parent = tree.parent[node];
    path[depth++] = node == tree.child[parent] + 1u ? 1 : 0;
    node = parent;
  }
  while (depth > 0) bits.Put(path[--depth], 1);
  Update(tree, symbol);
}

void PutPosition(BitWriter& bits, unsigned position) {
  const kq::PositionCode& code = kq::kPositionCodes.code[position >> 6];
  bits.Put(code.code, code.length);
  bits.Put(position & 0x3F, 6);
}

}  // namespace

std::vector<unsigned char> EncodeGreedyBaseline(const unsigned char* data, size_t size) {
  struct {
    unsigned maxChain = 256;
    std::function<void(uint64_t, unsigned, unsigned)> onMatch;
    std::function<void(uint64_t)> onProgress;
  } options;
  std::vector<unsigned char> out;
  if (size == 0) return out;
  out.reserve(size / 2 + 16);

  Window window(data, size);
  MatchFinder finder(window, std::max(1u, options.maxChain));
  // The spaces are in the ring before the first byte: matches may start there.
  for (size_t place = 0; place < kq::kRingStart; ++place) finder.Insert(place);

  auto tree = std::make_unique<kq::LzhufTree>();
  kq::ResetTree(*tree);
  BitWriter bits(out);

  uint64_t nextProgress = kProgressStep;
  size_t place = kq::kRingStart;
  while (place < window.end()) {
    size_t left = window.end() - place;
    unsigned limit = static_cast<unsigned>(std::min<size_t>(kq::kMaxMatch, left));
    MatchFinder::Match match = finder.Longest(place, limit);
    unsigned advance = 1;
    if (match.length >= kMinMatch) {
      PutSymbol(*tree, bits, kq::kFirstMatchSymbol + match.length - kMinMatch);
      PutPosition(bits, match.distance - 1);
      if (options.onMatch) options.onMatch(place - kq::kRingStart, match.distance, match.length);
      advance = match.length;
    } else {
      PutSymbol(*tree, bits, window.at(place));
    }
    for (unsigned k = 0; k < advance; ++k) finder.Insert(place + k);
    place += advance;
    uint64_t done = place - kq::kRingStart;
    if (options.onProgress && done >= nextProgress) {
      options.onProgress(done);
      nextProgress = done + kProgressStep;
    }
  }
  bits.Finish();
  if (options.onProgress) options.onProgress(size);
  return out;
}


}  // namespace kqbaseline
