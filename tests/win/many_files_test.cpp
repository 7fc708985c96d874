// Products past the old limit of file keys, and products named in a code page, end to
// end: setup.exe started as a user starts it (through its wizard, or with /S), what it
// leaves checked on the disk, in the log and in the registry, and then the uninstall
// command that Add/Remove Programs holds. Each test runs as a CTest test of its own, in
// a prefix whose ANSI code page its locale sets (KQ_EXPECTED_ACP names the code page).
#include <gtest/gtest.h>

#include <windows.h>
#include <prsht.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/format.h"
#include "codec/key_names.h"
#include "kqtest.h"
#include "pilot.h"

namespace {

const char kUninstallParent[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const int kAccept = 101;
const int kDirectoryEdit = 1024;
// Placing 2,000 files and the cleanup timer's 10 s, with room for a slow machine.
const DWORD kRunMs = 240000;

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

UINT ExpectedCodePage() {
  const char* value = std::getenv("KQ_EXPECTED_ACP");
  return value != nullptr ? static_cast<UINT>(std::strtoul(value, nullptr, 10)) : 0;
}

// `text` in the ANSI code page; false when a character has no byte sequence there (no
// best-fit stand-in is taken).
bool ToAnsi(const std::wstring& text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  BOOL defaulted = FALSE;
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, &defaulted);
  if (length <= 0 || defaulted) return false;
  out->resize(length);
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()), &(*out)[0], length,
                      nullptr, &defaulted);
  return !defaulted;
}

std::string Ansi(const std::wstring& text) {
  std::string out;
  EXPECT_TRUE(ToAnsi(text, &out)) << "a text the code page cannot hold";
  return out;
}

std::wstring Utf8(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  out.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0],
                                 static_cast<int>(out.size())));
  return out;
}

std::string Narrow(const std::wstring& text) {  // for messages only
  std::string out(text.size() * 4, '\0');
  out.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0],
                                 static_cast<int>(out.size()), nullptr, nullptr));
  return out;
}

