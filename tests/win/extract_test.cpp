// Extraction of one archive entry to a file: every mode against real files, the
// overwrite question, the archive cursor, damaged entries, names and paths that are
// refused, attributes and times as stamped, the uninstaller copy and payload sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract_call.h"
#include "codec/format.h"
#include "base/paths.h"
#include "base/script.h"
#include "base/setup_state.h"
#include "kqtest.h"

namespace {

using kqtest::Box;
using kqtest::BoxAnswerer;
using kqtest::Bytes;
using kqtest::Entry;

const DWORD kStub = kq::kStubLength;
const char kQuestion[] = "File exists.  Overwrite?";

// The stub's stamp of the default fixture entry: 2025-03-12 17:48:30 stored, six hours on.
const uint16_t kStampedDate = 0x5A6C;
const uint16_t kStampedTime = 0xBE0F;  // 23:48:30

// An earlier install's file: its own text, time and read-only bit.
const char kOldText[] = "contents of an earlier install, longer than the new ones";
const uint16_t kOldDate = 0x2A21;  // 2001-01-01
const uint16_t kOldTime = 0x6000;  // 12:00:00

// The target buffer with guard bytes behind it, so that a write past its 256
// characters shows.
struct TargetBuffer {
  char text[kTextCapacity];
  unsigned char guard[32];
  explicit TargetBuffer(const std::string& value) {
    std::memset(text, 0, sizeof text);
    std::memset(guard, 0xA5, sizeof guard);
    std::strncpy(text, value.c_str(), sizeof text - 1);
  }
  bool GuardIntact() const {
    for (unsigned char b : guard)
      if (b != 0xA5) return false;
    return true;
  }
};

int Extract(const std::string& program, const std::string& target, int mode,
            const std::string& script = "", std::string* finalTarget = nullptr) {
  TargetBuffer buffer(target);
  int result = kqtest::ExtractFrom(program.c_str(), buffer.text, mode, script.c_str());
  EXPECT_TRUE(buffer.GuardIntact()) << target;
  if (finalTarget != nullptr) *finalTarget = buffer.text;
  return result;
}

DWORD EntryLength(const Entry& entry) { return static_cast<DWORD>(kqtest::EntryBytes(entry).size()); }

void PutLe32(Bytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}


void WriteOldFile(const std::string& path) {
  kqtest::WriteText(path, kOldText);
  kqtest::SetLastWriteDos(path, kOldDate, kOldTime);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

// Checks that `path` is still the earlier install's file, untouched.
void ExpectOldFile(const std::string& path, const std::string& row) {
  EXPECT_EQ(kOldText, kqtest::ReadText(path)) << row;
  uint16_t date = 0, time = 0;
  EXPECT_TRUE(kqtest::LastWriteDos(path, &date, &time)) << row;
  EXPECT_EQ(kOldDate, date) << row;
  EXPECT_EQ(kOldTime, time) << row;
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY),
            kqtest::Attributes(path) & FILE_ATTRIBUTE_READONLY)
      << row;
}

// Checks that `path` was written from the default fixture entry holding `text`.
void ExpectNewFile(const std::string& path, const std::string& text, const std::string& row) {
  EXPECT_EQ(text, kqtest::ReadText(path)) << row;
  uint16_t date = 0, time = 0;
  EXPECT_TRUE(kqtest::LastWriteDos(path, &date, &time)) << row;
  EXPECT_EQ(kStampedDate, date) << row;
  EXPECT_EQ(kStampedTime, time) << row;
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), kqtest::Attributes(path)) << row;
}

void ExpectOverwriteQuestion(const std::vector<Box>& boxes, const std::string& target,
                             const std::string& row) {
  ASSERT_EQ(1u, boxes.size()) << row;
  EXPECT_EQ(target, boxes[0].caption) << row;
  EXPECT_EQ(kQuestion, boxes[0].text) << row;
  EXPECT_TRUE(boxes[0].hasYesNo) << row;
  EXPECT_FALSE(boxes[0].hasOk) << row;
}

void ExpectFileError(const std::vector<Box>& boxes, const std::string& row) {
  ASSERT_EQ(1u, boxes.size()) << row;
  EXPECT_EQ("KQSetup", boxes[0].caption) << row;
  // The first line, then the file and the reason (base/failure.h): the data is invalid.
  EXPECT_EQ("File Error!\n\n", boxes[0].text.substr(0, 13)) << row;
  EXPECT_EQ(" (error 13)", boxes[0].text.substr(boxes[0].text.size() - 11)) << row;
  EXPECT_TRUE(boxes[0].hasOk) << row;
  EXPECT_FALSE(boxes[0].hasYesNo) << row;
}

const int kNoCopyMode = -1000;  // no [Copymode] key for the file

struct ModeCase {
  const char* name;
  int mode;       // as handed to ExtractEntry
  int copyMode;   // PayloadFile rows: [Copymode] filea, or kNoCopyMode
  bool existing;  // an earlier file stands at the target
  int answer;     // the answer to the overwrite question; 0 when none may be asked
  bool replaced;
};

