// The stub's side of the integrity record: the check of its own file (before setup writes
// anything) against a record of either version, the walk that ends at the recorded end,
// and the uninstaller copy of a signed installer, whose certificate-table entry would
// point past the copy's end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive.h"
#include "extract_call.h"
#include "codec/format.h"
#include "codec/integrity.h"
#include "codec/sha256.h"
#include "base/setup_state.h"
#include "kqtest.h"
#include "setup_image.h"

namespace {

using kqtest::BoxAnswerer;
using kqtest::Bytes;

const char kDamaged[] = "This installer is damaged or incomplete. Please obtain a new copy.";

std::vector<kqpack::EntryInput> SmallInstaller() {
  auto data = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  std::string payload;
  for (int i = 0; i < 400; ++i) payload += "line " + std::to_string(i * 37 % 101) + " of the payload\r\n";
  return {{{"setup.inf", {0x5A6C, 0x8E0F}, 0x20}, data("[Install]\r\nAppName=Sealed\r\nFileNum=1\r\n")},
          {{"License.txt", {0x5A6C, 0x8E0F}, 0x20}, data("Terms of a sealed installer.\r\n")},
          {{"app.txt", {0x5A6C, 0x8E0F}, 0x20}, data(payload)}};
}

void SetLe32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

TEST(IntegrityCheck, PassesSoundOrUnsealedFilesAndRefusesEveryOther) {
  const Bytes sealed = kqpack::BuildSetupImage(kqtest::FakeStub(), SmallInstaller());
  const size_t archive = sealed.size() - kq::kStubLength;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    int sound;
  };
  const Case kCases[] = {
      {"as sealed", [](Bytes&) {}, 1},
      {"no record", [](Bytes& b) { std::fill(b.begin() + kq::kRecordOffset, b.begin() + kq::kRecordOffset + kq::kRecordLength, 0); }, 1},
      {"no record, a flipped stream bit",
       [&](Bytes& b) {
         std::fill(b.begin() + kq::kRecordOffset, b.begin() + kq::kRecordOffset + kq::kRecordLength, 0);
         b[kq::kStubLength + archive / 2] ^= 0x08;
       },
       1},
      {"bytes appended", [](Bytes& b) { b.insert(b.end(), 300, 0x5A); }, 1},
      {"a flipped stream bit", [&](Bytes& b) { b[kq::kStubLength + archive / 2] ^= 0x08; }, 0},
      {"the last byte changed", [](Bytes& b) { b.back() ^= 0xFF; }, 0},
      {"one byte short", [](Bytes& b) { b.pop_back(); }, 0},
      {"the stub alone", [](Bytes& b) { b.resize(kq::kStubLength); }, 0},
      // The stub is always its full length: a shorter file is cut, record or none.
      {"cut inside the record", [](Bytes& b) { b.resize(kq::kRecordOffset + 20); }, 0},
      {"no record, cut inside the stub", [](Bytes& b) { b.resize(kq::kStubLength - 1000); }, 0},
      {"a record damaged", [](Bytes& b) { b[kq::kRecordOffset + kq::kRecordArchiveCrcOffset] ^= 0x40; }, 0},
      {"a record for a longer archive",
       [&](Bytes& b) {
         kq::WriteIntegrityRecord(b.data() + kq::kRecordOffset,
                                  {kq::kRecordVersion1, static_cast<uint32_t>(archive + 1),
                                   kqpack::Crc32(b.data() + kq::kStubLength, archive), {}});
       },
       0},
      {"a record of 4 GiB",
       [&](Bytes& b) { kq::WriteIntegrityRecord(b.data() + kq::kRecordOffset, {kq::kRecordVersion2, 0xFFFF0000u, 0, {}}); },
       0},
      // Only the SHA-256 can tell: the archive changed and four of its bytes forged so that
      // its CRC-32 is the recorded one.
      {"a stream byte changed, the CRC made to match again",
       [&](Bytes& b) { kqpack::ChangeKeepingCrc(b, kq::kStubLength + archive / 2, kq::kStubLength + archive / 2 + 8); },
       0},
      {"the record's SHA-256 changed, its self-check made to match",
       [](Bytes& b) {
         kq::IntegrityRecord record{};
         kq::ReadIntegrityRecord(b.data() + kq::kRecordOffset, &record);
         record.archiveSha256[0] ^= 0x80;
         kq::WriteIntegrityRecord(b.data() + kq::kRecordOffset, record);
       },
       0},
      {"a record of a later version", [](Bytes& b) { b[kq::kRecordOffset + kq::kRecordVersionOffset] = 3; }, 0},
      // A version 1 record, as kqpack wrote before version 2: checked by its CRC alone.
      {"a version 1 record", [](Bytes& b) { kqpack::SealImageVersion1(b); }, 1},
      {"a version 1 record, a flipped stream bit",
       [&](Bytes& b) {
         kqpack::SealImageVersion1(b);
         b[kq::kStubLength + archive / 2] ^= 0x08;
       },
       0},
      {"a version 1 record, a stream byte changed and the CRC made to match again",
       [&](Bytes& b) {
         kqpack::SealImageVersion1(b);
         kqpack::ChangeKeepingCrc(b, kq::kStubLength + archive / 2, kq::kStubLength + archive / 2 + 8);
       },
       1},
  };
  std::string dir = kqtest::ScratchDir("integrity-check");
  for (const Case& c : kCases) {
    Bytes image = sealed;
    c.change(image);
    const std::string program = dir + "\\setup.exe";
    kqtest::WriteBytes(program, image);
    EXPECT_EQ(c.sound, kqtest::CheckIntegrityOf(program.c_str())) << c.name;
  }
  // A file that cannot be opened carries no record to check; extraction fails on its own.
  EXPECT_EQ(1, kqtest::CheckIntegrityOf((dir + "\\missing.exe").c_str()));
}

