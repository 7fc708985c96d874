// Under a double-byte ANSI code page (this program runs with code page 932, Japanese):
// key letters that the profile functions can keep apart, and paths whose double-byte
// characters have a trail byte equal to the backslash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_call.h"
#include "base/paths.h"
#include "base/script.h"
#include "base/setup_state.h"
#include "kqtest.h"
#include "registry_removal.h"
#include "system/registry.h"
#include "uninstall/uninstall.h"

namespace {

// "ソ" in code page 932: its trail byte is 0x5C, the backslash.
const char kSo[] = "\x83\x5C";
// "ソフト", an application name with that trail byte in it.
const char kSofuto[] = "\x83\x5C\x83\x74\x83\x67";

TEST(DoubleByteCodePage, ThisProgramRunsUnderCodePage932) {
  ASSERT_EQ(932u, GetACP()) << "run with LC_ALL=ja_JP.UTF-8";
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  EXPECT_FALSE(IsDBCSLeadByte(0x80));
}

// Why the letters stop: a lone lead byte is dropped from a key name, so "file\x81" and
// "file\x82" are one key here.
TEST(DoubleByteCodePage, TheProfileFunctionsCannotKeepLeadByteKeysApart) {
  std::string ini = kqtest::ScratchDir("lead-keys") + "\\u.inf";
  WritePrivateProfileStringA("Uninstall", "file\x81", "one", ini.c_str());
  char value[kValueCapacity];
  EXPECT_EQ(3u, GetPrivateProfileStringA("Uninstall", "file\x82", "", value, kValueCapacity, ini.c_str()));
}

// The keys setup writes are made of 'a' to '~' only, which every code page keeps: one,
// two and three letters all keep their own values here.
TEST(DoubleByteCodePage, TheLogsKeysKeepTheirOwnValues) {
  std::string ini = kqtest::ScratchDir("keys932") + "\\u.inf";
  kqtest::WriteText(ini, "[Install]\r\nAppName=x\r\n");
  ASSERT_EQ(1, StartUninstallSection(ini.c_str()));
  const uint32_t kCount = 1000;
  for (uint32_t i = 0; i < kCount; ++i) {
    char key[kKeyCapacity];
    ASSERT_EQ(1, AppendFileEntry(ini.c_str(), ("value " + std::to_string(i)).c_str(), key)) << i;
  }
  for (uint32_t i = 0; i < kCount; ++i) {
    char key[kKeyCapacity], value[kValueCapacity] = "";
    ASSERT_EQ(1, FormatKey(key, "file", i));
    ReadScriptText(ini.c_str(), kSectionUninstall, key, value);
    ASSERT_EQ("value " + std::to_string(i), std::string(value)) << key;
  }
}

TEST(DoubleByteCodePage, DirectoriesAlongAPathSplitOnlyAtRealBackslashes) {
  std::string dir = kqtest::ScratchDir("dirs932");
  std::string target = dir + "\\" + kSo + "\\x.txt";
  CreateDirectoriesAlong(target.c_str());
  DWORD attributes = kqtest::Attributes(dir + "\\" + kSo);
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(std::vector<std::string>{kSo}, kqtest::ListDir(dir)) << "no directory cut at the trail byte";
}

TEST(DoubleByteCodePage, TheUninstallerRemovesSubdirectoriesNamedWithSuchCharacters) {
  std::string root = kqtest::ScratchDir("uninst932");
  std::string installDir = root + "\\App";
  std::string file = installDir + "\\" + kSo + "\\f.txt";
  CreateDirectoriesAlong(file.c_str());
  kqtest::WriteText(file, "payload");
  // The log lies in the install directory and lists itself, as setup leaves it.
  std::string log = installDir + "\\u.inf";
  kqtest::WriteText(log, "[Install]\r\nAppName=Kq Wide\r\n\r\n[Uninstall]\r\nfilea=" + file +
                             "\r\nfileb=" + log + "\r\ndir=" + installDir + "\r\n");
  std::vector<kqtest::Box> boxes;
  {
    kqtest::BoxAnswerer answerer({IDYES, IDOK});
    RunUninstall(log.c_str());
    boxes = answerer.Boxes();
  }
  EXPECT_FALSE(kqtest::Exists(file));
  EXPECT_FALSE(kqtest::Exists(installDir)) << "the subdirectory and the install directory are removed";
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ("Kq Wide has been uninstalled.", boxes[1].text);
}

TEST(DoubleByteCodePage, AnApplicationNameWithSuchCharactersIsRegistered) {
  std::string root = kqtest::ScratchDir("reg932");
  SetupState& state = g_setup;
  lstrcpyA(state.appName, kSofuto);
  lstrcpyA(state.installDir, "C:\\Apps");
  std::string log = root + "\\u.inf";
  kqtest::WriteText(log, "[Install]\r\nVerNum=2.0\r\n");
  lstrcpyA(state.scriptPath, log.c_str());
  const std::string key = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kSofuto;

  UpdateRegistryEntries(state);
  DWORD type = 0;
  kqtest::Bytes data;
  ASSERT_TRUE(kqtest::ReadValue(HKEY_LOCAL_MACHINE, key, "DisplayName", &type, &data));
  EXPECT_EQ(std::string(kSofuto) + " - 2.0", std::string(data.begin(), data.end()).c_str());
  kqtest::RemoveEntriesOfLog(state);
  EXPECT_FALSE(kqtest::KeyExists(HKEY_LOCAL_MACHINE, key));
}

}  // namespace
