// The setup script and uninstall log: the numbered keys, the log's [Uninstall] section
// as setup appends it, and what the program relies on of the platform's profile functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/script.h"
#include "kqtest.h"

namespace {

// The code goes in as one raw byte. Where char is signed, codes above 127 become negative chars,
// but the byte is unchanged and the string comparison still holds.
std::string KeyWithLetter(const char* stem, unsigned code) {
  return std::string(stem) + static_cast<char>(code);
}

// The alphabet is the 30 characters from 'a' to '~', so z is followed by {, | and }. One letter
// covers indices 0 to 29, two letters the next 900 (30 to 929), three the next 27000 (930 to
// 27929). The first letter moves slowest: 59 is 30 + 29, which gives "a~".
TEST(Keys, RunThroughOneTwoAndThreeLettersForEveryStem) {
  const struct {
    uint32_t index;
    const char* suffix;  // nullptr: past the sequence's end
  } cases[] = {{0, "a"}, {25, "z"}, {29, "~"}, {30, "aa"}, {59, "a~"}, {929, "~~"},
               {930, "aaa"}, {27929, "~~~"}, {27930, nullptr}};
  for (const char* stem : {"file", "link", "linkfile"}) {
    for (const auto& c : cases) {
      char key[kKeyCapacity] = "untouched";
      const int formed = FormatKey(key, stem, c.index);
      // FormatKey reports by its return value whether a key exists. The buffer is compared only
      // when one does, so its content after a refusal is left open.
      EXPECT_EQ(c.suffix != nullptr, formed != 0) << stem << " " << c.index;
      if (c.suffix != nullptr) EXPECT_EQ(std::string(stem) + c.suffix, key) << stem << " " << c.index;
    }
  }
}

TEST(Keys, TheLegacyFormRunsFromAThroughEveryCodeUpTo255) {
  char key[kKeyCapacity];
  // The loop starts at 'a' (97), so code 255 is index 158 and index 159 is the first to be
  // refused. Unlike FormatKey, this form stays at one letter and runs past '~'.
  for (unsigned code = 'a'; code <= 255; ++code) {
    ASSERT_EQ(1, FormatLegacyKey(key, "file", code - 'a')) << code;
    ASSERT_EQ(KeyWithLetter("file", code), key) << code;
  }
  EXPECT_EQ(0, FormatLegacyKey(key, "file", 159)) << "no letter after 255";
}

// Writes a log text, returning its path.
std::string Log(const std::string& dir, const std::string& text) {
  std::string path = dir + "\\Uninstal.inf";
  kqtest::WriteText(path, text);
  return path;
}

// [Copymode] already holds a filea, the same name as the first key logged under [Uninstall], so
// the tests also show that the two sections are kept apart.
const char kScript[] =
    "[Install]\r\nAppName=Demo App\r\nFileNum=1\r\n[Links]\r\nlinka=demo.exe\r\n"
    "linkfilea=Demo.lnk\r\n[Copymode]\r\nfilea=3\r\n";

TEST(UninstallSection, GrowsAtTheEndOfTheScriptLineByLine) {
  std::string dir = kqtest::ScratchDir("writer");
  std::string path = Log(dir, kScript);
  char key[kKeyCapacity] = "";
  ASSERT_EQ(1, StartUninstallSection(path.c_str()));
  ASSERT_EQ(1, AppendFileEntry(path.c_str(), "C:\\Program Files\\Demo\\demo.exe", key));
  EXPECT_STREQ("filea", key);
  // A "dir" entry takes no number from the file sequence: the file logged after it gets fileb, not
  // filec.
  ASSERT_EQ(1, AppendUninstallEntry(path.c_str(), "dir", "C:\\Program Files\\Demo"));
  ASSERT_EQ(1, AppendFileEntry(path.c_str(), "C:\\Program Files\\Demo\\Uninstal.inf", key));
  EXPECT_STREQ("fileb", key);
  // The script's own text must stay byte for byte in front. The new section starts with an empty
  // line, and the entries follow in the order of the calls.
  EXPECT_EQ(std::string(kScript) +
                "\r\n[Uninstall]\r\nfilea=C:\\Program Files\\Demo\\demo.exe\r\ndir=C:\\Program Files\\Demo\r\n"
                "fileb=C:\\Program Files\\Demo\\Uninstal.inf\r\n",
            kqtest::ReadText(path));
  // What the uninstaller reads back, through the profile functions.
  char value[kValueCapacity];
  // The count is the value's length without the terminating NUL.
  EXPECT_EQ(30u, ReadScriptText(path.c_str(), kSectionUninstall, "filea", value));
  EXPECT_STREQ("C:\\Program Files\\Demo\\demo.exe", value);
  EXPECT_EQ(3, ReadScriptInt(path.c_str(), kSectionCopymode, "filea", 1));
  kqtest::RemoveTree(dir);
}

// Each carried section must go with its keys, wherever it stands and however its name is
// capitalized. Otherwise the uninstaller could act on paths that this setup never logged.
TEST(UninstallSection, ASectionTheScriptCarriedIsDroppedFirst) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"in the middle, with a key", "[Install]\r\nFileNum=1\r\n[Uninstall]\r\nfilea=C:\\Windows\\win.ini\r\n"
                                    "[Copymode]\r\nfilea=3\r\n"},
      {"at the end, with keys", "[Install]\r\nFileNum=1\r\n[Uninstall]\r\nfilea=C:\\x\r\nfilec=C:\\y\r\n"},
      {"in other letters' case", "[Install]\r\n[UNINSTALL]\r\nFILEA=C:\\x\r\n"},
      {"no line end at the end", "[Install]\r\nFileNum=1"},
  };
  for (const auto& c : cases) {
    std::string dir = kqtest::ScratchDir("carried");
    std::string path = Log(dir, c.text);
    char key[kKeyCapacity];
    ASSERT_EQ(1, StartUninstallSection(path.c_str())) << c.name;
    ASSERT_EQ(1, AppendFileEntry(path.c_str(), "C:\\app\\a.txt", key)) << c.name;
    // Numbering starts again at filea even where the script had used filea and filec itself.
    EXPECT_STREQ("filea", key) << c.name;
    char value[kValueCapacity];
    // In the case without a final line end, this read works only if the header got a line of its
    // own instead of being joined to "FileNum=1".
    EXPECT_EQ(12u, ReadScriptText(path.c_str(), kSectionUninstall, "filea", value)) << c.name;
    EXPECT_STREQ("C:\\app\\a.txt", value) << c.name;
    // A leftover filec would show here, since only one entry was appended.
    EXPECT_EQ(0u, ReadScriptText(path.c_str(), kSectionUninstall, "filec", value)) << c.name;
    EXPECT_EQ(std::string::npos, kqtest::ReadText(path).find("C:\\x")) << c.name;
    EXPECT_EQ(std::string::npos, kqtest::ReadText(path).find("win.ini")) << c.name;
    kqtest::RemoveTree(dir);
  }
}

