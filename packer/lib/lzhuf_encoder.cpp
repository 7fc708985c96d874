#include "lzhuf_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "codec/lzhuf_tree.h"
#include "bit_writer.h"

namespace kqpack {
namespace {

constexpr unsigned kMinMatch = kq::kMatchThreshold + 1;  // 3
constexpr unsigned kHashBits = 15;
constexpr uint64_t kNoPlace = UINT64_MAX;
constexpr uint64_t kProgressStep = 1u << 18;
// The greedy parse works through blocks of this many places.
constexpr size_t kBlock = 1u << 15;
constexpr unsigned kGreedyChain = 256;
// The lazy parse walks fewer places, stops at a match of kLazyEnough bytes and puts off
// none that long; after a match of kLazyGood bytes it looks at the next place through
// fewer. Its tables' hash bits: for the nearest three-byte match, for the chains over
// four bytes (small tables: the walk costs little next to a miss in the caches).
constexpr unsigned kLazyChain = 10;
constexpr unsigned kLazyEnough = 32;
constexpr unsigned kLazyGood = 8;
constexpr unsigned kLazyChainAfterGood = 2;
constexpr unsigned kLazyHash3Bits = 15;
constexpr unsigned kLazyHash4Bits = 14;
// The optimal parse writes its path this many places at a time, each stretch priced
// with the tree as it then stands and chosen with this many places more in view.
constexpr size_t kSpan = 4096;
constexpr size_t kLookahead = 256;
// The optimal parse's match finder: a table of this many bits' hashes for the nearest
// three-byte match, a tree per hash of this many bits for the longer ones, walked this
// deep at most; its nodes are kept per place mod kTreeSlots (more than 4,096, so that a
// place 4,096 behind, still in reach, keeps its node).
constexpr unsigned kNearestHashBits = 16;
constexpr unsigned kTreeHashBits = 15;
constexpr unsigned kTreeDepth = 64;
constexpr uint32_t kTreeSlots = 2 * kq::kRingSize;
// How often the finder's marks move up; see TreeFinder.
constexpr uint32_t kRebaseStep = 1u << 18;
// An arrival in the cheapest-path search: a step's length in the low six bits, which of
// its place's matches (at most 58, each longer than the one before) in the next six, the
// cost in the rest: 20 bits, room for 4,352 places at far more than the 24 bits or so
// that the deepest code and a position take.
constexpr unsigned kLengthBits = 6;
constexpr unsigned kCostShift = 2 * kLengthBits;
// The window keeps the ring's reach behind the parse and, ahead of it, what either parse
// looks at next with a match's length beyond.
constexpr size_t kWindowCapacity = kq::kRingSize + std::max(kBlock, kSpan + kLookahead) + 2 * kq::kMaxMatch;
// Stream bytes are handed on once this many have gathered.
constexpr size_t kWriteChunk = 1u << 16;

// The window as the decoder sees it: the ring's 4,036 leading spaces, then the data.
// Places are indices into this virtual sequence; place kq::kRingStart is data byte 0.
// Only the places from 4,096 behind the parse on are held.
class Window {
 public:
  explicit Window(const ReadInput& read) : read_(read), buffer_(kWindowCapacity) {
    std::fill(buffer_.begin(), buffer_.begin() + kq::kRingStart, ' ');
    filled_ = kq::kRingStart;
    Fill();
  }

  unsigned char at(uint64_t place) const { return buffer_[place - base_]; }
  const unsigned char* pointer(uint64_t place) const { return buffer_.data() + (place - base_); }
  // One past the last place held; the data's end once finished() is true.
  uint64_t end() const { return base_ + filled_; }
  bool finished() const { return finished_; }

  // Drops the places more than 4,096 behind `place` and reads on until full.
  void Advance(uint64_t place) {
    if (place > base_ + kq::kRingSize) {
      size_t drop = static_cast<size_t>(place - kq::kRingSize - base_);
      std::copy(buffer_.begin() + drop, buffer_.begin() + filled_, buffer_.begin());
      filled_ -= drop;
      base_ += drop;
    }
    Fill();
  }

 private:
  void Fill() {
    while (!finished_ && filled_ < buffer_.size()) {
      size_t got = read_(buffer_.data() + filled_, buffer_.size() - filled_);
      if (got == 0) finished_ = true;
      filled_ += got;
    }
  }