TEST(ExtractModes, EachModeReplacesOrKeepsAnExistingTarget) {
  const ModeCase cases[] = {
      {"FirstEntry replaces", kqtest::kFirstEntry, 0, true, 0, true},
      {"Overwrite replaces", Overwrite, 0, true, 0, true},
      {"Overwrite writes a missing target", Overwrite, 0, false, 0, true},
      {"AskBeforeOverwrite, Yes replaces", AskBeforeOverwrite, 0, true, IDYES, true},
      {"AskBeforeOverwrite, No keeps", AskBeforeOverwrite, 0, true, IDNO, false},
      {"AskBeforeOverwrite without a target asks nothing", AskBeforeOverwrite, 0, false, 0, true},
      {"KeepExisting keeps", KeepExisting, 0, true, 0, false},
      {"KeepExisting writes a missing target", KeepExisting, 0, false, 0, true},
      {"mode 4 as Overwrite", 4, 0, true, 0, true},
      {"mode 5 as Overwrite", 5, 0, true, 0, true},
      {"mode 8 as Overwrite", 8, 0, true, 0, true},
      {"mode -1 as Overwrite", -1, 0, true, 0, true},
      {"payload, no copy mode: Overwrite", kqtest::kPayloadFile, kNoCopyMode, true, 0, true},
      {"payload, copy mode 0 as Overwrite", kqtest::kPayloadFile, 0, true, 0, true},
      {"payload, copy mode 1 replaces", kqtest::kPayloadFile, 1, true, 0, true},
      {"payload, copy mode 2, Yes replaces", kqtest::kPayloadFile, 2, true, IDYES, true},
      {"payload, copy mode 2, No keeps", kqtest::kPayloadFile, 2, true, IDNO, false},
      {"payload, copy mode 2 without a target", kqtest::kPayloadFile, 2, false, 0, true},
      {"payload, copy mode 3 keeps", kqtest::kPayloadFile, 3, true, 0, false},
      {"payload, copy mode 4 as Overwrite", kqtest::kPayloadFile, 4, true, 0, true},
      {"payload, copy mode 7 as Overwrite", kqtest::kPayloadFile, 7, true, 0, true},
  };
  for (const ModeCase& c : cases) {
    std::string dir = kqtest::ScratchDir("mode");
    Entry entry{"app.txt", "new contents"};
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {entry, {"next.txt", "next"}});
    std::string installDir = dir + "\\app";
    CreateDirectoryA(installDir.c_str(), nullptr);
    std::string target = installDir + "\\app.txt";
    std::string script = dir + "\\Uninstal.inf";
    kqtest::WriteText(script, c.copyMode == kNoCopyMode
                                  ? "[Install]\r\nFileNum=1\r\n"
                                  : "[Copymode]\r\nfilea=" + std::to_string(c.copyMode) + "\r\n");
    if (c.existing) WriteOldFile(target);

    kqtest::g_extractCursor = c.mode == kqtest::kFirstEntry ? 0x7777 : kStub;
    int result;
    std::vector<Box> boxes;
    {
      BoxAnswerer answerer(c.answer != 0 ? std::vector<int>{c.answer} : std::vector<int>{});
      std::string given = c.mode == kqtest::kPayloadFile ? installDir : target;
      std::string extended;
      result = Extract(program, given, c.mode, script, &extended);
      boxes = answerer.Boxes();
      EXPECT_EQ(target, extended) << c.name;
    }
    EXPECT_EQ(1, result) << c.name;
    EXPECT_EQ(kStub + EntryLength(entry), kqtest::g_extractCursor) << c.name;
    if (c.answer != 0)
      ExpectOverwriteQuestion(boxes, target, c.name);
    else
      EXPECT_TRUE(boxes.empty()) << c.name << ": " << (boxes.empty() ? "" : boxes[0].text);
    if (c.replaced)
      ExpectNewFile(target, "new contents", c.name);
    else
      ExpectOldFile(target, c.name);
    if (c.mode == kqtest::kPayloadFile) {
      char logged[kValueCapacity] = "";
      ReadScriptText(script.c_str(), "Uninstall", "filea", logged);
      EXPECT_EQ(target, logged) << c.name << ": logged whether written or kept";
    }
    EXPECT_FALSE(kqtest::Exists(installDir + "\\next.txt")) << c.name;
    kqtest::RemoveTree(dir);
  }
}

TEST(ExtractModes, AKeptDirectoryCountsAsAnExistingTarget) {
  std::string dir = kqtest::ScratchDir("keep-dir");
  std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {{"x", "data"}});
  std::string target = dir + "\\taken";
  CreateDirectoryA(target.c_str(), nullptr);
  kqtest::g_extractCursor = kStub;
  EXPECT_EQ(1, Extract(program, target, KeepExisting));
  EXPECT_NE(0u, kqtest::Attributes(target) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(kStub + EntryLength({"x", "data"}), kqtest::g_extractCursor);
}

TEST(ExtractCursor, WalksTheArchiveAndStopsSilentlyAtItsEnd) {
  std::string dir = kqtest::ScratchDir("cursor");
  std::vector<Entry> entries = {{"script", "first"}, {"license", "second"}, {"payload", "third"}};
  std::string program = kqtest::WriteProgram(dir + "\\setup.exe", entries);
  const DWORD end = kStub + EntryLength(entries[0]) + EntryLength(entries[1]) + EntryLength(entries[2]);
  BoxAnswerer answerer({});

  kqtest::g_extractCursor = 0;
  ASSERT_EQ(1, Extract(program, dir + "\\a.txt", kqtest::kFirstEntry));
  EXPECT_EQ("first", kqtest::ReadText(dir + "\\a.txt"));
  EXPECT_EQ(kStub + EntryLength(entries[0]), kqtest::g_extractCursor);

  ASSERT_EQ(1, Extract(program, dir + "\\b.txt", Overwrite));
  EXPECT_EQ("second", kqtest::ReadText(dir + "\\b.txt"));

  // A skipped entry moves the cursor on like a written one.
  kqtest::WriteText(dir + "\\c.txt", "kept");
  ASSERT_EQ(1, Extract(program, dir + "\\c.txt", KeepExisting));
  EXPECT_EQ("kept", kqtest::ReadText(dir + "\\c.txt"));
  EXPECT_EQ(end, kqtest::g_extractCursor);

  // Past the last entry: 0, nothing shown or written, the cursor stays.
  EXPECT_EQ(0, Extract(program, dir + "\\d.txt", Overwrite));
  EXPECT_EQ(end, kqtest::g_extractCursor);
  EXPECT_FALSE(kqtest::Exists(dir + "\\d.txt"));
  kqtest::g_extractCursor = end + 100;
  EXPECT_EQ(0, Extract(program, dir + "\\d.txt", Overwrite));
  EXPECT_EQ(end + 100, kqtest::g_extractCursor);

  // FirstEntry starts over from entry 0.
  ASSERT_EQ(1, Extract(program, dir + "\\e.txt", kqtest::kFirstEntry));
  EXPECT_EQ("first", kqtest::ReadText(dir + "\\e.txt"));
  EXPECT_TRUE(answerer.Boxes().empty());
}