TEST(IntegrityCheck, AnArchiveOfSeveralBlocksIsCheckedWhole) {
  // Larger than one 64 KiB read, with the change in the third block.
  std::vector<kqpack::EntryInput> entries = SmallInstaller();
  Bytes noise;
  unsigned state = 7;
  for (int i = 0; i < 200000; ++i) noise.push_back(static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24));
  entries[2].data = noise;
  Bytes image = kqpack::BuildSetupImage(kqtest::FakeStub(), entries);
  ASSERT_GT(image.size(), kq::kStubLength + 3u * 65536);
  std::string dir = kqtest::ScratchDir("integrity-blocks");
  const std::string program = dir + "\\setup.exe";
  kqtest::WriteBytes(program, image);
  EXPECT_EQ(1, kqtest::CheckIntegrityOf(program.c_str()));
  Bytes changed = image;
  changed[kq::kStubLength + 2 * 65536 + 1000] ^= 1;
  kqtest::WriteBytes(program, changed);
  EXPECT_EQ(0, kqtest::CheckIntegrityOf(program.c_str()));
  // The same change with the CRC made to match again: the SHA-256 of all the blocks differs.
  changed = image;
  kqpack::ChangeKeepingCrc(changed, kq::kStubLength + 2 * 65536 + 1000, kq::kStubLength + 3 * 65536 + 5);
  kqtest::WriteBytes(program, changed);
  EXPECT_EQ(0, kqtest::CheckIntegrityOf(program.c_str()));
}

