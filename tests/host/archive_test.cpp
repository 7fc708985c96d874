// Entries as written, and setup images as read back and verified, in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "archive.h"
#include "codec/format.h"
#include "codec/integrity.h"
#include "codec/sha256.h"
#include "pack_error.h"
#include "fake_stub.h"
#include "lzhuf_encoder.h"
#include "setup_image.h"
#include "stream_check.h"

namespace {

using kqpack::Bytes;

// Setup images are built in memory, read back through ReadArchive and judged by VerifyImage, often
// after breaking a sound image in one place and looking for the matching message. An image is the
// fixed-length stub, with an integrity record in its header area, followed by entries laid end to
// end, so that an entry is found by adding up the total lengths before it. Changing an entry
// leaves the record's checksums behind unless the test seals the image again, and that choice
// decides which check has to notice. Later groups cover offsets near 4 GiB, huge size claims,
// padding bits and the limit on entries.
Bytes FakeStub() { return FakeStubImage(); }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint32_t Le32(const Bytes& b, size_t at) { return kq::LoadLe32(b.data() + at); }

// Stores the low byte first and touches nothing else: an image patched this way keeps its old
// integrity record, so a test that wants the record to match must call SealImage afterwards.
void SetLe32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The fixed part of an entry is 18 bytes, split by the name: signature at 0, total length at 4,
// two 16-bit values at 8 and 10, attributes at 12, name length at 13, the name from 14, then the
// uncompressed size. With the 11-byte name used here the size is at offset 25 and the stream
// starts at 29.
TEST(MakeEntry, LaysOutTheHeaderFields) {
  kqpack::EntryMeta meta{"dir\\app.exe", {0x5A21, 0x8C40}, 0x21};
  Bytes data = Text("hello hello hello hello");
  Bytes entry = kqpack::MakeEntry(meta, data.data(), data.size());
  ASSERT_GE(entry.size(), 18u + meta.name.size());
  EXPECT_EQ(Bytes(entry.begin(), entry.begin() + 4), Bytes({'K', 'Q', '1', 0}));
  EXPECT_EQ(Le32(entry, 4), entry.size());
  EXPECT_EQ(kq::LoadLe16(entry.data() + 8), 0x5A21);
  EXPECT_EQ(kq::LoadLe16(entry.data() + 10), 0x8C40);
  EXPECT_EQ(entry[12], 0x21);
  EXPECT_EQ(entry[13], meta.name.size());
  EXPECT_EQ(std::string(entry.begin() + 14, entry.begin() + 14 + meta.name.size()), meta.name);
  EXPECT_EQ(Le32(entry, 14 + meta.name.size()), data.size());
}

// The name length has a single byte in the header, so 255 is the largest that fits and 256 would
// be stored as 0. The null data pointer goes with a length of zero.
TEST(MakeEntry, RefusesANameLongerThan255Bytes) {
  kqpack::EntryMeta meta{std::string(256, 'n'), {}, 0x20};
  EXPECT_THROW(kqpack::MakeEntry(meta, nullptr, 0), kqpack::PackError);
}

// Four entries in the order setup expects: script, license, then the payload. FileNum=2 counts the
// last two, so the image verifies without problems. Tests rely on the order: big.bin is entry 3
// and also the last one, which is why bytes added or cut at the end of the image fall on it.
std::vector<kqpack::EntryInput> SampleEntries() {
  Bytes big;
  // The letters repeat every 6 bytes and move up by 0, 1 or 2 from one block of 1,000 to the next:
  // byte 1000 is "abcabd"[4], a 'b', plus 1, giving 'c'. The data has plenty of matches, and the
  // pattern still changes along the way.
  for (unsigned i = 0; i < 30000; ++i) big.push_back(static_cast<unsigned char>("abcabd"[i % 6] + i / 1000 % 3));
  return {
      {{"setup.ini", {0x5821, 0x0000}, 0x20}, Text("[Install]\r\nFileNum=2\r\n")},
      {{"License.txt", {0x5821, 0x0000}, 0x20}, Text("You may use it.\r\n")},
      {{"empty.dat", {0x5821, 0x0000}, 0x20}, Bytes()},
      {{"sub\\big.bin", {0x5821, 0x0000}, 0x21}, big},
  };
}

TEST(SetupImage, ReadsBackWhatWasBuilt) {
  std::vector<kqpack::EntryInput> inputs = SampleEntries();
  Bytes image = kqpack::BuildSetupImage(FakeStub(), inputs);
  // The stub comes first, unchanged but for the integrity record in its header's zero fill.
  const Bytes stub = FakeStub();
  Bytes withoutRecord(image.begin(), image.begin() + kq::kStubLength);
  // The stub's own bytes are copied over the record's place, so the comparison below covers the
  // rest of the stub and leaves the record to the checks on the layout.
  std::copy(stub.begin() + kq::kRecordOffset, stub.begin() + kq::kRecordOffset + kq::kRecordLength,
            withoutRecord.begin() + kq::kRecordOffset);
  EXPECT_EQ(withoutRecord, stub);
  kqpack::ArchiveLayout layout = kqpack::ReadArchive(image);
  // GoogleTest evaluates the streamed text only when the check fails, so problems[0] is not
  // touched while the list is empty.
  EXPECT_TRUE(layout.problems.empty()) << layout.problems[0];
  EXPECT_EQ(layout.record, kq::RecordValid);
  EXPECT_TRUE(layout.recordMatches);
  EXPECT_EQ(layout.recorded.archiveLength, image.size() - kq::kStubLength);
  // Version 2, its SHA-256 that of the archive taken in one piece.
  EXPECT_EQ(layout.recorded.version, kq::kRecordVersion2);
  // Hashing the archive again in a single update gives a digest independent of how the builder and
  // the reader split their input. It must equal both the recorded value and the one ReadArchive
  // computed.
  kq::Sha256State sha;
  kq::Sha256Init(&sha);
  kq::Sha256Update(&sha, image.data() + kq::kStubLength, static_cast<uint32_t>(image.size() - kq::kStubLength));
  kqpack::Sha256Digest whole;
  kq::Sha256Final(&sha, whole.data());
  EXPECT_EQ(Bytes(whole.begin(), whole.end()), Bytes(layout.recorded.archiveSha256, layout.recorded.archiveSha256 + 32));
  EXPECT_EQ(whole, layout.archiveSha256);
  EXPECT_EQ(layout.end, image.size());
  EXPECT_EQ(layout.signatureLength, 0u);
  EXPECT_EQ(layout.trailing, "");
  ASSERT_EQ(layout.entries.size(), inputs.size());
  // Entries must touch: this running sum of total lengths predicts the next offset, and after the
  // last entry it must land on the end of the image.
  uint64_t offset = kq::kStubLength;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const kqpack::EntryView& entry = layout.entries[i];
    EXPECT_EQ(entry.offset, offset) << inputs[i].meta.name;
    EXPECT_EQ(entry.meta.name, inputs[i].meta.name);
    EXPECT_EQ(entry.meta.attributes, inputs[i].meta.attributes) << inputs[i].meta.name;
    EXPECT_EQ(entry.uncompressedSize, inputs[i].data.size()) << inputs[i].meta.name;
    EXPECT_EQ(kqpack::DecodeWithStubDecoder(image, entry).data, inputs[i].data) << inputs[i].meta.name;
    offset += entry.totalLength;
  }
  EXPECT_EQ(offset, image.size());
  kqpack::VerifyReport report = kqpack::VerifyImage(image);
  EXPECT_TRUE(report.problems.empty()) << report.problems[0];
  EXPECT_EQ(report.entryCount, 4u);
}