TEST(ExtractCursor, AnEmptyArchiveFailsTheFirstEntrySilently) {
  std::string dir = kqtest::ScratchDir("empty-archive");
  std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {});
  ASSERT_EQ(kStub, kqtest::ReadBytes(program).size());
  BoxAnswerer answerer({});
  kqtest::g_extractCursor = 0x5555;
  EXPECT_EQ(0, Extract(program, dir + "\\Uninstal.inf", kqtest::kFirstEntry));
  EXPECT_EQ(kStub, kqtest::g_extractCursor);
  EXPECT_FALSE(kqtest::Exists(dir + "\\Uninstal.inf"));
  EXPECT_TRUE(answerer.Boxes().empty());
}

TEST(ExtractCursor, AProgramFileThatCannotBeOpenedFailsSilently) {
  std::string dir = kqtest::ScratchDir("no-program");
  BoxAnswerer answerer({});
  for (int mode : std::initializer_list<int>{kqtest::kFirstEntry, Overwrite, kqtest::kPayloadFile, kqtest::kUninstallerImage}) {
    kqtest::g_extractCursor = 0x4444;
    std::string target = mode == kqtest::kPayloadFile ? dir : dir + "\\out.txt";
    EXPECT_EQ(0, Extract(dir + "\\missing.exe", target, mode, dir + "\\Uninstal.inf")) << mode;
    EXPECT_EQ(0x4444u, kqtest::g_extractCursor) << mode;
  }
  EXPECT_TRUE(kqtest::ListDir(dir).empty());
  EXPECT_TRUE(answerer.Boxes().empty());
}

// An entry that cannot be read whole, or is too short for its own header.
struct DamageCase {
  const char* name;
  int totalLengthDelta;  // added to the true total length unless `totalLength` is set
  bool setTotalLength;
  uint32_t totalLength;
  size_t keepBytes;  // cut the damaged entry to this many bytes (0: keep it whole)
};

TEST(ExtractDamage, AnEntryThatCannotBeReadWholeIsAFileErrorAndTouchesNothing) {
  const Entry damaged{"app.txt", "payload that must never arrive"};
  const uint32_t n = 7;  // strlen("app.txt")
  const DamageCase cases[] = {
      {"totalLength 0", 0, true, 0, 0},
      {"totalLength 1", 0, true, 1, 0},
      {"totalLength 17 + n", 0, true, 17 + n, 0},
      {"totalLength one past the end of the file", 1, false, 0, 0},
      {"totalLength far past the end of the file", 0, true, 0xFFFFFFF0u, 0},
      {"a fragment shorter than a header", 0, false, 0, 10},
      {"the file ends inside the name", 0, false, 0, 16},
  };
  for (const DamageCase& c : cases) {
    for (int mode : std::initializer_list<int>{Overwrite, kqtest::kPayloadFile}) {
      std::string row = std::string(c.name) + (mode == kqtest::kPayloadFile ? " (payload)" : " (overwrite)");
      std::string dir = kqtest::ScratchDir("damage");
      Entry good{"good.txt", "good"};
      Bytes image = kqtest::ProgramImage(kqtest::FakeStub(), {good});
      Bytes bad = kqtest::EntryBytes(damaged);
      uint32_t length = c.setTotalLength ? c.totalLength : static_cast<uint32_t>(bad.size()) + c.totalLengthDelta;
      PutLe32(bad, 4, length);
      if (c.keepBytes != 0) bad.resize(c.keepBytes);
      image.insert(image.end(), bad.begin(), bad.end());
      std::string program = dir + "\\setup.exe";
      kqtest::WriteBytes(program, image);
      std::string installDir = dir + "\\app";
      std::string script = dir + "\\Uninstal.inf";
      const std::string scriptText = "[Install]\r\nFileNum=1\r\n";
      kqtest::WriteText(script, scriptText);

      const DWORD at = kStub + EntryLength(good);
      // A second call meets the same entry again (once is enough to show it).
      const int calls = &c == &cases[0] && mode == Overwrite ? 2 : 1;
      for (int call = 0; call < calls; ++call) {
        kqtest::g_extractCursor = at;
        std::vector<Box> boxes;
        int result;
        {
          BoxAnswerer answerer({IDOK});
          result = Extract(program, mode == kqtest::kPayloadFile ? installDir : installDir + "\\app.txt", mode,
                           script);
          boxes = answerer.Boxes();
        }
        EXPECT_EQ(0, result) << row;
        ExpectFileError(boxes, row);
        EXPECT_EQ(at, kqtest::g_extractCursor) << row;
      }
      EXPECT_FALSE(kqtest::Exists(installDir)) << row << ": nothing may be created";
      // A payload file's placement starts the log's section, and logs nothing in it.
      EXPECT_EQ(mode == kqtest::kPayloadFile ? scriptText + "\r\n[Uninstall]\r\n" : scriptText, kqtest::ReadText(script))
          << row << ": nothing may be logged";
      kqtest::RemoveTree(dir);
    }
  }
}

TEST(ExtractDamage, AnEntryOfExactlyItsHeaderGivesAnEmptyFile) {
  std::string dir = kqtest::ScratchDir("bare-header");
  // Header, name "e", uncompressed size 0, no stream at all: 18 + 1 bytes.
  Bytes entry = {'K', 'Q', '1', 0, 19, 0, 0, 0, 0x6C, 0x5A, 0x0F, 0x8E, 0x20, 1, 'e', 0, 0, 0, 0};
  Bytes image = kqtest::FakeStub();
  image.insert(image.end(), entry.begin(), entry.end());
  std::string program = dir + "\\setup.exe";
  kqtest::WriteBytes(program, image);
  kqtest::WriteText(dir + "\\e.txt", "old contents");
  BoxAnswerer answerer({});
  kqtest::g_extractCursor = kStub;
  EXPECT_EQ(1, Extract(program, dir + "\\e.txt", Overwrite));
  EXPECT_EQ(kStub + 19, kqtest::g_extractCursor);
  EXPECT_TRUE(kqtest::Exists(dir + "\\e.txt"));
  EXPECT_EQ("", kqtest::ReadText(dir + "\\e.txt"));
  EXPECT_TRUE(answerer.Boxes().empty());
}