TEST(IntegrityWalk, EndsAtTheRecordedEnd) {
  // An entry appended behind a sealed archive is never read; without the record it is.
  std::string dir = kqtest::ScratchDir("integrity-walk");
  const std::string program = dir + "\\setup.exe";
  Bytes sealed = kqpack::BuildSetupImage(kqtest::FakeStub(), SmallInstaller());
  const Bytes extra = kqtest::EntryBytes({"extra.txt", "appended behind the archive"});
  for (bool withRecord : {true, false}) {
    Bytes image = sealed;
    if (!withRecord) std::fill(image.begin() + kq::kRecordOffset, image.begin() + kq::kRecordOffset + kq::kRecordLength, 0);
    image.insert(image.end(), extra.begin(), extra.end());
    kqtest::WriteBytes(program, image);
    const char* row = withRecord ? "sealed" : "no record";
    BoxAnswerer answerer({});
    for (int i = 0; i < 3; ++i) {
      std::string target = dir + "\\entry" + std::to_string(i);
      char buffer[kTextCapacity];
      lstrcpyA(buffer, target.c_str());
      ASSERT_EQ(1, kqtest::ExtractFrom(program.c_str(), buffer, i == 0 ? kqtest::kFirstEntry : Overwrite, ""))
          << row << ": entry " << i;
    }
    char fourth[kTextCapacity];
    lstrcpyA(fourth, (dir + "\\entry3").c_str());
    EXPECT_EQ(withRecord ? 0 : 1, kqtest::ExtractFrom(program.c_str(), fourth, Overwrite, "")) << row;
    EXPECT_EQ(withRecord ? "" : "appended behind the archive", kqtest::ReadText(dir + "\\entry3")) << row;
    EXPECT_TRUE(answerer.Boxes().empty()) << row;
    kqtest::RemoveTree(dir + "\\entry3");
  }
}

// The real stub with a certificate-table entry of `offset` and `size` in its header.
Bytes StubWithCertificateEntry(uint32_t offset, uint32_t size) {
  Bytes stub = kqtest::RealStub();
  uint32_t entry = 0, table = 0, length = 0;
  if (!kq::FindCertificateEntry(stub.data(), static_cast<uint32_t>(stub.size()), &entry, &table, &length)) return Bytes();
  SetLe32(stub, entry, offset);
  SetLe32(stub, entry + 4, size);
  return stub;
}

TEST(IntegrityUninstaller, TheCopyDropsACertificateEntryThatPointsPastItsEnd) {
  const struct {
    const char* name;
    uint32_t offset, size;
    bool cleared;
  } kCases[] = {
      {"a signature behind the archive", 45808, 1520, true},
      {"a table that starts inside and ends outside", kq::kStubLength - 8, 16, true},
      {"a table of 4 GiB less a byte", 40000, 0xFFFFFFFFu, true},
      {"no table", 0, 0, false},
      {"a table inside the stub", 30000, 200, false},
  };
  std::string dir = kqtest::ScratchDir("integrity-uninstaller");
  for (const auto& c : kCases) {
    Bytes stub = StubWithCertificateEntry(c.offset, c.size);
    ASSERT_EQ(kq::kStubLength, stub.size()) << c.name << ": the real stub has a certificate-table entry";
    Bytes image = kqpack::BuildSetupImage(stub, SmallInstaller());
    const std::string program = dir + "\\setup.exe";
    kqtest::WriteBytes(program, image);
    char target[kTextCapacity];
    lstrcpyA(target, (dir + "\\Kquninst.exe").c_str());
    kqtest::RemoveTree(target);
    ASSERT_EQ(1, kqtest::ExtractFrom(program.c_str(), target, kqtest::kUninstallerImage, "")) << c.name;
    Bytes copy = kqtest::ReadBytes(target);
    ASSERT_EQ(kq::kStubLength, copy.size()) << c.name;
    uint32_t entry = 0, table = 0, size = 0;
    ASSERT_TRUE(kq::FindCertificateEntry(copy.data(), kq::kStubLength, &entry, &table, &size)) << c.name;
    Bytes expected(image.begin(), image.begin() + kq::kStubLength);
    if (c.cleared) std::fill(expected.begin() + entry, expected.begin() + entry + 8, 0);
    EXPECT_TRUE(copy == expected) << c.name << ": the copy is the stub, with the entry "
                                  << (c.cleared ? "cleared" : "kept");
    EXPECT_EQ(c.cleared ? 0u : c.offset, table) << c.name;
  }
}

