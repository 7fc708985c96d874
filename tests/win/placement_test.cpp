// Placement of the application's files: run as setup runs it, from the real stub with an
// archive behind it, loaded as a module so that extraction finds its file through the
// module handle. Checks the files, the uninstall log they leave and how placement ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract_call.h"
#include "codec/format.h"
#include "archive/placement.h"
#include "copy_modes.h"
#include "base/paths.h"
#include "base/script.h"
#include "base/setup_state.h"
#include "base/failure.h"
#include "host_link.h"
#include "kqtest.h"
#include "stored_name_cases.h"

namespace {

using kqtest::Box;
using kqtest::BoxAnswerer;
using kqtest::Bytes;
using kqtest::Entry;

// Longer than the payload texts that replace it, so an overwrite that failed to truncate the file
// would leave a tail and fail the text comparison.
const char kOldText[] = "contents of an earlier install, longer than the new ones";
// A DOS date packs the year since 1980 from bit 9, the month from bit 5 and the day below. 0x2A21
// gives 21, 1 and 1, hence 2001-01-01.
const uint16_t kOldDate = 0x2A21;  // 2001-01-01
// A DOS time packs the hour from bit 11, the minute from bit 5 and half the seconds below. 12 <<
// 11 is 0x6000.
const uint16_t kOldTime = 0x6000;  // 12:00:00
const uint16_t kStampedDate = 0x5A6C;  // the fixture entries' 2025-03-12 17:48:30, six hours on
// 0xBE0F unpacks to hour 23, minute 48 and 15 two-second units, so 23:48:30. Six hours after
// 17:48:30 is still the same day, which is why the date above is unchanged.
const uint16_t kStampedTime = 0xBE0F;

// The search resumes behind the inserted text, so a replacement that itself contained the searched
// text would not be expanded again.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The program image: the real stub, the script, a license and the payload entries.
Bytes SetupImage(const std::string& script, const std::vector<Entry>& payload) {
  // The order matters: Place() takes the first entry as the script and the second as the license,
  // whatever names they are stored under, and leaves the reader at the payload.
  std::vector<Entry> entries = {{"setup.inf", script}, {"License.txt", "terms\r\n"}};
  entries.insert(entries.end(), payload.begin(), payload.end());
  return kqtest::ProgramImage(kqtest::RealStub(), entries);
}

// setup.exe written to a scratch directory and loaded as a module, as the running setup
// program is; Place() then does what setup does before and during placement.
class SetupRun {
 public:
  // The image has to be on disk before it can be loaded, and the path the system reports for the
  // module is kept because Place() opens the archive through it.
  SetupRun(const std::string& tag, const Bytes& image) : dir_(kqtest::ScratchDir(tag)) {
    program_ = dir_ + "\\setup.exe";
    kqtest::WriteBytes(program_, image);
    // With this flag the system maps the file without resolving its imports or running its entry
    // code. Setup's own code therefore does not start, yet the handle still leads back to the
    // file.
    module_ = LoadLibraryExA(program_.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    // Stays empty when loading failed, so moduleName_ then matches no path either.
    char name[MAX_PATH] = "";
    if (module_ != nullptr) GetModuleFileNameA(module_, name, sizeof name);
    moduleName_ = name;
  }
  // The module goes first, because Windows does not delete a file that is still mapped as an
  // image.
  ~SetupRun() {
    if (module_ != nullptr) FreeLibrary(module_);
    kqtest::RemoveTree(dir_);
  }
  // A copy would free the same module and remove the same directory a second time.
  SetupRun(const SetupRun&) = delete;
  SetupRun& operator=(const SetupRun&) = delete;

  // The module must name the fixture, or extraction would read another file.
  bool Loaded() const { return module_ != nullptr && _stricmp(moduleName_.c_str(), program_.c_str()) == 0; }
  const std::string& dir() const { return dir_; }
  // One file in two roles: the script that placement reads and the log that it extends. Tests read
  // it back after Place() to compare the whole text.
  std::string script() const { return dir_ + "\\Uninstal.inf"; }

  // Unpacks the script and the license into the test's own folder (setup's work folder
  // here), then places the payload in `installDir`. Returns PlacePayloadFiles' result.
  int Place(const std::string& installDir) {
    // g_setup is global and outlives each SetupRun, so these four fields are set afresh for every
    // run. Fields not named here keep what they held.
    g_setup.moduleHandle = module_;
    std::strcpy(g_setup.scriptPath, script().c_str());
    std::strcpy(g_setup.licensePath, (dir_ + "\\License.txt").c_str());
    std::strcpy(g_setup.installDir, installDir.c_str());
    ArchiveReader reader;
    // Leaves before anything is unpacked; the close below belongs to a reader that did open.
    if (!OpenArchiveReader(reader, moduleName_.c_str())) return -1;
    int result = -1;
    // The reader hands out entries in sequence, so these two calls must precede placement and keep
    // their order. A script that fails to unpack gives -1 and a license gives -2, so neither can
    // be mistaken for the 0 with which placement reports its own failure.
    if (ExtractNextEntry(reader, g_setup.scriptPath, Overwrite) != 1)
      result = -1;
    else if (ExtractNextEntry(reader, g_setup.licensePath, Overwrite) != 1)
      result = -2;
    else
      result = PlacePayloadFiles(g_setup, reader);
    // All three branches above meet here, so the reader is closed whether or not the unpacking
    // succeeded.
    CloseArchiveReader(reader);
    return result;
  }

 private:
  std::string dir_;
  std::string program_;
  std::string moduleName_;
  HMODULE module_ = nullptr;
};

// Leaves a file whose text, time stamp and attributes all differ from what placement produces. The
// read-only attribute has to come last, since a read-only file can no longer be opened for
// writing. It also makes the overwriting modes prove that they cope with such a file.
void WriteOldFile(const std::string& path) {
  kqtest::WriteText(path, kOldText);
  kqtest::SetLastWriteDos(path, kOldDate, kOldTime);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

// Text, date, time and the read-only bit must all have survived. A file rewritten with the same
// text would still be caught by its time stamp.
void ExpectOldFile(const std::string& path, const std::string& row) {
  EXPECT_EQ(kOldText, kqtest::ReadText(path)) << row << ": " << path;
  uint16_t date = 0, time = 0;
  EXPECT_TRUE(kqtest::LastWriteDos(path, &date, &time)) << row << ": " << path;
  EXPECT_EQ(kOldDate, date) << row << ": " << path;
  EXPECT_EQ(kOldTime, time) << row << ": " << path;
  // Only the read-only bit is tested; other attributes may be set as well.
  EXPECT_NE(0u, kqtest::Attributes(path) & FILE_ATTRIBUTE_READONLY) << row << ": " << path;
}

// The counterpart of ExpectOldFile: the payload's text, the entry's stamped time and fresh
// attributes.
void ExpectNewFile(const std::string& path, const std::string& text, const std::string& row) {
  EXPECT_EQ(text, kqtest::ReadText(path)) << row << ": " << path;
  uint16_t date = 0, time = 0;
  EXPECT_TRUE(kqtest::LastWriteDos(path, &date, &time)) << row << ": " << path;
  EXPECT_EQ(kStampedDate, date) << row << ": " << path;
  EXPECT_EQ(kStampedTime, time) << row << ": " << path;
  // Compared as a whole, not by one bit, so a read-only attribute left over from the earlier file
  // fails here.
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), kqtest::Attributes(path)) << row << ": " << path;
}

// Checks the condition that the other tests assert first. If the module named another file, their
// results would say nothing about the fixture.
TEST(Placement, TheFixtureModuleNamesItsOwnFile) {
  SetupRun setup("module", SetupImage("[Install]\r\n", {}));
  ASSERT_TRUE(setup.Loaded());
}

// Six files cover the modes: a has 1, b and c have 2 with different answers, d has 3, e has no
// mode and f has 3 without an earlier file. All six must end up in the log, including c and d,
// which keep their old contents.
TEST(Placement, EachFileFollowsItsCopyModeAndIsLoggedEitherWay) {
  const std::string script =
      "[Install]\r\nAppName=Modes\r\nFileNum=6\r\n"
      "[Copymode]\r\nfilea=1\r\nfileb=2\r\nfilec=2\r\nfiled=3\r\nfilef=3\r\n";
  SetupRun setup("modes", SetupImage(script, {{"a.txt", "new a"},
                                           {"b.txt", "new b"},
                                           {"c.txt", "new c"},
                                           {"d.txt", "new d"},
                                           {"e.txt", "new e"},
                                           {"f.txt", "new f"}}));
  ASSERT_TRUE(setup.Loaded());
  std::string app = setup.dir() + "\\app";
  CreateDirectoryA(app.c_str(), nullptr);
  // f.txt is left out on purpose: mode 3 keeps an existing file, and with none there the new one
  // must be placed.
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) WriteOldFile(app + "\\" + name);

