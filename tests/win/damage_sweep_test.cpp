// The damage sweep: a small installer with the real stub, damaged in many ways (cut at a
// spread of offsets, single bits flipped in the headers and the streams, bytes
// appended), each copy run as a process from a directory of its own.
//
// Sealed (with the integrity record, version 2): every damaged copy shows the damage
// message, ends as failed and writes nothing, a copy whose CRC was made to match again
// included; appended bytes alone change nothing (a silent install installs the files).
// Without the record (its area zeroed), installed silently: every copy ends within its
// time limit, as installed or failed, and writes nothing beside itself but the files
// setup unpacks there and the install directory (whatever a damaged name turns into lands
// inside that).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive.h"
#include "codec/format.h"
#include "codec/integrity.h"
#include "base/setup_state.h"
#include "kqtest.h"
#include "setup_image.h"

namespace {

using kqtest::Bytes;

const char kDamaged[] = "This installer is damaged or incomplete. Please obtain a new copy.";
const DWORD kTimeLimitMs = 30000;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

const std::string kScript = "[Install]\r\nAppName=Sweep\r\nDefDir=C:\\Sweep\r\nFileNum=1\r\n\r\n[Copymode]\r\nfilea=1\r\n";

std::string LicenseText() {
  std::string text;
  for (int i = 0; i < 120; ++i) text += "Clause " + std::to_string(i) + ": the user keeps clause " + std::to_string(i * 7 % 53) + ".\r\n";
  return text + std::string(60, '=');
}

std::string PayloadText() {
  std::string payload;
  for (int i = 0; i < 300; ++i) payload += "payload row " + std::to_string(i * i % 211) + "\r\n";
  return payload;
}

std::vector<kqpack::EntryInput> Installer() {
  return {{{"setup.inf", {0x5A6C, 0x8E0F}, 0x20}, Text(kScript)},
          {{"License.txt", {0x5A6C, 0x8E0F}, 0x20}, Text(LicenseText())},
          {{"app.txt", {0x5A6C, 0x8E0F}, 0x20}, Text(PayloadText())}};
}

// The names beside setup.exe.
std::vector<std::string> ListBesideSetup(const std::vector<std::string>& names) {
  std::vector<std::string> others;
  for (const std::string& name : names)
    if (name != "setup.exe") others.push_back(name);
  return others;
}

struct Damage {
  std::string name;
  std::function<void(Bytes&)> apply;
  bool appendedOnly;  // the archive itself is untouched
};

std::vector<Damage> Damages(const kqpack::ArchiveLayout& layout) {
  std::vector<Damage> rows;
  auto cut = [](size_t at) { return [at](Bytes& b) { b.resize(at); }; };
  auto flip = [](size_t at, unsigned char bit) { return [at, bit](Bytes& b) { b[at] ^= bit; }; };
  // A byte changed and four others forged so that the archive's CRC-32 is the recorded
  // one: only the SHA-256 tells.
  const uint32_t crc = layout.recorded.archiveCrc, length = layout.recorded.archiveLength;
  auto keepCrc = [crc, length](size_t at, size_t forgeAt) {
    return [=](Bytes& b) {
      b[at] ^= 0x20;
      kqpack::ForgeCrc32(b.data() + kq::kStubLength, length, forgeAt - kq::kStubLength, crc);
    };
  };
  // A copy cut inside the stub is no program Windows can start, so the sweep cuts from
  // the stub's end on.
  rows.push_back({"cut behind the stub", cut(kq::kStubLength), false});
  for (const kqpack::EntryView& entry : layout.entries) {
    const std::string e = "entry " + std::to_string(entry.index) + ": ";
    const size_t at = entry.offset;
    const size_t stream = at + 18 + entry.meta.name.size();
    const size_t end = at + entry.totalLength;
    rows.push_back({e + "cut inside the header", cut(at + 9), false});
    rows.push_back({e + "cut inside the stream", cut(stream + (end - stream) / 2), false});
    rows.push_back({e + "cut one byte short", cut(end - 1), false});
    rows.push_back({e + "a bit of totalLength", flip(at + 4, 0x02), false});
    rows.push_back({e + "a high bit of totalLength", flip(at + 7, 0x10), false});
    rows.push_back({e + "a bit of the name length", flip(at + 13, 0x01), false});
    rows.push_back({e + "a bit of uncompressedSize", flip(stream - 4, 0x04), false});
    rows.push_back({e + "a bit at the stream's start", flip(stream, 0x80), false});
    rows.push_back({e + "a bit deep in the stream", flip(stream + (end - stream) * 3 / 4, 0x04), false});
    rows.push_back({e + "a bit of the last byte", flip(end - 1, 0x01), false});
    rows.push_back({e + "a stream byte changed, the CRC made to match again", keepCrc(stream + 1, end - 4), false});
  }
  rows.push_back({"a bit of the record's CRC", flip(kq::kRecordOffset + kq::kRecordArchiveCrcOffset, 0x01), false});
  rows.push_back({"a bit of the record's SHA-256", flip(kq::kRecordOffset + kq::kRecordSha256Offset + 5, 0x10), false});
  rows.push_back({"one byte appended", [](Bytes& b) { b.push_back(0x4B); }, true});
  rows.push_back({"4 KiB of noise appended",
                  [](Bytes& b) {
                    unsigned state = 99;
                    for (int i = 0; i < 4096; ++i) b.push_back(static_cast<unsigned char>((state = state * 69069u + 1) >> 24));
                  },
                  true});
  rows.push_back({"a whole entry appended",
                  [](Bytes& b) {
                    Bytes entry = kqtest::EntryBytes({"extra.txt", "an entry behind the archive"});
                    b.insert(b.end(), entry.begin(), entry.end());
                  },
                  true});
  return rows;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A silent install into the copy's own directory: no wizard to answer.
const char kSilent[] = "/S /D={dir}\\app";

std::string Joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
  return all;
}

class DamageSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = kqtest::RealStub();
    ASSERT_EQ(kq::kStubLength, stub_.size()) << "KQ_STUB must name the built stub";
    sealed_ = kqpack::BuildSetupImage(stub_, Installer());
    layout_ = kqpack::ReadArchive(sealed_);
    ASSERT_TRUE(layout_.problems.empty()) << layout_.problems[0];
    ASSERT_EQ(3u, layout_.entries.size());
    parent_ = kqtest::ScratchDir("sweep");
  }

  // Runs `image` as setup.exe from a fresh directory below the sweep's own, with the
  // command tail `tail` ("{dir}" stands for that directory); returns the run and the names
  // setup left in the directory.
  kqtest::ProcessResult Run(const Bytes& image, const std::string& tag, const std::string& tail,
                            std::vector<std::string>* left) {
    const std::string dir = parent_ + "\\" + tag;
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string program = dir + "\\setup.exe";
    kqtest::WriteBytes(program, image);
    std::string command = tail;
    size_t at = command.find("{dir}");
    if (at != std::string::npos) command.replace(at, 5, dir);
    kqtest::ProcessResult run = kqtest::RunProcess(program, command, {}, kTimeLimitMs);
    *left = Sorted(kqtest::ListDir(dir));
    return run;
  }

  Bytes stub_;
  Bytes sealed_;
  kqpack::ArchiveLayout layout_;
  std::string parent_;
};

