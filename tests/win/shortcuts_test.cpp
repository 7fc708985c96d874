// The Start-menu group: its directory, one shell link per [Links] pair, and the
// [Uninstall] entries that name them, in order.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/script.h"
#include "base/setup_state.h"
#include "kqtest.h"
#include "system/shortcuts.h"

namespace {

std::string WindowsDir() {
  char dir[MAX_PATH];
  GetWindowsDirectoryA(dir, MAX_PATH);
  return dir;
}

struct LinkContents {
  HRESULT loaded = E_FAIL;
  std::string target;
  std::string description;
  std::string workingDirectory;
};

// Loads a link file through the shell's own link object.
LinkContents LoadLink(const std::string& path) {
  LinkContents contents;
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    return contents;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    contents.loaded = file->Load(wide, STGM_READ);
    char text[INFOTIPSIZE] = "";
    if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) contents.target = text;
    text[0] = '\0';
    if (SUCCEEDED(link->GetDescription(text, INFOTIPSIZE))) contents.description = text;
    text[0] = '\0';
    if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) contents.workingDirectory = text;
    file->Release();
  }
  link->Release();
  return contents;
}

std::string CommonPrograms() {
  char dir[MAX_PATH] = "";
  SHGetFolderPathA(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, dir);
  return dir;
}

// One application's Start-menu group, install directory and log; everything it made
// goes again when it ends.
class LinkSandbox {
 public:
  LinkSandbox() {
    static unsigned counter = 0;
    appName = "Kq Links " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    group = CommonPrograms() + "\\" + appName;
    dir = kqtest::ScratchDir("links");
    installDir = dir + "\\Program Files\\Kq Ledger";
    CreateDirectoryA((dir + "\\Program Files").c_str(), nullptr);
    CreateDirectoryA(installDir.c_str(), nullptr);
    log = dir + "\\Uninstal.inf";
  }
  ~LinkSandbox() {
    kqtest::RemoveTree(group);
    kqtest::RemoveTree(dir);
  }

  // The log as setup has it when the shortcuts come: ten file keys and dir.
  std::vector<std::string> EarlierEntries() const {
    std::vector<std::string> lines;
    for (char letter = 'a'; letter <= 'h'; ++letter)
      lines.push_back(std::string("file") + letter + "=" + installDir + "\\payload" + letter + ".dat");
    lines.push_back("filei=" + installDir + "\\License.txt");
    lines.push_back("filej=" + installDir + "\\Uninstal.inf");
    lines.push_back("dir=" + installDir);
    return lines;
  }

  // linksSection: the [Links] lines, or nullptr for a script without that section.
  void WriteLog(const std::string* linksSection) {
    std::string text = "[Install]\r\nAppName=" + appName + "\r\nFileNum=8\r\n\r\n";
    if (linksSection != nullptr) text += "[Links]\r\n" + *linksSection + "\r\n";
    text += "[Copymode]\r\n";
    kqtest::WriteText(log, text);
    // Logged as setup logs them, so the next file key is the one after them.
    ASSERT_EQ(1, StartUninstallSection(log.c_str()));
    for (const std::string& line : EarlierEntries()) {
      const size_t equals = line.find('=');
      const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
      char given[kKeyCapacity];
      ASSERT_EQ(1, key == "dir" ? AppendUninstallEntry(log.c_str(), "dir", value.c_str())
                                : AppendFileEntry(log.c_str(), value.c_str(), given));
    }
  }

  void Run() {
    state = SetupState();
    lstrcpynA(state.appName, appName.c_str(), sizeof state.appName);
    lstrcpynA(state.installDir, installDir.c_str(), sizeof state.installDir);
    lstrcpynA(state.scriptPath, log.c_str(), sizeof state.scriptPath);
    CreateStartMenuShortcuts(state);
  }

  // A link file name that makes the link path exactly `length` characters long.
  std::string NameForPathLength(unsigned length, const std::string& ending) const {
    return std::string(length - group.size() - 1 - ending.size(), 'x') + ending;
  }

  std::string appName, group, dir, installDir, log;
  SetupState state;
};