  std::vector<Box> boxes;
  int result;
  {
    // The answers are used in the order in which the boxes appear, so Yes goes to b.txt and No to
    // c.txt. The boxes are copied out before the answerer goes out of scope.
    BoxAnswerer answerer({IDYES, IDNO});
    result = setup.Place(app);
    boxes = answerer.Boxes();
  }
  EXPECT_EQ(1, result);
  // Must stop the test on failure, because both elements are indexed next.
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(app + "\\b.txt", boxes[0].caption);
  EXPECT_EQ(app + "\\c.txt", boxes[1].caption);
  for (const Box& box : boxes) {
    EXPECT_EQ("File exists.  Overwrite?", box.text) << box.caption;
    EXPECT_TRUE(box.hasYesNo) << box.caption;
  }
  ExpectNewFile(app + "\\a.txt", "new a", "mode 1");
  ExpectNewFile(app + "\\b.txt", "new b", "mode 2, Yes");
  ExpectOldFile(app + "\\c.txt", "mode 2, No");
  ExpectOldFile(app + "\\d.txt", "mode 3");
  ExpectNewFile(app + "\\e.txt", "new e", "no mode");
  ExpectNewFile(app + "\\f.txt", "new f", "mode 3, no earlier file");
  // The script's own text must come through unchanged, followed by a blank line and the new
  // section with keys in payload order.
  EXPECT_EQ(Replace(script +
                        "\r\n[Uninstall]\r\nfilea=%D\\a.txt\r\nfileb=%D\\b.txt\r\nfilec=%D\\c.txt\r\n"
                        "filed=%D\\d.txt\r\nfilee=%D\\e.txt\r\nfilef=%D\\f.txt\r\n",
                    "%D", app),
            kqtest::ReadText(setup.script()));
}