TEST_F(DamageSweep, ASealedInstallerRefusesEveryDamagedCopyAndIgnoresAppendedBytes) {
  int n = 0;
  for (const Damage& damage : Damages(layout_)) {
    Bytes image = sealed_;
    damage.apply(image);
    std::vector<std::string> left;
    const std::string tag = "sealed-" + std::to_string(++n);
    if (damage.appendedOnly) {
      // Installs as the undamaged installer does (silently, so no wizard waits).
      kqtest::ProcessResult run = Run(image, tag, kSilent, &left);
      EXPECT_EQ(kExitSuccess, run.exitCode) << damage.name;
      EXPECT_TRUE(run.boxes.empty()) << damage.name << ": " << (run.boxes.empty() ? "" : run.boxes[0].text);
      EXPECT_EQ(std::vector<std::string>{"app"}, Sorted(ListBesideSetup(left))) << damage.name;
      const std::string app = parent_ + "\\" + tag + "\\app";
      EXPECT_EQ((std::vector<std::string>{"License.txt", "Uninstal.inf", "app.txt"}), Sorted(kqtest::ListDir(app)))
          << damage.name;
      EXPECT_EQ(PayloadText(), kqtest::ReadText(app + "\\app.txt")) << damage.name;
      EXPECT_EQ(LicenseText(), kqtest::ReadText(app + "\\License.txt")) << damage.name;
      continue;
    }
    kqtest::ProcessResult run = Run(image, tag, "", &left);
    EXPECT_EQ(kExitFailed, run.exitCode) << damage.name;
    ASSERT_EQ(1u, run.boxes.size()) << damage.name << ": one message, the damage message";
    EXPECT_EQ("Setup Error", run.boxes[0].caption) << damage.name;
    EXPECT_EQ(kDamaged, run.boxes[0].text) << damage.name;
    EXPECT_EQ(std::vector<std::string>{"setup.exe"}, left) << damage.name << ": wrote " << Joined(left);
  }
  for (const std::string& name : kqtest::ListDir(parent_))
    EXPECT_EQ(0u, name.compare(0, 7, "sealed-")) << "written beside the copies' directories: " << name;
}