TEST(ExtractTargets, ATargetThatCannotBeCreatedFails) {
  const struct {
    const char* name;
    const char* relative;  // below the scratch directory
  } cases[] = {
      {"the target is a directory", "taken"},
      {"a file stands where a directory must go", "plain.txt\\inner.txt"},
      {"the name ends in a backslash", "sub\\"},
  };
  for (const auto& c : cases) {
    std::string dir = kqtest::ScratchDir("no-target");
    Entry entry{"x", "data"};
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {entry});
    CreateDirectoryA((dir + "\\taken").c_str(), nullptr);
    kqtest::WriteText(dir + "\\plain.txt", "a file");
    BoxAnswerer answerer({});
    kqtest::g_extractCursor = kStub;
    EXPECT_EQ(0, Extract(program, dir + "\\" + c.relative, Overwrite)) << c.name;
    // The entry was read whole, so the cursor is past it all the same.
    EXPECT_EQ(kStub + EntryLength(entry), kqtest::g_extractCursor) << c.name;
    EXPECT_NE(0u, kqtest::Attributes(dir + "\\taken") & FILE_ATTRIBUTE_DIRECTORY) << c.name;
    EXPECT_EQ("a file", kqtest::ReadText(dir + "\\plain.txt")) << c.name;
    EXPECT_TRUE(answerer.Boxes().empty()) << c.name;
    kqtest::RemoveTree(dir);
  }
}

TEST(ExtractTargets, ReadOnlyAndHiddenTargetsAreReplaced) {
  const struct {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"read-only, hidden and system", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& c : cases) {
    std::string dir = kqtest::ScratchDir("protected");
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {{"x", "new contents"}});
    std::string target = dir + "\\x.txt";
    kqtest::WriteText(target, kOldText);
    SetFileAttributesA(target.c_str(), c.attributes);
    ASSERT_EQ(c.attributes, kqtest::Attributes(target) & c.attributes) << c.name;
    kqtest::g_extractCursor = kStub;
    EXPECT_EQ(1, Extract(program, target, Overwrite)) << c.name;
    ExpectNewFile(target, "new contents", c.name);
    kqtest::RemoveTree(dir);
  }
}

// A target in use cannot be replaced; it keeps its contents and its attributes.
TEST(ExtractTargets, ATargetInUseKeepsItsAttributes) {
  const DWORD kProtected = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (int mode : std::initializer_list<int>{static_cast<int>(Overwrite), static_cast<int>(kqtest::kUninstallerImage)}) {
    std::string row = mode == Overwrite ? "a payload file" : "the uninstaller";
    std::string dir = kqtest::ScratchDir("in-use");
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {{"x", "new contents"}});
    std::string target = dir + "\\Kquninst.exe";
    kqtest::WriteText(target, kOldText);
    SetFileAttributesA(target.c_str(), kProtected);
    // Open without sharing, as a running program holds its file.
    HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held) << row;
    kqtest::g_extractCursor = kStub;
    BoxAnswerer answerer({});
    EXPECT_EQ(0, Extract(program, target, mode)) << row;
    CloseHandle(held);
    EXPECT_EQ(kProtected, kqtest::Attributes(target) & kProtected) << row;
    EXPECT_EQ(kOldText, kqtest::ReadText(target)) << row;
    kqtest::RemoveTree(dir);
  }
}

TEST(ExtractTargets, MissingDirectoriesAlongTheTargetAreCreated) {
  std::string dir = kqtest::ScratchDir("levels");
  std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {{"x", "deep"}});
  std::string target = dir + "\\one\\two\\three\\file.txt";
  kqtest::g_extractCursor = kStub;
  EXPECT_EQ(1, Extract(program, target, Overwrite));
  EXPECT_EQ("deep", kqtest::ReadText(target));

  CreateDirectoriesAlong((dir + "\\p\\q\\r").c_str());
  EXPECT_NE(0u, kqtest::Attributes(dir + "\\p\\q") & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(kqtest::Exists(dir + "\\p\\q\\r")) << "the last name is the file's";
  CreateDirectoriesAlong((dir + "\\s\\t\\").c_str());
  EXPECT_NE(0u, kqtest::Attributes(dir + "\\s\\t") & FILE_ATTRIBUTE_DIRECTORY);
}

// Stored names that could leave the install directory, or cut or bend the path.
TEST(ExtractNames, UnsafeStoredNamesAreRefusedBeforeAnythingHappens) {
  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"leading backslash", "\\evil.txt"},
      {"leading slash", "/evil.txt"},
      {"drive letter", "C:evil.txt"},
      {"drive and root", "C:\\evil.txt"},
      {"stream", "file.txt:stream"},
      {"parent", "..\\evil.txt"},
      {"parent with slash", "../evil.txt"},
      {"parent deeper", "sub\\..\\..\\evil.txt"},
      {"parent after slash", "sub/../../evil.txt"},
      {"parent at the end", "sub\\.."},
      {"parent alone", ".."},
      {"NUL inside", std::string("evil.txt\0tail", 13)},
      {"tab", "evil\t.txt"},
      {"line feed", "evil\n.txt"},
      {"control character 0x1F", "evil\x1F.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(kq::IsSafeStoredName(c.stored.data(), static_cast<uint32_t>(c.stored.size()))) << c.name;

    std::string dir = kqtest::ScratchDir("unsafe");
    std::string installDir = dir + "\\inst\\app";
    CreateDirectoriesAlong((installDir + "\\").c_str());
    Entry entry{c.stored, "must not arrive"};
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {entry});
    std::string script = dir + "\\Uninstal.inf";
    const std::string scriptText = "[Install]\r\nFileNum=1\r\n";
    kqtest::WriteText(script, scriptText);
    BoxAnswerer answerer({});
    kqtest::g_extractCursor = kStub;
    EXPECT_EQ(0, Extract(program, installDir, kqtest::kPayloadFile, script)) << c.name;
    EXPECT_EQ(kStub, kqtest::g_extractCursor) << c.name;
    EXPECT_EQ(scriptText + "\r\n[Uninstall]\r\n", kqtest::ReadText(script)) << c.name << ": nothing logged";
    EXPECT_TRUE(kqtest::ListDir(installDir).empty()) << c.name;
    EXPECT_EQ(std::vector<std::string>{"app"}, kqtest::ListDir(dir + "\\inst")) << c.name;
    EXPECT_EQ(3u, kqtest::ListDir(dir).size()) << c.name << ": only inst, setup.exe and Uninstal.inf";
    EXPECT_FALSE(kqtest::Exists("C:\\evil.txt")) << c.name;
    EXPECT_TRUE(answerer.Boxes().empty()) << c.name;
    kqtest::RemoveTree(dir);
  }
}