TEST(UninstallSection, AValueThatWouldStartAnotherLineIsRefusedWhole) {
  std::string dir = kqtest::ScratchDir("lines");
  std::string path = Log(dir, kScript);
  char key[kKeyCapacity];
  ASSERT_EQ(1, StartUninstallSection(path.c_str()));
  // Taken after the section is started, so the later comparison covers only the refused appends.
  const std::string before = kqtest::ReadText(path);
  // A CR LF pair, a lone LF and a tab are each enough for refusal, through both append functions.
  for (const char* value : {"C:\\a\r\n[Install]\r\nAppName=x", "C:\\a\nfileb=C:\\Windows", "C:\\a\tb"}) {
    EXPECT_EQ(0, AppendFileEntry(path.c_str(), value, key)) << value;
    EXPECT_EQ(0, AppendUninstallEntry(path.c_str(), "dir", value)) << value;
  }
  EXPECT_EQ(before, kqtest::ReadText(path)) << "nothing written";
  ASSERT_EQ(1, AppendFileEntry(path.c_str(), "C:\\a", key));
  EXPECT_STREQ("filea", key) << "a refused value takes no key";
  EXPECT_EQ(0, AppendFileEntry((dir + "\\missing\\u.inf").c_str(), "C:\\a", key)) << "no file to append to";
  kqtest::RemoveTree(dir);
}

