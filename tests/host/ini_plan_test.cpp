// Reading the setup script and the build plan's checks, in memory.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "build_plan.h"
#include "stored_name_cases.h"
#include "ini.h"
#include "pack_error.h"

namespace {

using kqpack::IniFile;

// Lookups take the first match, for keys within a section and for sections of the same name.
// Blanks around section and key names are ignored, while blanks at the end of a value are kept.
TEST(IniFile, ReadsLikeThePrivateProfileCalls) {
  // Line ends are mixed here, CR LF and bare LF, and both must parse alike.
  IniFile ini = IniFile::Parse(
      "[Install]\r\n"
      "AppName=Korvanel Suite \r\n"
      "DefDir=C:\\Program Files\\Korvanel\r\n"
      "  FileNum = 3\r\n"
      "appname=second wins not\r\n"
      "\r\n"
      "[ links ]\n"
      "LINKA=app.exe\n"
      "[Install]\n"
      "VerNum=1.0\n");
  EXPECT_EQ(ini.GetText("install", "APPNAME"), "Korvanel Suite ") << "value kept to the line end, CR dropped";
  EXPECT_EQ(ini.GetText("Install", "DefDir"), "C:\\Program Files\\Korvanel");
  EXPECT_EQ(ini.GetInt("Install", "FileNum", 0), 3);
  EXPECT_EQ(ini.GetText("Links", "linka"), "app.exe") << "names match without regard to case";
  EXPECT_FALSE(ini.Get("Install", "VerNum").has_value()) << "the first [Install] section wins";
  // The third argument comes back when the key is missing.
  EXPECT_EQ(ini.GetInt("Install", "Missing", 7), 7);
  EXPECT_FALSE(ini.HasSection("Uninstall"));
}

TEST(IniFile, TextValuesArriveCutTo254Characters) {
  IniFile ini = IniFile::Parse("[Install]\nDefDir=" + std::string(300, 'd') + "\n");
  EXPECT_EQ(ini.GetText("Install", "DefDir"), std::string(254, 'd'));
}

// Reads an optional blank and sign, then digits up to the first other character. "0x10" therefore
// stops at the x and gives 0. Text without leading digits also gives 0, so a caller cannot tell
// "two" from "0" by the result.
TEST(ProfileInt, ReadsLeadingDecimalDigits) {
  const std::pair<const char*, long> kCases[] = {
      {"12", 12}, {" 7", 7}, {"-3", -3}, {"+4", 4}, {"5 files", 5}, {"two", 0}, {"", 0}, {"0x10", 0},
  };
  for (const auto& [text, value] : kCases) EXPECT_EQ(kqpack::ProfileInt(text), value) << "\"" << text << "\"";
}

// Counting walks linka, linkb and so on and stops at the first gap, so keys behind a gap do not
// count. In the first row linkc is present but linkb is not, which leaves 1; without linka the
// count is 0 whatever follows.
TEST(BuildPlan, ShortcutsEndAtTheFirstMissingOrEmptyLinkKey) {
  const std::pair<const char*, unsigned> kCases[] = {
      {"[Links]\nlinka=a.exe\nlinkc=c.exe\n", 1},
      {"[Links]\nlinka=a.exe\nlinkb=\nlinkc=c.exe\n", 1},
      {"[Links]\nlinka=a.exe\nlinkb=b.exe\n", 2},
      {"[Links]\nlinkb=b.exe\n", 0},
      {"[Install]\n", 0},
  };
  for (const auto& [script, count] : kCases)
    EXPECT_EQ(kqpack::CountShortcuts(IniFile::Parse(script)), count) << script;
}

TEST(BuildPlan, PayloadSpecs) {
  struct Case {
    const char* text;
    const char* baseDir;
    const char* source;
    const char* stored;
  };
  // The text splits at its first '=', so "a.txt=x=y" stores "x=y". Without an '=' the stored name
  // is the last component of the source path. Slashes in a stored name become backslashes, and the
  // base directory goes before a relative source but not before an absolute one.
  const Case kCases[] = {
      {"bin/app.exe", "", "bin/app.exe", "app.exe"},
      {"bin/app.exe=Program/App.exe", "", "bin/app.exe", "Program\\App.exe"},
      {"a.txt=x=y", "", "a.txt", "x=y"},
      {"a.txt", "lists", "lists/a.txt", "a.txt"},
      {"/abs/a.txt", "lists", "/abs/a.txt", "a.txt"},
  };
  for (const Case& c : kCases) {
    kqpack::PayloadSpec item = kqpack::ParsePayloadSpec(c.text, c.baseDir, "test");
    EXPECT_EQ(item.source, c.source) << c.text;
    EXPECT_EQ(item.storedName, c.stored) << c.text;
    // A spec carries no attributes of its own, so each item starts with the archive bit, 0x20.
    EXPECT_EQ(item.attributes, 0x20) << c.text;
  }
  // Once an '=' is there, neither side may be empty.
  EXPECT_THROW(kqpack::ParsePayloadSpec("a.txt=", "", "test"), kqpack::PackError);
  EXPECT_THROW(kqpack::ParsePayloadSpec("=b.txt", "", "test"), kqpack::PackError);
}

// Relative sources are resolved against the directory of the list itself: "pkg/files.txt" puts
// app.exe at "pkg/app.exe". Stored names do not get that prefix.
TEST(BuildPlan, FileListsSkipCommentsAndNameTheirBadLine) {
  std::vector<kqpack::PayloadSpec> items =
      kqpack::ParseFileList("# files\r\n\r\n  app.exe\r\ndata/x.bin=x.bin\n", "pkg/files.txt");
  // This has to be an ASSERT, because the lines below index both items.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].source, "pkg/app.exe");
  EXPECT_EQ(items[1].source, "pkg/data/x.bin");
  EXPECT_EQ(items[1].storedName, "x.bin");
  try {
    kqpack::ParseFileList("a.txt\n\n=b\n", "files.txt");
    // Reached only when nothing was thrown. An exception of another type would pass the catch
    // below and fail the test by itself.
    ADD_FAILURE() << "a line without a source was accepted";
  } catch (const kqpack::PackError& error) {
    EXPECT_NE(std::string(error.what()).find("files.txt:3"), std::string::npos) << error.what();
    EXPECT_EQ(error.exitCode(), kqpack::kExitBadInput);
  }
}

TEST(BuildPlan, FindNulByteGivesTheFirstOffsetAcrossReadBlocks) {
  struct Case {
    std::string bytes;
    // The optional keeps "no NUL" apart from a NUL at offset 0.
    std::optional<uint64_t> nul;
  };
  // Offsets count from the start of the whole input, however it is read. Strings with an embedded
  // NUL need an explicit length, since construction from a plain literal would stop at the first
  // one. The row with 200000 has eleven NULs in a row, and the first of them is the answer.
  const Case kCases[] = {
      {"", std::nullopt},
      {"[Install]\r\nFileNum=0\r\n", std::nullopt},
      {std::string(1, '\0'), 0},
      {std::string("ab\0c\0", 5), 2},
      {std::string(65536, 'x') + '\0', 65536},
      {std::string(200000, 'x') + '\0' + std::string(10, '\0'), 200000},
      {std::string(300000, 'x'), std::nullopt},
  };
  for (const Case& c : kCases) {
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(kqpack::FindNulByte(kqpack::ReadFromMemory(data, c.bytes.size())), c.nul) << c.bytes.size() << " bytes";
  }
}

TEST(BuildPlan, StoredNameProblems) {
  // A null second member means the name is accepted. Otherwise it is a phrase that the message
  // must contain. The length limit is inclusive: 255 characters pass and 256 do not.
  const std::pair<std::string, const char*> kCases[] = {
      {"app.exe", nullptr},
      {"sub\\dir\\app.exe", nullptr},
      {std::string(255, 'n'), nullptr},
      {std::string(256, 'n'), "at most 255"},
      {"caf\xC3\xA9.txt", "must be ASCII"},
      {"..\\up.txt", "refused by setup"},
      {"C:\\x.txt", "refused by setup"},
      {"\\root.txt", "refused by setup"},
      {"what?.txt", "cannot hold"},
      {"dir\\", "empty path component"},
      {"a\\\\b", "empty path component"},
  };
  for (const auto& [name, expected] : kCases) {
    std::string problem = kqpack::StoredNameProblem(name);
    // The null case needs its own branch, as find must not be given a null pointer.
    if (expected == nullptr)
      EXPECT_EQ(problem, "") << name;
    else
      EXPECT_NE(problem.find(expected), std::string::npos) << name << ": " << problem;
  }
}

// kqpack build refuses what the stub refuses, naming the rule; the same table runs
// against the stub's placement on the Windows side.
TEST(BuildPlan, RefusesEveryNameOfTheSharedTableThatSetupRefuses) {
  for (const StoredNameCase& c : StoredNameCases()) {
    std::string problem = kqpack::StoredNameProblem(c.name);
    // A null packerRule marks a row that the packer accepts, for which the problem text must be
    // empty.
    if (c.packerRule == nullptr) {
      EXPECT_EQ(problem, "") << "\"" << c.name << "\"";
      continue;
    }
    // Two separate checks: the fixed phrase shows that the name was refused as setup would refuse
    // it, and the next one that the message names the rule belonging to this row.
    EXPECT_NE(problem.find("is refused by setup: "), std::string::npos) << "\"" << c.name << "\": " << problem;
    EXPECT_NE(problem.find(c.packerRule), std::string::npos) << "\"" << c.name << "\": " << problem;
    EXPECT_EQ(problem.find('\x1B'), std::string::npos) << "control characters are shown escaped";
  }
}

TEST(BuildPlan, NamesThatLandOnOneFileAreRefusedNamingBoth) {
  struct Row {
    const char* row;
    // Each pair is the label used in messages, then the stored name.
    std::vector<kqpack::NamedFile> files;
    std::vector<std::string> expected;  // one part of each message, in order
  };
  // Names are compared without regard to case, and '/' counts as '\\'. The message is about the
  // later file and names the earlier one, so the order of the list matters. With three equal names
  // both later files are reported against the first, which gives two messages and not three.
  const Row kRows[] = {
      {"distinct names", {{"a", "x"}, {"b", "y\\x"}, {"c", "y\\z"}}, {}},
      {"equal but for case", {{"a", "Docs\\Guide.txt"}, {"b", "docs/guide.TXT"}},
       {"b: stored name \"docs/guide.TXT\" is already used by a"}},
      {"a file, then a directory step of it", {{"a", "x"}, {"b", "X\\y"}},
       {"b: stored name \"X\\y\" needs \"X\" as a directory, but a is stored there as a file"}},
      {"a directory step, then a file of its name", {{"a", "x\\y\\z"}, {"b", "x\\Y"}},
       {"b: stored name \"x\\Y\" is a directory of a's \"x\\y\\z\""}},
      {"three of one name", {{"a", "n"}, {"b", "N"}, {"c", "n"}},
       {"b: stored name \"N\" is already used by a", "c: stored name \"n\" is already used by a"}},
  };
  for (const Row& row : kRows) {
    std::vector<std::string> problems = kqpack::NameCollisions(row.files);
    // Equal sizes are asserted first because the loop indexes both vectors with the same i.
    ASSERT_EQ(problems.size(), row.expected.size()) << row.row;
    for (size_t i = 0; i < problems.size(); ++i)
      EXPECT_NE(problems[i].find(row.expected[i]), std::string::npos) << row.row << ": " << problems[i];
  }
}

TEST(BuildPlan, PayloadMustNotTakeTheNamesOfSetupsOwnFiles) {
  // Case does not matter here either. The last row takes the license's name as a directory step,
  // which clashes just as an equal name does.
  const std::pair<const char*, const char*> kRows[] = {
      {"License.txt", "already used by the license"},
      {"LICENSE.TXT", "already used by the license"},
      {"Uninstal.inf", "already used by the uninstall log"},
      {"uninstal.INF", "already used by the uninstall log"},
      {"license.txt\\x", "but the license (setup installs it as License.txt) is stored there as a file"},
  };
  for (const auto& [name, expected] : kRows) {
    // FileNum=2 agrees with the two payload files, so the clash of names is the one error left to
    // find.
    kqpack::Findings findings = kqpack::CheckBuildPlan(
        "s.ini", IniFile::Parse("[Install]\nFileNum=2\n"), {{"app.exe", "app.exe", 0x20}, {"src.bin", name, 0x20}});
    ASSERT_EQ(findings.errors.size(), 1u) << name;
    // rfind with position 0 tests for a prefix: the message has to begin with the source of the
    // payload file.
    EXPECT_EQ(findings.errors[0].rfind("src.bin: stored name", 0), 0u) << name << ": " << findings.errors[0];
    EXPECT_NE(findings.errors[0].find(expected), std::string::npos) << name << ": " << findings.errors[0];
  }
  // Below the top they are ordinary names.
  kqpack::Findings fine = kqpack::CheckBuildPlan("s.ini", IniFile::Parse("[Install]\nFileNum=2\n"),
                                                 {{"a", "docs\\License.txt", 0x20}, {"b", "old\\Uninstal.inf", 0x20}});
  EXPECT_EQ(fine.errors.size(), 0u);
}

// Attributes are added by OR and the calls accumulate: 0x20 with 0x02 and then 0x04 gives 0x26 for
// the second file, while the first gets 0x21. Names match without regard to case or to the kind of
// slash. A name that matches no payload file throws, so a mistyped option does not pass unnoticed.
TEST(BuildPlan, AttributesGoToTheNamedFileOnly) {
  std::vector<kqpack::PayloadSpec> payload = {{"a", "App.exe", 0x20}, {"b", "sub\\Data.bin", 0x20}};
  kqpack::AddAttribute(payload, "app.EXE", 0x01, "--readonly");
  kqpack::AddAttribute(payload, "SUB/data.bin", 0x02, "--hidden");
  kqpack::AddAttribute(payload, "sub\\data.bin", 0x04, "--system");
  EXPECT_EQ(payload[0].attributes, 0x21);
  EXPECT_EQ(payload[1].attributes, 0x26);
  EXPECT_THROW(kqpack::AddAttribute(payload, "none.txt", 0x01, "--readonly"), kqpack::PackError);
}

TEST(BuildPlan, KeysHoldTheSuffixSequenceAndThirtyLinks) {
  // Payload files + License.txt + the log + shortcuts must fit kq::kKeySequenceLength keys;
  // [Links] keys stay single letters, linka to link~.
  auto scriptWith = [](size_t files, unsigned links) {
    // FileNum is written from the same number that payloadOf receives, so script and payload agree
    // on the count.
    std::string text = "[Install]\nFileNum=" + std::to_string(files) + "\n[Links]\n";
    for (unsigned i = 0; i < links; ++i) text += kqpack::LetterKey("link", i) + "=f0\n";
    return IniFile::Parse(text);
  };
  auto payloadOf = [](size_t files) {
    std::vector<kqpack::PayloadSpec> payload;
    // Numbered names keep the stored names distinct; equal ones would bring collision errors into
    // the results.
    for (size_t i = 0; i < files; ++i) payload.push_back({"s", "f" + std::to_string(i), 0x20});
    return payload;
  };
  const std::vector<kqpack::PayloadSpec> seven = payloadOf(7);
  kqpack::Findings thirty = kqpack::CheckBuildPlan("s.ini", scriptWith(7, 30), seven);
  // errors[0] is evaluated only when the expectation fails, that is, when there is an element to
  // show.
  EXPECT_TRUE(thirty.errors.empty()) << thirty.errors[0];
  EXPECT_TRUE(thirty.warnings.empty()) << "no key is lost under a double-byte code page any more";
  kqpack::Findings links = kqpack::CheckBuildPlan("s.ini", scriptWith(7, 31), seven);
  ASSERT_EQ(links.errors.size(), 1u);
  EXPECT_NE(links.errors[0].find("[Links] gives 31 shortcuts, but their keys are single letters from linka to link~, 30"),
            std::string::npos) << links.errors[0];

  // License.txt and the log take one key each, which leaves 27930 - 2 = 27928 for payload files
  // and shortcuts.
  const size_t most = kq::kKeySequenceLength - 2;
  ASSERT_EQ(most, 27928u);
  EXPECT_TRUE(kqpack::CheckBuildPlan("s.ini", scriptWith(most, 0), payloadOf(most)).errors.empty()) << "27,928 fit";
  // One payload file fewer but two shortcuts more: 27927 + 2 + 2 = 27931, one key over the limit.
  kqpack::Findings over = kqpack::CheckBuildPlan("s.ini", scriptWith(most - 1, 2), payloadOf(most - 1));
  ASSERT_EQ(over.errors.size(), 1u);
  EXPECT_NE(over.errors[0].find("27927 payload files, License.txt, the log and 2 shortcuts need 27931 [Uninstall] file keys, "
                                "but setup keeps at most 27930"),
            std::string::npos) << over.errors[0];
  EXPECT_NE(over.errors[0].find("split the product into several installers"), std::string::npos) << over.errors[0];
}

}  // namespace
