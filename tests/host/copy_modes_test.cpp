// Globs, copy modes, the generated FileNum and [Copymode], and command-line paths, in
// memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_plan.h"
#include "copy_modes.h"
#include "glob_match.h"
#include "ini.h"
#include "pack_error.h"
#include "path_text.h"

namespace {

using kqpack::CompleteScript;
using kqpack::IniFile;
using kqpack::PackError;

// The rows set matches beside near misses, so a matcher that is too loose fails as surely as one
// that is too strict. Both kinds of slash appear in globs and in paths and must count as the same
// separator.
TEST(Glob, Matches) {
  struct Case {
    const char* glob;
    const char* path;
    bool matches;
  };
  const Case kCases[] = {
      {"*.ini", "app.ini", true},
      {"*.ini", "config\\app.ini", true},       // no separator: the last component at any depth
      {"*.ini", "config/deep/APP.INI", true},   // letters without regard to case
      {"*.ini", "app.ini.bak", false},
      {"*.ini", "config.ini\\app.txt", false},  // only the last component
      {"config/*.ini", "config\\app.ini", true},
      {"config\\*.ini", "config/app.ini", true},
      {"config/*.ini", "config/sub/app.ini", false},  // '*' stays within a component
      {"config/*.ini", "x/config/app.ini", false},    // with a separator: the whole path
      {"config/**/*.ini", "config/app.ini", true},    // '**' is zero or more components
      {"config/**/*.ini", "config/a/b/app.ini", true},
      {"**/*.ini", "a/b/app.ini", true},
      {"config/**", "config/a/b", true},
      {"config/**", "configx/a", false},
      {"a**b", "axxb", true},   // not a whole component: like '*'
      {"a**b", "ax/xb", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"a?b", "a/b", false},  // '?' is not a separator
      {"[abc].dll", "b.dll", true},
      {"[abc].dll", "d.dll", false},
      {"[a-c]x", "Bx", true},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[]]x", "]x", true},
      {"readme.txt", "docs/readme.txt", true},
      {"readme.txt", "readme.txt2", false},
      {"*", "anything", true},
      {"docs", "docs", true},  // a directory's own path
      {"docs", "docs/readme.txt", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(kqpack::GlobMatches(c.glob, c.path), c.matches) << "glob \"" << c.glob << "\" path \"" << c.path << "\"";
  // Many stars against a long name that almost matches (a search that retries every split
  // of the name would not come back).
  const std::string stars = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  // Two hundred 'a's satisfy every "*a" of the glob and leave only the final 'b' unmet, so the
  // refusal has to come from the far end of the name. Appending one 'b' turns the same search into
  // a match.
  EXPECT_FALSE(kqpack::GlobMatches(stars, std::string(200, 'a')));
  EXPECT_TRUE(kqpack::GlobMatches(stars, std::string(200, 'a') + "b"));
  // The same trap one level up: each "**" may take zero or more components, and the path fails
  // only because its last component is y, not x.
  EXPECT_FALSE(kqpack::GlobMatches("**/**/**/**/**/**/**/**/x", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/y"));
}

TEST(Glob, Problems) {
  // GlobProblem answers with the words of the complaint, and an empty string means that the glob
  // is usable.
  EXPECT_EQ(kqpack::GlobProblem(""), "is empty");
  EXPECT_EQ(kqpack::GlobProblem("[ab"), "has a '[' without its ']'");
  EXPECT_EQ(kqpack::GlobProblem("a[b]*"), "");
  EXPECT_FALSE(kqpack::GlobMatches("[ab", "a")) << "an unclosed set matches nothing";
}

TEST(CopyModes, ParseModeAndSuffix) {
  // The digit's character minus '0' is the expected number, so "3" must give 3.
  for (const char* good : {"1", "2", "3"}) EXPECT_EQ(kqpack::ParseCopyMode(good, "x"), good[0] - '0') << good;
  // "11", " 1" and "-1" each contain a valid digit. They fail a parser that stops after the first
  // digit, skips blanks or drops a sign: the whole text has to be exactly one of the three digits.
  for (const char* bad : {"0", "4", "", "11", "one", " 1", "-1"}) {
    try {
      kqpack::ParseCopyMode(bad, "build: --default-mode");
      ADD_FAILURE() << "\"" << bad << "\" was taken";
    } catch (const PackError& error) {
      EXPECT_EQ(error.exitCode(), kqpack::kExitUsage) << bad;
      // The second argument of ParseCopyMode opens the message, so the user sees which option held
      // the bad value.
      EXPECT_EQ(std::string(error.what()),
                std::string("build: --default-mode: the copy mode \"") + bad + "\" is not 1 (replace), 2 (ask) or 3 (keep)");
    }
  }
  // TakeCopyModeSuffix works on its argument in place: it cuts ":3" off the name and returns 3. A
  // result of 0 means that no mode was given, which is why 0 is not a valid mode, and the name is
  // then unchanged.
  std::string stored = "conf\\app.ini:3";
  EXPECT_EQ(kqpack::TakeCopyModeSuffix(stored, "x"), 3);
  EXPECT_EQ(stored, "conf\\app.ini");
  stored = "app.exe";
  EXPECT_EQ(kqpack::TakeCopyModeSuffix(stored, "x"), 0);
  EXPECT_EQ(stored, "app.exe");
  // A suffix that is all digits but out of range is an error. It is neither left in the name nor
  // treated as "no mode".
  stored = "app.exe:9";
  EXPECT_THROW(kqpack::TakeCopyModeSuffix(stored, "x"), PackError);
  // "x:1a" begins its suffix with a digit but does not end with one, and "app.exe:" has nothing
  // after the colon, so neither may be cut.
  for (const char* kept : {"C:/evil.bin", "app.exe:", "a:b", "x:1a"}) {
    stored = kept;
    EXPECT_EQ(kqpack::TakeCopyModeSuffix(stored, "x"), 0) << kept;
    EXPECT_EQ(stored, kept) << "no digits after the last ':': no MODE, the name stays for the name checks";
  }
}

// The first '=' divides source from stored name, so a later one belongs to the stored name, as in
// "b=c.txt". The two halves come back with different separators: forward slashes in the source,
// backslashes in the stored name. Without a stored name the source's last component is used.
TEST(CopyModes, PayloadSpecsCarryTheirMode) {
  struct Case {
    const char* text;
    const char* source;
    const char* stored;
    int mode;
  };
  const Case kCases[] = {
      {"bin/app.ini=conf/app.ini:3", "bin/app.ini", "conf\\app.ini", 3},
      {"bin\\app.ini=:2", "bin/app.ini", "app.ini", 2},  // ':MODE' alone keeps the base name
      {"bin\\sub\\app.exe", "bin/sub/app.exe", "app.exe", 0},
      {"a.txt=b=c.txt", "a.txt", "b=c.txt", 0},
  };
  for (const Case& c : kCases) {
    // The second argument is the directory that relative sources are joined to; empty here, so the
    // sources stay as written apart from their slashes.
    kqpack::PayloadSpec item = kqpack::ParsePayloadSpec(c.text, "", "test");
    EXPECT_EQ(item.source, c.source) << c.text;
    EXPECT_EQ(item.storedName, c.stored) << c.text;
    EXPECT_EQ(item.copyMode, c.mode) << c.text;
  }
  EXPECT_EQ(kqpack::ParsePayloadSpec("C:\\dist\\a.exe", "list", "test").source, "C:/dist/a.exe")
      << "a drive path is not joined to the list's directory";
  EXPECT_EQ(kqpack::ParsePayloadSpec("dist\\a.exe", "lists", "test").source, "lists/dist/a.exe");
  EXPECT_THROW(kqpack::ParsePayloadSpec("a.exe=app.exe:4", "", "test"), PackError);
}

TEST(CopyModes, TakeModeRulesFromTheArguments) {
  // Both spellings, "--mode 3 GLOB" and "--mode=2 GLOB", are mixed with an ordinary argument.
  // TakeModeRules removes the options together with their globs and leaves the other arguments in
  // order, so "setup.inf" must survive between them.
  std::vector<std::string> args = {"--mode", "3", "*.ini", "setup.inf", "--mode=2", "docs/*", "--", "--mode", "1", "x"};
  std::vector<kqpack::ModeRule> rules = kqpack::TakeModeRules(args, "build");
  // This has to be an ASSERT, because the lines below index both rules. Their order matters too:
  // ResolveCopyModes lets a later rule override an earlier one.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].mode, 3);
  EXPECT_EQ(rules[0].glob, "*.ini");
  EXPECT_EQ(rules[1].mode, 2);
  EXPECT_EQ(rules[1].glob, "docs/*");
  EXPECT_EQ(args, (std::vector<std::string>{"setup.inf", "--", "--mode", "1", "x"})) << "after '--' nothing is an option";

  // The first three lack a glob, the fourth has a mode out of range, and the last two have globs
  // that GlobProblem objects to: an unclosed set and an empty text.
  const std::vector<std::vector<std::string>> kBad = {
      {"--mode", "3"}, {"--mode"}, {"--mode=3"}, {"--mode", "5", "*.ini"}, {"--mode", "2", "[x"}, {"--mode", "2", ""}};
  // Each row is copied because TakeModeRules changes the vector it is given. For the same reason
  // the text for the failure message is built before the call.
  for (std::vector<std::string> bad : kBad) {
    std::string shown;
    for (const std::string& a : bad) shown += a + " ";
    try {
      kqpack::TakeModeRules(bad, "build");
      ADD_FAILURE() << shown << "was taken";
    } catch (const PackError& error) {
      EXPECT_EQ(error.exitCode(), kqpack::kExitUsage) << shown;
      // rfind with position 0 only tests how the message starts, so the wording after the option's
      // name may change freely.
      EXPECT_EQ(std::string(error.what()).rfind("build: --mode", 0), 0u) << shown << ": " << error.what();
    }
  }
}

TEST(CopyModes, ResolveOrder) {
  std::vector<kqpack::PayloadSpec> payload(4);
  payload[0].storedName = "app.exe";
  payload[1].storedName = "conf\\app.ini";
  payload[2].storedName = "conf\\user.ini";
  payload[3].storedName = "conf\\user.ini.bak";
  payload[2].copyMode = 1;  // ":1" on the file wins over every glob
  kqpack::ModeChoice choice;
  choice.defaultMode = 2;
  choice.rules = {{3, "*.ini"}, {1, "conf/app.*"}, {3, "*.dll"}};
  std::vector<std::string> warnings;
  EXPECT_EQ(kqpack::ResolveCopyModes(payload, choice, warnings), (std::vector<int>{2, 1, 1, 2}))
      << "the last matching --mode wins, the default takes the rest";
  ASSERT_EQ(warnings.size(), 1u);
  // A rule earns the warning only when its glob matches no file. "*.ini" decides nothing here,
  // since a later rule and a file's own mode override it, yet it draws no warning.
  EXPECT_EQ(warnings[0], "--mode 3 *.dll: matches no payload file");
}

// The keys and values of one section of a completed script, in file order.
std::vector<std::string> SectionLines(const std::string& text, const std::string& section) {
  std::vector<std::string> lines;
  bool inside = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // A last line without a line end runs to the end of the text; start then lies past the end and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 2;
    if (!line.empty() && line[0] == '[') {
      // The header is compared exactly, including case and blanks, so the caller must spell the
      // section as the script does. Any other header ends the collecting.
      inside = line == "[" + section + "]";
      continue;
    }
    if (inside && !line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(CompleteScript, FillsInWhatTheScriptLeavesOut) {
  const std::string script =
      "[Install]\r\nDefDir=C:\\App\r\nAppName=App\r\n\r\n[Links]\r\nlinka=app.exe\r\nlinkfilea=App.lnk\r\n";
  // One mode per payload file, in payload order: three modes give FileNum=3 and the keys filea to
  // filec.
  kqpack::CompletedScript done = CompleteScript(script, IniFile::Parse(script), {1, 3, 2});
  EXPECT_TRUE(done.addedFileNum);
  EXPECT_TRUE(done.addedCopymode);
  EXPECT_EQ(done.text,
            "[Install]\r\nDefDir=C:\\App\r\nAppName=App\r\nFileNum=3\r\n\r\n[Links]\r\nlinka=app.exe\r\n"
            "linkfilea=App.lnk\r\n\r\n[Copymode]\r\nfilea=1\r\nfileb=3\r\nfilec=2\r\n");
  // The result is parsed again to show that the reader finds the added keys. The fallback -1 is no
  // expected value, so a missing key cannot pass.
  IniFile stored = IniFile::Parse(done.text);
  EXPECT_EQ(stored.GetInt("Install", "FileNum", -1), 3);
  EXPECT_EQ(stored.GetInt("Copymode", "fileb", -1), 3);
}

// FileNum and [Copymode] are completed independently, so a script may supply either one and still
// receive the other. What it does supply stays untouched, even where it disagrees with the two
// payload files.
TEST(CompleteScript, KeepsWhatTheScriptGives) {
  struct Case {
    const char* name;
    std::string script;
    std::string expected;  // the completed text for modes {3, 3}
  };
  const Case kCases[] = {
      {"both given", "[Install]\r\nFileNum=2\r\n\r\n[Copymode]\r\nfilea=1\r\n",
       "[Install]\r\nFileNum=2\r\n\r\n[Copymode]\r\nfilea=1\r\n"},
      {"FileNum given, even wrong", "[Install]\r\nfilenum=7\r\n", "[Install]\r\nfilenum=7\r\n\r\n[Copymode]\r\nfilea=3\r\nfileb=3\r\n"},
      {"an empty [Copymode] section counts as given", "[Install]\r\nAppName=A\r\n[copymode]\r\n",
       "[Install]\r\nAppName=A\r\nFileNum=2\r\n[copymode]\r\n"},
      {"no final line end", "[Install]\r\nAppName=A", "[Install]\r\nAppName=A\r\nFileNum=2\r\n\r\n[Copymode]\r\nfilea=3\r\nfileb=3\r\n"},
      {"no [Install] section", "[Links]\r\nlinka=a.exe\r\n",
       "[Install]\r\nFileNum=2\r\n\r\n[Links]\r\nlinka=a.exe\r\n\r\n[Copymode]\r\nfilea=3\r\nfileb=3\r\n"},
      {"[Install] after another section", "[Links]\r\nlinka=a.exe\r\n\r\n[ Install ]\r\nAppName=A\r\n\r\n",
       "[Links]\r\nlinka=a.exe\r\n\r\n[ Install ]\r\nAppName=A\r\nFileNum=2\r\n\r\n[Copymode]\r\nfilea=3\r\nfileb=3\r\n"},
      {"LF line ends stay LF", "[Install]\nAppName=A\n", "[Install]\nAppName=A\nFileNum=2\n\n[Copymode]\nfilea=3\nfileb=3\n"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(CompleteScript(c.script, IniFile::Parse(c.script), {3, 3}).text, c.expected) << c.name;
  EXPECT_EQ(CompleteScript("[Install]\r\n", IniFile::Parse("[Install]\r\n"), {}).text, "[Install]\r\nFileNum=0\r\n")
      << "no payload: FileNum=0 and no [Copymode]";
}

TEST(CompleteScript, KeysPastZUseTheFollowingCharacterCodes) {
  // Index 26 is 'a' + 26, code 123, which is '{'; index 29 is '~'. The distinct modes at both ends
  // of the range past 'z' expose a shifted key.
  std::vector<int> modes(30, 1);
  modes[26] = 2;  // file{
  modes[29] = 3;  // file~
  const std::string script = "[Install]\r\nAppName=A\r\n";
  std::string text = CompleteScript(script, IniFile::Parse(script), modes).text;
  std::vector<std::string> lines = SectionLines(text, "Copymode");
  ASSERT_EQ(lines.size(), 30u) << text;
  EXPECT_EQ(lines[0], "filea=1");
  EXPECT_EQ(lines[25], "filez=1");
  EXPECT_EQ(lines[26], "file{=2");
  EXPECT_EQ(lines[27], "file|=1");
  EXPECT_EQ(lines[28], "file}=1");
  EXPECT_EQ(lines[29], "file~=3");
  EXPECT_EQ(IniFile::Parse(text).GetInt("Copymode", kqpack::NumberedKey("file", 29), -1), 3);
  std::vector<int> many(150, 2);
  // Only this entry differs from its neighbours, so a key that is off by one reads back 2 instead
  // of 3.
  many[140] = 3;
  std::string large = CompleteScript(script, IniFile::Parse(script), many).text;
  EXPECT_EQ(IniFile::Parse(large).GetInt("Copymode", kqpack::NumberedKey("file", 140), -1), 3)
      << "keys past file~ are written and read back";
  // Past the 30th key two characters of 'a' to '~' follow: 140 - 30 = 110 = 3 * 30 + 20.
  EXPECT_EQ(SectionLines(large, "Copymode")[30], "fileaa=2");
  // The quotient 3 selects 'd' and the remainder 20 selects 'u', both counted from 'a' as 0.
  EXPECT_EQ(SectionLines(large, "Copymode")[140], "filedu=3");
}

TEST(PathText, SeparatorsAndJoins) {
  EXPECT_EQ(kqpack::ForwardSlashes("a\\b/c\\"), "a/b/c/");
  EXPECT_TRUE(kqpack::IsAbsolutePath("/x"));
  EXPECT_TRUE(kqpack::IsAbsolutePath("C:\\x"));
  EXPECT_TRUE(kqpack::IsAbsolutePath("\\\\server\\share"));
  EXPECT_FALSE(kqpack::IsAbsolutePath("x/y"));
  // A colon in second place makes a drive only after a letter.
  EXPECT_FALSE(kqpack::IsAbsolutePath("1:x"));
  EXPECT_EQ(kqpack::JoinPath("dir", "a.txt"), "dir/a.txt");
  // JoinPath adds a slash only where one is needed: none after a trailing slash and none after an
  // empty directory. An absolute second part replaces the directory altogether.
  EXPECT_EQ(kqpack::JoinPath("dir/", "a.txt"), "dir/a.txt");
  EXPECT_EQ(kqpack::JoinPath("", "a.txt"), "a.txt");
  EXPECT_EQ(kqpack::JoinPath("dir", "/abs"), "/abs");
}

}  // namespace