TEST(StartMenuShortcuts, LogTheGroupAndEachLinkInOrder) {
  // A link file name of -254 or -255 stands for one that makes the link path that long;
  // 254 characters is the longest path the log gives back whole.
  const struct {
    const char* row;
    bool withLinks;
    std::vector<std::pair<std::string, std::string>> links;  // key letter+kind, value
    std::vector<std::string> logged;                         // link file names, in log order
    std::vector<std::string> notMade;
    bool groupPresent;
  } cases[] = {
      {"two pairs", true,
       {{"linka", "Ledger.exe"}, {"linkfilea", "Kq Ledger.lnk"},
        {"linkb", "Help\\Ledger.hlp"}, {"linkfileb", "Ledger Help.lnk"}},
       {"Kq Ledger.lnk", "Ledger Help.lnk"}, {}, false},
      {"a hole in [Links] ends the sequence", true,
       {{"linka", "Ledger.exe"}, {"linkfilea", "A.lnk"}, {"linkc", "Tool.exe"}, {"linkfilec", "C.lnk"}},
       {"A.lnk"}, {"C.lnk"}, false},
      {"an empty link key ends the sequence", true,
       {{"linka", "Ledger.exe"}, {"linkfilea", "A.lnk"}, {"linkb", ""}, {"linkfileb", "B.lnk"},
        {"linkc", "Tool.exe"}, {"linkfilec", "C.lnk"}},
       {"A.lnk"}, {"B.lnk", "C.lnk"}, false},
      // A pair must name a file below the install directory and one file in the group:
      // anything else is skipped, and the next pair takes its file key.
      {"a missing link file key", true,
       {{"linka", "Ledger.exe"}, {"linkb", "Tool.exe"}, {"linkfileb", "B.lnk"}},
       {"B.lnk"}, {}, false},
      {"a link file that climbs out of the group", true,
       {{"linka", "Ledger.exe"}, {"linkfilea", "..\\StartUp\\evil.lnk"}, {"linkb", "Tool.exe"},
        {"linkfileb", "B.lnk"}},
       {"B.lnk"}, {"..\\StartUp\\evil.lnk"}, false},
      {"a link file that climbs to the root", true,
       {{"linka", "Ledger.exe"}, {"linkfilea", "..\\..\\..\\..\\..\\..\\..\\..\\kq-evil.ini"}},
       {}, {"..\\..\\..\\..\\..\\..\\..\\..\\kq-evil.ini"}, false},
      {"a link file in a subfolder", true,
       {{"linka", "Ledger.exe"}, {"linkfilea", "Sub\\A.lnk"}, {"linkb", "Ledger.exe"},
        {"linkfileb", "Sub/B.lnk"}},
       {}, {"Sub\\A.lnk", "Sub/B.lnk"}, false},
      {"a link file with a drive", true, {{"linka", "Ledger.exe"}, {"linkfilea", "C:evil.lnk"}}, {},
       {"C:evil.lnk"}, false},
      {"a link target outside the install directory", true,
       {{"linka", "..\\..\\Windows\\notepad.exe"}, {"linkfilea", "A.lnk"}, {"linkb", "C:\\x.exe"},
        {"linkfileb", "B.lnk"}, {"linkc", "Tool.exe"}, {"linkfilec", "C.lnk"}},
       {"C.lnk"}, {"A.lnk", "B.lnk"}, false},
      {"no [Links] section", false, {}, {}, {}, false},
      {"[Links] without linka", true, {{"linkb", "Tool.exe"}, {"linkfileb", "B.lnk"}}, {}, {"B.lnk"},
       false},
      {"link paths of 254 and 255 characters", true,
       {{"linka", "Ledger.exe"}, {"linkfilea", "-254"}, {"linkb", "Ledger.exe"},
        {"linkfileb", "-255"}, {"linkc", "Tool.exe"}, {"linkfilec", "C.lnk"}},
       {"-254", "C.lnk"}, {"-255"}, false},
      {"a last link path too long", true,
       {{"linka", "Ledger.exe"}, {"linkfilea", "A.lnk"}, {"linkb", "Ledger.exe"}, {"linkfileb", "-255"}},
       {"A.lnk"}, {"-255"}, false},
      {"the group exists already", true, {{"linka", "Ledger.exe"}, {"linkfilea", "A.lnk"}}, {"A.lnk"},
       {}, true},
  };
  for (const auto& c : cases) {
    LinkSandbox box;
    auto name = [&](const std::string& value) {
      if (value == "-254") return box.NameForPathLength(254, ".lnk");
      if (value == "-255") return box.NameForPathLength(255, ".lnk");
      return value;
    };
    std::string links;
    for (const auto& line : c.links) links += line.first + "=" + name(line.second) + "\r\n";
    box.WriteLog(c.withLinks ? &links : nullptr);
    std::string earlierLink = box.group + "\\Earlier.lnk";
    if (c.groupPresent) {
      ASSERT_TRUE(CreateDirectoryA(box.group.c_str(), nullptr)) << c.row;
      kqtest::WriteText(earlierLink, "an earlier file");
    }
    box.Run();

    std::vector<std::string> expected = box.EarlierEntries();
    expected.push_back("linkdir=" + box.group);
    char letter = 'k';
    for (const std::string& logged : c.logged)
      expected.push_back(std::string("file") + letter++ + "=" + box.group + "\\" + name(logged));
    EXPECT_EQ(expected, kqtest::UninstallLines(box.log)) << c.row;
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY),
              kqtest::Attributes(box.group) & FILE_ATTRIBUTE_DIRECTORY)
        << c.row;
    for (const std::string& logged : c.logged) {
      if (logged.empty()) continue;  // the group directory itself, no link
      std::string path = box.group + "\\" + name(logged);
      EXPECT_EQ(S_OK, LoadLink(path).loaded) << c.row << ": " << logged;
    }
    for (const std::string& missing : c.notMade)
      EXPECT_FALSE(kqtest::Exists(box.group + "\\" + name(missing))) << c.row << ": " << missing;
    if (c.groupPresent) EXPECT_EQ("an earlier file", kqtest::ReadText(earlierLink)) << c.row;
  }
}