bool ExistsW(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadBytesW(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  CloseHandle(file);
  return data;
}

// Every path below `root` by its wide name, relative, a folder's with a backslash last,
// sorted.
void TreeW(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>* paths) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + relative + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      paths->push_back(relative + name + L"\\");
      TreeW(root, relative + name + L"\\", paths);
    } else {
      paths->push_back(relative + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::vector<std::wstring> TreeW(const std::wstring& root) {
  std::vector<std::wstring> paths;
  TreeW(root + L"\\", L"", &paths);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> SubKeys(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  char name[512];
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(name);
  }
  RegCloseKey(key);
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring ReadStringW(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"(no key)";
  wchar_t value[1024] = L"";
  DWORD size = sizeof value - sizeof(wchar_t), type = 0;
  LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(value) : L"(missing)";
}

std::string ReadString(const std::string& key, const char* name) {
  std::string value;
  return pilot::ReadString(HKEY_LOCAL_MACHINE, std::string(kUninstallParent) + "\\" + key, name, &value)
             ? value
             : std::string("(missing)");
}

std::string UninstallerPath() { return pilot::WindowsDirectory() + "\\Kquninst.exe"; }

std::string FileKey(uint32_t index) {
  char suffix[kq::kMaxKeySuffixLength + 1];
  kq::FormatKeySuffix(index, suffix);
  return std::string("file") + suffix;
}

// What one run showed and ended with.
struct Outcome {
  std::string failure;  // the step whose window never came; empty when all came
  DWORD exitCode = 0xFFFF;
  std::vector<pilot::Box> boxes;     // the message boxes, in order
  std::vector<std::string> windows;  // quiet runs: "class 'caption'" of each window seen
  std::string directoryShown;        // the wizard's directory edit
  std::string titleShown;            // the backdrop's title at the directory page
  DWORD elapsedMs = 0;
};

// Drives the wizard that is up: Next, Accept, Next, Finish.
std::string DriveWizard(const pilot::Process& process, HWND sheet, Outcome* run) {
  if (!pilot::WaitPage(sheet, pilot::Page::Welcome)) return "welcome page";
  pilot::PressButton(sheet, PSBTN_NEXT);
  HWND license = pilot::WaitWindow(process.id, "#32770", "Software License Agreement");
  if (license == nullptr) return "license dialog";
  pilot::Click(license, kAccept);
  if (!pilot::WaitPage(sheet, pilot::Page::Directory)) return "directory page";
  HWND page = nullptr;
  pilot::CurrentPage(sheet, &page);
  run->directoryShown = pilot::WaitText(GetDlgItem(page, kDirectoryEdit));
  run->titleShown = pilot::WindowText(pilot::WaitBackdrop(process.id, 1000));
  pilot::PressButton(sheet, PSBTN_NEXT);
  if (!pilot::WaitPage(sheet, pilot::Page::Finish)) return "finish page";
  pilot::PressButton(sheet, PSBTN_FINISH);
  return "";
}

// Setup started as a user starts it: its wizard, when it comes, driven to the end, and
// every message box (before the wizard, or after Finish) answered: Yes to a question,
// OK to the rest.
Outcome RunWizard(const std::string& setup) {
  Outcome run;
  pilot::Process process;
  DWORD start = GetTickCount();
  if (!pilot::Start("\"" + setup + "\"", &process, DirectoryOf(setup))) {
    run.failure = "start";
    return run;
  }
  bool driven = false;
  while (WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT && GetTickCount() - start < kRunMs) {
    if (!driven) {
      HWND sheet = pilot::WaitSheet(process.id, 50);
      if (sheet != nullptr) {
        run.failure = DriveWizard(process, sheet, &run);
        driven = true;
        if (!run.failure.empty()) break;
        continue;
      }
    }
    pilot::Box box = pilot::WaitMessageBox(process.id, "", 50);
    if (box.window == nullptr) continue;
    run.boxes.push_back(box);
    pilot::Click(box.window, box.hasYesNo ? IDYES : IDOK);
    pilot::WaitGone(box.window);
  }
  pilot::WaitExit(process, kRunMs, &run.exitCode);
  run.elapsedMs = GetTickCount() - start;
  pilot::Close(process);
  return run;
}

// A whole command line that should show no window (setup with /S, a
// QuietUninstallString): every visible top-level window is noted, and OK pressed on it.
Outcome RunQuietly(const std::string& commandLine, const std::string& directory = "") {
  Outcome run;
  pilot::Process process;
  DWORD start = GetTickCount();
  if (!pilot::Start(commandLine, &process, directory)) {
    run.failure = "start";
    return run;
  }
  while (WaitForSingleObject(process.handle, 5) == WAIT_TIMEOUT && GetTickCount() - start < kRunMs) {
    for (HWND window : pilot::TopWindows(process.id)) {
      std::string seen = pilot::ClassName(window) + " '" + pilot::WindowText(window) + "'";
      if (std::find(run.windows.begin(), run.windows.end(), seen) == run.windows.end()) run.windows.push_back(seen);
      if (GetDlgItem(window, IDOK) != nullptr) pilot::Click(window, IDOK);
    }
  }
  pilot::WaitExit(process, kRunMs, &run.exitCode);
  run.elapsedMs = GetTickCount() - start;
  pilot::Close(process);
  return run;
}

// The uninstall command run as Add/Remove Programs runs it, its question answered Yes.
Outcome RunUninstallCommand(const std::string& commandLine) {
  Outcome run;
  pilot::Process process;
  DWORD start = GetTickCount();
  if (!pilot::Start(commandLine, &process)) {
    run.failure = "start";
    return run;
  }
  while (WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT && GetTickCount() - start < kRunMs) {
    pilot::Box box = pilot::WaitMessageBox(process.id, "", 100);
    if (box.window == nullptr) continue;
    run.boxes.push_back(box);
    pilot::Click(box.window, box.hasYesNo ? IDYES : IDOK);
    pilot::WaitGone(box.window);
  }
  pilot::WaitExit(process, kRunMs, &run.exitCode);
  run.elapsedMs = GetTickCount() - start;
  pilot::Close(process);
  return run;
}

class InCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kq::kStubLength, kqtest::RealStub().size()) << "KQ_STUB must name the built stub";
    ASSERT_NE(0u, ExpectedCodePage()) << "KQ_EXPECTED_ACP must name the prefix's code page";
    ASSERT_EQ(ExpectedCodePage(), GetACP()) << "the locale did not give the prefix its code page";
    kqtest::RemoveTree(UninstallerPath());
  }
  void TearDown() override { kqtest::RemoveTree(UninstallerPath()); }
};