TEST(Placement, SubdirectoriesAndAMissingInstallDirectoryAreCreated) {
  const std::string script = "[Install]\r\nFileNum=4\r\n";
  // The script has no [Copymode] section and none of the targets exists, so no question may come
  // up. bin is needed twice, which also covers a folder that an earlier file already made.
  SetupRun setup("levels", SetupImage(script, {{"App.exe", "program"},
                                            {"bin\\tool.dll", "library"},
                                            {"data\\deep\\er\\x.dat", "data"},
                                            {"bin\\second.dll", "second"}}));
  ASSERT_TRUE(setup.Loaded());
  // None of these three levels exists below the scratch directory, so placement has to create them
  // all, blanks included.
  std::string app = setup.dir() + "\\Program Files\\Vendor Name\\App";
  BoxAnswerer answerer({});
  EXPECT_EQ(1, setup.Place(app));
  EXPECT_EQ("program", kqtest::ReadText(app + "\\App.exe"));
  EXPECT_EQ("library", kqtest::ReadText(app + "\\bin\\tool.dll"));
  EXPECT_EQ("data", kqtest::ReadText(app + "\\data\\deep\\er\\x.dat"));
  EXPECT_EQ("second", kqtest::ReadText(app + "\\bin\\second.dll"));
  EXPECT_EQ(Replace(script +
                        "\r\n[Uninstall]\r\nfilea=%D\\App.exe\r\nfileb=%D\\bin\\tool.dll\r\n"
                        "filec=%D\\data\\deep\\er\\x.dat\r\nfiled=%D\\bin\\second.dll\r\n",
                    "%D", app),
            kqtest::ReadText(setup.script()));
  EXPECT_TRUE(answerer.Boxes().empty());
}