// Keys of one, two and three letters all come back with their own values.
TEST(UninstallSection, TwoThousandKeysRoundTrip) {
  std::string dir = kqtest::ScratchDir("many");
  std::string path = Log(dir, kScript);
  ASSERT_EQ(1, StartUninstallSection(path.c_str()));
  const uint32_t kCount = 2000;
  for (uint32_t i = 0; i < kCount; ++i) {
    char key[kKeyCapacity];
    ASSERT_EQ(1, AppendFileEntry(path.c_str(), ("C:\\app\\f" + std::to_string(i)).c_str(), key)) << i;
  }
  // Both sides of each change in key length, then the last index. 1999 is 930 + 1069, and 1069 = 1
  // * 900 + 5 * 30 + 19, so its key is "filebft".
  for (uint32_t i : {0u, 29u, 30u, 929u, 930u, 1999u}) {
    // The value starts empty, so a failed read shows up as a mismatch below.
    char key[kKeyCapacity], value[kValueCapacity] = "";
    ASSERT_EQ(1, FormatKey(key, "file", i));
    ReadScriptText(path.c_str(), kSectionUninstall, key, value);
    EXPECT_EQ("C:\\app\\f" + std::to_string(i), value) << key;
  }
  kqtest::RemoveTree(dir);
}

// The whole sequence is there to take, and past it nothing is written over an earlier key.
TEST(UninstallSection, TheLastKeyIsTakenAndThenNoneIsLeft) {
  std::string dir = kqtest::ScratchDir("all-keys");
  std::string path = Log(dir, kScript);
  ASSERT_EQ(1, StartUninstallSection(path.c_str()));
  char key[kKeyCapacity];
  for (uint32_t i = 0; i < 27930; ++i) ASSERT_EQ(1, AppendFileEntry(path.c_str(), "C:\\a", key)) << i;
  EXPECT_STREQ("file~~~", key);
  const std::string full = kqtest::ReadText(path);
  // The value differs from the "C:\\a" of all earlier entries, so an overwritten key would change
  // the text compared next.
  EXPECT_EQ(0, AppendFileEntry(path.c_str(), "C:\\b", key));
  EXPECT_EQ(full, kqtest::ReadText(path));
  kqtest::RemoveTree(dir);
}

TEST(ProfileAccess, ValuesAreCutAt254CharactersAndIntegersFallBack) {
  std::string dir = kqtest::ScratchDir("values");
  std::string longValue(300, 'v');
  longValue[253] = 'L';  // the last character that arrives
  longValue[254] = 'X';  // the first one that does not
  std::string path = Log(dir, "[Install]\r\nAppName=" + longValue + "\r\nFileNum=-3\r\nVerNum=2.0 beta\r\n"
                                  "[Copymode]\r\nfilea=2\r\n");
  // ReadScriptText is given no size and works to kValueCapacity. The 16 extra characters, filled
  // with '#', make a write beyond that visible.
  char value[kValueCapacity + 16];
  for (char& c : value) c = '#';
  // 254 characters fill value[0] to value[253] and the NUL takes value[254], so value[255] must
  // still be '#'.
  EXPECT_EQ(254u, ReadScriptText(path.c_str(), kSectionInstall, "AppName", value));
  EXPECT_EQ(longValue.substr(0, 254), value);
  EXPECT_EQ('#', value[kValueCapacity]) << "nothing written past the 255-character buffer";

  EXPECT_EQ(8u, ReadScriptText(path.c_str(), kSectionInstall, "VerNum", value));
  EXPECT_STREQ("2.0 beta", value);
  // A missing key also empties the buffer, which still held "2.0 beta" from the read before.
  EXPECT_EQ(0u, ReadScriptText(path.c_str(), kSectionInstall, "AppBy", value));
  EXPECT_STREQ("", value);
  EXPECT_EQ(0u, ReadScriptText((dir + "\\missing.inf").c_str(), kSectionInstall, "AppName", value));

  EXPECT_EQ(-3, ReadScriptInt(path.c_str(), kSectionInstall, "FileNum", 0));
  EXPECT_EQ(2, ReadScriptInt(path.c_str(), kSectionCopymode, "filea", 1));
  // An absent key gives the caller's default, here 1, while the stored 2 above wins over that same
  // default. A missing file falls back in the same way.
  EXPECT_EQ(1, ReadScriptInt(path.c_str(), kSectionCopymode, "fileb", 1));
  EXPECT_EQ(0, ReadScriptInt((dir + "\\missing.inf").c_str(), kSectionInstall, "FileNum", 0));
}

}  // namespace
