// Start-up and mode selection: the command tail, the uninstaller's name, and the real
// stub started under different names.
#include <gtest/gtest.h>

#include "driver/setup_main.h"
#include "driver/startup.h"
#include "codec/format.h"
#include "kqtest.h"
#include "pilot.h"

namespace {

struct TailCase {
  const char* name;
  const char* line;
  const char* tail;
  UINT codePage;
};

TEST(CommandTail, SkipsTheProgramNameAndTheBlanksAfterIt) {
  const TailCase cases[] = {
      {"plain name", "setup.exe", "", 1252},
      {"plain name and word", "setup.exe log.inf", "log.inf", 1252},
      {"blanks kept inside the tail", "Kquninst.exe C:\\Program Files\\App\\uninstal.inf",
       "C:\\Program Files\\App\\uninstal.inf", 1252},
      {"trailing blanks stay", "a.exe x  ", "x  ", 1252},
      {"tabs and control characters skipped", "a.exe\t\x01 x", "x", 1252},
      {"quoted name", "\"C:\\My Apps\\setup.exe\" tail", "tail", 1252},
      {"quoted name runs to the end", "\"C:\\no close", "", 1252},
      {"quotes in the tail stay", "a.exe \"C:\\x y\\u.inf\"", "\"C:\\x y\\u.inf\"", 1252},
      {"quote right after the name", "\"a.exe\"tail", "tail", 1252},
      {"empty line", "", "", 1252},
      {"only blanks after the name", "a.exe   ", "", 1252},
      // 0x81 is a lead byte in code page 932; its trail byte 0x22 is not a quote there.
      {"trail byte is not a quote", "\"\x81\x22name\" t", "t", 932},
      {"same bytes without double-byte characters", "\"\x81\x22name\" t", "name\" t", 1252},
      // A plain name is cut at the first character at or below the space; no lead-byte rule.
      {"unquoted name with a high byte", "se\x81tup.exe t", "t", 932},
  };
  for (const TailCase& c : cases) {
    EXPECT_STREQ(c.tail, CommandTailOf(c.line, c.codePage)) << c.name;
  }
}

TEST(ModeSelection, TheLastTwelveCharactersDecide) {
  const struct {
    const char* path;
    int uninstall;
  } cases[] = {
      {"C:\\windows\\Kquninst.exe", 1},
      {"C:\\windows\\kquninst.exe", 1},
      {"C:\\windows\\KQUNINST.EXE", 1},
      {"C:\\old\\OldKquninst.exe", 1},
      {"Kquninst.exe", 1},
      {"C:\\Kquninst.exe.bak", 0},
      {"C:\\Kquninst.com", 0},
      {"C:\\setup.exe", 0},
      {"Kquninst.ex", 0},  // shorter than twelve characters
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.uninstall, IsUninstallerPath(c.path)) << c.path;
}

// The real stub with a script and a license behind it, started under several names.
class StubByName : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = kqtest::RealStub();
    ASSERT_EQ(kq::kStubLength, stub_.size()) << "KQ_STUB must name the built stub";
  }
  std::string Place(const std::string& dir, const std::string& name) {
    std::string path = dir + "\\" + name;
    kqtest::WriteBytes(path, kqtest::ProgramImage(stub_, {{"setup.inf", "[Install]\r\nAppName=Named\r\n"},
                                                          {"License.txt", "terms\r\n"}}));
    return path;
  }
  kqtest::Bytes stub_;
};

// While the wizard is up, the script and the license lie beside the program; Cancel
// deletes them again and ends setup with exit code 1.
TEST_F(StubByName, SetupNamesUnpackTheScriptAndTheLicense) {
  for (const char* name : {"setup.exe", "Kquninst.exe.bak", "Kquninst.com", "a.exe"}) {
    std::string dir = kqtest::ScratchDir("setup-name");
    std::string script, license;
    DWORD exitCode = 0xFFFF;
    ASSERT_TRUE(pilot::CancelAtWelcome(Place(dir, name), [&] {
      script = kqtest::ReadText(dir + "\\Uninstal.inf");
      license = kqtest::ReadText(dir + "\\License.txt");
    }, &exitCode)) << name;
    EXPECT_EQ(1u, exitCode) << name;
    EXPECT_EQ("[Install]\r\nAppName=Named\r\n", script) << name;
    EXPECT_EQ("terms\r\n", license) << name;
    EXPECT_FALSE(kqtest::Exists(dir + "\\Uninstal.inf")) << name;
    EXPECT_FALSE(kqtest::Exists(dir + "\\License.txt")) << name;
  }
}

TEST_F(StubByName, UninstallerNamesAskAndUnpackNothing) {
  for (const char* name : {"Kquninst.exe", "kquninst.exe", "OldKquninst.exe"}) {
    std::string dir = kqtest::ScratchDir("uninstall-name");
    kqtest::WriteText(dir + "\\u.inf", "[Install]\r\nAppName=Logged App\r\n");
    kqtest::ProcessResult run = kqtest::RunProcess(Place(dir, name), dir + "\\u.inf", {IDNO});
    EXPECT_EQ(1, run.exitCode) << name << ": the exit code of a No";
    ASSERT_EQ(1u, run.boxes.size()) << name;
    EXPECT_EQ("Uninstall", run.boxes[0].caption) << name;
    EXPECT_TRUE(run.boxes[0].hasYesNo) << name;
    EXPECT_NE(nullptr, run.boxes[0].icon) << name;  // another process's icon is not identified
    EXPECT_EQ("Are you sure you want to completely\nremove Logged App from your computer?",
              run.boxes[0].text)
        << name;
    EXPECT_FALSE(kqtest::Exists(dir + "\\Uninstal.inf")) << name;
    EXPECT_FALSE(kqtest::Exists(dir + "\\License.txt")) << name;
  }
}

TEST_F(StubByName, SetupRunTwiceReplacesBothFilesWithoutAsking) {
  std::string dir = kqtest::ScratchDir("twice");
  std::string program = Place(dir, "setup.exe");
  for (int run = 0; run < 2; ++run) {
    kqtest::WriteText(dir + "\\Uninstal.inf", "old script");
    kqtest::WriteText(dir + "\\License.txt", "old license, longer than the new one");
    std::string script, license;
    DWORD exitCode = 0xFFFF;
    // A question would keep the wizard from coming.
    ASSERT_TRUE(pilot::CancelAtWelcome(program, [&] {
      script = kqtest::ReadText(dir + "\\Uninstal.inf");
      license = kqtest::ReadText(dir + "\\License.txt");
    }, &exitCode)) << "run " << run;
    EXPECT_EQ("[Install]\r\nAppName=Named\r\n", script) << "run " << run;
    EXPECT_EQ("terms\r\n", license) << "run " << run;
  }
}

TEST_F(StubByName, AProgramWithoutArchiveEndsSilently) {
  std::string dir = kqtest::ScratchDir("bare");
  kqtest::WriteBytes(dir + "\\setup.exe", stub_);
  kqtest::ProcessResult run = kqtest::RunProcess(dir + "\\setup.exe", "", {});
  EXPECT_EQ(2, run.exitCode);  // an installer without its archive is a damaged one
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_FALSE(kqtest::Exists(dir + "\\Uninstal.inf"));
}

}  // namespace
