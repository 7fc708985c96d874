// The stub's decoder on hand-made streams, one behaviour per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

#include "codec/lzhuf_decoder.h"
#include "codec/lzhuf_tree.h"
#include "test_streams.h"

namespace {

using kqtest::Bytes;
using kqtest::DecodeCopy;
using kqtest::MakeCopy;
using kqtest::StreamBuilder;

Bytes Repeat(unsigned char byte, size_t count) { return Bytes(count, byte); }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Decoder, SizeZeroWritesNothingOnceAndIgnoresTheStream) {
  // A stream of 0xFF bytes would decode to something; with size 0 it is never read.
  Bytes copy = MakeCopy(Bytes(32, 0xFF), 0);
  kqtest::Decoded decoded = DecodeCopy(copy);
  EXPECT_TRUE(decoded.data.empty());
  EXPECT_EQ(decoded.writes, std::vector<uint32_t>({0}));
  EXPECT_EQ(decoded.result, copy.size() + 4);
}

TEST(Decoder, ReturnsTheTotalLengthFoundAtTheCopysStart) {
  Bytes copy = MakeCopy(StreamBuilder().Literal('x').Finish(), 1);
  copy[0] = 0x78;
  copy[1] = 0x56;
  copy[2] = 0x34;
  copy[3] = 0x12;
  EXPECT_EQ(DecodeCopy(copy).result, 0x12345678u);
}

TEST(Decoder, MatchIntoTheInitialSpacesYieldsSpaces) {
  // After one literal, position 100 reaches 101 bytes back, into ring indices 0 to 4035.
  Bytes stream = StreamBuilder().Literal('A').Match(5, 100).Finish();
  EXPECT_EQ(DecodeCopy(MakeCopy(stream, 6)).data, Text("A     "));
  // Position 4035 at the very start reads ring index 0.
  Bytes farthest = StreamBuilder().Match(3, 4035).Literal('B').Finish();
  EXPECT_EQ(DecodeCopy(MakeCopy(farthest, 4)).data, Text("   B"));
}

TEST(Decoder, PositionZeroLengthSixtyRepeatsThePreviousByte) {
  Bytes stream = StreamBuilder().Literals("ab").Match(60, 0).Finish();
  Bytes expected = Text("ab");
  Bytes run = Repeat('b', 60);
  expected.insert(expected.end(), run.begin(), run.end());
  EXPECT_EQ(DecodeCopy(MakeCopy(stream, 62)).data, expected);
}

TEST(Decoder, MatchCopiesFromPositionPlusOneBehind) {
  // "abcdef", then position 3 copies from 4 bytes behind: "cdef" then "cd" again.
  Bytes stream = StreamBuilder().Literals("abcdef").Match(6, 3).Finish();
  EXPECT_EQ(DecodeCopy(MakeCopy(stream, 12)).data, Text("abcdefcdefcd"));
}

TEST(Decoder, HighPositionCodesDecode) {
  // One position per code length band, each reaching back to a marker byte.
  for (unsigned position : {0u, 63u, 64u, 255u, 256u, 767u, 768u, 1535u, 1536u, 3071u, 3072u, 4095u}) {
    StreamBuilder builder;
    builder.Literal('M');
    for (unsigned i = 0; i < position; ++i) builder.Literal('.');
    // The marker is position + 1 bytes behind; anything older is a space.
    builder.Match(3, position);
    Bytes data = DecodeCopy(MakeCopy(builder.Finish(), position + 4)).data;
    ASSERT_EQ(data.size(), position + 4u) << "position " << position;
    Bytes tail(data.end() - 3, data.end());
    Bytes expected = position == 0 ? Text("MMM") : Text("M..");
    EXPECT_EQ(tail, expected) << "position " << position;
  }
}

struct BlockCase {
  const char* name;
  size_t size;
  std::vector<uint32_t> writes;
};

TEST(Decoder, WritesBlocksOf4095ThenTheRest) {
  const BlockCase cases[] = {
      {"one byte", 1, {1}},
      {"4094 bytes", 4094, {4094}},
      {"exactly one block", 4095, {4095, 0}},
      {"one block and one byte", 4096, {4095, 1}},
      {"two blocks", 8190, {4095, 4095, 0}},
  };
  for (const BlockCase& c : cases) {
    StreamBuilder builder;
    Bytes expected;
    for (size_t i = 0; i < c.size; ++i) {
      unsigned char byte = static_cast<unsigned char>(i * 7 % 251);
      builder.Literal(byte);
      expected.push_back(byte);
    }
    kqtest::Decoded decoded = DecodeCopy(MakeCopy(builder.Finish(), static_cast<uint32_t>(c.size)));
    EXPECT_EQ(decoded.writes, c.writes) << c.name;
    EXPECT_EQ(decoded.data, expected) << c.name;
  }
}