// ---- 2,000 files --------------------------------------------------------------------

const unsigned kManyFiles = 2000;
// A quarter of the files in each folder.
const char* const kManyFolders[] = {"", "docs\\", "data\\one\\", "data\\two\\"};

struct ManyFilesProduct {
  std::string dir, setup, appName, installDir, group;
  std::vector<std::string> stored;  // payload order
  std::string Content(unsigned index) const { return "file " + std::to_string(index) + "\r\n"; }
};

ManyFilesProduct MakeManyFiles(const std::string& tag) {
  ManyFilesProduct product;
  product.dir = kqtest::ScratchDir(tag);
  product.appName = "KQ Many";
  product.installDir = product.dir + "\\Many Files";
  product.group = pilot::CommonProgramsFolder() + "\\" + product.appName;
  std::vector<kqtest::Entry> entries = {
      {"setup.inf", "[Install]\r\nDefDir=" + product.installDir + "\r\nAppName=" + product.appName +
                        "\r\nVerNum=2.0\r\nFileNum=" + std::to_string(kManyFiles) +
                        "\r\n[Links]\r\nlinka=docs\\f0500.txt\r\nlinkfilea=Many Docs.lnk\r\n"},
      {"License.txt", "terms\r\n"}};
  for (unsigned i = 0; i < kManyFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04u.txt", i);
    product.stored.push_back(std::string(kManyFolders[i / (kManyFiles / 4)]) + name);
    entries.push_back({product.stored.back(), product.Content(i)});
  }
  product.setup = product.dir + "\\setup.exe";
  kqtest::WriteBytes(product.setup, kqtest::ProgramImage(kqtest::RealStub(), entries));
  return product;
}

// Every file placed with its bytes, nothing else in the install directory, and every
// one logged under its numbered key, in order, as the profile functions read the log.
void ExpectPlacedAndLogged(const ManyFilesProduct& product) {
  unsigned wrong = 0;
  for (unsigned i = 0; i < kManyFiles; ++i) {
    const std::string path = product.installDir + "\\" + product.stored[i];
    if (kqtest::ReadText(path) != product.Content(i) && ++wrong <= 5) ADD_FAILURE() << path << " not placed as stored";
  }
  EXPECT_EQ(0u, wrong) << "files not placed as stored";
  EXPECT_EQ(kManyFiles / 4 + 4, kqtest::ListDir(product.installDir).size()) << "the root's files, docs, data, the license and the log";
  EXPECT_EQ(2u, kqtest::ListDir(product.installDir + "\\data").size());

  const std::string log = product.installDir + "\\Uninstal.inf";
  std::vector<std::pair<std::string, std::string>> expected;
  for (unsigned i = 0; i < kManyFiles; ++i)
    expected.push_back({FileKey(i), product.installDir + "\\" + product.stored[i]});
  expected.push_back({FileKey(kManyFiles), product.installDir + "\\License.txt"});
  expected.push_back({FileKey(kManyFiles + 1), log});
  expected.push_back({"linkdir", product.group});
  expected.push_back({FileKey(kManyFiles + 2), product.group + "\\Many Docs.lnk"});
  // Last, and under a name uninstallers that read single letters only do not know.
  expected.push_back({"folder", product.installDir});
  std::vector<std::string> lines;
  for (const auto& entry : expected) lines.push_back(entry.first + "=" + entry.second);
  const std::vector<std::string> seen = kqtest::UninstallLines(log);
  EXPECT_EQ(lines.size(), seen.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i >= seen.size() || seen[i] != lines[i]) {
      ADD_FAILURE() << "log line " << i << ": expected " << lines[i] << ", seen "
                    << (i < seen.size() ? seen[i] : std::string("nothing"));
      break;
    }
  }
  // Each key found by name, as the uninstaller finds it (no two keys read as one), and
  // none after the last.
  wrong = 0;
  for (const auto& entry : expected) {
    char value[512] = "";
    GetPrivateProfileStringA("Uninstall", entry.first.c_str(), "", value, sizeof value, log.c_str());
    if (entry.second != value && ++wrong <= 5) ADD_FAILURE() << entry.first << " reads " << value;
  }
  EXPECT_EQ(0u, wrong) << "keys that read back another value";
  char value[512] = "";
  EXPECT_EQ(0u, GetPrivateProfileStringA("Uninstall", FileKey(kManyFiles + 3).c_str(), "", value, sizeof value,
                                         log.c_str()));
  std::string target;
  EXPECT_TRUE(pilot::LinkTarget(product.group + "\\Many Docs.lnk", &target));
  EXPECT_STRCASEEQ((product.installDir + "\\docs\\f0500.txt").c_str(), target.c_str());
}