TEST(ExtractNames, OrdinaryNamesWithDotsAndSubdirectoriesAreSafe) {
  for (const char* stored : {"a.txt", "sub\\deeper\\file.dat", "a..b", ".profile",
                             "name with blanks.txt", "\xE4rger.txt", "sub/file.txt"}) {
    EXPECT_TRUE(kq::IsSafeStoredName(stored, static_cast<uint32_t>(std::strlen(stored)))) << stored;
  }
}

// The composed target path (install directory, backslash, stored name) is logged, and
// a logged value reads back with at most 254 characters, as the uninstaller reads it.
// A longer path is refused, never cut.
TEST(ExtractNames, ATargetPathThatTheLogCannotGiveBackWholeIsRefused) {
  const struct {
    const char* name;
    size_t pathLength;  // install directory + 1 + stored name
    bool fits;
  } cases[] = {
      {"253 characters", 253, true},
      {"254 characters", 254, true},
      {"255 characters", 255, false},
      {"256 characters", 256, false},
      {"259 characters", 259, false},
      {"a stored name of 255 characters", 0, false},
  };
  for (const auto& c : cases) {
    std::string dir = kqtest::ScratchDir("long");
    std::string installDir = dir + "\\" + std::string(200 - dir.size() - 1, 'd');
    ASSERT_EQ(200u, installDir.size());
    CreateDirectoryA(installDir.c_str(), nullptr);
    std::string stored = c.pathLength != 0 ? std::string(c.pathLength - installDir.size() - 1, 'n')
                                           : std::string(255, 'n');
    Entry entry{stored, "long"};
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {entry});
    std::string script = dir + "\\Uninstal.inf";
    kqtest::WriteText(script, "[Install]\r\nFileNum=1\r\n");
    kqtest::g_extractCursor = kStub;
    std::string extended;
    int result = Extract(program, installDir, kqtest::kPayloadFile, script, &extended);
    std::string target = installDir + "\\" + stored;
    char logged[kValueCapacity] = "";
    ReadScriptText(script.c_str(), "Uninstall", "filea", logged);
    if (c.fits) {
      EXPECT_EQ(1, result) << c.name;
      EXPECT_EQ(target, extended) << c.name;
      EXPECT_EQ(target, logged) << c.name;
      EXPECT_EQ("long", kqtest::ReadText(target)) << c.name;
      EXPECT_EQ(kStub + EntryLength(entry), kqtest::g_extractCursor) << c.name;
    } else {
      EXPECT_EQ(0, result) << c.name;
      EXPECT_EQ("[Install]\r\nFileNum=1\r\n\r\n[Uninstall]\r\n", kqtest::ReadText(script)) << c.name << ": nothing logged";
      EXPECT_TRUE(kqtest::ListDir(installDir).empty()) << c.name << ": no file under a cut name";
      EXPECT_EQ(kStub, kqtest::g_extractCursor) << c.name;
    }
    kqtest::RemoveTree(dir);
  }
}

struct AttributeCase {
  uint8_t stored;
  uint32_t mapped;
};

const AttributeCase kAttributeCases[] = {
    {0x20, 0x20}, {0x00, 0x80}, {0x21, 0x21}, {0x10, 0x80}, {0x27, 0x27}, {0x40, 0x26},
    {0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04}, {0x08, 0x80}, {0x18, 0x80}, {0x11, 0x01},
    {0x3F, 0x27}, {0x23, 0x23}, {0xFF, 0x26},
};

TEST(ExtractAttributes, TheCascadeKeepsArchiveSystemHiddenAndReadOnly) {
  for (const AttributeCase& c : kAttributeCases)
    EXPECT_EQ(c.mapped, kq::MapAttributes(c.stored)) << "stored 0x" << std::hex << int(c.stored);
}

TEST(ExtractAttributes, WrittenFilesCarryTheMappedAttributes) {
  std::string dir = kqtest::ScratchDir("attributes");
  for (const AttributeCase& c : kAttributeCases) {
    Entry entry{"x", "attributes"};
    entry.attributes = c.stored;
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {entry});
    std::string target = dir + "\\file.txt";
    kqtest::g_extractCursor = kStub;
    ASSERT_EQ(1, Extract(program, target, Overwrite)) << "stored 0x" << std::hex << int(c.stored);
    // The platform reports the archive bit on every file, so only the other bits tell.
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    DWORD actual = kqtest::Attributes(target);
    EXPECT_EQ(c.mapped & kept, actual & kept) << "stored 0x" << std::hex << int(c.stored);
    EXPECT_EQ(0u, actual & FILE_ATTRIBUTE_DIRECTORY) << "stored 0x" << std::hex << int(c.stored);
    EXPECT_EQ("attributes", kqtest::ReadText(target)) << "stored 0x" << std::hex << int(c.stored);
    kqtest::RemoveTree(target);
  }
}