// Scripts of several shapes, each with two payload files whose targets exist already;
// the file as it stands after placement, with %D for the install directory.
TEST(Placement, TheLogEachScriptLeaves) {
  // Each row gives a script and the state it must lead to. A FileNum that is missing, 0 or
  // negative places nothing but still returns 1 and writes the bare section header.
  const struct {
    const char* name;
    std::string script;
    // Doubles as the expected number of questions, since a row lists just the answers it needs.
    std::vector<int> answers;
    // With FileNum 8 and two entries both files are placed and logged, yet the result is 0 because
    // the third entry cannot be read.
    int result;
    bool oneReplaced, twoReplaced;
    std::string log;
  } cases[] = {
      {"FileNum missing", "[Install]\r\nAppName=A\r\n[Copymode]\r\nfilea=1\r\n", {}, 1, false, false,
       "[Install]\r\nAppName=A\r\n[Copymode]\r\nfilea=1\r\n\r\n[Uninstall]\r\n"},
      {"FileNum 0", "[Install]\r\nFileNum=0\r\n", {}, 1, false, false, "[Install]\r\nFileNum=0\r\n\r\n[Uninstall]\r\n"},
      {"FileNum negative", "[Install]\r\nFileNum=-2\r\n", {}, 1, false, false, "[Install]\r\nFileNum=-2\r\n\r\n[Uninstall]\r\n"},
      {"FileNum 8 with two entries", "[Install]\r\nFileNum=8\r\n", {}, 0, true, true,
       "[Install]\r\nFileNum=8\r\n\r\n[Uninstall]\r\nfilea=%D\\one.txt\r\nfileb=%D\\two.txt\r\n"},
      // Keys it carried would name files this setup never placed, and shift the copy modes.
      {"an [Uninstall] section the script carries is dropped",
       "[Install]\r\nFileNum=2\r\n[Copymode]\r\nfilea=3\r\nfileb=1\r\n"
       "[Uninstall]\r\nfilea=C:\\old\\a\r\nfilec=C:\\old\\c\r\n",
       {}, 1, false, true,
       "[Install]\r\nFileNum=2\r\n[Copymode]\r\nfilea=3\r\nfileb=1\r\n"
       "\r\n[Uninstall]\r\nfilea=%D\\one.txt\r\nfileb=%D\\two.txt\r\n"},
      {"Links with a hole play no part",
       "[Install]\r\nFileNum=2\r\n[Links]\r\nlinka=one.txt\r\nlinkfilea=One.lnk\r\nlinkc=two.txt\r\n"
       "linkfilec=Two.lnk\r\n[Copymode]\r\n",
       {}, 1, true, true,
       "[Install]\r\nFileNum=2\r\n[Links]\r\nlinka=one.txt\r\nlinkfilea=One.lnk\r\nlinkc=two.txt\r\n"
       "linkfilec=Two.lnk\r\n[Copymode]\r\n\r\n[Uninstall]\r\nfilea=%D\\one.txt\r\nfileb=%D\\two.txt\r\n"},
      {"copy modes missing and 0 overwrite", "[Install]\r\nFileNum=2\r\n[Copymode]\r\nfileb=0\r\n", {}, 1,
       true, true,
       "[Install]\r\nFileNum=2\r\n[Copymode]\r\nfileb=0\r\n\r\n[Uninstall]\r\nfilea=%D\\one.txt\r\n"
       "fileb=%D\\two.txt\r\n"},
      {"copy modes 2 (No) and 3 keep", "[Install]\r\nFileNum=2\r\n[Copymode]\r\nfilea=2\r\nfileb=3\r\n",
       {IDNO}, 1, false, false,
       "[Install]\r\nFileNum=2\r\n[Copymode]\r\nfilea=2\r\nfileb=3\r\n\r\n[Uninstall]\r\nfilea=%D\\one.txt\r\n"
       "fileb=%D\\two.txt\r\n"},
      {"copy modes 2 (Yes) and 4 replace", "[Install]\r\nFileNum=2\r\n[Copymode]\r\nfilea=2\r\nfileb=4\r\n",
       {IDYES}, 1, true, true,
       "[Install]\r\nFileNum=2\r\n[Copymode]\r\nfilea=2\r\nfileb=4\r\n\r\n[Uninstall]\r\nfilea=%D\\one.txt\r\n"
       "fileb=%D\\two.txt\r\n"},
  };
  for (const auto& c : cases) {
    SetupRun setup("scripts", SetupImage(c.script, {{"one.txt", "new one"}, {"two.txt", "new two"}}));
    ASSERT_TRUE(setup.Loaded()) << c.name;
    std::string app = setup.dir() + "\\app";
    CreateDirectoryA(app.c_str(), nullptr);
    // Both targets exist beforehand, so a file left alone and a file replaced can be told apart in
    // every row.
    WriteOldFile(app + "\\one.txt");
    WriteOldFile(app + "\\two.txt");
    std::vector<Box> boxes;
    int result;
    {
      BoxAnswerer answerer(c.answers);
      result = setup.Place(app);
      boxes = answerer.Boxes();
    }
    EXPECT_EQ(c.result, result) << c.name;
    EXPECT_EQ(c.answers.size(), boxes.size()) << c.name;
    // In this table mode 2 is given to filea alone, so a question can concern no file but one.txt.
    if (!boxes.empty()) EXPECT_EQ(app + "\\one.txt", boxes[0].caption) << c.name;
    if (c.oneReplaced)
      ExpectNewFile(app + "\\one.txt", "new one", c.name);
    else
      ExpectOldFile(app + "\\one.txt", c.name);
    if (c.twoReplaced)
      ExpectNewFile(app + "\\two.txt", "new two", c.name);
    else
      ExpectOldFile(app + "\\two.txt", c.name);
    EXPECT_EQ(Replace(c.log, "%D", app), kqtest::ReadText(setup.script())) << c.name;
  }
}