TEST_F(DamageSweep, WithoutTheRecordEveryCopyEndsAndWritesOnlyBesideItself) {
  Bytes unsealed = sealed_;
  std::fill(unsealed.begin() + kq::kRecordOffset, unsealed.begin() + kq::kRecordOffset + kq::kRecordLength, 0);
  const std::set<std::string> besideSetup = {"License.txt", "Uninstal.inf", "setup.exe", "app"};
  int n = 0;
  for (const Damage& damage : Damages(layout_)) {
    Bytes image = unsealed;
    damage.apply(image);
    std::vector<std::string> left;
    const std::string tag = "open-" + std::to_string(++n);
    kqtest::ProcessResult run = Run(image, tag, kSilent, &left);
    EXPECT_TRUE(run.exitCode == kExitSuccess || run.exitCode == kExitFailed)
        << damage.name << (run.exitCode == -1 ? ": did not end in time" : ": exit code ") << run.exitCode;
    for (const std::string& name : left) EXPECT_EQ(1u, besideSetup.count(name)) << damage.name << ": wrote " << name;
    // A file shorter than the stub is known to be cut, record or none.
    for (const kqtest::Box& box : run.boxes)
      // The first line; the file and the reason follow below it.
      EXPECT_TRUE(box.text.rfind("File Error!\n\n", 0) == 0 || box.text.rfind("Can't get memory!\n\n", 0) == 0 ||
                  box.text == kDamaged)
          << damage.name << ": an unexpected message \"" << box.text << "\"";
  }
  for (const std::string& name : kqtest::ListDir(parent_))
    EXPECT_EQ(0u, name.compare(0, 5, "open-")) << "written beside the copies' directories: " << name;
}

// Without the record only the decoder can tell: a stream that must run on past its own
// end to give its declared size, or whose last match produces more than that size, is a
// File Error, and the partial file is removed.
TEST_F(DamageSweep, WithoutTheRecordAStreamThatOverrunsItsEndOrItsSizeIsAFileError) {
  Bytes unsealed = sealed_;
  std::fill(unsealed.begin() + kq::kRecordOffset, unsealed.begin() + kq::kRecordOffset + kq::kRecordLength, 0);
  auto addToSize = [&](size_t index, int64_t delta) {
    const kqpack::EntryView& entry = layout_.entries[index];
    const size_t at = entry.offset + 14 + entry.meta.name.size();
    return [at, delta](Bytes& b) {
      const uint32_t size = static_cast<uint32_t>(kq::LoadLe32(b.data() + at) + delta);
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(size >> (8 * i));
    };
  };
  const struct {
    const char* name;
    std::function<void(Bytes&)> apply;
    const char* tail;
    size_t boxes;                    // "File Error!" boxes expected (none under /S)
    std::vector<std::string> left;   // beside setup.exe
    std::vector<std::string> installed;
  } kRows[] = {
      // 1,000 bytes more than the stream's last bits can give: it reads on past its end.
      {"the script claims 1,000 bytes more", addToSize(0, 1000), "", 1, {"setup.exe"}, {}},
      {"the license claims 1,000 bytes more", addToSize(1, 1000), "", 1, {"setup.exe"}, {}},
      // The license ends in a run of 60 '=', which its stream ends with as one match: one
      // byte less and that match runs past the size.
      {"the license claims one byte less", addToSize(1, -1), "", 1, {"setup.exe"}, {}},
      // A payload file, installed silently: the failed file is not left behind, and the
      // script and the license went with the work folder.
      {"the payload claims 1,000 bytes more", addToSize(2, 1000), kSilent, 0, {"app", "setup.exe"}, {}},
  };
  int n = 0;
  for (const auto& row : kRows) {
    Bytes image = unsealed;
    row.apply(image);
    std::vector<std::string> left;
    const std::string tag = "mend-" + std::to_string(++n);
    kqtest::ProcessResult run = Run(image, tag, row.tail, &left);
    EXPECT_EQ(kExitFailed, run.exitCode) << row.name;
    ASSERT_EQ(row.boxes, run.boxes.size()) << row.name;
    for (const kqtest::Box& box : run.boxes) {
      EXPECT_EQ("File Error!\n\n", box.text.substr(0, 13)) << row.name;
      EXPECT_EQ("KQSetup", box.caption) << row.name;
    }
    EXPECT_EQ(row.left, left) << row.name << ": left " << Joined(left);
    EXPECT_EQ(row.installed, Sorted(kqtest::ListDir(parent_ + "\\" + tag + "\\app"))) << row.name;
  }
}

}  // namespace