// The group goes below the shell's common Programs folder, which exists on every Windows
// since NT, never below the Windows directory's Start Menu, which does not.
TEST(StartMenuShortcuts, TheGroupGoesBelowTheCommonProgramsFolder) {
  LinkSandbox box;
  ASSERT_FALSE(CommonPrograms().empty());
  std::string links = "linka=Ledger.exe\r\nlinkfilea=Kq Ledger.lnk\r\n";
  box.WriteLog(&links);
  box.Run();
  EXPECT_EQ(S_OK, LoadLink(box.group + "\\Kq Ledger.lnk").loaded) << box.group;
  EXPECT_FALSE(kqtest::Exists(WindowsDir() + "\\Start Menu"));
}

// A Programs folder that is missing is made again, with every folder above it.
TEST(StartMenuShortcuts, AMissingProgramsFolderIsMade) {
  LinkSandbox box;
  std::string programs = CommonPrograms();
  std::string startMenu = programs.substr(0, programs.find_last_of('\\'));
  kqtest::RemoveTree(startMenu);
  ASSERT_FALSE(kqtest::Exists(startMenu));
  std::string links = "linka=Ledger.exe\r\nlinkfilea=Kq Ledger.lnk\r\n";
  box.WriteLog(&links);
  box.Run();
  EXPECT_EQ(S_OK, LoadLink(box.group + "\\Kq Ledger.lnk").loaded) << box.group;
  std::vector<std::string> lines = kqtest::UninstallLines(box.log);
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "linkdir=" + box.group));
}

// A name that is empty, reaches into another folder, or names the Programs folder itself
// or its parent once Windows has dropped its trailing dots and blanks makes no group,
// no shortcut and no [Uninstall] entry.
TEST(StartMenuShortcuts, ANameThatIsNoFolderOfItsOwnMakesNoGroup) {
  const char* names[] = {"", "Kq\\Ledger", "\\", "Kq/Ledger", ".", "..", "...", " . ", "  "};
  for (const char* name : names) {
    LinkSandbox box;
    box.appName = name;
    std::string links = "linka=Ledger.exe\r\nlinkfilea=Kq Ledger.lnk\r\n";
    box.WriteLog(&links);
    std::vector<std::string> before = kqtest::ListDir(CommonPrograms());
    std::vector<std::string> parentBefore = kqtest::ListDir(CommonPrograms() + "\\..");
    box.Run();
    EXPECT_EQ(box.EarlierEntries(), kqtest::UninstallLines(box.log)) << "'" << name << "'";
    EXPECT_EQ(before, kqtest::ListDir(CommonPrograms())) << "'" << name << "'";
    EXPECT_EQ(parentBefore, kqtest::ListDir(CommonPrograms() + "\\..")) << "'" << name << "'";
  }
  // Dots and blanks inside a name are a name of its own.
  LinkSandbox box;
  box.appName = "Kq. Ledger 2.0";
  box.group = CommonPrograms() + "\\" + box.appName;
  std::string links = "linka=Ledger.exe\r\nlinkfilea=Kq Ledger.lnk\r\n";
  box.WriteLog(&links);
  box.Run();
  EXPECT_EQ(S_OK, LoadLink(box.group + "\\Kq Ledger.lnk").loaded) << box.group;
}

