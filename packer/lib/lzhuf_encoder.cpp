#include "lzhuf_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "archive/lzhuf_tree.h"
#include "bit_writer.h"

namespace kqpack {
namespace {

constexpr unsigned kMinMatch = kq::kMatchThreshold + 1;  // 3
constexpr unsigned kHashBits = 15;
constexpr uint64_t kNoPlace = UINT64_MAX;
constexpr uint64_t kProgressStep = 1u << 18;
// Places are parsed in blocks of this many: the optimal parse prices one block with the
// tree as it stands at the block's start, and no match crosses a block's end.
constexpr size_t kBlock = 1u << 15;
// The window keeps the ring's reach behind the parse and a whole block with its
// matches' lookahead ahead of it.
constexpr size_t kWindowCapacity = kq::kRingSize + kBlock + kq::kMaxMatch + 4;
constexpr unsigned kGreedyChain = 256;
// A match at least this long is as good as taken: the places inside it are not searched.
constexpr unsigned kLongMatch = 32;
// Inside a run of one byte value, only places at multiples of this enter the chains.
constexpr uint64_t kRunStride = 16;
constexpr unsigned kOptimalChain = 32;
// Stream bytes are handed on once this many have gathered.
constexpr size_t kWriteChunk = 1u << 16;
// Prices are in bits for the first pass, in 1/16 bits (what Log2Sixteenths gives) for the second.
constexpr uint32_t kWholeBit = 1;
constexpr uint32_t kCostScale = 16;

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

// One step of a path through a block: a literal (length 1) or a match.
struct Step {
  uint8_t length;
  uint16_t distance;
};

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

