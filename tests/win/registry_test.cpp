// The registry entries: the Add/Remove Programs entry, the per-user settings subkeys and
// the Korvanel shell extension, in the install form and the removal form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/setup_state.h"
#include "kqtest.h"
#include "registry_removal.h"
#include "set_value_recorder.h"
#include "system/registry.h"

namespace {

// Shared by all installed applications, so the tests check that the key itself stays when an entry
// goes. Its size with the NUL, 52, equals the path's 51 characters plus a backslash; one test
// below cuts an entry's name out that way.
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kClassId[] = "{5A7E31D2-40C6-11D2-8B2F-0047A1C93E10}";
const char kHandlerKey[] = "*\\shellex\\ContextMenuHandlers\\Korvanel";
const char kHandlersKey[] = "*\\shellex\\ContextMenuHandlers";
const char kClassKey[] = "CLSID\\{5A7E31D2-40C6-11D2-8B2F-0047A1C93E10}";
// Lies below the class key, so deleting the class key's tree takes this one along.
const char kServerKey[] = "CLSID\\{5A7E31D2-40C6-11D2-8B2F-0047A1C93E10}\\InProcServer32";
// Holds one value per approved extension, so cleaning up here means deleting a value and never the
// key.
const char kApprovedKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// The registry is reached one key at a time here: the platform's ANSI calls refuse a
// path longer than MAX_PATH, and the long-name cases go past it.
std::vector<std::string> KeyNames(const std::string& path) {
  // The added backslash closes the last name. Empty names are skipped, so leading, doubled or
  // trailing backslashes make no difference: "Software\Kq\" gives "Software" and "Kq".
  std::vector<std::string> names;
  std::string name;
  for (char c : path + "\\") {
    if (c != '\\') {
      name += c;
    } else if (!name.empty()) {
      names.push_back(name);
      name.clear();
    }
  }
  return names;
}

// Walks down one name at a time, and creates missing levels when asked to. The result is an open
// handle that the caller closes, or null when a step failed.
HKEY OpenPath(HKEY root, const std::string& path, bool create) {
  HKEY key = root;
  for (const std::string& name : KeyNames(path)) {
    HKEY child = nullptr;
    LONG result = create ? RegCreateKeyExA(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &child, nullptr)
                         : RegOpenKeyExA(key, name.c_str(), 0, KEY_ALL_ACCESS, &child);
    // The parent is closed whether or not the child could be opened, so a failure leaves no handle
    // behind. The root belongs to the caller and is left open.
    if (key != root) RegCloseKey(key);
    if (result != ERROR_SUCCESS) return nullptr;
    key = child;
  }
  return key;
}

// The key is opened with full access, so one that exists but refuses that access counts as absent
// too.
bool KeyThere(HKEY root, const std::string& path) {
  HKEY key = OpenPath(root, path, false);
  if (key == nullptr) return false;
  RegCloseKey(key);
  return true;
}

void MakeKey(HKEY root, const std::string& path) {
  HKEY key = OpenPath(root, path, true);
  if (key != nullptr) RegCloseKey(key);
}

// Creates the key when it is missing. The count includes the NUL, in contrast to the values setup
// writes, which are counted without it.
void SetText(HKEY root, const std::string& path, const std::string& name, const std::string& text) {
  HKEY key = OpenPath(root, path, true);
  ASSERT_NE(nullptr, key) << path;
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

// A REG_SZ value read back: false when the key or the value is missing.
struct Value {
  DWORD type = 0;
  std::string text;  // without the terminating NUL that the platform stores
};

// Leaves the type to the caller to compare and does not check it here.
bool ReadText(HKEY root, const std::string& path, const std::string& name, Value* value) {
  HKEY key = OpenPath(root, path, false);
  if (key == nullptr) return false;
  DWORD size = 0;
  // With no buffer the call just reports the size, which the second call then relies on.
  bool ok = RegQueryValueExA(key, name.c_str(), nullptr, &value->type, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    // One zero byte more than the value needs. Setup stores text without its NUL, and the spare
    // byte ends the string when the stored data does not.
    std::vector<char> data(size + 1, '\0');
    ok = RegQueryValueExA(key, name.c_str(), nullptr, &value->type,
                          reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS;
    value->text.assign(data.data());
  }
  RegCloseKey(key);
  return ok;
}

bool HasValue(HKEY root, const std::string& path, const std::string& name) {
  Value ignored;
  return ReadText(root, path, name, &ignored);
}

// Deletes the last name of the path with everything below it, through its parent. For the handler
// key the parent is the shared ContextMenuHandlers key, which stays.
void RemoveKey(HKEY root, const std::string& path) {
  std::vector<std::string> names = KeyNames(path);
  // An empty path would leave no name to delete, and names.back() needs one.
  if (names.empty()) return;
  std::string parentPath;
  for (size_t i = 0; i + 1 < names.size(); ++i) parentPath += names[i] + "\\";
  HKEY parent = parentPath.empty() ? root : OpenPath(root, parentPath, false);
  // Without a parent there is nothing to remove, so cleaning up twice or before the key was made
  // does no harm.
  if (parent == nullptr) return;
  kqtest::DeleteTree(parent, names.back());
  if (parent != root) RegCloseKey(parent);
}

// Takes one value and leaves the key, for keys that others use as well.
void RemoveValue(HKEY root, const std::string& path, const std::string& name) {
  HKEY key = OpenPath(root, path, false);
  if (key == nullptr) return;
  RegDeleteValueA(key, name.c_str());
  RegCloseKey(key);
}

std::string WindowsDir() {
  char dir[MAX_PATH];
  GetWindowsDirectoryA(dir, MAX_PATH);
  return dir;
}

// Combines the process number and a running counter, as in "Kq Ledger 4312-1", so that cases in
// one run and runs side by side do not meet in the shared registry.
std::string Unique(const std::string& stem) {
  static unsigned counter = 0;
  return stem + " " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

void Copy(char* out, unsigned capacity, const std::string& text) {
  // Strictly less, because the NUL needs a place too: 254 characters require a capacity of at
  // least 255. A longer text fails the test instead of being cut off silently.
  ASSERT_LT(text.size(), capacity) << text;
  lstrcpynA(out, text.c_str(), static_cast<int>(capacity));
}

// The values set through the recorder since it was last cleared, as "name=data/count".
std::vector<std::string> SetCalls() {
  // The text holds the value's name, data and byte count, but not the key it went to. Tests that
  // care about the place read the registry back.
  std::vector<std::string> seen;
  for (const setvalue::Call& call : setvalue::Calls())
    seen.push_back(call.name + "=" + call.data + "/" + std::to_string(call.count) +
                   (call.type == REG_SZ ? "" : " not REG_SZ"));
  return seen;
}

// The form SetCalls() gives for a text handed over without its NUL. "2.1" counts 3; a call that
// included the NUL would count 4 and fail to match.
std::string Counted(const std::string& name, const std::string& text) {
  return name + "=" + text + "/" + std::to_string(text.size());
}

// The number appears as its four raw bytes. The length 4 is passed explicitly because the bytes of
// 1 include zeros, which would otherwise end the string early.
std::string CountedNumber(const std::string& name, DWORD number) {
  return name + "=" + std::string(reinterpret_cast<const char*>(&number), 4) + "/4 not REG_SZ";
}

// The details setup writes after the entry's own rows when the script gives none of
// their keys: where the program is, its icon, the day, and no Modify or Repair.
std::vector<std::string> PlainDetails(const std::string& installDir, const std::string& icon) {
  // The order counts, since callers compare whole lists of calls.
  return {Counted("InstallLocation", installDir), Counted("DisplayIcon", icon), Counted("InstallDate", kqtest::Today()),
          CountedNumber("NoModify", 1), CountedNumber("NoRepair", 1)};
}

// Every case gets a scratch directory for its script, a SetupState of its own, and its
// own registry keys, which TearDown removes.
class RegistryEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder must be in place before any case runs setup's code; without it SetCalls() would
    // have nothing to compare.
    ASSERT_TRUE(setvalue::Install());
    dir_ = kqtest::ScratchDir("registry");
    // An earlier run that was broken off may have left the extension's fixed keys behind, and
    // these cannot be made unique.
    RemoveKorvanelRows();
  }
  void TearDown() override {
    // Runs after a failed assertion as well. Keys already deleted by the test are passed over, and
    // a key removed with its owned parent is simply not found again.
    for (const auto& key : created_) RemoveKey(key.first, key.second);
    RemoveKorvanelRows();
  }

  // Clears the three places the extension uses. The handler and class keys belong to it alone,
  // whereas the Approved key is shared and loses just one value.
  void RemoveKorvanelRows() {
    RemoveKey(HKEY_CLASSES_ROOT, kHandlerKey);
    RemoveKey(HKEY_CLASSES_ROOT, kClassKey);
    RemoveValue(HKEY_LOCAL_MACHINE, kApprovedKey, kClassId);
  }

  // Remembers a key for TearDown.
  std::string Own(HKEY root, const std::string& path) {
    // Noted by path, not by handle, so a key can be registered before it exists. Returning the
    // path lets a test register and use it in one expression.
    created_.push_back({root, path});
    return path;
  }

  // Registers the entry for cleaning up but does not create it; that is left to the code under
  // test.
  std::string EntryKey(const std::string& appName) {
    return Own(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\" + appName);
  }

  // A script holding [Install] with the given lines (each "Key=value").
  SetupState& State(const std::string& appName, const std::string& installDir,
                    const std::string& installLines) {
    // A new file each time: the platform's profile reader caches files by name.
    std::string script = dir_ + "\\Uninstal" + std::to_string(++scripts_) + ".inf";
    // Each given line has to bring its own line end, because FileNum follows directly. The empty
    // [Links] section stands last, ready for a link that a test adds.
    kqtest::WriteText(script, "[Install]\r\nAppName=" + appName + "\r\n" + installLines +
                                  "FileNum=0\r\n\r\n[Links]\r\n");
    // Clears what the previous case left before the new fields are filled in.
    state_ = SetupState();
    Copy(state_.appName, sizeof state_.appName, appName);
    Copy(state_.installDir, sizeof state_.installDir, installDir);
    Copy(state_.scriptPath, sizeof state_.scriptPath, script);
    // Refers to the fixture's single state, so the next call changes what an earlier reference
    // shows.
    return state_;
  }

  std::string dir_;
  unsigned scripts_ = 0;
  SetupState state_;
  std::vector<std::pair<HKEY, std::string>> created_;
};

// Checks the entry twice over: read back from the registry, and through the recorder, which also
// shows byte counts, order and any surplus value.
TEST_F(RegistryEntries, InstallFormWritesTheAddRemoveProgramsEntry) {
  // Long names push the registry path and the command line beyond MAX_PATH, where a buffer of that
  // size would no longer do.
  const std::string longName(254, 'N');
  const std::string longVersion(254, 'V');
  // Three characters of drive plus 251 give 254, like the other long parts.
  const std::string longDir = "C:\\" + std::string(251, 'D');
  const struct {
    const char* row;
    std::string appName;
    std::string installLines;
    std::string installDir;
    // What follows the name, starting with the separator. An absent or empty VerNum still leaves
    // the bare " - ".
    std::string displayName;
  } cases[] = {
      {"with a version", Unique("Kq Ledger"), "VerNum=2.1 beta\r\n", "C:\\Program Files\\Kq Ledger",
       " - 2.1 beta"},
      {"without VerNum", Unique("Kq Ledger"), "", "C:\\Apps\\Ledger", " - "},
      {"VerNum empty", Unique("Kq Ledger"), "VerNum=\r\n", "C:\\Apps\\Ledger", " - "},
      {"254-character parts", longName, "VerNum=" + longVersion + "\r\n", longDir,
       " - " + longVersion},
  };
  for (const auto& c : cases) {
    SetupState& state = State(c.appName, c.installDir, c.installLines);
    std::string key = EntryKey(c.appName);
    // Drops the calls of the previous row, so the list compared below belongs to this update
    // alone.
    setvalue::Calls().clear();
    UpdateRegistryEntries(state);

    std::string displayName = c.appName + c.displayName;
    // One blank, no quotes, though the directory may hold blanks.
    std::string command = WindowsDir() + "\\Kquninst.exe " + c.installDir + "\\uninstal.inf";
    Value value;
    ASSERT_TRUE(ReadText(HKEY_LOCAL_MACHINE, key, "DisplayName", &value)) << c.row;
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), value.type) << c.row;
    EXPECT_EQ(displayName, value.text) << c.row;
    ASSERT_TRUE(ReadText(HKEY_LOCAL_MACHINE, key, "UninstallString", &value)) << c.row;
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), value.type) << c.row;
    EXPECT_EQ(command, value.text) << c.row;
    // The quiet form that deployment tools run: the silent switch before the log's path.
    std::string quiet = WindowsDir() + "\\Kquninst.exe /S " + c.installDir + "\\uninstal.inf";
    ASSERT_TRUE(ReadText(HKEY_LOCAL_MACHINE, key, "QuietUninstallString", &value)) << c.row;
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), value.type) << c.row;
    EXPECT_EQ(quiet, value.text) << c.row;
    // Each value is handed over without its NUL, and no other value is set.
    std::vector<std::string> expected = {Counted("DisplayName", displayName), Counted("UninstallString", command),
                                         Counted("QuietUninstallString", quiet)};
    // Cutting three characters removes the separator: " - 2.1 beta" becomes "2.1 beta". A row with
    // nothing behind it expects no DisplayVersion at all.
    if (c.displayName != " - ") expected.push_back(Counted("DisplayVersion", c.displayName.substr(3)));
    for (const std::string& call : PlainDetails(c.installDir, WindowsDir() + "\\Kquninst.exe,0"))
      expected.push_back(call);
    // Comparing the complete list also fixes the order and rules out further values.
    EXPECT_EQ(expected, SetCalls()) << c.row;
    // The extension is tied to one application name, which these rows do not use.
    EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, kHandlerKey)) << c.row;
    EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, kClassKey)) << c.row;
  }
}

