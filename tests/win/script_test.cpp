// The setup script and uninstall log: the key letter sequence, the first free file key,
// and what the program relies on of the platform's private-profile functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/script.h"
#include "kqtest.h"

namespace {

std::string KeyWithLetter(const char* stem, unsigned code) {
  return std::string(stem) + static_cast<char>(code);
}

TEST(KeyLetters, RunFromAThroughEveryCodeUpTo255) {
  for (const char* stem : {"file", "link", "linkfile"}) {
    char key[kKeyCapacity];
    FirstKey(key, stem);
    EXPECT_EQ(KeyWithLetter(stem, 'a'), key) << stem;
    for (unsigned code = 'b'; code <= 255; ++code) {
      ASSERT_EQ(1, AdvanceKeyLetter(key)) << stem << " to code " << code;
      ASSERT_EQ(KeyWithLetter(stem, code), key) << stem << " to code " << code;
    }
    // No letter after 255: the key stays as it is rather than wrapping to a used one.
    EXPECT_EQ(0, AdvanceKeyLetter(key)) << stem;
    EXPECT_EQ(KeyWithLetter(stem, 255), key) << stem;
  }
}

TEST(KeyLetters, AfterZComeTheBracesAndTheHighCodes) {
  char key[kKeyCapacity] = "filez";
  const char* expected[] = {"file{", "file|", "file}", "file~", "file\x7F", "file\x80"};
  for (const char* want : expected) {
    ASSERT_EQ(1, AdvanceKeyLetter(key)) << want;
    EXPECT_STREQ(want, key);
  }
}

// Writes a log text, returning its path.
std::string Log(const std::string& dir, const std::string& text) {
  std::string path = dir + "\\Uninstal.inf";
  kqtest::WriteText(path, text);
  return path;
}

TEST(FirstFreeKey, IsTheFirstFileKeyOfUninstallThatReadsBackEmpty) {
  std::string manyKeys = "[Uninstall]\r\n";
  for (char c = 'a'; c <= 'z'; ++c) manyKeys += std::string("file") + c + "=C:\\app\\" + c + ".txt\r\n";
  const struct {
    const char* name;
    const char* text;  // nullptr: no file at all
    std::string want;
  } cases[] = {
      {"no file", nullptr, "filea"},
      {"no Uninstall section", "[Install]\r\nFileNum=2\r\n[Copymode]\r\nfilea=3\r\n", "filea"},
      {"empty section", "[Install]\r\n[Uninstall]\r\n", "filea"},
      {"filea set, fileb empty", "[Uninstall]\r\nfilea=C:\\app\\a.txt\r\nfileb=\r\n", "fileb"},
      {"filea set, fileb missing", "[Uninstall]\r\nfilea=C:\\app\\a.txt\r\n", "fileb"},
      {"gap: filea and filec set", "[Uninstall]\r\nfilea=C:\\a\r\nfilec=C:\\c\r\n", "fileb"},
      {"filea empty, fileb set", "[Uninstall]\r\nfilea=\r\nfileb=C:\\b\r\n", "filea"},
      {"names matched without regard to case", "[UNINSTALL]\r\nFILEA=C:\\a\r\nFileB=C:\\b\r\n", "filec"},
      {"other keys do not count", "[Uninstall]\r\ndir=C:\\app\r\nlinkdir=C:\\menu\r\n", "filea"},
      {"a to z taken", manyKeys.c_str(), "file{"},
  };
  for (const auto& c : cases) {
    std::string dir = kqtest::ScratchDir("free-key");
    std::string path = c.text != nullptr ? Log(dir, c.text) : dir + "\\Uninstal.inf";
    char key[kKeyCapacity] = "";
    EXPECT_EQ(1, FindFirstFreeFileKey(path.c_str(), key)) << c.name;
    EXPECT_EQ(c.want, key) << c.name;
    if (c.text != nullptr) EXPECT_EQ(c.text, kqtest::ReadText(path)) << c.name << ": the search writes nothing";
    kqtest::RemoveTree(dir);
  }
}

// Keys whose letters lie above 126 are stored and matched byte for byte by the platform
// here; every one of the 159 keys keeps its own value.
TEST(FirstFreeKey, All159KeysRoundTripAndThenNoneIsFree) {
  std::string dir = kqtest::ScratchDir("all-keys");
  std::string path = Log(dir, "[Install]\r\nFileNum=0\r\n");
  char key[kKeyCapacity];
  for (unsigned code = 'a'; code <= 255; ++code) {
    ASSERT_EQ(1, FindFirstFreeFileKey(path.c_str(), key)) << code;
    ASSERT_EQ(KeyWithLetter("file", code), key) << code;
    WriteUninstallEntry(path.c_str(), key, ("C:\\app\\f" + std::to_string(code)).c_str());
  }
  for (unsigned code = 'a'; code <= 255; ++code) {
    char value[kValueCapacity] = "";
    ReadScriptText(path.c_str(), kSectionUninstall, KeyWithLetter("file", code).c_str(), value);
    EXPECT_EQ("C:\\app\\f" + std::to_string(code), value) << code;
  }
  EXPECT_EQ(0, FindFirstFreeFileKey(path.c_str(), key));

  // Emptying the last key frees it again.
  WriteUninstallEntry(path.c_str(), KeyWithLetter("file", 255).c_str(), "");
  ASSERT_EQ(1, FindFirstFreeFileKey(path.c_str(), key));
  EXPECT_EQ(KeyWithLetter("file", 255), key);
}

TEST(ProfileAccess, TheUninstallSectionIsAppendedAndEmptyKeysAreFilledInPlace) {
  std::string dir = kqtest::ScratchDir("writer");
  const std::string script =
      "[Install]\r\nAppName=Demo App\r\nFileNum=1\r\n[Links]\r\nlinka=demo.exe\r\n"
      "linkfilea=Demo.lnk\r\n[Copymode]\r\nfilea=3\r\n";
  std::string path = Log(dir, script);
  WriteUninstallEntry(path.c_str(), "filea", "C:\\Program Files\\Demo\\demo.exe");
  WriteUninstallEntry(path.c_str(), "dir", "C:\\Program Files\\Demo");
  EXPECT_EQ(script + "[Uninstall]\r\nfilea=C:\\Program Files\\Demo\\demo.exe\r\ndir=C:\\Program Files\\Demo\r\n",
            kqtest::ReadText(path));

  // An empty key in the middle gets its value where it stands.
  std::string withGap = "[Install]\r\nFileNum=1\r\n[Uninstall]\r\nfilea=C:\\a\r\nfileb=\r\nfilec=C:\\c\r\n";
  path = Log(dir, withGap);
  char key[kKeyCapacity];
  ASSERT_EQ(1, FindFirstFreeFileKey(path.c_str(), key));
  WriteUninstallEntry(path.c_str(), key, "C:\\b");
  EXPECT_EQ("[Install]\r\nFileNum=1\r\n[Uninstall]\r\nfilea=C:\\a\r\nfileb=C:\\b\r\nfilec=C:\\c\r\n",
            kqtest::ReadText(path));
}

TEST(ProfileAccess, ValuesAreCutAt254CharactersAndIntegersFallBack) {
  std::string dir = kqtest::ScratchDir("values");
  std::string longValue(300, 'v');
  longValue[253] = 'L';  // the last character that arrives
  longValue[254] = 'X';  // the first one that does not
  std::string path = Log(dir, "[Install]\r\nAppName=" + longValue + "\r\nFileNum=-3\r\nVerNum=2.0 beta\r\n"
                                  "[Copymode]\r\nfilea=2\r\n");
  char value[kValueCapacity + 16];
  for (char& c : value) c = '#';
  EXPECT_EQ(254u, ReadScriptText(path.c_str(), kSectionInstall, "AppName", value));
  EXPECT_EQ(longValue.substr(0, 254), value);
  EXPECT_EQ('#', value[kValueCapacity]) << "nothing written past the 255-character buffer";

  EXPECT_EQ(8u, ReadScriptText(path.c_str(), kSectionInstall, "VerNum", value));
  EXPECT_STREQ("2.0 beta", value);
  EXPECT_EQ(0u, ReadScriptText(path.c_str(), kSectionInstall, "AppBy", value));
  EXPECT_STREQ("", value);
  EXPECT_EQ(0u, ReadScriptText((dir + "\\missing.inf").c_str(), kSectionInstall, "AppName", value));

  EXPECT_EQ(-3, ReadScriptInt(path.c_str(), kSectionInstall, "FileNum", 0));
  EXPECT_EQ(2, ReadScriptInt(path.c_str(), kSectionCopymode, "filea", 1));
  EXPECT_EQ(1, ReadScriptInt(path.c_str(), kSectionCopymode, "fileb", 1));
  EXPECT_EQ(0, ReadScriptInt((dir + "\\missing.inf").c_str(), kSectionInstall, "FileNum", 0));
}

}  // namespace