// The second of three payload files fails; the first stays placed and logged, the third
// is never reached.
TEST(Placement, TheFirstFailingExtractionEndsPlacement) {
  const struct {
    const char* name;
    std::string stored;  // the second file's stored name
    bool zeroLength;     // the second entry's totalLength is 0
    bool directoryInTheWay;
    bool logged;  // the second file appears in the log
    bool fileError;
    const char* linkAt = "";  // a step below the install directory that is a link to another folder
    DWORD noted = 0;          // the reason a refused name is noted with (0: not checked here)
  } cases[] = {
      {"target taken by a directory", "two.txt", false, true, true, false},
      {"entry of total length 0", "two.txt", true, false, false, true},
      {"stored name leaving the directory", "..\\two.txt", false, false, false, false, "", ERROR_INVALID_NAME},
      {"stored name with a drive", "C:two.txt", false, false, false, false, "", ERROR_INVALID_NAME},
      {"empty stored name", "", false, false, false, false, "", ERROR_INVALID_NAME},
      {"a name too long for the log", std::string(250, 'n'), false, false, false, false, "",
       ERROR_FILENAME_EXCED_RANGE},
      {"a linked folder on the way", "docs\\two.txt", false, false, false, false, "docs", ERROR_CANT_ACCESS_FILE},
      {"a linked folder deeper down", "docs\\sub\\two.txt", false, false, false, false, "docs",
       ERROR_CANT_ACCESS_FILE},
      {"a linked folder reached with a slash", "docs/two.txt", false, false, false, false, "docs",
       ERROR_CANT_ACCESS_FILE},
      {"the target itself a link", "two.txt", false, false, false, false, "two.txt", ERROR_CANT_ACCESS_FILE},
  };
  const std::string script = "[Install]\r\nFileNum=3\r\n";
  for (const auto& c : cases) {
    Bytes image = SetupImage(script, {{"one.txt", "one"}});
    Bytes second = kqtest::EntryBytes({c.stored, "two"});
    if (c.zeroLength) std::memset(&second[4], 0, 4);
    image.insert(image.end(), second.begin(), second.end());
    Bytes third = kqtest::EntryBytes({"three.txt", "three"});
    image.insert(image.end(), third.begin(), third.end());

    SetupRun setup("first-failure", image);
    ASSERT_TRUE(setup.Loaded()) << c.name;
    std::string app = setup.dir() + "\\inst\\app";
    if (c.directoryInTheWay) CreateDirectoriesAlong((app + "\\two.txt\\").c_str());
    const std::string victim = setup.dir() + "\\victim";
    if (*c.linkAt != '\0') {
      CreateDirectoriesAlong((victim + "\\sub\\").c_str());
      CreateDirectoriesAlong((app + "\\").c_str());
      ASSERT_TRUE(kqtest::MakeHostLink(victim, app + "\\" + c.linkAt)) << c.name;
    }
    std::vector<Box> boxes;
    int result;
    g_failure = FailureNote();
    {
      BoxAnswerer answerer({IDOK});
      result = setup.Place(app);
      boxes = answerer.Boxes();
    }
    EXPECT_EQ(0, result) << c.name;
    // A refused name is noted with a reason and a path in the install directory, so that
    // setup's box and its log say what it met.
    if (c.noted != 0) {
      EXPECT_EQ(c.noted, g_failure.code) << c.name;
      EXPECT_EQ(app, std::string(g_failure.path).substr(0, app.size())) << c.name << ": " << g_failure.path;
    }
    EXPECT_EQ("one", kqtest::ReadText(app + "\\one.txt")) << c.name;
    EXPECT_FALSE(kqtest::Exists(app + "\\three.txt")) << c.name;
    EXPECT_FALSE(kqtest::Exists(setup.dir() + "\\inst\\two.txt")) << c.name;
    EXPECT_FALSE(kqtest::Exists("C:\\two.txt")) << c.name;
    EXPECT_FALSE(kqtest::Exists(victim + "\\two.txt")) << c.name << ": nothing through the link";
    EXPECT_FALSE(kqtest::Exists(victim + "\\sub\\two.txt")) << c.name << ": nothing through the link";
    std::string log = script + "\r\n[Uninstall]\r\nfilea=%D\\one.txt\r\n";
    if (c.logged) log += "fileb=%D\\two.txt\r\n";
    EXPECT_EQ(Replace(log, "%D", app), kqtest::ReadText(setup.script())) << c.name;
    if (c.fileError) {
      ASSERT_EQ(1u, boxes.size()) << c.name;
      EXPECT_EQ("File Error!\n\n", boxes[0].text.substr(0, 13)) << c.name;
      EXPECT_EQ("KQSetup", boxes[0].caption) << c.name;
    } else {
      EXPECT_TRUE(boxes.empty()) << c.name;
    }
  }
}