// The details beside the name: script keys where the script gives them, the icon of the
// first shortcut's program when that is a program below the install directory.
TEST_F(RegistryEntries, InstallFormWritesTheDetailsAppsAndFeaturesShows) {
  const std::string installDir = "C:\\Program Files\\Kq Ledger";
  const std::string plainIcon = WindowsDir() + "\\Kquninst.exe,0";
  const struct {
    const char* row;
    std::string installLines;
    std::string linka;  // "" for no [Links] key
    // A script with both CompReg and Publisher yields two Publisher calls. They write the same
    // value, so the later one, from Publisher, is what remains.
    std::vector<std::string> scriptDetails;  // the rows from script keys, in order
    std::string icon;
    // -1 means that no call is expected, which is the case for a missing key and for a negative
    // number. 0 is a size like any other and must be written.
    int size;  // EstimatedSize, or -1 for none
  } cases[] = {
      {"every key", "VerNum=1.2\r\nCompReg=Kq Company\r\nPublisher=Kq Labs Ltd.\r\nURL=https://kq.example/\r\nEstimatedSize=2049\r\n",
       "ledger.exe",
       {Counted("DisplayVersion", "1.2"), Counted("Publisher", "Kq Company"), Counted("Publisher", "Kq Labs Ltd."),
        Counted("URLInfoAbout", "https://kq.example/")},
       installDir + "\\ledger.exe,0", 2049},
      {"the company as publisher", "CompReg=Kq Company\r\n", "", {Counted("Publisher", "Kq Company")}, plainIcon, -1},
      {"a publisher alone", "Publisher=Kq Labs\r\n", "", {Counted("Publisher", "Kq Labs")}, plainIcon, -1},
      {"no size of 0 KiB lost", "EstimatedSize=0\r\n", "", {}, plainIcon, 0},
      {"a negative size is no size", "EstimatedSize=-4\r\n", "", {}, plainIcon, -1},
      {"a program in a subfolder", "", "bin\\Ledger.EXE", {}, installDir + "\\bin\\Ledger.EXE,0", -1},
      {"a first link that is no program", "", "docs\\guide.txt", {}, plainIcon, -1},
      {"a program outside the install directory", "", "..\\..\\Windows\\notepad.exe", {}, plainIcon, -1},
      {"a program by a full path", "", "C:\\Windows\\notepad.exe", {}, plainIcon, -1},
      {"just the ending", "", ".exe", {}, plainIcon, -1},
  };
  for (const auto& c : cases) {
    SetupState& state = State(Unique("Kq Ledger"), installDir, c.installLines);
    // Goes into the script file itself, since State() leaves [Links] empty. The update then reads
    // it from there.
    if (!c.linka.empty()) WritePrivateProfileStringA("Links", "linka", c.linka.c_str(), state.scriptPath);
    // The returned path is not needed; the call registers the entry for TearDown in case an
    // assertion ends the test first.
    EntryKey(state.appName);
    setvalue::Calls().clear();
    UpdateRegistryEntries(state);
    std::vector<std::string> seen = SetCalls();
    // The comparison below skips the three calls for the display name and the two uninstall
    // commands, which the previous test covers. The list must hold at least these for begin() + 3
    // to be valid.
    ASSERT_GE(seen.size(), 3u) << c.row;
    std::vector<std::string> expected = c.scriptDetails;
    expected.push_back(Counted("InstallLocation", installDir));
    expected.push_back(Counted("DisplayIcon", c.icon));
    expected.push_back(Counted("InstallDate", kqtest::Today()));
    // Its place is between the date and NoModify; a row without a size closes that gap.
    if (c.size >= 0) expected.push_back(CountedNumber("EstimatedSize", static_cast<DWORD>(c.size)));
    expected.push_back(CountedNumber("NoModify", 1));
    expected.push_back(CountedNumber("NoRepair", 1));
    EXPECT_EQ(expected, std::vector<std::string>(seen.begin() + 3, seen.end())) << c.row;
    // They go with the entry.
    RemoveRegistryEntries(state.appName, "");
    // The details are values of the entry's key, so removing the key takes them along.
    EXPECT_FALSE(KeyThere(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\" + state.appName)) << c.row;
  }
}

TEST_F(RegistryEntries, InstallFormReplacesAnEarlierEntry) {
  std::string appName = Unique("Kq Ledger");
  std::string key = EntryKey(appName);
  // Longer than the text that replaces it, so a leftover tail would show.
  SetText(HKEY_LOCAL_MACHINE, key, "DisplayName", "an older and much longer display name text");
  SetText(HKEY_LOCAL_MACHINE, key, "UninstallString", "C:\\old\\Kquninst.exe C:\\old\\uninstal.inf");
  UpdateRegistryEntries(State(appName, "C:\\New", "VerNum=3\r\n"));
  Value value;
  ASSERT_TRUE(ReadText(HKEY_LOCAL_MACHINE, key, "DisplayName", &value));
  EXPECT_EQ(appName + " - 3", value.text);
  // The command must point to the new directory, or the uninstaller would be started on the old
  // log.
  ASSERT_TRUE(ReadText(HKEY_LOCAL_MACHINE, key, "UninstallString", &value));
  EXPECT_EQ(WindowsDir() + "\\Kquninst.exe C:\\New\\uninstal.inf", value.text);
}

// The settings key holds the application's own subkeys and one it keeps; the Uninstall
// key holds another application's entry.
TEST_F(RegistryEntries, RemovalFormDeletesTheEntryAndTheSettingsSubkeysOnly) {
  const struct {
    const char* row;
    std::string appName;
    std::string company;
    // When false, the two subkeys that removal deletes are missing from the start, and removal has
    // to get along without them.
    bool settingsStored;  // whether the application ever stored its per-user keys
  } cases[] = {
      {"ordinary name", Unique("Kq Ledger"), "Kq Soft", true},
      {"nothing stored per user", Unique("Kq Ledger"), "Kq Soft", false},
      {"254-character name and company", std::string(254, 'n'), std::string(254, 'c'), true},
  };
  for (const auto& c : cases) {
    SetupState& state = State(c.appName, "C:\\Apps\\Ledger", "CompReg=" + c.company + "\r\n");
    std::string entry = EntryKey(c.appName);
    std::string other = EntryKey(Unique("Another App"));
    // Owning the company key covers the application's key and all its subkeys, since TearDown
    // removes whole trees.
    std::string company = Own(HKEY_CURRENT_USER, "Software\\" + c.company);
    std::string settingsKey = company + "\\" + c.appName;
    SetText(HKEY_LOCAL_MACHINE, other, "DisplayName", "Another App");
    // The entry comes from the install form itself, so the removal form is tested on what setup
    // really writes.
    UpdateRegistryEntries(state);
    ASSERT_TRUE(HasValue(HKEY_LOCAL_MACHINE, entry, "DisplayName")) << c.row;
    if (c.settingsStored) {
      SetText(HKEY_CURRENT_USER, settingsKey + "\\settings", "Zoom", "200");
      SetText(HKEY_CURRENT_USER, settingsKey + "\\Recent File List", "File1", "C:\\a.led");
    }
    // This subkey and the value after it are not among the settings that removal deletes, so both
    // must be there afterwards in every row.
    SetText(HKEY_CURRENT_USER, settingsKey + "\\Window Placement", "Left", "10");
    SetText(HKEY_CURRENT_USER, settingsKey, "Owner", "me");

    // The second run meets a registry that is already cleaned and must leave exactly the same
    // state.
    for (int run = 1; run <= 2; ++run) {
      std::string row = std::string(c.row) + ", removal run " + std::to_string(run);
      setvalue::Calls().clear();
      kqtest::RemoveEntriesOfLog(state);
      // Removal may delete keys but must not set any value.
      EXPECT_TRUE(SetCalls().empty()) << row;
      EXPECT_FALSE(KeyThere(HKEY_LOCAL_MACHINE, entry)) << row;
      // The parent holds the entries of other applications and therefore stays, as does the entry
      // made for comparison.
      EXPECT_TRUE(KeyThere(HKEY_LOCAL_MACHINE, kUninstallKey)) << row;
      EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, other, "DisplayName")) << row;
      EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, settingsKey + "\\settings")) << row;
      EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, settingsKey + "\\Recent File List")) << row;
      EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, settingsKey + "\\Window Placement", "Left")) << row;
      EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, settingsKey, "Owner")) << row;
    }
  }
}