TEST(Decoder, LastMatchRunningPastTheSizeIsDamageAndNothingPastTheSizeIsWritten) {
  Bytes stream = StreamBuilder().Literal('z').Match(60, 0).Finish();
  kqtest::Decoded decoded = DecodeCopy(MakeCopy(stream, 10));
  EXPECT_EQ(decoded.status, kq::DecodePastSize);
  EXPECT_EQ(decoded.data, Repeat('z', 1)) << "the overlong match is not produced";
  // A match that ends exactly at the size is no damage.
  kqtest::Decoded exact = DecodeCopy(MakeCopy(stream, 61));
  EXPECT_EQ(exact.status, kq::DecodeComplete);
  EXPECT_EQ(exact.data, Repeat('z', 61));
}

TEST(Decoder, StreamWhoseCodesNeedBitsPastItsEndIsDamage) {
  Bytes stream = StreamBuilder().Literals("hello, world").Match(20, 4).Finish();
  const uint32_t size = 32;
  ASSERT_EQ(DecodeCopy(MakeCopy(stream, size)).status, kq::DecodeComplete);
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t size;
    bool pastStreamOnly;  // false: zero bits in place of the cut may also read as an overlong match
    size_t kept;          // bytes of "hello" that still come back
  };
  const Case cases[] = {
      {"one byte cut", Bytes(stream.begin(), stream.end() - 1), size, false, 5},
      {"half cut", Bytes(stream.begin(), stream.begin() + stream.size() / 2), size, false, 5},
      {"size far beyond the stream", stream, 300, true, 5},
      {"empty stream", Bytes(), 5, true, 0},
  };
  const Bytes hello = Text("hello");
  for (const Case& c : cases) {
    kqtest::Decoded decoded = DecodeCopy(MakeCopy(c.stream, c.size));
    if (c.pastStreamOnly)
      EXPECT_EQ(decoded.status, kq::DecodePastStream) << c.name;
    else
      EXPECT_NE(decoded.status, kq::DecodeComplete) << c.name;
    EXPECT_LE(decoded.data.size(), c.size) << c.name;
    // What the stream still holds decodes as written before the damage shows.
    ASSERT_GE(decoded.data.size(), c.kept) << c.name;
    EXPECT_EQ(Bytes(decoded.data.begin(), decoded.data.begin() + c.kept), Bytes(hello.begin(), hello.begin() + c.kept)) << c.name;
  }
}

TEST(Decoder, ClaimedSizesNearTheTopOfTheRangeEndWithTheStream) {
  // A size within 59 of 2^32 once wrapped the count of produced bytes, so decoding never
  // stopped; now the zero stream's end stops it after a few hundred symbols, and the
  // work and output grow with the stream, not the claim.
  const uint32_t claims[] = {0xFFFFFFFFu, 0xFFFFFFFFu - 59, 0xFFFFFFC5u, 0x80000000u};
  for (uint32_t claim : claims) {
    for (unsigned char fill : {0x00, 0xFF}) {
      kqtest::Decoded decoded = DecodeCopy(MakeCopy(Bytes(16, fill), claim));
      EXPECT_EQ(decoded.status, kq::DecodePastStream) << std::hex << claim << " fill " << unsigned{fill};
      EXPECT_LE(decoded.data.size(), 16u * 8 * 60) << std::hex << claim << " fill " << unsigned{fill};
    }
  }
}

TEST(Decoder, CopyShorterThanItsHeaderIsNotReadPastItsEnd) {
  // Every length from empty to one byte short of a header with a 3-byte name; the
  // copies are exact heap blocks, so a read past the end fails under AddressSanitizer.
  Bytes full = MakeCopy(StreamBuilder().Literals("abc").Finish(), 3, "n.x");
  full[4 + 4 + 1] = 200;  // and a name length that claims far more than is there
  for (size_t length = 0; length < full.size(); ++length) {
    Bytes copy(full.begin(), full.begin() + length);
    kqtest::Decoded decoded = DecodeCopy(copy);
    uint32_t expectedResult = 0;
    for (size_t i = 0; i < 4 && i < length; ++i) expectedResult |= uint32_t{copy[i]} << (8 * i);
    EXPECT_EQ(decoded.result, expectedResult) << "copy of " << length << " bytes";
    // The size field lies beyond the copy, so it reads as 0: one empty write.
    EXPECT_EQ(decoded.writes, std::vector<uint32_t>({0})) << "copy of " << length << " bytes";
  }
}

