// The example installer as a whole process: started beside nothing but itself, it
// unpacks the setup script (as kqpack completed it) and the license byte for byte, with
// their stored times and attributes, into its work folder before its wizard opens.
#include <gtest/gtest.h>

#include <string>

#include "codec/format.h"
#include "codec/integrity.h"
#include "kqtest.h"
#include "pilot.h"

namespace {

// A source file's last-write time in the two-second steps the archive keeps.
bool SourceDos(const std::string& path, uint16_t* date, uint16_t* time) {
  return kqtest::LastWriteDos(path, date, time);
}

// The two files in the work folder are the packed sources, byte for byte, with their
// times and attributes.
void ExpectUnpacked(const std::string& dir, const std::string& sources) {
  const struct {
    const char* installed;
    const char* source;
  } files[] = {{"Uninstal.inf", "setup.inf"}, {"License.txt", "License.txt"}};
  for (const auto& file : files) {
    std::string installed = dir + "\\" + file.installed;
    std::string source = sources + "\\" + file.source;
    kqtest::Bytes expected = kqtest::ReadBytes(source);
    ASSERT_FALSE(expected.empty()) << source;
    kqtest::Bytes unpacked = kqtest::ReadBytes(installed);
    // kqpack adds the one key the example's script leaves out, the payload's size
    // (EstimatedSize=<KiB>, a line of [Install]); the rest is the source byte for byte.
    if (std::string(file.installed) == "Uninstal.inf") {
      std::string text(unpacked.begin(), unpacked.end());
      const size_t at = text.find("\r\nEstimatedSize=");
      ASSERT_NE(std::string::npos, at) << "the generated EstimatedSize";
      const size_t end = text.find("\r\n", at + 2);
      ASSERT_NE(std::string::npos, end);
      const std::string size = text.substr(at + 16, end - at - 16);
      EXPECT_FALSE(size.empty() || size.find_first_not_of("0123456789") != std::string::npos) << size;
      text.erase(at, end - at);
      unpacked.assign(text.begin(), text.end());
    }
    EXPECT_EQ(expected, unpacked) << file.installed;
    uint16_t date = 0, time = 0, sourceDate = 0, sourceTime = 0;
    ASSERT_TRUE(kqtest::LastWriteDos(installed, &date, &time)) << file.installed;
    ASSERT_TRUE(SourceDos(source, &sourceDate, &sourceTime)) << file.source;
    EXPECT_EQ(sourceDate, date) << file.installed;
    EXPECT_EQ(sourceTime, time) << file.installed;
    // The example stores every file with the archive attribute only.
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), kqtest::Attributes(installed)) << file.installed;
  }
  // The license keeps its CR LF line ends.
  EXPECT_NE(std::string::npos, kqtest::ReadText(dir + "\\License.txt").find("Agreement\r\n"));
}

TEST(ExampleInstaller, UnpacksTheScriptAndTheLicenseIntoItsWorkFolder) {
  std::string setup = kqtest::WinePathFromEnv("KQ_EXAMPLE");
  std::string sources = kqtest::WinePathFromEnv("KQ_EXAMPLE_SOURCES");
  ASSERT_FALSE(setup.empty()) << "KQ_EXAMPLE must name example-setup.exe";
  ASSERT_FALSE(sources.empty()) << "KQ_EXAMPLE_SOURCES must name examples/kqhello";

  std::string dir = kqtest::ScratchDir("example");
  std::string program = dir + "\\setup.exe";
  ASSERT_TRUE(CopyFileA(setup.c_str(), program.c_str(), FALSE));
  // Checked while the wizard is up; Cancel then removes the folder.
  DWORD exitCode = 0xFFFF;
  size_t folders = 0;
  ASSERT_TRUE(pilot::CancelAtWelcome(program, [&] {
    const std::vector<std::string> found = kqtest::WorkFolders();
    folders = found.size();
    if (folders == 1) ExpectUnpacked(found[0], sources);
  }, &exitCode));
  EXPECT_EQ(1u, folders);
  EXPECT_EQ(1u, exitCode);
  EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(dir));
  EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders());
}

TEST(ExampleInstaller, BeginsWithTheStubThatBuiltIt) {
  std::string setup = kqtest::WinePathFromEnv("KQ_EXAMPLE");
  kqtest::Bytes image = kqtest::ReadBytes(setup);
  kqtest::Bytes stub = kqtest::RealStub();
  ASSERT_EQ(kq::kStubLength, stub.size());
  ASSERT_GT(image.size(), stub.size());
  // Unchanged but for the integrity record, which kqpack writes into 64 zero bytes of
  // the stub's header and which describes everything behind the stub.
  const size_t recordEnd = kq::kRecordOffset + kq::kRecordLength;
  EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + kq::kRecordOffset, image.begin()));
  EXPECT_TRUE(std::equal(stub.begin() + recordEnd, stub.end(), image.begin() + recordEnd));
  kq::IntegrityRecord record{};
  ASSERT_EQ(kq::RecordValid, kq::ReadIntegrityRecord(image.data() + kq::kRecordOffset, &record));
  EXPECT_EQ(image.size() - kq::kStubLength, record.archiveLength);
}

}  // namespace
