// The encoder against the stub's decoder: every input comes back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "lzhuf_encoder.h"
#include "stream_check.h"
#include "test_streams.h"

namespace {

using kqtest::Bytes;

Bytes Text(size_t size) {
  // Numbered lines of words in shifting order: text-like repeats at varying distances.
  static const char* const kWords[] = {"the", "setup", "copies", "every", "file", "into",
                                       "install", "directory", "and", "logs", "it", "first"};
  Bytes out;
  for (unsigned line = 0; out.size() < size; ++line) {
    std::string text = "line " + std::to_string(line) + ":";
    for (unsigned w = 0; w < 9; ++w) text += std::string(" ") + kWords[(line * 5 + w * w) % 12];
    text += ".\r\n";
    out.insert(out.end(), text.begin(), text.end());
  }
  out.resize(size);
  return out;
}

Bytes Random(size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  Bytes out(size);
  for (unsigned char& b : out) b = static_cast<unsigned char>(engine());
  return out;
}

Bytes Binary(size_t size) {
  // Records of a fixed layout with a counter: repeats at a distance, with changes.
  Bytes out;
  for (uint32_t record = 0; out.size() < size; ++record) {
    const unsigned char fields[] = {0x4D, 0x5A, 0x90, 0x00, static_cast<unsigned char>(record),
                                    static_cast<unsigned char>(record >> 8), 0, 0, 0xFF, 0xFF, 0, 0};
    out.insert(out.end(), fields, fields + sizeof fields);
  }
  out.resize(size);
  return out;
}

// Long runs of one byte, of spaces, and a mixed tail: near the 60-byte match limit.
Bytes Runs(size_t size) {
  Bytes out;
  for (unsigned run = 0; out.size() < size; ++run) out.insert(out.end(), 59 + run % 5, static_cast<unsigned char>(run % 3 == 0 ? ' ' : 'a' + run % 26));
  out.resize(size);
  return out;
}

// Text, random and binary blocks in turn: hundreds of KB, so the tree rebuilds often.
Bytes Mixed(size_t size) {
  Bytes out;
  for (unsigned block = 0; out.size() < size; ++block) {
    Bytes part = block % 3 == 0 ? Text(20000) : block % 3 == 1 ? Random(9000, block) : Binary(15000);
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(size);
  return out;
}

struct RoundTripCase {
  const char* name;
  std::function<Bytes()> make;
};

const RoundTripCase kCases[] = {
    {"empty", [] { return Bytes(); }},
    {"one byte", [] { return Bytes{'x'}; }},
    {"two bytes", [] { return Bytes{'x', 'x'}; }},
    {"text 60", [] { return Text(60); }},
    {"text 61", [] { return Text(61); }},
    {"spaces 60", [] { return Bytes(60, ' '); }},
    {"spaces 61", [] { return Bytes(61, ' '); }},
    {"run 4036", [] { return Bytes(4036, 'r'); }},
    {"text 4036", [] { return Text(4036); }},
    {"text 4095", [] { return Text(4095); }},
    {"binary 4096", [] { return Binary(4096); }},
    {"runs 4097", [] { return Runs(4097); }},
    {"spaces 5000", [] { return Bytes(5000, ' '); }},
    {"text 50000", [] { return Text(50000); }},
    {"binary 70000", [] { return Binary(70000); }},
    {"runs 100000", [] { return Runs(100000); }},
    {"random 4097", [] { return Random(4097, 1); }},
    {"random 65536", [] { return Random(65536, 7); }},
    {"all byte values", [] {
       Bytes b;
       for (unsigned i = 0; i < 256 * 20; ++i) b.push_back(static_cast<unsigned char>(i * 37 / 5));
       return b;
     }},
    {"mixed 600000", [] { return Mixed(600000); }},
};

struct MatchRecord {
  uint64_t position;
  unsigned distance;
  unsigned length;
};

const kqpack::Parse kParses[] = {kqpack::Parse::Greedy, kqpack::Parse::Optimal};

const char* ParseName(kqpack::Parse parse) { return parse == kqpack::Parse::Greedy ? "greedy" : "optimal"; }

kqpack::EncoderOptions WithParse(kqpack::Parse parse) {
  kqpack::EncoderOptions options;
  options.parse = parse;
  return options;
}

TEST(RoundTrip, StubDecoderGivesBackEveryInput) {
  // The third variant walks the optimal parse's match tree one level deep: every insert
  // then cuts the older places off, the tree's most trying path.
  for (int variant = 0; variant < 3; ++variant)
  for (const RoundTripCase& c : kCases) {
    const kqpack::Parse parse = variant == 0 ? kqpack::Parse::Greedy : kqpack::Parse::Optimal;
    kqpack::EncoderOptions options = WithParse(parse);
    options.maxChain = variant == 2 ? 1 : 0;
    const std::string row = std::string(c.name) + ", " + ParseName(parse) + (variant == 2 ? " one level deep" : "");
    Bytes input = c.make();
    Bytes stream = kqpack::EncodeLzhuf(input.data(), input.size(), options);
    if (input.empty()) {
      EXPECT_TRUE(stream.empty()) << row;
    }
    kqtest::Decoded decoded = kqtest::DecodeCopy(kqtest::MakeCopy(stream, static_cast<uint32_t>(input.size())));
    EXPECT_EQ(decoded.status, kq::DecodeComplete) << row;
    ASSERT_EQ(decoded.data.size(), input.size()) << row;
    EXPECT_TRUE(decoded.data == input) << row << ": decoded bytes differ";
    // The blocks: full 4,095-byte writes, then the rest.
    ASSERT_FALSE(decoded.writes.empty()) << row;
    EXPECT_EQ(decoded.writes.size(), input.size() / 4095 + 1) << row;
    EXPECT_EQ(decoded.writes.back(), input.size() % 4095) << row;
  }
}

TEST(RoundTrip, StreamsAreWellFormedAndNeverReadUnwrittenRingBytes) {
  // Ring indices 4036 to 4095 filled with something other than spaces: a stream that
  // read them before writing them would decode differently (and CheckStream says so).
  for (kqpack::Parse parse : kParses)
  for (const RoundTripCase& c : kCases) {
    Bytes input = c.make();
    std::vector<MatchRecord> matches;
    kqpack::EncoderOptions options = WithParse(parse);
    options.onMatch = [&matches](uint64_t position, unsigned distance, unsigned length) {
      matches.push_back({position, distance, length});
    };
    Bytes stream = kqpack::EncodeLzhuf(input.data(), input.size(), options);
    for (unsigned char fill : {0x00, 0xAA}) {
      Bytes output;
      kqpack::StreamCheck check = kqpack::CheckStream(stream.data(), stream.size(),
                                                      static_cast<uint32_t>(input.size()), fill, &output);
      EXPECT_TRUE(check.problems.empty()) << c.name << ": " << (check.problems.empty() ? "" : check.problems[0]);
      EXPECT_TRUE(check.oddities.empty()) << c.name << ": kqpack pads with zero bits";
      EXPECT_TRUE(output == input) << c.name << ", fill " << unsigned{fill};
      EXPECT_EQ((check.bitsUsed + 7) / 8, stream.size()) << c.name << ": the stream must end in its last byte";
    }
    for (const MatchRecord& m : matches) {
      ASSERT_LE(m.distance, m.position + 4036) << c.name << " at " << m.position;
      ASSERT_LE(m.distance, 4096u) << c.name << " at " << m.position;
      ASSERT_GE(m.length, 3u) << c.name << " at " << m.position;
      ASSERT_LE(m.length, 60u) << c.name << " at " << m.position;
      ASSERT_LE(m.position + m.length, input.size()) << c.name << ": a match runs past the end";
    }
  }
}

TEST(RoundTrip, MatchesAgainstTheInitialSpacesAreFound) {
  Bytes input(200, ' ');
  input.insert(input.end(), {'e', 'n', 'd'});
  for (kqpack::Parse parse : kParses) {
    std::vector<MatchRecord> matches;
    kqpack::EncoderOptions options = WithParse(parse);
    options.onMatch = [&matches](uint64_t position, unsigned distance, unsigned length) {
      matches.push_back({position, distance, length});
    };
    kqpack::EncodeLzhuf(input.data(), input.size(), options);
    ASSERT_FALSE(matches.empty()) << ParseName(parse);
    EXPECT_EQ(matches[0].position, 0u) << ParseName(parse) << ": the first bytes are spaces already in the ring";
    uint64_t matched = 0;
    for (const MatchRecord& m : matches) matched += m.position < 200 ? m.length : 0;
    EXPECT_GE(matched, 195u) << ParseName(parse) << ": the spaces are matched, not sent as literals";
  }
  std::vector<MatchRecord> greedy;
  kqpack::EncoderOptions options = WithParse(kqpack::Parse::Greedy);
  options.onMatch = [&greedy](uint64_t position, unsigned distance, unsigned length) {
    greedy.push_back({position, distance, length});
  };
  kqpack::EncodeLzhuf(input.data(), input.size(), options);
  EXPECT_EQ(greedy.at(0).length, 60u) << "greedy takes the longest match";
}

TEST(RoundTrip, GreedyMatchingCompressesRunsAndText) {
  struct Bound {
    const char* name;
    Bytes input;
    double maxRatio;  // stream size / input size
  };
  const Bound kBounds[] = {
      {"run of one byte", Bytes(100000, 'a'), 0.03},  // 60-byte matches, about 2 bytes each
      {"repeated text", Text(100000), 0.35},
      {"random", Random(100000, 3), 1.15},          // little more than the input
  };
  for (const Bound& b : kBounds) {
    Bytes stream = kqpack::EncodeLzhuf(b.input.data(), b.input.size());
    EXPECT_LT(static_cast<double>(stream.size()), b.maxRatio * b.input.size()) << b.name;
  }
}

TEST(RoundTrip, LongInputGoesThroughManyTreeRebuilds) {
  // The first rebuild comes after 0x8000 - 314 symbols; it leaves the root at no less
  // than half of 0x8000, so each later one comes within 0x4000 more. More than
  // 0x8000 + 4 * 0x4000 symbols therefore mean at least five rebuilds.
  Bytes input = Mixed(600000);
  uint64_t matched = 0, matchCount = 0;
  kqpack::EncoderOptions options;
  options.onMatch = [&](uint64_t, unsigned, unsigned length) {
    matched += length;
    ++matchCount;
  };
  kqpack::EncodeLzhuf(input.data(), input.size(), options);
  uint64_t symbols = matchCount + (input.size() - matched);
  EXPECT_GT(symbols, 0x8000u + 4 * 0x4000u) << "too few symbols for five rebuilds";
}

TEST(RoundTrip, MatchesRunOnWhereThePathIsWrittenOut) {
  // The optimal parse writes its path a stretch at a time (4,096 places, chosen with more
  // in view); a match may run on past each stretch's end. On inputs that repeat one
  // piece throughout, every match from the first repeat on is the longest there is,
  // wherever the stretches end and however long the input (the finder's tables are
  // renumbered every 256 Ki places), and the whole decodes exactly.
  struct Repeat {
    const char* name;
    Bytes input;
    size_t firstRepeat;  // where the repeats start: the piece's length
    unsigned departures;  // how many matches but the last may be shorter than 60 or followed by a literal
  };
  auto repeated = [](const Bytes& piece, size_t size) {
    Bytes out;
    while (out.size() < size) out.insert(out.end(), piece.begin(), piece.end());
    out.resize(size);
    return out;
  };
  const Repeat kRepeats[] = {
      {"run of one byte", Bytes(100000, 'a'), 1, 0},
      {"period of 7 bytes", repeated(Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 100000), 7, 0},
      {"run of spaces", Bytes(70001, ' '), 0, 0},  // the ring's spaces match from the first byte
      // Words in shifting order: many places per four bytes, so the match 3,000 back
      // lies deep in the finder's trees. Now and then a match less than 768 back
      // (two bits cheaper) that stops short is worth it: about ten times in 200 repeats
      // here, some 70 if the finder lost its trees whenever it renumbers them.
      {"3,000 bytes of words, repeated", repeated(Text(3000), 600000), 3000, 20},
  };
  for (const Repeat& r : kRepeats) {
    std::vector<MatchRecord> matches;
    kqpack::EncoderOptions options = WithParse(kqpack::Parse::Optimal);
    options.onMatch = [&matches](uint64_t position, unsigned distance, unsigned length) {
      matches.push_back({position, distance, length});
    };
    Bytes stream = kqpack::EncodeLzhuf(r.input.data(), r.input.size(), options);
    size_t i = 0;
    while (i < matches.size() && matches[i].position < r.firstRepeat) ++i;
    ASSERT_LT(i, matches.size()) << r.name;
    EXPECT_LT(matches[i].position, r.firstRepeat + 60) << r.name << ": the repeats are not matched";
    unsigned departures = 0;  // shorter matches and literals
    for (; i + 1 < matches.size(); ++i) {
      if (matches[i].length < 60 || matches[i + 1].position != matches[i].position + matches[i].length) ++departures;
      ASSERT_LE(departures, r.departures) << r.name << ": match " << i << " at " << matches[i].position;
    }
    EXPECT_EQ(matches.back().position + matches.back().length, r.input.size()) << r.name;
    kqtest::Decoded decoded = kqtest::DecodeCopy(kqtest::MakeCopy(stream, static_cast<uint32_t>(r.input.size())));
    EXPECT_EQ(decoded.status, kq::DecodeComplete) << r.name;
    EXPECT_TRUE(decoded.data == r.input) << r.name << ": decoded bytes differ";
  }
}

TEST(RoundTrip, SameInputGivesTheSameStream) {
  Bytes input = Mixed(120000);
  EXPECT_EQ(kqpack::EncodeLzhuf(input.data(), input.size()), kqpack::EncodeLzhuf(input.data(), input.size()));
}

TEST(RoundTrip, StreamDoesNotDependOnHowTheInputIsReadOrWritten) {
  Bytes input = Mixed(300000);
  for (kqpack::Parse parse : kParses) {
    const Bytes whole = kqpack::EncodeLzhuf(input.data(), input.size(), WithParse(parse));
    for (size_t piece : {size_t{1}, size_t{4095}, size_t{70001}}) {
      size_t at = 0;
      Bytes stream;
      size_t writes = 0;
      uint64_t size = kqpack::EncodeLzhufStream(
          [&](unsigned char* buffer, size_t capacity) {
            size_t n = std::min({piece, capacity, input.size() - at});
            std::copy(input.begin() + at, input.begin() + at + n, buffer);
            at += n;
            return n;
          },
          [&](const unsigned char* data, size_t length) {
            stream.insert(stream.end(), data, data + length);
            ++writes;
          },
          WithParse(parse));
      EXPECT_EQ(size, input.size()) << ParseName(parse) << ", reads of " << piece;
      EXPECT_TRUE(stream == whole) << ParseName(parse) << ", reads of " << piece;
      EXPECT_GT(writes, 1u) << ParseName(parse) << ": the stream is handed on in pieces";
    }
  }
}

TEST(RoundTrip, OptimalParseIsNoLargerThanGreedy) {
  // Text, runs, noise and their mix. (The prices are estimates of an adaptive code: on
  // inputs of short fixed records, such as "binary 70000", the cheaper path can come out
  // a few tenths of a percent larger.)
  for (const RoundTripCase& c : kCases) {
    Bytes input = c.make();
    const std::string name = c.name;
    if (input.size() < 50000 || name.compare(0, 6, "binary") == 0) continue;
    size_t greedy = kqpack::EncodeLzhuf(input.data(), input.size(), WithParse(kqpack::Parse::Greedy)).size();
    size_t optimal = kqpack::EncodeLzhuf(input.data(), input.size(), WithParse(kqpack::Parse::Optimal)).size();
    EXPECT_LE(optimal, greedy) << c.name;
  }
}

}  // namespace