// The stub as a process: a damaged sealed installer says so and writes nothing.
TEST(IntegritySetup, ADamagedInstallerSaysSoAndWritesNothing) {
  Bytes image = kqpack::BuildSetupImage(kqtest::RealStub(), SmallInstaller());
  image[image.size() - 40] ^= 0x20;
  std::string dir = kqtest::ScratchDir("integrity-setup");
  const std::string program = dir + "\\setup.exe";
  kqtest::WriteBytes(program, image);
  kqtest::ProcessResult run = kqtest::RunProcess(program, "", {IDOK});
  EXPECT_EQ(kExitFailed, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ("Setup Error", run.boxes[0].caption);
  EXPECT_EQ(kDamaged, run.boxes[0].text);
  EXPECT_TRUE(run.boxes[0].hasOk);
  EXPECT_NE(nullptr, run.boxes[0].icon);  // another process's icon is not identified
  EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(dir));

  // Silent, it says nothing, and still installs nothing.
  kqtest::ProcessResult quiet = kqtest::RunProcess(program, "/S /D=" + dir + "\\app", {});
  EXPECT_EQ(kExitFailed, quiet.exitCode);
  EXPECT_TRUE(quiet.boxes.empty());
  EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(dir));
}

// A record that claims an archive of 0 bytes with the CRC (and SHA-256) of nothing is
// well formed, but no installer has so little: the damage message, exit code 2, nothing
// written (the earlier stub took it as sound and ended with exit code 2 and no message).
TEST(IntegritySetup, ARecordOfAnEmptyArchiveIsDamage) {
  Bytes image = kqpack::BuildSetupImage(kqtest::RealStub(), SmallInstaller());
  kq::IntegrityRecord empty{};
  empty.version = kq::kRecordVersion2;
  empty.archiveLength = 0;
  empty.archiveCrc = 0;
  kq::Sha256State hash;
  kq::Sha256Init(&hash);
  kq::Sha256Final(&hash, empty.archiveSha256);
  kq::WriteIntegrityRecord(image.data() + kq::kRecordOffset, empty);
  std::string dir = kqtest::ScratchDir("integrity-empty");
  const std::string program = dir + "\\setup.exe";
  kqtest::WriteBytes(program, image);
  kqtest::ProcessResult run = kqtest::RunProcess(program, "", {IDOK});
  EXPECT_EQ(kExitFailed, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ(kDamaged, run.boxes[0].text);
  EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(dir));
}

// The stub as a process, silent: an installer sealed with either version installs; one
// whose archive was changed and its CRC made to match again is refused as damaged when
// its record is version 2, and writes nothing.
TEST(IntegritySetup, EitherVersionInstallsAndOnlyVersion2RefusesAnArchiveThatKeepsItsCrc) {
  const Bytes sealed = kqpack::BuildSetupImage(kqtest::RealStub(), SmallInstaller());
  const size_t middle = kq::kStubLength + (sealed.size() - kq::kStubLength) / 2;
  const struct {
    const char* name;
    std::function<void(Bytes&)> change;
    bool installs;
  } kCases[] = {
      {"version 2", [](Bytes&) {}, true},
      {"version 1", [](Bytes& b) { kqpack::SealImageVersion1(b); }, true},
      {"version 2, the CRC kept", [&](Bytes& b) { kqpack::ChangeKeepingCrc(b, middle, middle + 8); }, false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    Bytes image = sealed;
    c.change(image);
    const std::string dir = kqtest::ScratchDir("integrity-versions-" + std::to_string(++n));
    const std::string program = dir + "\\setup.exe";
    kqtest::WriteBytes(program, image);
    kqtest::ProcessResult run = kqtest::RunProcess(program, "/S /D=" + dir + "\\app", {});
    EXPECT_TRUE(run.boxes.empty()) << c.name;
    if (!c.installs) {
      EXPECT_EQ(kExitFailed, run.exitCode) << c.name;
      EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(dir)) << c.name;
      continue;
    }
    EXPECT_EQ(kExitSuccess, run.exitCode) << c.name;
    EXPECT_EQ(SmallInstaller()[2].data, kqtest::ReadBytes(dir + "\\app\\app.txt")) << c.name;
  }
}

}  // namespace