void ExpectRemoved(const ManyFilesProduct& product) {
  EXPECT_FALSE(kqtest::Exists(product.installDir));
  EXPECT_FALSE(kqtest::Exists(product.group));
  EXPECT_FALSE(pilot::KeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstallParent) + "\\" + product.appName));
  EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(product.dir));
}

using ManyFiles = InCodePage;

TEST_F(ManyFiles, InstalledThroughTheWizardAndRemovedCompletely) {
  const ManyFilesProduct product = MakeManyFiles("many-wizard");
  Outcome setup = RunWizard(product.setup);
  ASSERT_EQ("", setup.failure);
  ASSERT_EQ(0u, setup.exitCode);
  EXPECT_EQ(product.installDir, setup.directoryShown);
  ASSERT_EQ(1u, setup.boxes.size());
  EXPECT_EQ("Setup Complete", setup.boxes[0].caption);
  std::printf("interactive setup of %u files: %lu ms (the cleanup timer's 10 s included)\n", kManyFiles,
              static_cast<unsigned long>(setup.elapsedMs));
  ExpectPlacedAndLogged(product);

  Outcome removal = RunUninstallCommand(ReadString(product.appName, "UninstallString"));
  ASSERT_EQ("", removal.failure);
  EXPECT_EQ(0u, removal.exitCode);
  ASSERT_EQ(2u, removal.boxes.size());
  EXPECT_EQ("KQ Many has been uninstalled.", removal.boxes[1].text);
  std::printf("uninstall of %u files: %lu ms\n", kManyFiles, static_cast<unsigned long>(removal.elapsedMs));
  ExpectRemoved(product);
}

TEST_F(ManyFiles, InstalledSilentlyAndRemovedSilently) {
  const ManyFilesProduct product = MakeManyFiles("many-quiet");
  Outcome setup = RunQuietly("\"" + product.setup + "\" /S", product.dir);
  ASSERT_EQ("", setup.failure);
  ASSERT_EQ(0u, setup.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, setup.windows);
  std::printf("silent setup of %u files: %lu ms\n", kManyFiles, static_cast<unsigned long>(setup.elapsedMs));
  ExpectPlacedAndLogged(product);

  Outcome removal = RunQuietly(ReadString(product.appName, "QuietUninstallString"));
  ASSERT_EQ("", removal.failure);
  EXPECT_EQ(0u, removal.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, removal.windows);
  std::printf("silent uninstall of %u files: %lu ms\n", kManyFiles, static_cast<unsigned long>(removal.elapsedMs));
  ExpectRemoved(product);
}

// ---- Logs of earlier setups -----------------------------------------------------------

// Earlier setups gave each logged file one key letter, from 'a' (97) on: up to 255 under
// a single-byte code page, and under a double-byte one up to the byte before the first
// lead byte (0x80 under 932). An installation whose log is laid out so, with every letter
// such a setup could take, is removed completely by the uninstall command.
using LegacyLogs = InCodePage;