uint16_t DosDate(unsigned year, unsigned month, unsigned day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t DosTime(unsigned hours, unsigned minutes, unsigned seconds) {
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

struct TimeCase {
  const char* name;
  uint16_t date, time;          // stored
  uint16_t wantDate, wantTime;  // stamped
  bool onFile;                  // the stamp can be a file time
};

const TimeCase kTimeCases[] = {
    {"17:48 stays on its day", DosDate(2025, 3, 12), DosTime(17, 48, 30), DosDate(2025, 3, 12), DosTime(23, 48, 30), true},
    {"midnight becomes six", DosDate(2025, 3, 12), DosTime(0, 0, 0), DosDate(2025, 3, 12), DosTime(6, 0, 0), true},
    {"18:00 is midnight of the next day", DosDate(2025, 3, 12), DosTime(18, 0, 0), DosDate(2025, 3, 13), DosTime(0, 0, 0), true},
    {"23:59:58 is 05:59:58 of the next day", DosDate(2025, 3, 12), DosTime(23, 59, 58), DosDate(2025, 3, 13), DosTime(5, 59, 58), true},
    {"end of a 30-day month", DosDate(2025, 4, 30), DosTime(20, 10, 4), DosDate(2025, 5, 1), DosTime(2, 10, 4), true},
    {"end of a 31-day month", DosDate(2025, 1, 31), DosTime(19, 0, 0), DosDate(2025, 2, 1), DosTime(1, 0, 0), true},
    {"31 Dec 23:59:58 is next year", DosDate(2024, 12, 31), DosTime(23, 59, 58), DosDate(2025, 1, 1), DosTime(5, 59, 58), true},
    {"28 Feb of a leap year", DosDate(2024, 2, 28), DosTime(18, 0, 0), DosDate(2024, 2, 29), DosTime(0, 0, 0), true},
    {"the leap day", DosDate(2024, 2, 29), DosTime(21, 30, 0), DosDate(2024, 3, 1), DosTime(3, 30, 0), true},
    {"28 Feb of a common year", DosDate(2023, 2, 28), DosTime(18, 0, 0), DosDate(2023, 3, 1), DosTime(0, 0, 0), true},
    {"28 Feb 2100, no leap year", DosDate(2100, 2, 28), DosTime(18, 0, 0), DosDate(2100, 3, 1), DosTime(0, 0, 0), true},
    {"28 Feb 2000, a leap year", DosDate(2000, 2, 28), DosTime(18, 0, 0), DosDate(2000, 2, 29), DosTime(0, 0, 0), true},
    {"31 Dec 2107 has no next year", DosDate(2107, 12, 31), DosTime(18, 0, 0), DosDate(2107, 12, 31), static_cast<uint16_t>(24u << 11), false},
};

TEST(ExtractTimes, SixHoursAreAddedWithTheDayCarried) {
  for (const TimeCase& c : kTimeCases) {
    uint16_t date = c.date, time = c.time;
    kq::AdjustDosTime(&date, &time);
    EXPECT_EQ(c.wantDate, date) << c.name;
    EXPECT_EQ(c.wantTime, time) << c.name;
  }
}

TEST(ExtractTimes, WrittenFilesCarryTheAdjustedTime) {
  std::string dir = kqtest::ScratchDir("times");
  for (const TimeCase& c : kTimeCases) {
    if (!c.onFile) continue;
    Entry entry{"x", "timed"};
    entry.date = c.date;
    entry.time = c.time;
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {entry});
    std::string target = dir + "\\file.txt";
    kqtest::g_extractCursor = kStub;
    ASSERT_EQ(1, Extract(program, target, Overwrite)) << c.name;
    uint16_t date = 0, time = 0;
    ASSERT_TRUE(kqtest::LastWriteDos(target, &date, &time)) << c.name;
    EXPECT_EQ(c.wantDate, date) << c.name;
    EXPECT_EQ(c.wantTime, time) << c.name;
    kqtest::RemoveTree(target);
  }
}

// A stub image that is not all zeros, so that the uninstaller's bytes can be told apart.
Bytes PatternStub() {
  Bytes stub = kqtest::FakeStub();
  for (size_t i = 0x100; i < stub.size(); ++i) stub[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return stub;
}

TEST(ExtractUninstaller, ReplacesAnUninstallerUpToTheStubLengthAndKeepsALargerOne) {
  const struct {
    const char* name;
    long existingSize;  // -1: no file
    DWORD attributes;
    bool replaced;
  } cases[] = {
      {"no earlier file", -1, 0, true},
      {"an empty file", 0, 0, true},
      {"a smaller file", 1000, 0, true},
      {"exactly the stub length", kq::kStubLength, 0, true},
      {"read-only, exactly the stub length", kq::kStubLength, FILE_ATTRIBUTE_READONLY, true},
      {"one byte more than the stub", kq::kStubLength + 1, 0, false},
      {"a much larger file", 120000, 0, false},
  };
  const Bytes stub = PatternStub();
  for (const auto& c : cases) {
    std::string dir = kqtest::ScratchDir("uninstaller");
    std::string program = dir + "\\setup.exe";
    Bytes image = kqtest::ProgramImage(stub, {{"script", "[Install]\r\n"}, {"license", "terms"}});
    kqtest::WriteBytes(program, image);
    std::string target = dir + "\\Kquninst.exe";
    Bytes earlier;
    if (c.existingSize >= 0) {
      earlier.assign(static_cast<size_t>(c.existingSize), 0xEE);
      kqtest::WriteBytes(target, earlier);
      if (c.attributes != 0) SetFileAttributesA(target.c_str(), c.attributes);
    }
    kqtest::g_extractCursor = 0x13579;
    BoxAnswerer answerer({});
    EXPECT_EQ(1, Extract(program, target, kqtest::kUninstallerImage)) << c.name;
    EXPECT_EQ(0x13579u, kqtest::g_extractCursor) << c.name;
    Bytes now = kqtest::ReadBytes(target);
    if (c.replaced)
      EXPECT_TRUE(now == stub) << c.name << ": " << now.size() << " bytes";
    else
      EXPECT_TRUE(now == earlier) << c.name << ": " << now.size() << " bytes";
    EXPECT_TRUE(answerer.Boxes().empty()) << c.name;
    kqtest::RemoveTree(dir);
  }
}

TEST(ExtractUninstaller, ATargetThatCannotBeWrittenFails) {
  std::string dir = kqtest::ScratchDir("uninstaller-fail");
  std::string program = dir + "\\setup.exe";
  kqtest::WriteBytes(program, kqtest::ProgramImage(PatternStub(), {{"script", "x"}}));
  kqtest::g_extractCursor = 0x2468;
  EXPECT_EQ(0, Extract(program, dir + "\\missing\\Kquninst.exe", kqtest::kUninstallerImage));
  EXPECT_FALSE(kqtest::Exists(dir + "\\missing"));
  CreateDirectoryA((dir + "\\Kquninst.exe").c_str(), nullptr);
  EXPECT_EQ(0, Extract(program, dir + "\\Kquninst.exe", kqtest::kUninstallerImage)) << "a directory of that name";
  EXPECT_EQ(0x2468u, kqtest::g_extractCursor);
}

std::string Payload(size_t size, unsigned seed) {
  std::string data(size, '\0');
  unsigned state = seed;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Runs of text mixed with noise, so that both matches and literals occur.
    data[i] = (i / 512) % 2 == 0 ? "setup payload "[i % 14] : static_cast<char>(state >> 24);
  }
  return data;
}

TEST(ExtractSizes, PayloadsArriveByteForByte) {
  const struct {
    const char* name;
    size_t size;
  } cases[] = {
      {"empty", 0},     {"one byte", 1},        {"one short of a block", 4094}, {"one output block", 4095},
      {"4096 bytes", 4096}, {"one past two blocks", 8191}, {"a few hundred KB", 300000},
  };
  std::string dir = kqtest::ScratchDir("sizes");
  for (const auto& c : cases) {
    std::string data = Payload(c.size, static_cast<unsigned>(c.size));
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {{"x", data}, {"next", "sentinel"}});
    std::string target = dir + "\\file.bin";
    kqtest::WriteText(target, std::string(5000, 'o'));  // longer than most, must be cut away
    kqtest::g_extractCursor = kStub;
    ASSERT_EQ(1, Extract(program, target, Overwrite)) << c.name;
    std::string got = kqtest::ReadText(target);
    EXPECT_EQ(c.size, got.size()) << c.name;
    EXPECT_TRUE(got == data) << c.name;
    ASSERT_EQ(1, Extract(program, dir + "\\next.txt", Overwrite)) << c.name;
    EXPECT_EQ("sentinel", kqtest::ReadText(dir + "\\next.txt")) << c.name;
  }
}