// The uninstaller removes an entry only when its UninstallString starts the uninstaller
// on the very log it was started with.
TEST_F(RegistryEntries, AnEntryNamesALogOnlyThroughItsUninstallString) {
  // The folder name contains a blank and the command carries no quotes, so the path cannot be
  // found by splitting at blanks.
  const std::string log = "C:\\Apps\\Kq Ledger\\uninstal.inf";
  const struct {
    const char* row;
    // Written over the install form's command after the update, so the rest of the entry stays
    // ordinary. Two rows end in text that a plain comparison of endings would accept: a mere tail
    // of the path, and a longer argument that finishes with the path. Both must be turned down,
    // because the path has to follow the program's name directly.
    const char* command;  // nullptr: the install form's own
    std::string logPath;
    bool names;
  } cases[] = {
      {"the install form's entry", nullptr, log, true},
      {"the log in other capitals", nullptr, "c:\\APPS\\kq ledger\\UNINSTAL.INF", true},
      {"another log", nullptr, "C:\\Apps\\Other\\uninstal.inf", false},
      {"a tail of the log's path", nullptr, "Kq Ledger\\uninstal.inf", false},
      {"no log path", nullptr, "", false},
      {"another program before the path", "C:\\Tools\\Remover.exe C:\\Apps\\Kq Ledger\\uninstal.inf", log, false},
      {"a longer tail that ends in the path", "C:\\W\\Kquninst.exe C:\\Old C:\\Apps\\Kq Ledger\\uninstal.inf", log,
       false},
      {"the uninstaller from elsewhere", "D:\\KQUNINST.EXE C:\\Apps\\Kq Ledger\\uninstal.inf", log, true},
      {"an empty value", "", log, false},
  };
  for (const auto& c : cases) {
    std::string appName = Unique("Kq Ledger");
    SetupState& state = State(appName, "C:\\Apps\\Kq Ledger", "");
    std::string key = EntryKey(appName);
    UpdateRegistryEntries(state);
    if (c.command != nullptr) SetText(HKEY_LOCAL_MACHINE, key, "UninstallString", c.command);
    EXPECT_EQ(c.names, UninstallEntryNamesLog(appName.c_str(), c.logPath.c_str()) != 0) << c.row;
  }
  std::string absent = Unique("Kq Absent");
  EXPECT_EQ(0, UninstallEntryNamesLog(absent.c_str(), log.c_str())) << "no entry";
  std::string bare = EntryKey(Unique("Kq Bare"));
  SetText(HKEY_LOCAL_MACHINE, bare, "DisplayName", "no UninstallString");
  // sizeof counts the NUL, which here stands for the backslash: 51 + 1 characters are skipped and
  // the bare application name remains.
  EXPECT_EQ(0, UninstallEntryNamesLog(bare.substr(sizeof kUninstallKey).c_str(), log.c_str()))
      << "no UninstallString";
  EXPECT_EQ(0, UninstallEntryNamesLog("", log.c_str())) << "no application name";
}