  // The source may overlap the bytes it produces: the decoder copies byte by byte, and
  // so does this comparison, eight bytes at a time (the first differing byte is the
  // lowest set byte of the difference, the machine being little-endian).
  static unsigned CommonLength(const unsigned char* from, const unsigned char* here, unsigned limit) {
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

  const Window& window_;
  unsigned maxChain_;
  std::vector<uint64_t> head_;
  std::vector<uint64_t> previous_;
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
    const kq::PositionCode& code = kq::kPositionTables.code[position >> 6];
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
  // The code of a symbol is its path from the root to its leaf.
  void PutSymbol(unsigned symbol) {
    const kq::LzhufTree& tree = *tree_;
    std::array<unsigned char, kq::kNodeCount> path;  // only the first `depth` are used
    unsigned depth = 0;
    for (unsigned node = kq::LeafOf(tree, symbol); node != kq::kRootNode;) {
      unsigned parent = tree.parent[node];
      path[depth++] = node == tree.child[parent] + 1u ? 1 : 0;
      node = parent;
    }
    while (depth > 0) bits_.PutBit(path[--depth]);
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

// log2(x) in sixteenths, x >= 1, in integers alone (so every machine prices alike): the
// whole part from the highest bit, then four fraction bits by squaring the mantissa.
uint32_t Log2Sixteenths(uint64_t x) {
  unsigned whole = 63;
  while ((x >> whole) == 0) --whole;
  uint64_t mantissa = whole >= 31 ? x >> (whole - 31) : x << (31 - whole);  // [2^31, 2^32)
  uint32_t fraction = 0;
  for (int bit = 0; bit < 4; ++bit) {
    mantissa = (mantissa * mantissa) >> 31;
    fraction <<= 1;
    if (mantissa >= (uint64_t{1} << 32)) {
      mantissa >>= 1;
      fraction |= 1;
    }
  }
  return whole * 16 + fraction;
}

unsigned PositionCost(unsigned distance) {
  return kq::kPositionTables.code[(distance - 1) >> 6].length + 6u;
}

class Encoder {
 public:
  Encoder(const ReadInput& read, const WriteStream& write, const EncoderOptions& options)
      : options_(options), window_(read),
        finder_(window_, options.maxChain != 0 ? options.maxChain
                                               : options.parse == Parse::Greedy ? kGreedyChain : kOptimalChain),
        out_(write, options) {}

  uint64_t Run() {
    // The spaces are in the ring before the first byte: matches may start there.
    for (uint64_t place = 0; place < kq::kRingStart; ++place) finder_.Insert(place);
    uint64_t place = kq::kRingStart;
    uint64_t nextProgress = kProgressStep;
    while (place < window_.end()) {
      uint64_t blockEnd = std::min<uint64_t>(place + kBlock, window_.end());
      place = options_.parse == Parse::Greedy ? GreedyBlock(place, blockEnd) : OptimalBlock(place, blockEnd);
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
  bool InsideRun(uint64_t place) const {
    if (place == 0 || place + kMinMatch > window_.end()) return false;
    const unsigned char* p = window_.pointer(place - 1);
    return p[0] == p[1] && p[1] == p[2] && p[2] == p[3];
  }

  unsigned LimitAt(uint64_t place, uint64_t end) const {
    return static_cast<unsigned>(std::min<uint64_t>(kq::kMaxMatch, end - place));
  }

  // The longest match at each place; a match may run past the block's end (the window
  // holds a match's lookahead), and the next block starts where it ends.
  uint64_t GreedyBlock(uint64_t place, uint64_t blockEnd) {
    while (place < blockEnd) {
      Match match = finder_.Longest(place, LimitAt(place, window_.end()));
      unsigned advance = 1;
      if (match.length >= kMinMatch) {
        out_.MatchAt(place, match.length, match.distance);
        advance = match.length;
      } else {
        out_.Literal(window_.at(place));
      }
      for (unsigned k = 0; k < advance; ++k) finder_.Insert(place + k);
      place += advance;
    }
    return place;
  }

  // The cheapest way through the block: every place is reached by a literal from the
  // place before or by a match of any length up to the longest found, each length with
  // the nearest distance that reaches it. Each symbol is priced by its code's length in
  // the tree as it stands at the block's start; with the second pass, the block is then
  // priced again by each symbol's share of the tree's weights and of the symbols the
  // first path chose (the tree adapts to what the block uses), and that path is written.
  uint64_t OptimalBlock(uint64_t start, uint64_t blockEnd) {
    const size_t count = static_cast<size_t>(blockEnd - start);
    FindBlockMatches(start, count, blockEnd);
    FindCheapestPath(count, DepthCosts(out_.tree()), kWholeBit, path_);
    if (options_.secondPass) FindCheapestPath(count, SharedCosts(out_.tree(), path_), kCostScale, path_);
    uint64_t place = start;
    for (const Step& step : path_) {
      if (step.length == 1)
        out_.Literal(window_.at(place));
      else
        out_.MatchAt(place, step.length, step.distance);
      place += step.length;
    }
    return blockEnd;
  }

  // Every place's matches that are longer than all nearer ones, nearest first.
  void FindBlockMatches(uint64_t start, size_t count, uint64_t blockEnd) {
    blockStart_ = start;
    matchStart_.assign(count + 1, 0);
    continues_.assign(count, false);
    matches_.clear();
    // Inside a long match the places are not searched: each is offered the rest of it.
    Match longMatch;
    size_t longEnd = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t place = start + i;
      matchStart_[i] = static_cast<uint32_t>(matches_.size());
      if (i < longEnd) {
        const unsigned rest = static_cast<unsigned>(longEnd - i);
        if (rest >= kMinMatch) matches_.push_back({rest, longMatch.distance});
        continues_[i] = true;
      } else {
        finder_.Walk(place, LimitAt(place, blockEnd), kq::kMaxMatch,
                     [this](unsigned length, unsigned distance) { matches_.push_back({length, distance}); });
        if (matches_.size() > matchStart_[i] && matches_.back().length >= kLongMatch) {
          longMatch = matches_.back();
          longEnd = i + longMatch.length;
        }
      }
      // Inside a run of one byte value only every kRunStride-th place goes into the
      // chains, so that a long run cannot push every older place out of their reach.
      if (!InsideRun(place) || place % kRunStride == 0) finder_.Insert(place);
    }
    matchStart_[count] = static_cast<uint32_t>(matches_.size());
  }

  // The cheapest path under `cost` (per symbol, in units of which `bit` make one bit).
  void FindCheapestPath(size_t count, const std::array<uint32_t, kq::kSymbolCount>& cost, uint32_t bit,
                        std::vector<Step>& path) {
    cost_.assign(count + 1, UINT32_MAX);
    stepLength_.assign(count + 1, 0);
    stepDistance_.assign(count + 1, 0);
    cost_[0] = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t here = cost_[i];
      const uint32_t literal = here + cost[window_.at(blockStart_ + i)];
      if (literal < cost_[i + 1]) {
        cost_[i + 1] = literal;
        stepLength_[i + 1] = 1;
      }
      // The rest of a long match is only worth taking whole.
      unsigned shorter = continues_[i] ? kq::kMaxMatch : kMinMatch - 1;
      if (continues_[i] && matchStart_[i + 1] > matchStart_[i]) shorter = matches_[matchStart_[i]].length - 1;
      for (uint32_t m = matchStart_[i]; m < matchStart_[i + 1]; ++m) {
        const Match match = matches_[m];
        const uint32_t base = here + PositionCost(match.distance) * bit;
        for (unsigned l = shorter + 1; l <= match.length; ++l) {
          const uint32_t total = base + cost[kq::kFirstMatchSymbol + l - kMinMatch];
          if (total < cost_[i + l]) {
            cost_[i + l] = total;
            stepLength_[i + l] = static_cast<uint8_t>(l);
            stepDistance_[i + l] = static_cast<uint16_t>(match.distance);
          }
        }
        shorter = match.length;
      }
    }
    path.clear();
    for (size_t i = count; i > 0; i -= stepLength_[i]) path.push_back({stepLength_[i], stepDistance_[i]});
    std::reverse(path.begin(), path.end());
  }

  unsigned SymbolOf(const Step& step, uint64_t place) const {
    return step.length == 1 ? window_.at(place) : kq::kFirstMatchSymbol + step.length - kMinMatch;
  }

  // Each symbol's price from its leaf weight in the tree plus the times `path` chose
  // it, against the total of both: -log2 of its share, in 1/kCostScale bits.
  std::array<uint32_t, kq::kSymbolCount> SharedCosts(const kq::LzhufTree& tree, const std::vector<Step>& path) const {
    std::array<uint64_t, kq::kSymbolCount> weight{};
    uint64_t total = 0;
    for (unsigned s = 0; s < kq::kSymbolCount; ++s) total += weight[s] = tree.frequency[kq::LeafOf(tree, s)];
    uint64_t place = blockStart_;
    for (const Step& step : path) {
      ++weight[SymbolOf(step, place)];
      ++total;
      place += step.length;
    }
    std::array<uint32_t, kq::kSymbolCount> cost{};
    for (unsigned s = 0; s < kq::kSymbolCount; ++s)
      cost[s] = Log2Sixteenths(total) - Log2Sixteenths(weight[s]) + 1;
    return cost;
  }

  const EncoderOptions& options_;
  Window window_;
  MatchFinder finder_;
  SymbolWriter out_;
  uint64_t blockStart_ = 0;
  std::vector<uint32_t> matchStart_;  // per place: its first entry in matches_
  std::vector<Match> matches_;
  std::vector<uint32_t> cost_;
  std::vector<uint8_t> stepLength_;  // per place: the last step of the cheapest path there
  std::vector<uint16_t> stepDistance_;
  std::vector<bool> continues_;  // per place: its one match is the rest of a long match
  std::vector<Step> path_;
};

}  // namespace

uint64_t EncodeLzhufStream(const ReadInput& read, const WriteStream& write, const EncoderOptions& options) {
  Encoder encoder(read, write, options);
  return encoder.Run();
}

std::vector<unsigned char> EncodeLzhuf(const unsigned char* data, size_t size, const EncoderOptions& options) {
  std::vector<unsigned char> out;
  size_t offset = 0;
  ReadInput read = [&](unsigned char* buffer, size_t capacity) {
    size_t n = std::min(capacity, size - offset);
    std::copy(data + offset, data + offset + n, buffer);
    offset += n;
    return n;
  };
  WriteStream write = [&out](const unsigned char* bytes, size_t length) { out.insert(out.end(), bytes, bytes + length); };
  EncodeLzhufStream(read, write, options);
  return out;
}

}  // namespace kqpack