// An install directory that is itself a link (to a folder the user does not own, say)
// takes nothing: the first file is refused before it is logged.
TEST(Placement, AnInstallDirectoryThatIsALinkTakesNothing) {
  // Here the link is the install directory itself, not a step below it. The lone file has an
  // ordinary name, so the refusal can come from nothing but the link.
  SetupRun setup("linked-install-dir", SetupImage("[Install]\r\nFileNum=1\r\n", {{"one.txt", "one"}}));
  ASSERT_TRUE(setup.Loaded());
  const std::string victim = setup.dir() + "\\victim";
  CreateDirectoryA(victim.c_str(), nullptr);
  const std::string app = setup.dir() + "\\app";
  // The link takes the name app, so no folder of that name is created beforehand.
  ASSERT_TRUE(kqtest::MakeHostLink(victim, app));
  BoxAnswerer answerer({IDOK});
  EXPECT_EQ(0, setup.Place(app));
  EXPECT_TRUE(answerer.Boxes().empty());
  EXPECT_TRUE(kqtest::ListDir(victim).empty());
  // The section header is written before the first file is examined, so it stands even though
  // nothing follows it.
  EXPECT_EQ("[Install]\r\nFileNum=1\r\n\r\n[Uninstall]\r\n", kqtest::ReadText(setup.script()));
}