// Each link starts its program in the program's own folder, so that it finds the files
// beside it by relative name.
TEST(StartMenuShortcuts, LinksPointToTheInstallDirectoryAndCarryTheirDescription) {
  LinkSandbox box;
  const struct {
    const char* target;
    const char* linkFile;
    const char* description;
    bool targetExists;
    const char* folder;  // the working directory, below the install directory
  } links[] = {
      {"Ledger.exe", "Kq Ledger.lnk", "Kq Ledger", true, ""},
      {"Docs\\Read Me.txt", "Read.Me.First.lnk", "Read.Me.First", true, "\\Docs"},
      {"Tool.exe", "NoDot", "NoDot", true, ""},
      {"Gone.exe", "Gone.lnk", "Gone", false, ""},  // whether the target exists is not asked
  };
  CreateDirectoryA((box.installDir + "\\Docs").c_str(), nullptr);
  std::string section;
  char letter = 'a';
  for (const auto& link : links) {
    section += std::string("link") + letter + "=" + link.target + "\r\n";
    section += std::string("linkfile") + letter + "=" + link.linkFile + "\r\n";
    ++letter;
    if (link.targetExists) kqtest::WriteText(box.installDir + "\\" + link.target, "target");
  }
  box.WriteLog(&section);
  box.Run();
  for (const auto& link : links) {
    LinkContents contents = LoadLink(box.group + "\\" + link.linkFile);
    ASSERT_EQ(S_OK, contents.loaded) << link.linkFile;
    EXPECT_STRCASEEQ((box.installDir + "\\" + link.target).c_str(), contents.target.c_str())
        << link.linkFile;
    EXPECT_EQ(link.description, contents.description) << link.linkFile;
    EXPECT_STRCASEEQ((box.installDir + link.folder).c_str(), contents.workingDirectory.c_str()) << link.linkFile;
  }
}

TEST(StartMenuShortcuts, CreateShortcutWritesOneLinkFile) {
  LinkSandbox box;
  ASSERT_TRUE(CreateDirectoryA(box.group.c_str(), nullptr));
  std::string target = box.installDir + "\\Ledger.exe";
  kqtest::WriteText(target, "target");
  std::string path = box.group + "\\Direct.lnk";
  CreateShortcut(target.c_str(), "A description. With dots.", path.c_str());
  LinkContents contents = LoadLink(path);
  ASSERT_EQ(S_OK, contents.loaded);
  EXPECT_STRCASEEQ(target.c_str(), contents.target.c_str());
  EXPECT_EQ("A description. With dots.", contents.description);
  // A link file begins with its header size, 0x4C.
  kqtest::Bytes bytes = kqtest::ReadBytes(path);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(0x4C, bytes[0]);
  EXPECT_EQ(0, bytes[1]);
}

TEST(StartMenuShortcuts, TheDescriptionEndsBeforeTheLastDot) {
  const std::string longName = std::string(250, 'd') + ".lnk";
  const struct {
    std::string name;
    std::string description;
  } cases[] = {
      {"Kq Ledger.lnk", "Kq Ledger"},
      {"Read.Me.First.lnk", "Read.Me.First"},
      {"NoDot", "NoDot"},
      {"", ""},
      {".lnk", ""},
      {"Ends with a dot.", "Ends with a dot"},
      {"a..b", "a."},
      {longName, std::string(250, 'd')},
      {std::string(254, 'e'), std::string(254, 'e')},
  };
  for (const auto& c : cases) {
    char out[kTextCapacity];
    lstrcpyA(out, "previous text");
    DescribeLinkFile(c.name.c_str(), out);
    EXPECT_EQ(c.description, out) << "'" << c.name << "'";
  }
}

}  // namespace