TEST_F(RegistryEntries, RemovalFormCreatesAnAbsentSettingsKeyAndLeavesIt) {
  std::string appName = Unique("Kq Ledger");
  std::string company = Own(HKEY_CURRENT_USER, "Software\\" + Unique("Kq Fresh"));
  // The company key must be absent at first, or the final check would prove nothing.
  ASSERT_FALSE(KeyThere(HKEY_CURRENT_USER, company));
  // Nine characters are cut, "Software" and its backslash, which leaves the company name the
  // script needs.
  kqtest::RemoveEntriesOfLog(State(appName, "C:\\Apps", "CompReg=" + company.substr(9) + "\r\n"));
  EXPECT_TRUE(KeyThere(HKEY_CURRENT_USER, company + "\\" + appName));
}

// Without a name the application's key would be the Uninstall key itself (and the
// company key its settings key): nothing may be written there or deleted.
// A name that is empty or holds a backslash would make the application's key the
// shared parent (or another key below it): neither form touches the registry then.
TEST_F(RegistryEntries, AnEmptyNameWritesAndDeletesNothing) {
  std::string sentinel = EntryKey(Unique("Sentinel App"));
  // Stands for an entry of another application. Deleting the Uninstall key would take it along.
  SetText(HKEY_LOCAL_MACHINE, sentinel, "DisplayName", "Sentinel App");
  std::string company = Own(HKEY_CURRENT_USER, "Software\\" + Unique("Kq Co"));
  // These subkeys lie directly below the company key, where removal would look for them if the
  // application's name were empty.
  SetText(HKEY_CURRENT_USER, company + "\\settings", "Kept", "1");
  SetText(HKEY_CURRENT_USER, company + "\\Recent File List", "Kept", "1");
  // One backslash, two backslashes and a name with one in the middle, besides the empty name.
  for (const char* name : {"", "\\", "\\\\", "Kq\\Sub"}) {
    SetupState& state =
        State(name, "C:\\Apps", "VerNum=1.0\r\nCompReg=" + company.substr(9) + "\r\n");
    // Install form first, then the removal form, on the same state.
    for (int removal : {0, 1}) {
      std::string row = std::string("name \"") + name + (removal ? "\", removal form" : "\", install form");
      setvalue::Calls().clear();
      if (removal)
        kqtest::RemoveEntriesOfLog(state);
      else
        UpdateRegistryEntries(state);
      EXPECT_TRUE(SetCalls().empty()) << row;
      // With an empty name the entry's values would land on the Uninstall key itself.
      EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName")) << row;
      EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString")) << row;
      // "Kq\Sub" would create a key Kq on the way. EntryKey() also registers it, so that such a
      // key would be cleared away.
      EXPECT_FALSE(kqtest::KeyExists(HKEY_LOCAL_MACHINE, EntryKey("Kq"))) << row;
      EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, sentinel, "DisplayName")) << row;
      EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, company + "\\settings", "Kept")) << row;
      EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, company + "\\Recent File List", "Kept")) << row;
    }
    // The same through the uninstaller's entry, with the company already read.
    RemoveRegistryEntries(state.appName, company.substr(9).c_str());
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, sentinel, "DisplayName")) << name;
    EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, company + "\\settings", "Kept")) << name;
  }
}