// The table kqpack's tests run too: what kqpack build refuses, setup refuses, before the
// file is logged or anything is created; what it builds, setup places.
TEST(Placement, StoredNamesOfTheSharedTableArePlacedOrRefusedAsKqpackJudgesThem) {
  const std::string script = "[Install]\r\nFileNum=1\r\n";
  for (const StoredNameCase& c : StoredNameCases()) {
    const std::string row = "\"" + c.name + "\"";
    SetupRun setup("names", SetupImage(script, {{c.name, "payload"}}));
    ASSERT_TRUE(setup.Loaded()) << row;
    // Deliberately not created: a refused name must leave it absent, while an accepted one makes
    // placement create it.
    std::string app = setup.dir() + "\\app";
    int result;
    {
      BoxAnswerer answerer({});
      result = setup.Place(app);
      EXPECT_TRUE(answerer.Boxes().empty()) << row;
    }
    // Names without a fault must be placed under exactly the stored spelling and logged with it.
    // Any other verdict must give the result 0.
    if (c.fault == kq::NamePlaceable) {
      EXPECT_EQ(1, result) << row;
      EXPECT_EQ("payload", kqtest::ReadText(app + "\\" + c.name)) << row;
      EXPECT_EQ(script + "\r\n[Uninstall]\r\nfilea=" + app + "\\" + c.name + "\r\n", kqtest::ReadText(setup.script()))
          << row;
    } else {
      EXPECT_EQ(0, result) << row;
      EXPECT_EQ(script + "\r\n[Uninstall]\r\n", kqtest::ReadText(setup.script())) << row << ": nothing is logged";
      EXPECT_FALSE(kqtest::Exists(app)) << row << ": nothing is created";
    }
  }
}

// Uses setup's own key formatting, so index 0 gives "filea", 26 gives "file{" and 30 gives
// "fileaa". The keys written out in the scripts below are the independent check on it. An index
// that cannot be formatted yields an empty string.
std::string FileKey(uint32_t index) {
  char key[kKeyCapacity];
  return FormatKey(key, "file", index) ? key : "";
}