// ---- streams that break their bounds, and offsets past 2 GiB ---------------------

// The entry of `entry` with its uncompressedSize replaced, and (when `stream` is given)
// its stream too, the totalLength following.
Bytes WithSizeAndStream(const Entry& entry, uint32_t size, const Bytes* stream) {
  Bytes bytes = kqtest::EntryBytes(entry);
  const size_t sizeAt = kq::kEntryNameOffset + entry.name.size();
  if (stream != nullptr) {
    bytes.resize(sizeAt + 4);
    bytes.insert(bytes.end(), stream->begin(), stream->end());
    PutLe32(bytes, kq::kEntryTotalLengthOffset, static_cast<uint32_t>(bytes.size()));
  }
  PutLe32(bytes, sizeAt, size);
  return bytes;
}

TEST(ExtractDamage, AStreamThatBreaksItsBoundsIsAFileErrorAndLeavesNoPartialFile) {
  // 4,000 repeats of "abc" end in a long match; a few hundred KB reach past the first
  // read block and the first window slide.
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "abc";
  const std::string big = Payload(300000, 7);
  const Bytes zeros(16, 0);
  const struct {
    const char* name;
    std::string data;
    int64_t sizeDelta;   // added to the true size ...
    uint32_t claim;      // ... unless this claim is set
    const Bytes* stream; // replaces the stream when set
  } cases[] = {
      {"declared one byte short: the last match runs past the size", text, -1, 0, nullptr},
      {"declared 100 bytes more than the stream holds", text, 100, 0, nullptr},
      {"a large entry declared one byte longer", big, 1, 0, nullptr},
      {"a 16-byte zero stream claiming 0xFFFFFFFF bytes", text, 0, 0xFFFFFFFFu, &zeros},
      {"a 16-byte zero stream claiming 2^32 - 59 bytes", text, 0, 0xFFFFFFC5u, &zeros},
  };
  for (const auto& c : cases) {
    for (bool existing : {false, true}) {
      for (int mode : std::initializer_list<int>{Overwrite, kqtest::kPayloadFile}) {
        std::string row = std::string(c.name) + (existing ? ", replacing a file" : "") +
                          (mode == kqtest::kPayloadFile ? " (payload)" : " (overwrite)");
        std::string dir = kqtest::ScratchDir("bounds");
        const Entry entry{"app.txt", c.data};
        const uint32_t size = c.claim != 0 ? c.claim : static_cast<uint32_t>(c.data.size() + c.sizeDelta);
        Bytes image = kqtest::FakeStub();
        Bytes bad = WithSizeAndStream(entry, size, c.stream);
        image.insert(image.end(), bad.begin(), bad.end());
        Bytes next = kqtest::EntryBytes({"next", "sentinel"});
        image.insert(image.end(), next.begin(), next.end());
        std::string program = dir + "\\setup.exe";
        kqtest::WriteBytes(program, image);
        std::string installDir = dir + "\\app";
        std::string target = installDir + "\\app.txt";
        CreateDirectoryA(installDir.c_str(), nullptr);
        if (existing) kqtest::WriteText(target, kOldText);
        std::string script = dir + "\\Uninstal.inf";
        kqtest::WriteText(script, "[Install]\r\nFileNum=1\r\n");

        kqtest::g_extractCursor = kStub;
        std::vector<Box> boxes;
        int result;
        {
          BoxAnswerer answerer({IDOK});
          result = Extract(program, mode == kqtest::kPayloadFile ? installDir : target, mode, script);
          boxes = answerer.Boxes();
        }
        EXPECT_EQ(0, result) << row;
        ExpectFileError(boxes, row);
        EXPECT_EQ(kStub, kqtest::g_extractCursor) << row << ": the cursor stays on the damaged entry";
        // Nothing partial: an earlier target stays as it was, and none is made otherwise.
        if (existing)
          EXPECT_EQ(kOldText, kqtest::ReadText(target)) << row << ": the earlier target stays";
        else
          EXPECT_FALSE(kqtest::Exists(target)) << row << ": no partial target";
        EXPECT_FALSE(kqtest::Exists(target + ".kq~")) << row << ": no temporary file";
        kqtest::RemoveTree(dir);
      }
    }
  }
}