  const ReadInput& read_;
  std::vector<unsigned char> buffer_;
  uint64_t base_ = 0;
  size_t filled_ = 0;
  bool finished_ = false;
};

struct Match {
  unsigned length = 0;
  unsigned distance = 0;
};

// A match that the optimal parse's finder reported.
struct FoundMatch {
  uint16_t distance;
  uint8_t length;
};

// One step of the optimal parse's path: a literal (length 1) or a match.
struct Step {
  uint8_t length;
  uint16_t distance;
};

// The source may overlap the bytes it produces: the decoder copies byte by byte, and
// so does this comparison, eight bytes at a time (the first differing byte is the
// lowest set byte of the difference, the machine being little-endian).
unsigned CommonLength(const unsigned char* from, const unsigned char* here, unsigned limit) {
  unsigned length = 0;
  while (length + 8 <= limit) {
    uint64_t a, b;
    std::memcpy(&a, from + length, 8);
    std::memcpy(&b, here + length, 8);
    if (a != b) return length + static_cast<unsigned>(__builtin_ctzll(a ^ b)) / 8;
    length += 8;
  }
  while (length < limit && from[length] == here[length]) ++length;
  return length;
}

// Hash chains over the last 4,096 places: head_ holds the newest place of each hash,
// previous_ (indexed by place mod 4096) the place before it with the same hash.
class MatchFinder {
 public:
  MatchFinder(const Window& window, unsigned maxChain)
      : window_(window), maxChain_(maxChain), head_(size_t{1} << kHashBits, kNoPlace),
        previous_(kq::kRingSize, kNoPlace) {}

  // Records `place` as a possible match start (it needs three bytes of window).
  void Insert(uint64_t place) {
    if (place + kMinMatch > window_.end()) return;
    uint64_t& head = head_[HashAt(place)];
    previous_[place % kq::kRingSize] = head;
    head = place;
  }

  // Walks the chain for `place`, nearest first, and calls found(length, distance) each
  // time a longer match than any before turns up (at most `limit` bytes long); stops at
  // one of `enough` bytes.
  template <typename Found>
  void Walk(uint64_t place, unsigned limit, unsigned enough, Found found) const {
    if (limit < kMinMatch) return;
    unsigned best = kMinMatch - 1;
    uint64_t candidate = head_[HashAt(place)];
    const unsigned char* here = window_.pointer(place);
    for (unsigned tries = 0; tries < maxChain_ && candidate != kNoPlace; ++tries) {
      if (candidate >= place || place - candidate > kq::kRingSize) break;
      const unsigned char* there = window_.pointer(candidate);
      if (there[best] == here[best]) {
        unsigned length = CommonLength(there, here, limit);
        if (length > best) {
          best = length;
          found(length, static_cast<unsigned>(place - candidate));
          if (length >= enough) break;
        }
      }
      uint64_t older = previous_[candidate % kq::kRingSize];
      if (older >= candidate) break;
      candidate = older;
    }
  }

  // The longest match, ties going to the nearest.
  Match Longest(uint64_t place, unsigned limit) const {
    Match best;
    Walk(place, limit, limit, [&best](unsigned length, unsigned distance) { best = {length, distance}; });
    return best;
  }

 private:
  size_t HashAt(uint64_t place) const {
    const unsigned char* p = window_.pointer(place);
    uint32_t key = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    return (key * 2654435761u) >> (32 - kHashBits);
  }

  const Window& window_;
  unsigned maxChain_;
  std::vector<uint64_t> head_;
  std::vector<uint64_t> previous_;
};

// The lazy parse's match finder: the nearest place with the same first three bytes from
// a table of the newest place per hash of three bytes, longer matches from hash chains
// over four bytes, whose places mostly share those four. Both are kept small, to stay in
// the nearest caches: a table holds a place as a 32-bit mark (its low 32 bits), and a
// chain link (per place mod 4096) how far back the place before it with the same hash
// lies, 0 for none within reach. A mark that wrapped around can only point at another
// place in reach, whose bytes are compared like any other's.
class NearChains {
 public:
  NearChains(const Window& window, unsigned maxChain)
      : window_(window), maxChain_(maxChain), nearest_(size_t{1} << kLazyHash3Bits, kNoMark),
        head_(size_t{1} << kLazyHash4Bits, kNoMark), gap_(kq::kRingSize, 0) {}

