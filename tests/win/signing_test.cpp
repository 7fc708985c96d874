// A signed installer (signed by the host-side signing test with a throw-away certificate)
// installs exactly as the unsigned one (silently, into a directory of its own), with the
// integrity record of version 2, with one of version 1, or without one; one whose archive
// was changed after signing and its CRC made to match again is refused as damaged; and the
// uninstaller copied from it carries no certificate-table entry pointing past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "extract_call.h"
#include "codec/format.h"
#include "codec/integrity.h"
#include "base/setup_state.h"
#include "kqtest.h"
#include "setup_image.h"
#include "uninstall/uninstall.h"

namespace {

using kqtest::Bytes;

struct Installed {
  int exitCode = -1;
  size_t boxes = 0;
  std::vector<std::string> beside;  // what is left beside setup.exe
  std::vector<std::string> names;   // the install directory's files
  std::vector<Bytes> contents;
  std::vector<uint32_t> stamps;     // DOS date << 16 | time
};

std::vector<std::string> SortedList(const std::string& dir) {
  std::vector<std::string> names = kqtest::ListDir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Installs `setup` silently into a directory of its own and describes what it left.
Installed InstallFrom(const std::string& setup, const std::string& tag) {
  Installed result;
  std::string dir = kqtest::ScratchDir(tag);
  std::string program = dir + "\\setup.exe";
  if (!CopyFileA(setup.c_str(), program.c_str(), FALSE)) return result;
  const std::string target = dir + "\\KQ Hello";
  kqtest::ProcessResult run = kqtest::RunProcess(program, "/S /D=" + target, {});
  result.exitCode = run.exitCode;
  result.boxes = run.boxes.size();
  result.beside = SortedList(dir);
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {  // the install directory's tree, files by relative path
    std::string sub = pending.back();
    pending.pop_back();
    for (const std::string& name : SortedList(target + sub)) {
      std::string relative = sub + "\\" + name;
      if (kqtest::Attributes(target + relative) & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(relative);
        continue;
      }
      result.names.push_back(relative);
      Bytes content = kqtest::ReadBytes(target + relative);
      uint16_t date = 0, time = 0;
      kqtest::LastWriteDos(target + relative, &date, &time);
      if (_stricmp(name.c_str(), "Uninstal.inf") == 0) {
        // The log names this run's own directory and was written just now.
        std::string text(content.begin(), content.end());
        for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>");
        content.assign(text.begin(), text.end());
        date = time = 0;
      }
      result.contents.push_back(content);
      result.stamps.push_back(static_cast<uint32_t>(date) << 16 | time);
    }
  }
  return result;
}

// A file that the host-side signing test leaves beside KQ_SIGNED.
std::string BesideSigned(const std::string& name) {
  const std::string signed_ = kqtest::WinePathFromEnv("KQ_SIGNED");
  const size_t slash = signed_.find_last_of('\\');
  return slash == std::string::npos ? std::string() : signed_.substr(0, slash + 1) + name;
}

TEST(SignedInstaller, InstallsExactlyAsTheUnsignedOne) {
  const std::string unsigned_ = kqtest::WinePathFromEnv("KQ_EXAMPLE");
  ASSERT_FALSE(unsigned_.empty()) << "KQ_EXAMPLE must name the example installer";
  Installed reference = InstallFrom(unsigned_, "unsigned");
  ASSERT_EQ(kExitSuccess, reference.exitCode);
  ASSERT_EQ(0u, reference.boxes);
  ASSERT_EQ((std::vector<std::string>{"KQ Hello", "setup.exe"}), reference.beside);
  ASSERT_GE(reference.names.size(), 5u) << "the payload, the license and the log";
  const std::pair<const char*, std::string> kInstallers[] = {
      {"KQ_SIGNED", kqtest::WinePathFromEnv("KQ_SIGNED")},
      {"KQ_SIGNED_UNSEALED", kqtest::WinePathFromEnv("KQ_SIGNED_UNSEALED")},
      {"KQ_UNSEALED", kqtest::WinePathFromEnv("KQ_UNSEALED")},
      {"signed-v1.exe beside KQ_SIGNED (a record of version 1)", BesideSigned("signed-v1.exe")},
  };
  for (const auto& [variable, setup] : kInstallers) {
    ASSERT_FALSE(setup.empty()) << variable << " must name an installer of the signing test";
    ASSERT_GT(kqtest::ReadBytes(setup).size(), kq::kStubLength) << variable;
    Installed run = InstallFrom(setup, "signed");
    EXPECT_EQ(kExitSuccess, run.exitCode) << variable;
    EXPECT_EQ(0u, run.boxes) << variable;
    EXPECT_EQ(reference.beside, run.beside) << variable;
    EXPECT_EQ(reference.names, run.names) << variable;
    EXPECT_TRUE(reference.contents == run.contents) << variable << ": the installed files differ";
    EXPECT_EQ(reference.stamps, run.stamps) << variable;
  }
}

TEST(SignedInstaller, AnArchiveChangedAfterSigningIsRefusedThoughItKeepsItsCrc) {
  Bytes image = kqtest::ReadBytes(kqtest::WinePathFromEnv("KQ_SIGNED"));
  ASSERT_GT(image.size(), kq::kStubLength) << "KQ_SIGNED must name the signed installer";
  kq::IntegrityRecord record{};
  ASSERT_EQ(kq::RecordValid, kq::ReadIntegrityRecord(image.data() + kq::kRecordOffset, &record));
  ASSERT_EQ(kq::kRecordVersion2, record.version);
  // Within the archive, not the signature behind it.
  const size_t middle = kq::kStubLength + record.archiveLength / 2;
  kqpack::ChangeKeepingCrc(image, middle, middle + 16);
  std::string dir = kqtest::ScratchDir("signed-forged");
  const std::string program = dir + "\\setup.exe";
  kqtest::WriteBytes(program, image);
  kqtest::ProcessResult run = kqtest::RunProcess(program, "", {IDOK});
  EXPECT_EQ(kExitFailed, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ("This installer is damaged or incomplete. Please obtain a new copy.", run.boxes[0].text);
  EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(dir));
}

TEST(SignedInstaller, TheUninstallerCopyDropsTheCertificateEntry) {
  const std::string setup = kqtest::WinePathFromEnv("KQ_SIGNED");
  const Bytes image = kqtest::ReadBytes(setup);
  ASSERT_GT(image.size(), kq::kStubLength) << "KQ_SIGNED must name the signed installer";
  uint32_t entry = 0, table = 0, size = 0;
  ASSERT_TRUE(kq::FindCertificateEntry(image.data(), kq::kStubLength, &entry, &table, &size));
  ASSERT_GT(table, kq::kStubLength) << "the signature lies behind the archive";
  EXPECT_EQ(image.size(), uint64_t{table} + size) << "and ends the file";

  std::string dir = kqtest::ScratchDir("signed-uninstaller");
  char target[kTextCapacity];
  lstrcpyA(target, (dir + "\\Kquninst.exe").c_str());
  ASSERT_EQ(1, kqtest::ExtractFrom(setup.c_str(), target, kqtest::kUninstallerImage, ""));
  Bytes copy = kqtest::ReadBytes(target);
  Bytes expected(image.begin(), image.begin() + kq::kStubLength);
  std::fill(expected.begin() + entry, expected.begin() + entry + 8, 0);
  EXPECT_TRUE(copy == expected) << "the stub, its certificate-table entry cleared";
  uint32_t copyEntry = 0, copyTable = 1, copySize = 1;
  ASSERT_TRUE(kq::FindCertificateEntry(copy.data(), static_cast<uint32_t>(copy.size()), &copyEntry, &copyTable, &copySize));
  EXPECT_EQ(0u, copyTable);
  EXPECT_EQ(0u, copySize);
  // The copy, its header checksum no longer matching, still starts as the uninstaller:
  // it asks before removing anything, and ends as declined when told No.
  kqtest::ProcessResult run = kqtest::RunProcess(target, dir + "\\uninstal.inf", {IDNO});
  EXPECT_EQ(UninstallDeclined, run.exitCode);
  ASSERT_FALSE(run.boxes.empty()) << "the uninstaller asks first";
  EXPECT_EQ(0u, run.boxes[0].text.find("Are you sure you want to completely")) << run.boxes[0].text;
}

}  // namespace