TEST(Decoder, SizeFieldCutShortReadsItsMissingBytesAsZeroAndHasNoStream) {
  // A copy that ends after the first byte of the size field: size 5, and no stream at
  // all, so the first code already reads past the end.
  Bytes copy = MakeCopy(Bytes(), 5, "");
  copy.resize(11);
  kqtest::Decoded decoded = DecodeCopy(copy);
  EXPECT_EQ(decoded.status, kq::DecodePastStream);
  EXPECT_LT(decoded.data.size(), 5u);
}

// A source that hands the stream out in pieces of a fixed size.
struct PieceSource {
  const Bytes* stream;
  size_t at;
  size_t piece;
};
uint32_t NextPiece(void* context, const unsigned char** data) {
  auto* source = static_cast<PieceSource*>(context);
  size_t n = std::min(source->piece, source->stream->size() - source->at);
  *data = source->stream->data() + source->at;
  source->at += n;
  return static_cast<uint32_t>(n);
}

TEST(Decoder, StreamHandedOutInPiecesDecodesAsAWhole) {
  StreamBuilder builder;
  Bytes expected;
  for (unsigned i = 0; i < 30000; ++i) {
    if (i % 3 == 2 && expected.size() >= 40) {
      builder.Match(37, 35);
      for (unsigned k = 0; k < 37; ++k) expected.push_back(expected[expected.size() - 36]);
    } else {
      expected.push_back(static_cast<unsigned char>(i * 13 % 59));
      builder.Literal(expected.back());
    }
  }
  const Bytes stream = builder.Finish();
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    PieceSource source = {&stream, 0, piece};
    kqtest::Decoded decoded;
    auto decoder = std::make_unique<kq::LzhufDecoder>();
    kq::DecodeStatus status = kq::DecodeStream(*decoder, static_cast<uint32_t>(expected.size()),
                                               kq::InputSource{&NextPiece, &source},
                                               kq::OutputSink{&kqtest::CollectWrite, &decoded});
    EXPECT_EQ(status, kq::DecodeComplete) << "pieces of " << piece;
    EXPECT_TRUE(decoded.data == expected) << "pieces of " << piece;
    EXPECT_EQ(decoded.writes.size(), expected.size() / 4095 + 1) << "pieces of " << piece;
  }
}

// ---- the tree's rebuild ------------------------------------------------------------

std::vector<unsigned> LeafWeights(const kq::LzhufTree& tree) {
  std::vector<unsigned> weights(kq::kSymbolCount);
  for (unsigned s = 0; s < kq::kSymbolCount; ++s) weights[s] = tree.frequency[kq::LeafOf(tree, s)];
  return weights;
}

void ExpectSiblingOrderAndRootTotal(const kq::LzhufTree& tree, const std::string& when) {
  for (unsigned node = 0; node + 1 < kq::kNodeCount; ++node)
    ASSERT_LE(tree.frequency[node], tree.frequency[node + 1]) << when << ", node " << node;
  std::vector<unsigned> leaves = LeafWeights(tree);
  EXPECT_EQ(tree.frequency[kq::kRootNode], std::accumulate(leaves.begin(), leaves.end(), 0u)) << when;
}

TEST(Tree, RebuildsAtRootWeight0x8000HalvingLeavesRoundingUp) {
  auto tree = std::make_unique<kq::LzhufTree>();
  kq::ResetTree(*tree);
  // Leaf weights of several parities: 'a' gets many updates (an odd weight), 'b' two
  // (weight 3), 'c' and 'd' one each (weight 2), every other symbol stays at 1.
  kq::UpdateTree(*tree, 'b');
  kq::UpdateTree(*tree, 'b');
  kq::UpdateTree(*tree, 'c');
  kq::UpdateTree(*tree, 'd');
  while (tree->frequency[kq::kRootNode] < kq::kMaxFrequency) kq::UpdateTree(*tree, 'a');
  ASSERT_EQ(tree->frequency[kq::kRootNode], kq::kMaxFrequency);
  ExpectSiblingOrderAndRootTotal(*tree, "before the rebuild");
  std::vector<unsigned> before = LeafWeights(*tree);
  EXPECT_EQ(before['b'], 3u);
  EXPECT_EQ(before['c'], 2u);
  EXPECT_EQ(before['a'] % 2, 1u) << "the fixture wants an odd weight for 'a'";

  kq::UpdateTree(*tree, 'z');  // the root has reached 0x8000: rebuild, then add one
  std::vector<unsigned> after = LeafWeights(*tree);
  for (unsigned s = 0; s < kq::kSymbolCount; ++s) {
    unsigned expected = (before[s] + 1) / 2 + (s == 'z' ? 1 : 0);
    ASSERT_EQ(after[s], expected) << "symbol " << s;
  }
  EXPECT_EQ(after['b'], 2u);  // 3 halves up to 2
  EXPECT_EQ(after['c'], 1u);  // 2 halves to 1
  EXPECT_EQ(after['e'], 1u);  // 1 stays 1
  ExpectSiblingOrderAndRootTotal(*tree, "after the rebuild");
}