TEST(Placement, MoreThan30FilesGoOnInTwoLetterKeys) {
  // The single characters from 'a' (97) to '~' (126) cover 30 files, so 32 is enough to reach the
  // second two-letter key.
  const unsigned kFiles = 32;  // 'a' to '~', then "aa" and "ab"
  // The 27th file ("file{") is kept by its copy mode, and so is the 32nd ("fileab").
  const std::string script = "[Install]\r\nFileNum=32\r\n[Copymode]\r\nfile{=3\r\nfileab=3\r\n";
  std::vector<Entry> payload;
  for (unsigned i = 0; i < kFiles; ++i) payload.push_back({"f" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
  SetupRun setup("past-z", SetupImage(script, payload));
  ASSERT_TRUE(setup.Loaded());
  std::string app = setup.dir() + "\\app";
  CreateDirectoryA(app.c_str(), nullptr);
  // Mode 3 shows its effect just where a file already exists, so these two targets are prepared.
  // If the key for index 31 were formed differently, f31.txt would find no mode and be
  // overwritten.
  WriteOldFile(app + "\\f26.txt");
  WriteOldFile(app + "\\f31.txt");
  BoxAnswerer answerer({});
  EXPECT_EQ(1, setup.Place(app));
  std::string log = script + "\r\n[Uninstall]\r\n";
  for (unsigned i = 0; i < kFiles; ++i) {
    std::string target = app + "\\" + payload[i].name;
    log += FileKey(i) + "=" + target + "\r\n";
    if (i == 26 || i == 31)
      ExpectOldFile(target, FileKey(i) + ", copy mode 3");
    else
      EXPECT_EQ(payload[i].data, kqtest::ReadText(target)) << target;
  }
  EXPECT_EQ(log, kqtest::ReadText(setup.script()));
  EXPECT_TRUE(answerer.Boxes().empty());
}

TEST(Placement, AnInstallDirectoryTooLongForATargetPathPlacesNothing) {
  const std::string script = "[Install]\r\nFileNum=1\r\n";
  SetupRun setup("long-dir", SetupImage(script, {{"a.txt", "a"}}));
  ASSERT_TRUE(setup.Loaded());
  // Fills the path up to 259 characters. For a scratch directory of 40 characters this takes one
  // backslash and 218 times 'd'. With its NUL that is exactly MAX_PATH, so the directory fits, but
  // adding \a.txt does not.
  std::string app = setup.dir() + "\\" + std::string(259 - setup.dir().size() - 1, 'd');
  ASSERT_EQ(259u, app.size());
  BoxAnswerer answerer({});
  EXPECT_EQ(0, setup.Place(app));
  EXPECT_EQ(script + "\r\n[Uninstall]\r\n", kqtest::ReadText(setup.script())) << "nothing logged";
  // The length is judged before any folder is made.
  EXPECT_FALSE(kqtest::Exists(app));
  EXPECT_TRUE(answerer.Boxes().empty());
}

// A script that kqpack completed (FileNum and [Copymode] generated from --mode globs)
// gives every one of 30 files the mode that `kqpack list` shows, keys past 'z' included.
TEST(Placement, GeneratedCopyModesReachEveryFile) {
  // Thirty files use up the single-character keys, from "filea" to "file~".
  const unsigned kFiles = 30;
  std::vector<kqpack::PayloadSpec> files(kFiles);
  std::vector<Entry> payload;
  for (unsigned i = 0; i < kFiles; ++i) {
    bool settings = i == 2 || i == 26 || i == 29;  // filec, file{, file~
    files[i].storedName = "f" + std::to_string(i) + (settings ? ".ini" : i == 27 ? ".ask" : ".txt");
    payload.push_back({files[i].storedName, "new " + std::to_string(i)});
  }
  kqpack::ModeChoice choice;
  // Each rule pairs a copy mode with a pattern for stored names. Files that match neither pattern
  // get mode 1, as the expected list shows.
  choice.rules = {{3, "*.ini"}, {2, "*.ask"}};
  std::vector<std::string> warnings;
  std::vector<int> modes = kqpack::ResolveCopyModes(files, choice, warnings);
  const std::string given = "[Install]\r\nAppName=Generated\r\n";
  std::string script = kqpack::CompleteScript(given, kqpack::IniFile::Parse(given), modes).text;
  // Confirms that the generated script holds the right count before the placement relies on it;
  // the given text has no FileNum.
  ASSERT_NE(std::string::npos, script.find("\r\nFileNum=30\r\n")) << script;
  std::vector<int> expected(kFiles, 1);
  expected[2] = expected[26] = expected[29] = 3;
  expected[27] = 2;
  // Stops here if the modes are wrong, since everything after this judges placement against them.
  ASSERT_EQ(expected, modes);

  SetupRun setup("generated", SetupImage(script, payload));
  ASSERT_TRUE(setup.Loaded());
  std::string app = setup.dir() + "\\app";
  CreateDirectoryA(app.c_str(), nullptr);
  // Every target exists beforehand, so each file's mode decides visibly between old and new.
  for (const Entry& entry : payload) WriteOldFile(app + "\\" + entry.name);
  BoxAnswerer answerer({IDNO});
  EXPECT_EQ(1, setup.Place(app));
  for (unsigned i = 0; i < kFiles; ++i) {
    std::string target = app + "\\" + payload[i].name;
    std::string row = FileKey(i) + " mode " + std::to_string(modes[i]);
    // Modes 2 and 3 share the other branch: the one question is answered No, so both must keep the
    // old file.
    if (modes[i] == 1) {
      EXPECT_EQ(payload[i].data, kqtest::ReadText(target)) << row;
    } else {
      ExpectOldFile(target, row);
    }
  }
  std::vector<Box> boxes = answerer.Boxes();
  ASSERT_EQ(1u, boxes.size()) << "only file| (mode 2) asks";
  EXPECT_EQ(app + "\\f27.ask", boxes[0].caption);
}

}  // namespace