TEST(ExtractDamage, AStreamThatEndsExactlyAtItsBoundsIsNoDamage) {
  // Every declared size that the stream's codes meet exactly, at its last bit.
  std::string dir = kqtest::ScratchDir("exact");
  for (size_t size : {size_t{1}, size_t{59}, size_t{60}, size_t{61}, size_t{4095}, size_t{70000}}) {
    std::string data = Payload(size, static_cast<unsigned>(size) + 3);
    std::string program = kqtest::WriteProgram(dir + "\\setup.exe", {{"x", data}});
    BoxAnswerer answerer({});
    kqtest::g_extractCursor = kStub;
    EXPECT_EQ(1, Extract(program, dir + "\\x.bin", Overwrite)) << size;
    EXPECT_TRUE(kqtest::ReadText(dir + "\\x.bin") == data) << size;
    EXPECT_TRUE(answerer.Boxes().empty()) << size;
  }
}

// Writes `bytes` at `offset` of an open file (offsets past 2 GiB through the high word).
void WriteAt(HANDLE file, uint32_t offset, const Bytes& bytes) {
  LONG high = 0;
  SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
  ASSERT_EQ(bytes.size(), put);
}

// An entry of size 0 named "f" whose stream (never read) runs `totalLength` in all.
Bytes Filler(uint32_t totalLength) {
  Bytes bytes = {'K', 'Q', '1', 0, 0, 0, 0, 0, 0x6C, 0x5A, 0x0F, 0x8E, 0x20, 1, 'f', 0, 0, 0, 0};
  PutLe32(bytes, kq::kEntryTotalLengthOffset, totalLength);
  return bytes;
}

TEST(ExtractLargeOffsets, EntriesAtTwoGiBAndNearFourGiBAreRead) {
  // A sparse program file of almost 4 GiB: the stub, a filler entry up to 0x80001000,
  // an entry there, a filler up to 0xFFFF0000 and a last entry ending below 4 GiB.
  // The walk goes through all of it, so every cursor sum on the way is checked too.
  const uint32_t kSecond = 0x80001000u;
  const uint32_t kLast = 0xFFFF0000u;
  std::string dir = kqtest::ScratchDir("offsets");
  std::string program = dir + "\\setup.exe";
  const std::string second = Payload(50000, 11);
  const std::string last = "the last entry, just below 4 GiB";
  const Bytes secondEntry = kqtest::EntryBytes({"second", second});
  const Bytes lastEntry = kqtest::EntryBytes({"last", last});
  HANDLE file = CreateFileA(program.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  Bytes head = kqtest::FakeStub();
  Bytes filler = Filler(kSecond - kStub);
  head.insert(head.end(), filler.begin(), filler.end());
  WriteAt(file, 0, head);
  Bytes middle = secondEntry;
  Bytes filler2 = Filler(kLast - kSecond - static_cast<uint32_t>(secondEntry.size()));
  middle.insert(middle.end(), filler2.begin(), filler2.end());
  WriteAt(file, kSecond, middle);
  WriteAt(file, kLast, lastEntry);
  CloseHandle(file);

  BoxAnswerer answerer({});
  struct Step {
    const char* target;
    int mode;
    uint32_t cursorAfter;
  };
  const Step steps[] = {
      {"filler1.bin", kqtest::kFirstEntry, kSecond},
      {"second.bin", Overwrite, kSecond + static_cast<uint32_t>(secondEntry.size())},
      {"filler2.bin", Overwrite, kLast},
      {"last.bin", Overwrite, kLast + static_cast<uint32_t>(lastEntry.size())},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(1, Extract(program, dir + "\\" + step.target, step.mode)) << step.target;
    EXPECT_EQ(step.cursorAfter, kqtest::g_extractCursor) << step.target;
  }
  EXPECT_TRUE(kqtest::ReadText(dir + "\\second.bin") == second);
  EXPECT_EQ(last, kqtest::ReadText(dir + "\\last.bin"));
  EXPECT_EQ("", kqtest::ReadText(dir + "\\filler2.bin"));
  // The end of the file is the end of the archive: nothing more, without a message.
  EXPECT_EQ(0, Extract(program, dir + "\\after.bin", Overwrite));
  EXPECT_FALSE(kqtest::Exists(dir + "\\after.bin"));
  EXPECT_TRUE(answerer.Boxes().empty());
  DeleteFileA(program.c_str());
  kqtest::RemoveTree(dir);
}

}  // namespace

namespace {

// The reader is the running program's only when the file's PE headers are those the
// loader mapped: another file put at the program's path before setup opened it differs
// there (its record, its sizes), even where its stub is the same.
TEST(ArchiveReader, HoldsTheRunningImageOnlyWhenTheHeadersAreThose) {
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  const void* image = GetModuleHandleA(nullptr);
  std::string dir = kqtest::ScratchDir("holds-image");
  Bytes own = kqtest::ReadBytes(self);
  ASSERT_GT(own.size(), 1024u);
  Bytes changed = own;
  changed[1023] ^= 1;  // the last byte of the header area, where the record ends
  const struct {
    const char* row;
    Bytes file;
    int holds;
  } rows[] = {{"this program's own file", own, 1},
              {"one header byte changed", changed, 0},
              {"another program", kqtest::ProgramImage(kqtest::FakeStub(), {{"x", "y"}}), 0},
              {"a file shorter than the headers", Bytes(own.begin(), own.begin() + 1000), 0}};
  for (const auto& row : rows) {
    const std::string path = dir + "\\copy.exe";
    kqtest::WriteBytes(path, row.file);
    ArchiveReader reader;
    ASSERT_EQ(1, OpenArchiveReader(reader, path.c_str())) << row.row;
    EXPECT_EQ(row.holds, ReaderHoldsImage(reader, image)) << row.row;
    CloseArchiveReader(reader);
  }
  kqtest::RemoveTree(dir);
}

}  // namespace