TEST(Tree, DoesNotRebuildBeforeTheRootReaches0x8000) {
  auto tree = std::make_unique<kq::LzhufTree>();
  kq::ResetTree(*tree);
  while (tree->frequency[kq::kRootNode] < kq::kMaxFrequency - 1) kq::UpdateTree(*tree, 'q');
  unsigned weight = tree->frequency[kq::LeafOf(*tree, 'q')];
  kq::UpdateTree(*tree, 'q');  // root 0x7FFF -> 0x8000: a plain increment
  EXPECT_EQ(tree->frequency[kq::LeafOf(*tree, 'q')], weight + 1);
  EXPECT_EQ(tree->frequency[kq::kRootNode], kq::kMaxFrequency);
}

// The update in its plainest form: the node to swap with is found one node at a time,
// and a leaf's parent entry is written only once.
void PlainUpdate(kq::LzhufTree& tree, unsigned symbol) {
  if (tree.frequency[kq::kRootNode] == kq::kMaxFrequency) kq::RebuildTree(tree);
  unsigned node = tree.parent[kq::kNodeCount + symbol];
  do {
    const unsigned w = ++tree.frequency[node];
    if (w > tree.frequency[node + 1]) {
      unsigned last = node + 1;
      while (w > tree.frequency[last + 1]) ++last;
      tree.frequency[node] = tree.frequency[last];
      tree.frequency[last] = static_cast<uint16_t>(w);
      const unsigned i = tree.child[node];
      const unsigned j = tree.child[last];
      tree.parent[i] = static_cast<uint16_t>(last);
      if (i < kq::kNodeCount) tree.parent[i + 1] = static_cast<uint16_t>(last);
      tree.parent[j] = static_cast<uint16_t>(node);
      if (j < kq::kNodeCount) tree.parent[j + 1] = static_cast<uint16_t>(node);
      tree.child[last] = static_cast<uint16_t>(i);
      tree.child[node] = static_cast<uint16_t>(j);
      node = last;
    }
    node = tree.parent[node];
  } while (node != 0);
}

// The encoder and the decoder share UpdateTree, so a roundtrip cannot show a fault in
// it: every array must stay as the plain update leaves it, through several rebuilds.
TEST(Tree, AdaptsExactlyAsThePlainUpdate) {
  auto tree = std::make_unique<kq::LzhufTree>();
  auto plain = std::make_unique<kq::LzhufTree>();
  kq::ResetTree(*tree);
  kq::ResetTree(*plain);
  std::mt19937 engine(9);
  unsigned rebuilds = 0;
  for (unsigned step = 0; step < 200000; ++step) {
    // Skewed symbols, so that runs of equal weights, leaves and inner nodes all meet.
    const unsigned symbol = step % 7 == 0 ? engine() % kq::kSymbolCount
                                          : std::min(engine() % kq::kSymbolCount, engine() % 40);
    if (plain->frequency[kq::kRootNode] == kq::kMaxFrequency) ++rebuilds;
    kq::UpdateTree(*tree, symbol);
    PlainUpdate(*plain, symbol);
    ASSERT_EQ(std::memcmp(tree.get(), plain.get(), sizeof *tree), 0) << "step " << step << ", symbol " << symbol;
  }
  EXPECT_GE(rebuilds, 5u);
}

TEST(Decoder, DecodesAcrossATreeRebuild) {
  // More than 0x8000 symbols, so the decoder must rebuild at the same symbol as the
  // builder did; a mix of literals and matches keeps the tree moving.
  StreamBuilder builder;
  Bytes expected;
  for (unsigned i = 0; i < 40000; ++i) {
    if (i % 5 == 4 && expected.size() >= 8) {
      builder.Match(4, 7);
      Bytes source(expected.end() - 8, expected.end() - 4);
      expected.insert(expected.end(), source.begin(), source.end());
    } else {
      unsigned char byte = static_cast<unsigned char>((i * i) % 97);
      builder.Literal(byte);
      expected.push_back(byte);
    }
  }
  EXPECT_EQ(DecodeCopy(MakeCopy(builder.Finish(), static_cast<uint32_t>(expected.size()))).data, expected);
}

}  // namespace