// One way to break a sound image. `apply` gets a fresh copy of the image together with the layout
// of the undamaged one, and `message` is a part of the problem text that must turn up.
struct Damage {
  const char* name;
  std::function<void(Bytes&, const kqpack::ArchiveLayout&)> apply;
  const char* message;
};

// The damage is judged by message, not by count: one change may raise several problems, since a
// changed stream byte also spoils the checksums. The rows that index into big.bin's stream go as
// far as byte 200, so the sample data must not compress to less than that.
TEST(VerifyImage, ReportsEachKindOfDamage) {
  const Bytes good = kqpack::BuildSetupImage(FakeStub(), SampleEntries());
  const kqpack::ArchiveLayout layout = kqpack::ReadArchive(good);
  const kqpack::EntryView& big = layout.entries[3];
  // The uncompressed size is the last 4 bytes of the 18 + name header bytes. For "setup.ini", 9
  // bytes long, it lies 23 bytes behind the start of the entry, which for entry 0 is the stub
  // length.
  const size_t scriptSize = kq::kStubLength + 18 + layout.entries[0].meta.name.size() - 4;
  const size_t bigStream = big.offset + 18 + big.meta.name.size();
  // A size some 1,000 bytes short that ends between two of the stream's symbols, so that
  // the decoder stops with stream bytes left (a size inside a match is another report).
  uint32_t shortSize = 29000;
  {
    kqpack::EncoderOptions options;
    // Encoding the same data again reports the matches. One that covers 29000 in its middle moves
    // shortSize to its end: a match at 28990 of length 60 would give 29050. Matches that start at
    // or after the new value leave it alone.
    options.onMatch = [&shortSize](uint64_t position, unsigned, unsigned length) {
      if (position < shortSize && shortSize < position + length) shortSize = static_cast<uint32_t>(position + length);
    };
    const Bytes data = SampleEntries()[3].data;
    kqpack::EncodeLzhuf(data.data(), data.size(), options);
  }
  const Damage kDamages[] = {
      {"a flipped stream byte", [&](Bytes& b, auto&) { b[bigStream + 100] ^= 0x5A; }, "entry 3 (sub\\big.bin)"},
      {"cut short", [](Bytes& b, auto&) { b.resize(b.size() - 5); }, "past the end of the file"},
      {"stray bytes behind", [](Bytes& b, auto&) { b.insert(b.end(), {1, 2, 3}); }, "3 stray bytes"},
      {"a trailing stream byte", [&](Bytes& b, auto& l) {
         // One more byte in the last entry's stream, its total length raised to match,
         // and the image sealed again: the stream check alone can tell.
         b.push_back(0);
         // Raising the total length takes the added byte into the entry; otherwise it would count
         // as a stray byte behind the archive.
         SetLe32(b, big.offset + 4, l.entries[3].totalLength + 1);
         kqpack::SealImage(b);
       }, "never used"},
      {"a flipped bit in a stream", [&](Bytes& b, auto&) { b[bigStream + 200] ^= 0x04; },
       "the archive's CRC-32 is"},
      {"cut inside the last entry", [&](Bytes& b, auto&) { b.resize(bigStream + 10); },
       "bytes before its end: incomplete"},
      // Found by fuzzing: verify decoded the script whatever size it claimed.
      {"a script claiming 2 GiB", [&](Bytes& b, auto&) { SetLe32(b, scriptSize, 0x80000000u); },
       "entry 0 (setup.ini): its size is more than its stream can hold; FileNum is not checked"},
      {"a damaged record", [](Bytes& b, auto&) { b[kq::kRecordOffset + kq::kRecordArchiveLengthOffset] ^= 1; },
       "integrity record at offset 0x3E0 is damaged"},
      {"a record of another version", [](Bytes& b, auto&) { b[kq::kRecordOffset + kq::kRecordVersionOffset] = 3; },
       "is damaged"},
      {"a record of version 1 with version 2's size",
       [](Bytes& b, auto&) { b[kq::kRecordOffset + kq::kRecordVersionOffset] = 1; }, "is damaged"},
      {"a changed stream byte, the CRC made to match again",
       [&](Bytes& b, auto&) { kqpack::ChangeKeepingCrc(b, bigStream + 20, bigStream + 60); },
       "the archive's SHA-256 is"},
      {"a SHA-256 changed in the record, its self-check made to match",
       [](Bytes& b, auto&) {
         // The record is read, changed and written back through the codec, so that its own check
         // value is computed for the changed digest. Flipping the byte in place would only repeat
         // the damaged-record case.
         kq::IntegrityRecord record{};
         kq::ReadIntegrityRecord(b.data() + kq::kRecordOffset, &record);
         record.archiveSha256[31] ^= 1;
         kq::WriteIntegrityRecord(b.data() + kq::kRecordOffset, record);
       },
       "the archive's SHA-256 is"},
      {"a size too large", [&](Bytes& b, auto&) { SetLe32(b, bigStream - 4, 31000); }, "beyond its stream"},
      {"a size too small", [&](Bytes& b, auto&) { SetLe32(b, bigStream - 4, shortSize); }, "never used"},
      {"totalLength 0", [&](Bytes& b, auto&) { std::fill(b.begin() + big.offset + 4, b.begin() + big.offset + 8, 0); }, "totalLength is 0"},
      {"a bad signature", [&](Bytes& b, auto&) { b[big.offset] = 'X'; }, "signature"},
      {"a bad time", [&](Bytes& b, auto&) { b[big.offset + 11] = 0xFF; }, "time is not valid"},
      {"FileNum off", [&](Bytes& b, auto&) {
         // An image of just the script and the license replaces the copy: its script still says
         // FileNum=2 while no payload entry follows.
         Bytes image = kqpack::BuildSetupImage(FakeStub(), {SampleEntries()[0], SampleEntries()[1]});
         b = image;
       }, "FileNum 2 but the archive holds 0"},
      {"no PE stub", [](Bytes& b, auto&) { b[0x41] = 'X'; }, "no \"PE\\0\\0\" signature"},
  };
  for (const Damage& damage : kDamages) {
    // Starting from the sound image keeps the rows independent, so damage from one row cannot
    // explain the message of the next.
    Bytes image = good;
    damage.apply(image, layout);
    kqpack::VerifyReport report = kqpack::VerifyImage(image);
    ASSERT_FALSE(report.problems.empty()) << damage.name << ": not noticed";
    bool found = false;
    std::string all;
    for (const std::string& problem : report.problems) {
      // The expected text may be in any of the problems. The rest are collected so that a failure
      // shows what was reported instead.
      found = found || problem.find(damage.message) != std::string::npos;
      all += problem + "\n";
    }
    EXPECT_TRUE(found) << damage.name << ": expected \"" << damage.message << "\" in\n" << all;
  }
}