// Whatever else is registered beside the extension must stay.
void WriteNeighbours() {
  // An empty value name addresses the key's default value, where a handler's class number is kept.
  SetText(HKEY_CLASSES_ROOT, std::string(kHandlersKey) + "\\KqOther", "", "{11111111-2222-3333-4444-555555555555}");
  SetText(HKEY_LOCAL_MACHINE, kApprovedKey, "{11111111-2222-3333-4444-555555555555}", "Other dll");
}

void RemoveNeighbours() {
  RemoveKey(HKEY_CLASSES_ROOT, std::string(kHandlersKey) + "\\KqOther");
  RemoveValue(HKEY_LOCAL_MACHINE, kApprovedKey, "{11111111-2222-3333-4444-555555555555}");
}

void ExpectNeighbours(const std::string& row) {
  EXPECT_TRUE(HasValue(HKEY_CLASSES_ROOT, std::string(kHandlersKey) + "\\KqOther", "")) << row;
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kApprovedKey, "{11111111-2222-3333-4444-555555555555}")) << row;
}

TEST_F(RegistryEntries, KorvanelInAnySpellingRegistersAndRemovesItsShellExtension) {
  // The name is compared without regard to case, while the display name keeps the script's
  // spelling, as the expected list shows.
  for (const char* spelling : {"Korvanel", "KORVANEL", "korvanel"}) {
    std::string row = spelling;
    // Each spelling starts without the extension, so what is found afterwards was written in this
    // round.
    RemoveKorvanelRows();
    WriteNeighbours();
    std::string installDir = "C:\\Program Files\\Korvanel Suite";
    SetupState& state = State(spelling, installDir, "VerNum=5\r\nCompReg=Kq Korv\r\n");
    std::string entry = EntryKey(spelling);
    // The removal form creates the company's settings key if it is absent, so it has to be owned
    // for cleaning up.
    Own(HKEY_CURRENT_USER, "Software\\Kq Korv");
    setvalue::Calls().clear();
    UpdateRegistryEntries(state);

    std::string server = installDir + "\\korvlext.dll";
    std::string command = WindowsDir() + "\\Kquninst.exe " + installDir + "\\uninstal.inf";
    std::string quiet = WindowsDir() + "\\Kquninst.exe /S " + installDir + "\\uninstal.inf";
    // No Publisher key is given, so the company from CompReg appears as the publisher.
    std::vector<std::string> expected = {Counted("DisplayName", row + " - 5"), Counted("UninstallString", command),
                                         Counted("QuietUninstallString", quiet), Counted("DisplayVersion", "5"),
                                         Counted("Publisher", "Kq Korv")};
    for (const std::string& call : PlainDetails(installDir, WindowsDir() + "\\Kquninst.exe,0")) expected.push_back(call);
    // The extension's five values follow the entry's details. Three of them have an empty name
    // because they are the default values of their keys.
    for (const std::string& call : {Counted("", kClassId), Counted("", "Korvanel dll"), Counted("", server),
                                    Counted("ThreadingModel", "Apartment"), Counted(kClassId, "Korvanel dll")})
      expected.push_back(call);
    EXPECT_EQ(expected, SetCalls()) << row;
    // The recorded calls do not show the keys, so each value is read back from the place where it
    // belongs.
    const struct {
      HKEY root;
      const char* key;
      std::string name;
      std::string text;
    } rows[] = {
        {HKEY_CLASSES_ROOT, kHandlerKey, "", kClassId},
        {HKEY_CLASSES_ROOT, kClassKey, "", "Korvanel dll"},
        {HKEY_CLASSES_ROOT, kServerKey, "", server},
        {HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel", "Apartment"},
        {HKEY_LOCAL_MACHINE, kApprovedKey, kClassId, "Korvanel dll"},
    };
    for (const auto& r : rows) {
      Value value;
      ASSERT_TRUE(ReadText(r.root, r.key, r.name, &value)) << row << ": " << r.key << " " << r.name;
      EXPECT_EQ(static_cast<DWORD>(REG_SZ), value.type) << row << ": " << r.key << " " << r.name;
      EXPECT_EQ(r.text, value.text) << row << ": " << r.key << " " << r.name;
    }

    // As with ordinary names, a second removal finds nothing left and must change nothing.
    for (int run = 1; run <= 2; ++run) {
      std::string removalRow = row + ", removal run " + std::to_string(run);
      setvalue::Calls().clear();
      kqtest::RemoveEntriesOfLog(state);
      EXPECT_TRUE(SetCalls().empty()) << removalRow;
      EXPECT_FALSE(KeyThere(HKEY_LOCAL_MACHINE, entry)) << removalRow;
      EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, kHandlerKey)) << removalRow;
      EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, kServerKey)) << removalRow;
      EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, kClassKey)) << removalRow;
      EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kApprovedKey, kClassId)) << removalRow;
      // Just the extension's own value may leave the Approved key; the key and its neighbours
      // stay.
      EXPECT_TRUE(KeyThere(HKEY_LOCAL_MACHINE, kApprovedKey)) << removalRow;
      EXPECT_TRUE(KeyThere(HKEY_CLASSES_ROOT, kHandlersKey)) << removalRow;
      ExpectNeighbours(removalRow);
    }
    RemoveNeighbours();
  }
}