TEST_F(LegacyLogs, EveryLetterAnEarlierSetupTookIsRemoved) {
  const unsigned lastLetter = GetACP() == 932 ? 0x80 : 0xFF;
  const unsigned keys = lastLetter - 'a' + 1;  // the payload, the license, the log, two links
  const unsigned payload = keys - 4;
  const std::string dir = kqtest::ScratchDir("legacy");
  const std::string installDir = dir + "\\Legacy";
  const std::string appName = "KQ Legacy";
  const std::string group = pilot::CommonProgramsFolder() + "\\" + appName;
  std::vector<kqtest::Entry> entries = {
      {"setup.inf", "[Install]\r\nDefDir=" + installDir + "\r\nAppName=" + appName + "\r\nVerNum=1.0\r\nFileNum=" +
                        std::to_string(payload) +
                        "\r\n[Links]\r\nlinka=bin\\p0.dat\r\nlinkfilea=First.lnk\r\nlinkb=p1.dat\r\nlinkfileb=Second.lnk\r\n"},
      {"License.txt", "terms\r\n"}};
  std::vector<std::string> files;
  for (unsigned i = 0; i < payload; ++i) {
    const std::string name = (i % 2 == 0 ? "bin\\p" : "p") + std::to_string(i) + ".dat";
    entries.push_back({name, "payload " + std::to_string(i)});
    files.push_back(installDir + "\\" + name);
  }
  const std::string setup = dir + "\\setup.exe";
  kqtest::WriteBytes(setup, kqtest::ProgramImage(kqtest::RealStub(), entries));
  Outcome installed = RunQuietly("\"" + setup + "\" /S", dir);
  ASSERT_EQ("", installed.failure);
  ASSERT_EQ(0u, installed.exitCode);

  // The log rewritten as an earlier setup wrote it, entry by entry through the profile
  // writer.
  const std::string log = installDir + "\\Uninstal.inf";
  files.push_back(installDir + "\\License.txt");
  files.push_back(log);
  ASSERT_TRUE(WritePrivateProfileStringA("Uninstall", nullptr, nullptr, log.c_str()));
  unsigned letter = 'a';
  auto logFile = [&](const std::string& path) {
    const std::string key = std::string("file") + static_cast<char>(letter++);
    WritePrivateProfileStringA("Uninstall", key.c_str(), path.c_str(), log.c_str());
  };
  for (const std::string& file : files) logFile(file);
  WritePrivateProfileStringA("Uninstall", "dir", installDir.c_str(), log.c_str());
  WritePrivateProfileStringA("Uninstall", "linkdir", group.c_str(), log.c_str());
  logFile(group + "\\First.lnk");
  logFile(group + "\\Second.lnk");
  ASSERT_EQ(lastLetter + 1, letter);
  const std::vector<std::string> lines = kqtest::UninstallLines(log);
  ASSERT_EQ(keys + 2, lines.size());
  ASSERT_EQ("file" + std::string(1, static_cast<char>(lastLetter)) + "=" + group + "\\Second.lnk", lines.back());
  for (const std::string& file : files) ASSERT_TRUE(kqtest::Exists(file)) << file;
  ASSERT_TRUE(kqtest::Exists(group + "\\Second.lnk"));

  Outcome removal = RunUninstallCommand(ReadString(appName, "UninstallString"));
  ASSERT_EQ("", removal.failure);
  EXPECT_EQ(0u, removal.exitCode);
  ASSERT_EQ(2u, removal.boxes.size());
  EXPECT_EQ(appName + " has been uninstalled.", removal.boxes[1].text);
  EXPECT_FALSE(kqtest::Exists(installDir));
  EXPECT_FALSE(kqtest::Exists(group));
  EXPECT_FALSE(pilot::KeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstallParent) + "\\" + appName));
}

// ---- Names in a code page -----------------------------------------------------------

// A product of tests/win/codepage_products.sh, as it was written there in UTF-8, and the
// machine code pages that can name all of it.
struct NamedProduct {
  const char* program;  // below KQ_CODEPAGE_PRODUCTS
  std::vector<UINT> namedIn;
  std::string appName, installDir, license;  // UTF-8
  std::vector<std::string> files;              // stored names, payload order
  std::string link;                            // in the group; empty for none
  bool throughTheWizard;                       // run interactively too
};

const NamedProduct kNamedProducts[] = {
    {"accents.exe", {1252, 1250}, "KQ Café", "C:\\KQ Café\\Übersicht", "Lizenz für Café und Übersicht\r\n",
     {"Café.txt", "Übersicht.txt", "Menü\\Café.txt"}, "Übersicht.lnk", true},
    {"signs.exe", {1252, 1250, 932}, "KQ ±5°C", "C:\\KQ ±5°C", "Range ±5 °C\r\n", {"±5°C.txt"}, "", false},
    {"spanish.exe", {1252}, "KQ Año", "C:\\KQ Año", "Año\r\n", {"Año.txt"}, "", false},
    {"japanese.exe", {932}, "KQ 説明", "C:\\KQ 説明", "説明書\r\n", {"説明.txt", "資料\\説明.txt"}, "", true},
};