// An archive changed and four of its bytes forged so that its CRC-32 is the recorded one:
// only the SHA-256 of a version 2 record finds it; a version 1 record, which has none,
// cannot.
TEST(VerifyImage, OnlyTheSha256FindsAnArchiveChangedToKeepItsCrc) {
  const Bytes good = kqpack::BuildSetupImage(FakeStub(), SampleEntries());
  const kqpack::ArchiveLayout layout = kqpack::ReadArchive(good);
  const kqpack::EntryView& big = layout.entries[3];
  const size_t bigStream = big.offset + 18 + big.meta.name.size();
  const size_t archive = good.size() - kq::kStubLength;
  // Both record versions get the same forgery. BuildSetupImage seals with version 2, so the
  // version 1 round has to reseal its copy first.
  for (uint16_t version : {kq::kRecordVersion2, kq::kRecordVersion1}) {
    Bytes sealed = good;
    if (version == kq::kRecordVersion1) kqpack::SealImageVersion1(sealed);
    const kqpack::ArchiveLayout before = kqpack::ReadArchive(sealed);
    ASSERT_EQ(before.record, kq::RecordValid) << version;
    EXPECT_EQ(before.recorded.version, version);
    EXPECT_TRUE(before.recordMatches) << version;
    // The sealed image must be sound before it is changed; otherwise a problem found later would
    // prove nothing about the forgery.
    EXPECT_TRUE(kqpack::VerifyImage(sealed).problems.empty()) << version;

    Bytes forged = sealed;
    kqpack::ChangeKeepingCrc(forged, bigStream + 20, bigStream + 60);
    ASSERT_FALSE(forged == sealed);
    // Checks the fixture itself: the bytes differ and the CRC-32 is still the recorded one, so a
    // CRC comparison has nothing to report.
    ASSERT_EQ(kqpack::Crc32(forged.data() + kq::kStubLength, archive), before.recorded.archiveCrc)
        << "the forgery keeps the CRC";
    const kqpack::ArchiveLayout after = kqpack::ReadArchive(forged);
    std::string all;
    for (const std::string& problem : after.problems) all += problem + "\n";
    EXPECT_EQ(all.find("CRC-32"), std::string::npos) << version << ":\n" << all;
    if (version == kq::kRecordVersion1) {
      EXPECT_TRUE(after.recordMatches) << "a version 1 record has nothing to tell it by";
      EXPECT_EQ(all, "");
      continue;
    }
    EXPECT_FALSE(after.recordMatches);
    // The whole text is compared, which shows that the digest mismatch is the single problem and
    // that both digests are printed.
    EXPECT_EQ(all, "the archive's SHA-256 is " + kqpack::Sha256Text(after.archiveSha256.data()) +
                       ", but the integrity record at offset 0x3C0 gives " +
                       kqpack::Sha256Text(before.recorded.archiveSha256) + ": damaged (setup refuses to run)\n");
  }
}