  void Insert(uint64_t place) {
    if (place + kMinMatch > window_.end()) return;
    const uint32_t mark = static_cast<uint32_t>(place);
    const unsigned char* here = window_.pointer(place);
    nearest_[HashOf3(here)] = mark;
    if (place + kMinMatch + 1 > window_.end()) return;
    uint32_t& head = head_[HashOf4(here)];
    const uint32_t gap = mark - head;
    gap_[place % kq::kRingSize] = static_cast<uint16_t>(gap <= kq::kRingSize ? gap : 0);
    head = mark;
  }

  // The longest match at `place` of at most `limit` bytes, ties going to the nearest,
  // from at most `chain` places (0: the finder's own bound); stops at one of `enough`.
  Match Longest(uint64_t place, unsigned limit, unsigned enough, unsigned chain = 0) const {
    if (limit < kMinMatch) return {};
    enough = std::min(enough, limit);
    const unsigned char* here = window_.pointer(place);
    // Places before 0 are ring bytes the data has not written yet.
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(kq::kRingSize, place));
    const uint32_t mark = static_cast<uint32_t>(place);
    Match best{kMinMatch - 1, 0};
    uint32_t distance = mark - nearest_[HashOf3(here)];
    if (distance - 1 < reach) {
      const unsigned length = CommonLength(here - distance, here, limit);
      if (length >= kMinMatch) best = {length, distance};
    }
    if (best.length >= enough || limit <= kMinMatch) return best.length >= kMinMatch ? best : Match{};
    distance = mark - head_[HashOf4(here)];
    for (unsigned tries = chain != 0 ? chain : maxChain_; tries > 0 && distance - 1 < reach; --tries) {
      const unsigned char* there = here - distance;
      if (there[best.length] == here[best.length]) {
        const unsigned length = CommonLength(there, here, limit);
        if (length > best.length) {
          best = {length, distance};
          if (length >= enough) break;
        }
      }
      const uint16_t gap = gap_[(place - distance) % kq::kRingSize];
      if (gap == 0) break;
      distance += gap;
    }
    return best.length >= kMinMatch ? best : Match{};
  }

 private:
  static size_t HashOf3(const unsigned char* p) {
    const uint32_t key = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    return (key * 2654435761u) >> (32 - kLazyHash3Bits);
  }

  static size_t HashOf4(const unsigned char* p) {
    uint32_t key;
    std::memcpy(&key, p, 4);
    return (key * 2654435761u) >> (32 - kLazyHash4Bits);
  }

  // The mark of no place: far from every mark for the first 2^31 places.
  static constexpr uint32_t kNoMark = 0x80000000u;

  const Window& window_;
  unsigned maxChain_;
  std::vector<uint32_t> nearest_;  // per hash of three bytes: the newest place
  std::vector<uint32_t> head_;     // per hash of four bytes: the newest place
  std::vector<uint16_t> gap_;
};

// The optimal parse's match finder. The nearest place with the same first three bytes
// comes from a table of the newest place per hash of three bytes; longer matches from a
// binary tree per hash of four bytes of the places of the last 4,096, the newest at the
// root, each node's left subtree holding older places whose bytes sort below its own
// and its right one those that sort above. Inserting a place walks down from the root
// and meets, for every length, the nearest place that matches at least that far; the
// walk splits the tree around the new place, which becomes the root.
//
// The tables hold places as 32-bit marks, a place's distance from origin_: small
// tables stay in the caches. Once the newest mark reaches kRebaseStep, origin_ moves up
// by a multiple of kTreeSlots (so that a mark keeps its node) and the marks with it; the
// places left behind were long out of reach, and their marks become kNoMark.
class TreeFinder {
 public:
  TreeFinder(const Window& window, unsigned maxDepth)
      : window_(window), maxDepth_(maxDepth), nearest_(size_t{1} << kNearestHashBits, kNoMark),
        root_(size_t{1} << kTreeHashBits, kNoMark), nodes_(2 * kTreeSlots, kNoMark) {}