// What the machine looks like outside the scratch directory, to show that a refused
// setup wrote nothing.
struct Surroundings {
  std::vector<std::wstring> driveRoot;
  std::vector<std::string> uninstallKeys, programs;
  bool uninstaller = false;
  bool operator==(const Surroundings& other) const {
    return driveRoot == other.driveRoot && uninstallKeys == other.uninstallKeys && programs == other.programs &&
           uninstaller == other.uninstaller;
  }
};

std::vector<std::wstring> ListW(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// Where a DefDir that came out wrong would put a folder: the drive's root, Program Files.
Surroundings Look() {
  Surroundings seen;
  seen.driveRoot = ListW(L"C:");
  for (const std::wstring& name : ListW(L"C:\\Program Files")) seen.driveRoot.push_back(L"Program Files\\" + name);
  seen.uninstallKeys = SubKeys(HKEY_LOCAL_MACHINE, kUninstallParent);
  seen.programs = kqtest::ListDir(pilot::CommonProgramsFolder());
  seen.uninstaller = kqtest::Exists(UninstallerPath());
  return seen;
}

void ExpectNamedInstallation(const NamedProduct& product, const std::string& row) {
  const std::wstring installDir = Utf8(product.installDir);
  std::vector<std::wstring> expected = {L"License.txt", L"Uninstal.inf"};
  for (const std::string& file : product.files) {
    const std::wstring name = Utf8(file);
    for (size_t at = name.find(L'\\'); at != std::wstring::npos; at = name.find(L'\\', at + 1))
      expected.push_back(name.substr(0, at + 1));
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  const std::vector<std::wstring> seen = TreeW(installDir);
  std::string seenText;
  for (const std::wstring& path : seen) seenText += " [" + Narrow(path) + "]";
  EXPECT_EQ(expected, seen) << row << ": seen" << seenText;
  for (size_t i = 0; i < product.files.size(); ++i)
    EXPECT_EQ("payload " + std::to_string(i + 1) + "\r\n", ReadBytesW(installDir + L"\\" + Utf8(product.files[i])))
        << row << ": " << product.files[i];
  // The license in the machine's code page, byte for byte.
  EXPECT_EQ(Ansi(Utf8(product.license)), ReadBytesW(installDir + L"\\License.txt")) << row;
  const std::wstring key = Utf8(std::string(kUninstallParent) + "\\" + product.appName);
  EXPECT_EQ(Utf8(product.appName) + L" - 1.0", ReadStringW(HKEY_LOCAL_MACHINE, key, L"DisplayName")) << row;

  const std::string dir = Ansi(installDir);
  const std::string group = pilot::CommonProgramsFolder() + "\\" + Ansi(Utf8(product.appName));
  std::vector<std::string> log;
  unsigned n = 0;
  for (const std::string& file : product.files) log.push_back(FileKey(n++) + "=" + dir + "\\" + Ansi(Utf8(file)));
  log.push_back(FileKey(n++) + "=" + dir + "\\License.txt");
  log.push_back(FileKey(n++) + "=" + dir + "\\Uninstal.inf");
  log.push_back("linkdir=" + group);
  if (!product.link.empty()) {
    const std::string link = group + "\\" + Ansi(Utf8(product.link));
    log.push_back(FileKey(n++) + "=" + link);
    std::string target;
    EXPECT_TRUE(pilot::LinkTarget(link, &target)) << row;
    EXPECT_STRCASEEQ((dir + "\\" + Ansi(Utf8(product.files[0]))).c_str(), target.c_str()) << row;
  }
  // The folder above the install directory that setup made (the first below the drive,
  // when the install directory lies deeper), found in UTF-8, where a backslash is never part
  // of a character.
  const size_t above = product.installDir.find('\\', 3);
  if (above != std::string::npos) log.push_back("created=" + Ansi(Utf8(product.installDir.substr(0, above))));
  log.push_back("dir=" + dir);  // last, once the number of file keys is known
  EXPECT_EQ(log, kqtest::UninstallLines(dir + "\\Uninstal.inf")) << row;
}

void ExpectNamedProductRemoved(const NamedProduct& product, const std::string& row) {
  EXPECT_FALSE(ExistsW(Utf8(product.installDir))) << row;
  // And the folder above that setup made.
  const size_t above = product.installDir.find('\\', 3);
  if (above != std::string::npos) EXPECT_FALSE(ExistsW(Utf8(product.installDir.substr(0, above)))) << row;
  EXPECT_FALSE(ExistsW(Utf8(pilot::CommonProgramsFolder() + "\\") + Utf8(product.appName))) << row;
  EXPECT_EQ(L"(no key)", ReadStringW(HKEY_LOCAL_MACHINE, Utf8(std::string(kUninstallParent) + "\\" + product.appName),
                                     L"DisplayName"))
      << row;
}

// Packed in one code page, each product installs under every machine code page that can
// name its files, application and directory (converted: the names read back the same as
// wide strings, the license and the log are in the machine's code page), and is
// removed again; under any other, setup refuses before it writes anything.
using CodePageNames = InCodePage;

TEST_F(CodePageNames, EachProductInstallsWhereItsNamesExistAndIsRefusedElsewhere) {
  const std::string products = kqtest::WinePathFromEnv("KQ_CODEPAGE_PRODUCTS");
  ASSERT_FALSE(products.empty()) << "KQ_CODEPAGE_PRODUCTS must name the folder of codepage_products.sh";
  for (const NamedProduct& product : kNamedProducts) {
    const bool named = std::find(product.namedIn.begin(), product.namedIn.end(), GetACP()) != product.namedIn.end();
    for (bool wizard : {false, true}) {
      if (wizard && !product.throughTheWizard) continue;
      const std::string row = std::string(product.program) + (wizard ? " through the wizard" : " with /S") +
                              " under code page " + std::to_string(GetACP());
      const std::string dir = kqtest::ScratchDir("named");
      const std::string setup = dir + "\\setup.exe";
      ASSERT_TRUE(CopyFileA((products + "\\" + product.program).c_str(), setup.c_str(), FALSE)) << row;
      kqtest::RemoveTree(UninstallerPath());
      const Surroundings before = Look();

      Outcome run = wizard ? RunWizard(setup) : RunQuietly("\"" + setup + "\" /S", dir);
      ASSERT_EQ("", run.failure) << row;
      if (!named) {
        EXPECT_EQ(2u, run.exitCode) << row;
        if (wizard) {
          // Refused with a message, before the wizard.
          ASSERT_EQ(1u, run.boxes.size()) << row;
          EXPECT_EQ("Setup Error", run.boxes[0].caption) << row;
          EXPECT_TRUE(run.boxes[0].hasOk && !run.boxes[0].hasYesNo) << row;
          EXPECT_EQ("", run.directoryShown) << row << ": the wizard came";
          std::printf("%s: \"%s\" / \"%s\"\n", row.c_str(), run.boxes[0].caption.c_str(), run.boxes[0].text.c_str());
        } else {
          EXPECT_EQ(std::vector<std::string>{}, run.windows) << row;
        }
        EXPECT_FALSE(ExistsW(Utf8(product.installDir))) << row;
        EXPECT_TRUE(before == Look()) << row << ": something was written outside the scratch directory";
        EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(dir)) << row;
        EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders()) << row;
        continue;
      }

      ASSERT_EQ(0u, run.exitCode) << row;
      if (wizard) {
        const std::string app = Ansi(Utf8(product.appName));
        EXPECT_EQ(Ansi(Utf8(product.installDir)), run.directoryShown) << row;
        EXPECT_EQ(app + " Setup", run.titleShown) << row;
        ASSERT_EQ(1u, run.boxes.size()) << row;
        EXPECT_EQ(app + " Setup is complete.\nTo run " + app + ",\nClick its icon on the Start Menu", run.boxes[0].text)
            << row;
      } else {
        EXPECT_EQ(std::vector<std::string>{}, run.windows) << row;
      }
      ExpectNamedInstallation(product, row);
      EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(dir)) << row;

      const std::string app = Ansi(Utf8(product.appName));
      Outcome removal = wizard ? RunUninstallCommand(ReadString(app, "UninstallString"))
                           : RunQuietly(ReadString(app, "QuietUninstallString"));
      ASSERT_EQ("", removal.failure) << row;
      EXPECT_EQ(0u, removal.exitCode) << row;
      if (wizard) {
        ASSERT_EQ(2u, removal.boxes.size()) << row;
        EXPECT_EQ(app + " has been uninstalled.", removal.boxes[1].text) << row;
      }
      ExpectNamedProductRemoved(product, row);
    }
  }
}

}  // namespace