TEST(StubProblem, AcceptsOnlyAPeImageOfTheStubLength) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* message;  // nullptr: accepted
  };
  // The changes sit at the edges of the rules. An e_lfanew of 0x95FE lies inside the 38400 bytes,
  // but the 4-byte signature there would end at 38402. The highest byte of the field set to 0x80
  // gives an offset past 2 GiB, which must not turn negative or wrap. A valid record already in
  // place is accepted, so a stub that was sealed before can be used again.
  const Case kCases[] = {
      {"the fake stub", [](Bytes&) {}, nullptr},
      {"one byte short", [](Bytes& b) { b.pop_back(); }, "exactly 38400 bytes"},
      {"one byte long", [](Bytes& b) { b.push_back(0); }, "exactly 38400 bytes"},
      {"no MZ", [](Bytes& b) { b[1] = 'X'; }, "\"MZ\""},
      {"e_lfanew outside", [](Bytes& b) { b[0x3C] = 0xFE; b[0x3D] = 0x95; }, "outside"},
      {"e_lfanew huge", [](Bytes& b) { b[0x3F] = 0x80; }, "outside"},
      {"no PE signature", [](Bytes& b) { b[0x42] = 1; }, "PE\\0\\0"},
      {"bytes of its own where the record goes", [](Bytes& b) { b[kq::kRecordOffset + kq::kRecordLength - 1] = 0x90; },
       "where the integrity record goes"},
      {"bytes of its own where the SHA-256 goes", [](Bytes& b) { b[kq::kRecordOffset] = 0x90; },
       "at offsets 0x3C0 to 0x3FF, where the integrity record goes"},
      {"a record already there",
       [](Bytes& b) { kq::WriteIntegrityRecord(b.data() + kq::kRecordOffset, {kq::kRecordVersion2, 100, 20, {1, 2, 3}}); },
       nullptr},
      {"a version 1 record already there",
       [](Bytes& b) { kq::WriteIntegrityRecord(b.data() + kq::kRecordOffset, {kq::kRecordVersion1, 100, 20, {}}); },
       nullptr},
      // Version 2 takes the 32 bytes before a version 1 record: they must be free as well.
      {"a version 1 record with bytes of its own before it",
       [](Bytes& b) {
         kq::WriteIntegrityRecord(b.data() + kq::kRecordOffset, {kq::kRecordVersion1, 100, 20, {}});
         // Offset 0x3DF is the last byte in front of a version 1 record, which starts at 0x3E0.
         // The record alone would be accepted, so this byte is what causes the refusal.
         b[kq::kRecordOffset + 31] = 0x90;
       },
       "where the integrity record goes"},
  };
  for (const Case& c : kCases) {
    Bytes stub = FakeStub();
    c.change(stub);
    std::string problem = kqpack::StubProblem(stub.data(), stub.size());
    // An empty string means that the stub is accepted, so an accepted row needs an exact
    // comparison; a search for a part of the text could not show it.
    if (c.message == nullptr)
      EXPECT_EQ(problem, "") << c.name;
    else
      EXPECT_NE(problem.find(c.message), std::string::npos) << c.name << ": " << problem;
  }
}

}  // namespace