  // Inserts `place` (its next `limit` bytes are held; once `limit` is below 60 it never
  // grows from one place to the next) and puts into `out` each match longer than all
  // nearer ones, up to `limit` bytes; returns how many. `out` has room for one more
  // than the most a place can have, kMaxMatch + 1: the entry after the last match
  // found is written over at every step. Places come in order.
  size_t Insert(uint64_t place, unsigned limit, FoundMatch* out) {
    if (limit < kMinMatch) return 0;
    if (place - origin_ >= kRebaseStep) Rebase();
    const uint32_t mark = static_cast<uint32_t>(place - origin_);
    const unsigned char* here = window_.pointer(place);
    if (limit > kMinMatch + 1) {  // the next place's table entries, while this one walks
      __builtin_prefetch(&nearest_[HashOf3(here + 1)]);
      __builtin_prefetch(&root_[HashOf4(here + 1)]);
    }
    unsigned best = kMinMatch - 1;
    size_t count = 0;
    uint32_t& nearest = nearest_[HashOf3(here)];
    if (mark - nearest <= kq::kRingSize) {
      unsigned length = CommonLength(here - (mark - nearest), here, limit);
      if (length >= kMinMatch) {
        best = length;
        out[count++] = {static_cast<uint16_t>(mark - nearest), static_cast<uint8_t>(length)};
      }
    }
    nearest = mark;
    if (limit > kMinMatch) count = InsertInTree(mark, here, limit, best, out, count);
    return count;
  }

  void Insert(uint64_t place, unsigned limit) {
    FoundMatch unused[kq::kMaxMatch + 1];
    Insert(place, limit, unused);
  }

 private:
  size_t InsertInTree(uint32_t mark, const unsigned char* here, unsigned limit, unsigned best, FoundMatch* out,
                      size_t count) {
    uint32_t* const nodes = nodes_.data();
    uint32_t& root = root_[HashOf4(here)];
    uint32_t candidate = root;
    root = mark;
    // Where the next node below `mark`, and the next above it, is to hang.
    uint32_t* below = &nodes[2 * (mark % kTreeSlots)];
    uint32_t* above = below + 1;
    unsigned belowLength = 0;  // how far every node still to come matches, from each side
    unsigned aboveLength = 0;
    for (unsigned depth = maxDepth_;; --depth) {
      // kNoMark is out of reach too: every mark is at least kTreeSlots.
      if ((mark - candidate > kq::kRingSize) | (depth == 0)) {
        *below = *above = kNoMark;
        return count;
      }
      const unsigned char* there = here - (mark - candidate);
      uint32_t* node = &nodes[2 * (candidate % kTreeSlots)];
      unsigned length = std::min(belowLength, aboveLength);
      const bool lower = CompareOn(there, here, limit, length);
      // Whether this match is longer than the ones before is as hard to foresee as the
      // way down: the entry after the last is written every time and kept or not.
      out[count] = {static_cast<uint16_t>(mark - candidate), static_cast<uint8_t>(length)};
      count += length > best;
      best = std::max(best, length);
      if (length == limit) {
        // The same bytes as far as any match can reach: the new place takes the old
        // one's subtrees and the old one leaves the tree.
        *below = node[0];
        *above = node[1];
        return count;
      }
      // Which way to go is data, not a pattern a branch predictor could learn: chosen
      // by selects rather than jumps.
      *(lower ? below : above) = candidate;
      below = lower ? node + 1 : below;
      above = lower ? above : node;
      belowLength = lower ? length : belowLength;
      aboveLength = lower ? aboveLength : length;
      candidate = node[lower ? 1 : 0];
    }
  }

  // Moves `length` on to how far `there` and `here` agree (at most `limit` bytes) and
  // tells whether `there` sorts below `here` there. The first differing byte of a word
  // is taken from the word itself.
  static bool CompareOn(const unsigned char* there, const unsigned char* here, unsigned limit, unsigned& length) {
    for (; length + 8 <= limit; length += 8) {
      uint64_t a, b;
      std::memcpy(&a, there + length, 8);
      std::memcpy(&b, here + length, 8);
      if (a != b) {
        const unsigned shift = static_cast<unsigned>(__builtin_ctzll(a ^ b)) & ~7u;
        length += shift / 8;
        return ((a >> shift) & 0xFF) < ((b >> shift) & 0xFF);
      }
    }
    while (length < limit && there[length] == here[length]) ++length;
    return length < limit && there[length] < here[length];
  }