// Only the whole name counts: a name that begins with Korvanel, or stops short of it,
// neither writes the extension nor removes one that is registered.
TEST_F(RegistryEntries, OtherNamesLeaveTheShellExtensionAlone) {
  // Two names that continue after the full word and one that lacks its last letter, so a
  // comparison by prefix in either direction would be noticed.
  for (const char* name : {"Korvanel2", "Korvanel Tools", "Korvane"}) {
    std::string row = name;
    RemoveKorvanelRows();
    SetupState& state = State(name, "C:\\Apps\\K", "CompReg=Kq Korv\r\n");
    EntryKey(name);
    Own(HKEY_CURRENT_USER, "Software\\Kq Korv");
    UpdateRegistryEntries(state);
    EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, kHandlerKey)) << row;
    EXPECT_FALSE(KeyThere(HKEY_CLASSES_ROOT, kClassKey)) << row;
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kApprovedKey, kClassId)) << row;

    // Planted by hand, since the update above rightly wrote none of it. The removal form must now
    // leave all three places as they are.
    SetText(HKEY_CLASSES_ROOT, kHandlerKey, "", kClassId);
    SetText(HKEY_CLASSES_ROOT, kServerKey, "", "C:\\Korvanel\\korvlext.dll");
    SetText(HKEY_LOCAL_MACHINE, kApprovedKey, kClassId, "Korvanel dll");
    kqtest::RemoveEntriesOfLog(state);
    EXPECT_TRUE(HasValue(HKEY_CLASSES_ROOT, kHandlerKey, "")) << row;
    EXPECT_TRUE(HasValue(HKEY_CLASSES_ROOT, kServerKey, "")) << row;
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kApprovedKey, kClassId)) << row;
  }
}