namespace {

TEST(VerifyImage, ReencodingRefusesStreamsOfOtherEncoderSettings) {
  // The same bytes packed with a one-step match search: a sound stream, but not the one
  // kqpack writes. Only the re-encoding comparison can tell; without it the image passes.
  kqpack::EncoderOptions other;
  // A chain limit of 1 makes the encoder settle for other matches than it finds by default. The
  // check below confirms that the two images really differ, without which the strict check would
  // have nothing to find.
  other.maxChain = 1;
  std::vector<kqpack::EntryInput> entries = SampleEntries();
  Bytes image = kqpack::BuildSetupImage(FakeStub(), entries, other);
  ASSERT_NE(image, kqpack::BuildSetupImage(FakeStub(), entries)) << "the fixture needs streams that differ";
  kqpack::VerifyReport strict = kqpack::VerifyImage(image, kqpack::VerifyOptions{true});
  ASSERT_FALSE(strict.problems.empty());
  EXPECT_NE(strict.problems[0].find("is not the one kqpack writes"), std::string::npos) << strict.problems[0];
  EXPECT_TRUE(kqpack::VerifyImage(image).problems.empty()) << "the default check accepts any valid encoder";
}

}  // namespace

namespace {

// An image that is mostly holes: zeros everywhere except the pieces placed in it, so
// that offsets near 4 GiB cost no memory.
class SparseImage : public kqpack::ImageReader {
 public:
  explicit SparseImage(uint64_t size) : size_(size) {}
  // The bytes are copied into the list, so the caller may reuse its buffer. Where pieces overlap,
  // the one placed last wins, because ReadAt copies them in this order.
  void Place(uint64_t offset, const Bytes& bytes) { pieces_.push_back({offset, bytes}); }
  uint64_t size() const override { return size_; }
  void ReadAt(uint64_t offset, unsigned char* out, size_t length) const override {
    // The length is compared with what is left after the offset. Written as offset + length >
    // size_, the sum could wrap for a huge offset and let the read through.
    if (offset > size_ || length > size_ - offset) throw kqpack::PackError("read past the sparse image");
    std::fill(out, out + length, 0);
    for (const auto& [at, bytes] : pieces_)
      for (size_t i = 0; i < bytes.size(); ++i)
        if (at + i >= offset && at + i < offset + length) out[at + i - offset] = bytes[i];
  }
  std::string name() const override { return "sparse.exe"; }