  // Called with the newest mark kRebaseStep: every place in reach has a mark above
  // kRebaseStep - 4,096, more than the step of kRebaseStep - kTreeSlots.
  void Rebase() {
    constexpr uint32_t kStep = kRebaseStep - kTreeSlots;
    for (std::vector<uint32_t>* table : {&nearest_, &root_, &nodes_})
      for (uint32_t& m : *table) m = m == kNoMark || m < kStep ? kNoMark : m - kStep;
    origin_ += kStep;
  }

  static size_t HashOf3(const unsigned char* p) {
    uint32_t key = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    return (key * 2654435761u) >> (32 - kNearestHashBits);
  }

  static size_t HashOf4(const unsigned char* p) {
    uint32_t key;
    std::memcpy(&key, p, 4);
    return (key * 2654435761u) >> (32 - kTreeHashBits);
  }

  static constexpr uint32_t kNoMark = UINT32_MAX;

  const Window& window_;
  unsigned maxDepth_;
  // Marks start at kTreeSlots and are at least that after a rebase, so that one
  // comparison of distances also rules out kNoMark.
  uint64_t origin_ = uint64_t{0} - kTreeSlots;
  std::vector<uint32_t> nearest_;  // per hash of three bytes: the newest place
  std::vector<uint32_t> root_;     // per hash of four bytes: the newest place, its tree's root
  // Per mark mod kTreeSlots: its subtree below, then its subtree above.
  std::vector<uint32_t> nodes_;
};

// Writes symbols and positions, adapting the tree exactly as the decoder does, and
// hands the stream on in chunks.
class SymbolWriter {
 public:
  SymbolWriter(const WriteStream& write, const EncoderOptions& options)
      : write_(write), options_(options), tree_(std::make_unique<kq::LzhufTree>()), bits_(pending_) {
    kq::ResetTree(*tree_);
  }

  const kq::LzhufTree& tree() const { return *tree_; }

  void Literal(unsigned char byte) { PutSymbol(byte); }

  void MatchAt(uint64_t place, unsigned length, unsigned distance) {
    PutSymbol(kq::kFirstMatchSymbol + length - kMinMatch);
    const unsigned position = distance - 1;
    const kq::PositionCode& code = kq::kPositionCodes.code[position >> 6];
    bits_.Put(code.code, code.length);
    bits_.Put(position & 0x3F, 6);
    if (options_.onMatch) options_.onMatch(place - kq::kRingStart, distance, length);
  }

  void HandOn(bool finish) {
    if (finish) bits_.Finish();
    if (pending_.size() >= kWriteChunk || (finish && !pending_.empty())) {
      write_(pending_.data(), pending_.size());
      pending_.clear();
    }
  }

 private:
  // The code of a symbol is its path from the root to its leaf, walked here from the leaf
  // up: the bit of each level goes in above the ones below it, so that the root's comes
  // out first. The tree keeps Huffman's sibling property and its root weighs less than
  // 2^15, so no leaf lies deeper than about 22 levels (a leaf d levels down needs a root
  // of at least the d-th Fibonacci number); 64 bits hold any path.
  void PutSymbol(unsigned symbol) {
    const kq::LzhufTree& tree = *tree_;
    uint64_t code = 0;
    unsigned depth = 0;
    for (unsigned node = kq::LeafOf(tree, symbol); node != kq::kRootNode; ++depth) {
      const unsigned parent = tree.parent[node];
      code |= static_cast<uint64_t>(node - tree.child[parent]) << depth;  // the second child is 1
      node = parent;
    }
    while (depth > 24) {  // up to 24 bits at a time
      depth -= 24;
      bits_.Put(static_cast<uint32_t>(code >> depth), 24);
    }
    bits_.Put(static_cast<uint32_t>(code), depth);
    kq::UpdateTree(*tree_, symbol);
  }