TEST_F(RegistryEntries, SetRegistryValueStoresTextWithoutItsNulAndDeletesSubkeys) {
  std::string key = Own(HKEY_CURRENT_USER, "Software\\" + Unique("Kq Rows"));
  setvalue::Calls().clear();
  SetRegistryValue(key.c_str(), "Name", "text", HKEY_CURRENT_USER);
  // An empty name sets the key's default value and is recorded with nothing before the equals
  // sign.
  SetRegistryValue(key.c_str(), "", "default text", HKEY_CURRENT_USER);
  SetRegistryValue(key.c_str(), "Empty", "", HKEY_CURRENT_USER);
  EXPECT_EQ((std::vector<std::string>{Counted("Name", "text"), Counted("", "default text"),
                                      Counted("Empty", "")}),
            SetCalls());
  Value value;
  ASSERT_TRUE(ReadText(HKEY_CURRENT_USER, key, "Name", &value));
  EXPECT_EQ("text", value.text);
  ASSERT_TRUE(ReadText(HKEY_CURRENT_USER, key, "", &value));
  EXPECT_EQ("default text", value.text);
  // An empty text handed over with the count 0 stores no byte at all.
  DWORD type = 0;
  kqtest::Bytes bytes;
  // Reads the raw bytes, because ReadText() gives an empty string both for no data and for a lone
  // NUL.
  ASSERT_TRUE(kqtest::ReadValue(HKEY_CURRENT_USER, key, "Empty", &type, &bytes));
  EXPECT_EQ(0u, bytes.size());

  // Removal: the named subkey goes with its values, a missing one changes nothing, the
  // empty name deletes the key just opened; a trailing backslash names the same key.
  SetText(HKEY_CURRENT_USER, key + "\\Sub", "v", "1");
  // A sibling of the deleted subkey: it has to survive that deletion and the one with a missing
  // name, and is then used for the empty name.
  SetText(HKEY_CURRENT_USER, key + "\\Keep", "v", "1");
  // The trailing backslash must not lead to an empty last name, or the parent would be meant
  // instead of Sub.
  DeleteRegistryKey((key + "\\").c_str(), "Sub", HKEY_CURRENT_USER);
  DeleteRegistryKey(key.c_str(), "Missing", HKEY_CURRENT_USER);
  EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, key + "\\Sub"));
  EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, key + "\\Keep", "v"));
  EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, key + "\\Missing"));
  DeleteRegistryKey((key + "\\Keep").c_str(), "", HKEY_CURRENT_USER);
  EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, key + "\\Keep"));
  // The empty name removes the key that was opened and stops there; its parent remains.
  EXPECT_TRUE(KeyThere(HKEY_CURRENT_USER, key));
}

}  // namespace