 private:
  uint64_t size_;
  std::vector<std::pair<uint64_t, Bytes>> pieces_;
};

// A size-0 entry named "f" that spans `totalLength` bytes (its stream is never read).
Bytes Filler(uint32_t totalLength) {
  // The 19 bytes are a complete header with a one-byte name: 18 fixed bytes and 'f'. The total
  // length is filled in afterwards and may reach far past these bytes; in a SparseImage the gap
  // reads as zeros.
  Bytes bytes = {'K', 'Q', '1', 0, 0, 0, 0, 0, 0x21, 0x58, 0, 0, 0x20, 1, 'f', 0, 0, 0, 0};
  SetLe32(bytes, 4, totalLength);
  return bytes;
}

TEST(ReadArchive, ReadsEntriesAtOffsetsPastTwoGiBAndNearFourGiB) {
  // The first offset needs bit 31, which a signed 32-bit offset would take for a minus sign. The
  // second lies 64 KiB below 4 GiB, so a small extra entry is enough to cross the limit.
  const uint64_t second = 0x80001000u, last = 0xFFFF0000u;
  const Bytes script = kqpack::MakeEntry({"setup.inf", {0x5821, 0}, 0x20}, nullptr, 0);
  const Bytes payload = kqpack::MakeEntry({"far.txt", {0x5821, 0}, 0x20},
                                          reinterpret_cast<const unsigned char*>("far away"), 8);
  const Bytes end = kqpack::MakeEntry({"end.txt", {0x5821, 0}, 0x20}, reinterpret_cast<const unsigned char*>("end"), 3);
  // Without the extra bytes the image ends a little past 0xFFFF0000, still below 4 GiB. With
  // 0x10000 more it ends past 2^32, and an offset cut to 32 bits would point back to the start.
  for (uint64_t extra : {uint64_t{0}, uint64_t{0x10000}}) {
    const uint64_t size = last + end.size() + extra;
    SparseImage image(size);
    Bytes head = FakeStub();
    head.insert(head.end(), script.begin(), script.end());
    // The filler starts where the script entry ends and must reach exactly to `second`, so its
    // length is the distance from there, its own header included. The second filler bridges the
    // gap to `last` in the same way.
    Bytes filler = Filler(static_cast<uint32_t>(second - head.size()));
    head.insert(head.end(), filler.begin(), filler.end());
    image.Place(0, head);
    Bytes middle = payload;
    Bytes filler2 = Filler(static_cast<uint32_t>(last - second - payload.size()));
    middle.insert(middle.end(), filler2.begin(), filler2.end());
    image.Place(second, middle);
    image.Place(last, end);
    if (extra != 0) image.Place(last + end.size(), Filler(static_cast<uint32_t>(extra)));
    kqpack::ArchiveLayout layout = kqpack::ReadArchive(image);
    // The entries are script, filler, payload, filler and end, five in all; the extra filler makes
    // six. The two with real contents are therefore at index 2 and 4 in both rounds.
    ASSERT_EQ(layout.entries.size(), extra == 0 ? 5u : 6u);
    EXPECT_EQ(layout.entries[2].offset, second);
    EXPECT_EQ(layout.entries[4].offset, last);
    EXPECT_EQ(kqpack::DecodeWithStubDecoder(image, layout.entries[2]).data, Text("far away"));
    EXPECT_EQ(kqpack::DecodeWithStubDecoder(image, layout.entries[4]).data, Text("end"));
    EXPECT_EQ(layout.end, size);
    bool reported = false;
    for (const std::string& problem : layout.problems) reported = reported || problem.find("4 GiB") != std::string::npos;
    EXPECT_EQ(reported, extra != 0) << "an image past 4 GiB - 1 is reported, one below it is not";
  }
}

// Entry 0 claims a size near 2^32 over a 16-byte zero stream; License.txt follows.
Bytes ClaimingImage(uint32_t claim) {
  Bytes image = FakeStub();
  Bytes script = {'K', 'Q', '1', 0, 0, 0, 0, 0, 0x21, 0x58, 0, 0, 0x20, 1, 's', 0, 0, 0, 0};
  script.insert(script.end(), 16, 0);
  SetLe32(script, 4, static_cast<uint32_t>(script.size()));
  // With a one-byte name the size field is at 14 + 1 = 15. The total length stays true, 19 header
  // bytes and 16 of stream, so the reader still finds the license behind this entry.
  SetLe32(script, 15, claim);
  image.insert(image.end(), script.begin(), script.end());
  Bytes license = kqpack::MakeEntry({"License.txt", {0x5821, 0}, 0x20}, reinterpret_cast<const unsigned char*>("ok"), 2);
  image.insert(image.end(), license.begin(), license.end());
  return image;
}

TEST(VerifyImage, ASizeClaimNearFourGiBEndsAtTheStreamsEnd) {
  // The second claim lies 59 below 2^32: adding 60 to it in 32 bits gives 1. A limit computed as
  // size plus some length would wrap and end the decoding for the wrong reason.
  for (uint32_t claim : {0xFFFFFFFFu, 0xFFFFFFC5u}) {
    Bytes image = ClaimingImage(claim);
    kqpack::ArchiveLayout layout = kqpack::ReadArchive(image);
    ASSERT_EQ(layout.entries.size(), 2u);
    std::string problem;
    EXPECT_EQ(kqpack::ReadScript(kqpack::MemoryImage(image), layout, &problem), "");
    EXPECT_NE(problem.find("its size is more than its stream can hold"), std::string::npos) << problem;
    kqpack::DecodedEntry decoded = kqpack::DecodeWithStubDecoder(image, layout.entries[0]);
    EXPECT_EQ(decoded.outcome.status, kq::DecodePastStream) << std::hex << claim;
    // A bound on the output, not an exact size: at most one symbol per stream bit and 60 bytes per
    // symbol, 16 * 8 * 60 = 7680 bytes. The claimed size must play no part in it.
    EXPECT_LE(decoded.data.size(), 16u * 8 * 60) << std::hex << claim;
    kqpack::VerifyReport report = kqpack::VerifyImage(image);
    std::string all;
    for (const std::string& p : report.problems) all += p + "\n";
    EXPECT_NE(all.find("entry 0 (s) at offset 0x9600: its codes need bits beyond its stream of 16 bytes"), std::string::npos) << all;
  }
}

TEST(VerifyImage, PaddingBitsThatAreNotZeroCountOnlyWhenStrict) {
  const Bytes good = kqpack::BuildSetupImage(FakeStub(), SampleEntries());
  const kqpack::ArchiveLayout layout = kqpack::ReadArchive(good);
  bool tried = false;
  for (const kqpack::EntryView& entry : layout.entries) {
    if (entry.streamLength() == 0) continue;
    Bytes stream(good.begin() + entry.streamOffset(), good.begin() + entry.streamOffset() + entry.streamLength());
    kqpack::StreamCheck check = kqpack::CheckStream(stream.data(), stream.size(), entry.uncompressedSize);
    // A stream whose codes fill its last byte has no spare bits. Setting one there would change a
    // code, which is another fault than the one tested.
    if (check.bitsUsed % 8 == 0) continue;  // no padding in this one
    Bytes image = good;
    image[entry.streamOffset() + entry.streamLength() - 1] |= 1;  // the last padding bit
    kqpack::SealImage(image);  // sealed again, so that only the padding differs
    EXPECT_TRUE(kqpack::VerifyImage(image).problems.empty()) << kqpack::DescribeEntry(entry);
    kqpack::VerifyReport strict = kqpack::VerifyImage(image, kqpack::VerifyOptions{true});
    ASSERT_FALSE(strict.problems.empty()) << kqpack::DescribeEntry(entry);
    EXPECT_NE(strict.problems[0].find("padding bits"), std::string::npos) << strict.problems[0];
    tried = true;
  }
  EXPECT_TRUE(tried) << "the fixture needs an entry whose stream ends inside a byte";
}

}  // namespace