  const WriteStream& write_;
  const EncoderOptions& options_;
  std::unique_ptr<kq::LzhufTree> tree_;
  std::vector<unsigned char> pending_;
  BitWriter bits_;
};

// The bits each symbol's code takes in the tree as it stands: its leaf's depth. A
// parent always weighs more than its children, so it sits at a higher index, and one
// pass from the root downwards gives every depth.
std::array<uint32_t, kq::kSymbolCount> DepthCosts(const kq::LzhufTree& tree) {
  std::array<unsigned, kq::kNodeCount> depth{};
  std::array<uint32_t, kq::kSymbolCount> cost{};
  for (unsigned node = kq::kRootNode + 1; node-- > 0;) {
    unsigned child = tree.child[node];
    if (child >= kq::kNodeCount) {
      cost[child - kq::kNodeCount] = depth[node];
    } else {
      depth[child] = depth[child + 1] = depth[node] + 1;
    }
  }
  return cost;
}

// Four arrivals at a time: vector code wherever the compiler has it, plain code where not.
constexpr unsigned kLanes = 4;
using Lanes = uint32_t __attribute__((vector_size(4 * kLanes)));

// to[l] = min(to[l], base + lengthCost[l]) for every l from `from` to `longest`, in groups
// of four; a group's lanes past `longest` offer all ones, which never wins. to[] and
// lengthCost[] have room for the last group.
void RelaxLengths(uint32_t* to, const uint32_t* lengthCost, uint32_t base, unsigned from, unsigned longest) {
  const Lanes step = {0, 1, 2, 3};
  for (unsigned l = from; l <= longest; l += kLanes) {
    Lanes current, cost;
    std::memcpy(&current, to + l, sizeof current);
    std::memcpy(&cost, lengthCost + l, sizeof cost);
    const Lanes offer = (cost + base) | reinterpret_cast<Lanes>((step + l) > longest);
    const Lanes better = reinterpret_cast<Lanes>(offer < current);
    current = (offer & better) | (current & ~better);
    std::memcpy(to + l, &current, sizeof current);
  }
}

unsigned PositionCost(unsigned distance) {
  return kq::kPositionCodes.code[(distance - 1) >> 6].length + 6u;
}

class Encoder {
 public:
  Encoder(const ReadInput& read, const WriteStream& write, const EncoderOptions& options)
      : options_(options), window_(read),
        out_(write, options) {
    if (options.parse == Parse::Greedy)
      chains_ = std::make_unique<MatchFinder>(window_, options.maxChain != 0 ? options.maxChain : kGreedyChain);
    else if (options.parse == Parse::Lazy)
      near_ = std::make_unique<NearChains>(window_, options.maxChain != 0 ? options.maxChain : kLazyChain);
    else
      tree_ = std::make_unique<TreeFinder>(window_, options.maxChain != 0 ? options.maxChain : kTreeDepth);
  }

  uint64_t Run() {
    // The spaces are in the ring before the first byte: matches may start there.
    for (uint64_t place = 0; place < kq::kRingStart; ++place) {
      if (chains_)
        chains_->Insert(place);
      else if (near_)
        near_->Insert(place);
      else
        tree_->Insert(place, LimitAt(place));
    }
    uint64_t place = kq::kRingStart;
    found_ = place;
    uint64_t nextProgress = kProgressStep;
    while (place < window_.end()) {
      const uint64_t blockEnd = std::min<uint64_t>(place + kBlock, window_.end());
      if (options_.parse == Parse::Greedy)
        place = GreedyBlock(place, blockEnd);
      else if (options_.parse == Parse::Lazy)
        place = LazyBlock(place, blockEnd);
      else
        place = OptimalSpan(place);
      out_.HandOn(false);
      window_.Advance(place);
      uint64_t done = place - kq::kRingStart;
      if (options_.onProgress && done >= nextProgress) {
        options_.onProgress(done);
        nextProgress = done + kProgressStep;
      }
    }
    out_.HandOn(true);
    uint64_t size = place - kq::kRingStart;
    if (options_.onProgress) options_.onProgress(size);
    return size;
  }

 private:
  // The longest match the bytes held allow at `place`: once the input has ended, no
  // match runs past its end.
  unsigned LimitAt(uint64_t place) const {
    return static_cast<unsigned>(std::min<uint64_t>(kq::kMaxMatch, window_.end() - place));
  }

  // The longest match at each place; a match may run past the block's end (the window
  // holds a match's lookahead), and the next block starts where it ends.
  uint64_t GreedyBlock(uint64_t place, uint64_t blockEnd) {
    while (place < blockEnd) {
      Match match = chains_->Longest(place, LimitAt(place));
      unsigned advance = 1;
      if (match.length >= kMinMatch) {
        out_.MatchAt(place, match.length, match.distance);
        advance = match.length;
      } else {
        out_.Literal(window_.at(place));
      }
      for (unsigned k = 0; k < advance; ++k) chains_->Insert(place + k);
      place += advance;
    }
    return place;
  }

  // Greedy, except that a match is put off by one place when the match found there is
  // longer: the byte in between goes as a literal.
  uint64_t LazyBlock(uint64_t place, uint64_t blockEnd) {
    Match match = near_->Longest(place, LimitAt(place), kLazyEnough);
    while (place < blockEnd) {
      near_->Insert(place);
      if (match.length == 0) {
        out_.Literal(window_.at(place));
        ++place;
        match = near_->Longest(place, LimitAt(place), kLazyEnough);
        continue;
      }
      if (match.length < kLazyEnough) {
        // A good match is seldom beaten: the next place is looked at less closely then.
        const unsigned chain = match.length >= kLazyGood ? kLazyChainAfterGood : 0;
        const Match next = near_->Longest(place + 1, LimitAt(place + 1), kLazyEnough, chain);
        if (next.length > match.length) {
          out_.Literal(window_.at(place));
          ++place;
          match = next;
          continue;
        }
      }
      out_.MatchAt(place, match.length, match.distance);
      for (unsigned k = 1; k < match.length; ++k) near_->Insert(place + k);
      place += match.length;
      match = near_->Longest(place, LimitAt(place), kLazyEnough);
    }
    return place;
  }

  // The cheapest way from `start` to a horizon kSpan + kLookahead places on (or the
  // input's end): every place is reached by a literal from the place before or by a
  // match of any length up to the longest found, each length with the nearest distance
  // that reaches it. Each symbol is priced by its code's length in the tree as it stands
  // now. The path is written up to the first step that ends kSpan places on or later
  // (matches cross that point freely); the rest is priced again from the tree as it then
  // stands. Returns the place after the last step written.
  uint64_t OptimalSpan(uint64_t start) {
    const uint64_t horizon = std::min<uint64_t>(start + kSpan + kLookahead,
                                                window_.finished() ? window_.end() : window_.end() - kq::kMaxMatch);
    FindMatchesUpTo(horizon);
    const size_t count = static_cast<size_t>(horizon - start);
    FindCheapestPath(start, count, DepthCosts(out_.tree()));
    const uint64_t commit = horizon == window_.end() ? horizon : start + kSpan;
    uint64_t place = start;
    for (auto step = path_.rbegin(); step != path_.rend() && place < commit; ++step) {
      if (step->length == 1)
        out_.Literal(window_.at(place));
      else
        out_.MatchAt(place, step->length, step->distance);
      place += step->length;
    }
    DropMatchesBefore(place);
    return place;
  }

  // Finds the matches of every place from found_ up to `end`, keeping them from
  // matchBase_ on: matchStart_[i] is the first of place matchBase_ + i in matches_.
  // A place has at most one match per length.
  void FindMatchesUpTo(uint64_t end) {
    for (; found_ < end; ++found_) {
      matchStart_.push_back(static_cast<uint32_t>(matchCount_));
      if (matches_.size() < matchCount_ + kq::kMaxMatch + 1) matches_.resize(2 * (matchCount_ + kq::kMaxMatch + 1));
      matchCount_ += tree_->Insert(found_, LimitAt(found_), matches_.data() + matchCount_);
    }
  }

  void DropMatchesBefore(uint64_t place) {
    const size_t places = static_cast<size_t>(place - matchBase_);
    if (places >= matchStart_.size()) {
      matchStart_.clear();
      matchCount_ = 0;
    } else {
      const uint32_t first = matchStart_[places];
      std::copy(matches_.begin() + first, matches_.begin() + static_cast<std::ptrdiff_t>(matchCount_), matches_.begin());
      matchCount_ -= first;
      matchStart_.erase(matchStart_.begin(), matchStart_.begin() + static_cast<std::ptrdiff_t>(places));
      for (uint32_t& m : matchStart_) m -= first;
    }
    matchBase_ = place;
  }