namespace {

// Where entry `index` of an image starts, found from the total lengths alone.
uint64_t EntryOffset(const Bytes& image, size_t index) {
  // Uses the raw length fields rather than ReadArchive, so that the offset expected below does not
  // come from the code under test. The image must really hold `index` entries, as nothing here
  // checks the end.
  uint64_t offset = kq::kStubLength;
  for (size_t i = 0; i < index; ++i) offset += Le32(image, static_cast<size_t>(offset) + 4);
  return offset;
}

TEST(ReadArchive, StopsAfterTheEntriesSetupReadsAndCallsTheRestTrailing) {
  // Script and license take two of the entries setup reads: with a limit of 161, 159 are left for
  // the payload.
  const size_t most = kq::kMaxSetupEntries - 2;  // payload entries setup reads
  const std::string script = "[Install]\r\nFileNum=" + std::to_string(most) + "\r\n";
  auto nameOf = [](size_t i) { return "f" + std::to_string(i) + ".txt"; };
  struct Row {
    size_t payload;
    bool sealed;
  };
  // The rows are the exact limit, one entry above it and far above it (159 + 4841 = 5000), each
  // with and without a record, because the end of the archive must come out the same either way.
  const Row kRows[] = {{most, true}, {most, false}, {most + 1, true}, {most + 1, false}, {most + 4841, true},
                       {most + 4841, false}};
  for (const Row& row : kRows) {
    const Bytes image = kqpack::ManyEntriesImage(FakeStub(), script, row.payload, nameOf, row.sealed);
    const std::string name = std::to_string(row.payload) + " payload entries, " + (row.sealed ? "sealed" : "no record");
    const kqpack::ArchiveLayout layout = kqpack::ReadArchive(image);
    EXPECT_TRUE(layout.problems.empty()) << name << ": " << layout.problems[0];
    ASSERT_EQ(layout.entries.size(), std::min<size_t>(row.payload + 2, kq::kMaxSetupEntries)) << name;
    // The last entry has index size - 1, and payload numbers start two entries later, hence size -
    // 3: for 161 entries the last name is f158.txt.
    EXPECT_EQ(layout.entries.back().meta.name, nameOf(layout.entries.size() - 3)) << name;
    const kqpack::VerifyReport report = kqpack::VerifyImage(image);
    if (row.payload + 2 <= kq::kMaxSetupEntries) {
      EXPECT_EQ(layout.trailing, "") << name;
      EXPECT_EQ(layout.end, image.size()) << name;
      EXPECT_TRUE(report.problems.empty()) << name << ": " << report.problems[0];
      continue;
    }
    // The first entry past the limit starts the unread tail. Its offset and the bytes left from
    // there are the two numbers in the expected note.
    const uint64_t unread = EntryOffset(image, kq::kMaxSetupEntries);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "%llu stray bytes at offset 0x%llX after entry %u, the last of the %u entries setup reads "
                  "(setup never reads them)",
                  static_cast<unsigned long long>(image.size() - unread), static_cast<unsigned long long>(unread),
                  static_cast<unsigned>(kq::kMaxSetupEntries - 1), static_cast<unsigned>(kq::kMaxSetupEntries));
    EXPECT_EQ(layout.trailing, expected) << name;
    EXPECT_EQ(layout.end, unread) << name;
    EXPECT_EQ(report.entryCount, kq::kMaxSetupEntries) << name;
    // The tail must be the single problem. The unread entries are well formed, so a second message
    // would mean that verify went on into them.
    ASSERT_EQ(report.problems.size(), 1u) << name << ": " << report.problems[0];
    EXPECT_EQ(report.problems[0], expected) << name;
  }
}

}  // namespace