  // The cheapest path from `start` over `count` places under `cost` (bits per symbol);
  // path_ gets its steps, last first. Each place keeps the cheapest arrival found so
  // far as one number: the cost from bit kCostShift on, below it the last step's length
  // and which of its place's matches it takes, so that one comparison picks the cheaper
  // (of equal costs, the one by a nearer match, then the shorter). Every number stored
  // at a place is a step that reaches it, so the path is sound whatever the costs.
  void FindCheapestPath(uint64_t start, size_t count, const std::array<uint32_t, kq::kSymbolCount>& cost) {
    const size_t offset = static_cast<size_t>(start - matchBase_);
    arrivals_.assign(count + kLanes, UINT32_MAX);  // room for RelaxLengths' last group
    uint32_t* const arrival = arrivals_.data();
    arrival[0] = 0;
    std::array<uint32_t, kq::kMaxMatch + kLanes> lengthCost{};
    for (unsigned l = kMinMatch; l <= kq::kMaxMatch; ++l)
      lengthCost[l] = (cost[kq::kFirstMatchSymbol + l - kMinMatch] << kCostShift) | l;
    const unsigned char* const bytes = window_.pointer(start);
    const uint32_t* const first = matchStart_.data() + offset;
    const FoundMatch* const matches = matches_.data();
    const uint32_t lastMatch = static_cast<uint32_t>(matchCount_);
    const size_t kept = matchStart_.size() - offset;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t here = arrival[i] >> kCostShift;
      arrival[i + 1] = std::min(arrival[i + 1], ((here + cost[bytes[i]]) << kCostShift) | 1u);
      const unsigned reach = static_cast<unsigned>(std::min<size_t>(kq::kMaxMatch, count - i));
      unsigned shorter = kMinMatch - 1;
      const uint32_t end = i + 1 < kept ? first[i + 1] : lastMatch;
      uint32_t* const to = arrival + i;
      for (uint32_t m = first[i], which = 0; m < end && shorter < reach; ++m, ++which) {
        const FoundMatch match = matches[m];
        const uint32_t base = ((here + PositionCost(match.distance)) << kCostShift) | (which << kLengthBits);
        const unsigned longest = std::min<unsigned>(match.length, reach);
        RelaxLengths(to, lengthCost.data(), base, shorter + 1, longest);
        shorter = longest;
      }
    }
    path_.clear();
    for (size_t i = count; i > 0;) {
      const unsigned length = arrival[i] & ((1u << kLengthBits) - 1);
      const size_t from = i - length;
      unsigned distance = 0;
      if (length > 1) distance = matches[first[from] + ((arrival[i] >> kLengthBits) & ((1u << kLengthBits) - 1))].distance;
      path_.push_back({static_cast<uint8_t>(length), static_cast<uint16_t>(distance)});
      i = from;
    }
  }

  const EncoderOptions& options_;
  Window window_;
  std::unique_ptr<MatchFinder> chains_;  // the greedy parse's
  std::unique_ptr<NearChains> near_;     // the lazy parse's
  std::unique_ptr<TreeFinder> tree_;     // the optimal parse's
  SymbolWriter out_;
  uint64_t found_ = 0;      // the places before this one have their matches found
  uint64_t matchBase_ = kq::kRingStart;  // the first place whose matches are kept
  std::vector<uint32_t> matchStart_;
  std::vector<FoundMatch> matches_;  // the first matchCount_ are in use
  size_t matchCount_ = 0;
  std::vector<uint32_t> arrivals_;  // per place of a span: see FindCheapestPath
  std::vector<Step> path_;
};

}  // namespace

uint64_t EncodeLzhufStream(const ReadInput& read, const WriteStream& write, const EncoderOptions& options) {
  Encoder encoder(read, write, options);
  return encoder.Run();
}

ReadInput ReadFromMemory(const unsigned char* data, size_t size) {
  return [data, size, offset = size_t{0}](unsigned char* buffer, size_t capacity) mutable {
    size_t n = std::min(capacity, size - offset);
    std::copy(data + offset, data + offset + n, buffer);
    offset += n;
    return n;
  };
}

std::vector<unsigned char> EncodeLzhuf(const unsigned char* data, size_t size, const EncoderOptions& options) {
  std::vector<unsigned char> out;
  WriteStream write = [&out](const unsigned char* bytes, size_t length) { out.insert(out.end(), bytes, bytes + length); };
  EncodeLzhufStream(ReadFromMemory(data, size), write, options);
  return out;
}

}  // namespace kqpack
