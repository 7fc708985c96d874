// The RunOnce entries written at the end of setup and the start of the run-once program.
//
// The platform here has no runonce.exe, so the tests put this very program into the
// system directory under that name. Started so, it writes its command line and show
// mode to the file named by KQ_RUNONCE_RECORD, then waits for the event named by
// KQ_RUNONCE_RELEASE (so a caller that waited for it would be caught), and ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kqtest.h"
#include "set_value_recorder.h"
#include "system/shell_refresh.h"

namespace {

const char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         lstrcmpiA(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// Runs before main: the fake run-once program does its work and ends.
struct FakeRunOnce {
  FakeRunOnce() {
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (!EndsWithNoCase(self, "\\runonce.exe")) return;
    const char* record = std::getenv("KQ_RUNONCE_RECORD");
    if (record != nullptr) {
      STARTUPINFOA startup = {};
      startup.cb = sizeof startup;
      GetStartupInfoA(&startup);
      std::string text = std::string(GetCommandLineA()) + "\n" +
                         ((startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow)
                                                                    : std::string("none")) +
                         "\n";
      std::string temporary = std::string(record) + ".part";
      kqtest::WriteText(temporary, text);
      MoveFileA(temporary.c_str(), record);  // the reader sees the whole record or none
    }
    const char* release = std::getenv("KQ_RUNONCE_RELEASE");
    if (release != nullptr) {
      HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, release);
      if (event != nullptr) WaitForSingleObject(event, 20000);
    }
    ExitProcess(0);
  }
} fakeRunOnce;

std::string SystemDir() {
  char dir[MAX_PATH];
  GetSystemDirectoryA(dir, MAX_PATH);
  return dir;
}

// The values of a key, to put back what a test found there.
struct SavedValue {
  std::string name;
  DWORD type;
  kqtest::Bytes data;
};

std::vector<SavedValue> SaveValues(HKEY root, const char* path) {
  std::vector<SavedValue> values;
  HKEY key;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameLength = sizeof name;
    BYTE data[4096];
    DWORD size = sizeof data;
    SavedValue value;
    if (RegEnumValueA(key, i, name, &nameLength, nullptr, &value.type, data, &size) != ERROR_SUCCESS)
      break;
    value.name = name;
    value.data.assign(data, data + size);
    values.push_back(value);
  }
  RegCloseKey(key);
  return values;
}

void SetRaw(HKEY root, const char* path, const std::string& name, DWORD type, const kqtest::Bytes& data) {
  HKEY key;
  if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
}

kqtest::Bytes Text(const std::string& text) { return kqtest::Bytes(text.begin(), text.end()); }

kqtest::Bytes WithNul(const std::string& text) {
  kqtest::Bytes bytes = Text(text);
  bytes.push_back(0);
  return bytes;
}

// Each test finds the RunOnce key as the prefix has it (with no Wrapper, GrpConv or
// Setup of its own) and leaves it so; the fake run-once program sits in the system
// directory for the test's length only.
class ShellRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setvalue::Install());
    dir_ = kqtest::ScratchDir("refresh");
    runOnceExisted_ = kqtest::KeyExists(HKEY_LOCAL_MACHINE, kRunOnceKey);
    ASSERT_TRUE(runOnceExisted_) << "a fresh prefix has the RunOnce key";
    setupExisted_ = kqtest::KeyExists(HKEY_LOCAL_MACHINE, std::string(kRunOnceKey) + "\\Setup");
    saved_ = SaveValues(HKEY_LOCAL_MACHINE, kRunOnceKey);
    ClearOurs();

    fake_ = SystemDir() + "\\runonce.exe";
    ASSERT_FALSE(kqtest::Exists(fake_)) << "the platform brings a runonce.exe of its own";
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    ASSERT_TRUE(CopyFileA(self, fake_.c_str(), TRUE));

    release_ = "KqRunOnceRelease-" + std::to_string(GetCurrentProcessId());
    releaseEvent_ = CreateEventA(nullptr, TRUE, FALSE, release_.c_str());
    SetEnvironmentVariableA("KQ_RUNONCE_RELEASE", release_.c_str());
  }

  void TearDown() override {
    SetEvent(releaseEvent_);
    CloseHandle(releaseEvent_);
    SetEnvironmentVariableA("KQ_RUNONCE_RECORD", nullptr);
    SetEnvironmentVariableA("KQ_RUNONCE_RELEASE", nullptr);
    // A fake still ending may hold its file a moment longer.
    for (int i = 0; i < 100 && kqtest::Exists(fake_) && !DeleteFileA(fake_.c_str()); ++i) Sleep(100);
    if (!kqtest::KeyExists(HKEY_LOCAL_MACHINE, kRunOnceKey)) {
      HKEY key;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    }
    ClearOurs();
    for (const SavedValue& value : saved_) SetRaw(HKEY_LOCAL_MACHINE, kRunOnceKey, value.name, value.type, value.data);
    kqtest::RemoveTree(dir_);
  }

  void ClearOurs() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, "Wrapper");
      RegDeleteValueA(key, "GrpConv");
      if (!setupExisted_) RegDeleteKeyA(key, "Setup");
      RegCloseKey(key);
    }
  }

  // Where the fake started next records itself.
  std::string ExpectRecordAt(const std::string& name) {
    std::string record = dir_ + "\\" + name;
    SetEnvironmentVariableA("KQ_RUNONCE_RECORD", record.c_str());
    return record;
  }

  // The record, once it is there (empty after the time-out).
  static std::string AwaitRecord(const std::string& record, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs && !kqtest::Exists(record); waited += 50) Sleep(50);
    return kqtest::ReadText(record);
  }

  // The run, timed: it must not wait for the program it starts.
  void Schedule(int runNow, const std::string& row) {
    setvalue::Calls().clear();
    DWORD start = GetTickCount();
    ScheduleShellRefresh(runNow);
    EXPECT_LT(GetTickCount() - start, 10000u) << row << ": waited for the run-once program";
  }

  std::string StartedCommand() const { return "\"" + SystemDir() + "\\runonce.exe\" -r"; }

  std::string dir_, fake_, release_;
  HANDLE releaseEvent_ = nullptr;
  bool runOnceExisted_ = false, setupExisted_ = false;
  std::vector<SavedValue> saved_;
};

TEST_F(ShellRefresh, WritesTheRunOnceValuesAndStartsTheRunOnceProgram) {
  const struct {
    const char* row;
    bool setupSubkey;
    bool earlierValues;  // "Wrapper" and "GrpConv" left by an earlier setup
    int runNow;
  } cases[] = {
      {"with a Setup subkey", true, false, 1},
      {"without a Setup subkey", false, false, 1},
      {"earlier values, with Setup", true, true, 1},
      {"earlier values, without Setup", false, true, 1},
      {"not run now", true, false, 0},
  };
  unsigned n = 0;
  for (const auto& c : cases) {
    ClearOurs();
    if (c.setupSubkey) {
      HKEY key;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kRunOnceKey) + "\\Setup").c_str(),
                                               0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
          << c.row;
      RegCloseKey(key);
    }
    if (c.earlierValues) {
      SetRaw(HKEY_LOCAL_MACHINE, kRunOnceKey, "Wrapper", REG_SZ, WithNul("C:\\old\\wrapper.exe /quiet"));
      SetRaw(HKEY_LOCAL_MACHINE, kRunOnceKey, "GrpConv", REG_EXPAND_SZ, WithNul("old"));
    }
    std::string record = ExpectRecordAt("record" + std::to_string(++n) + ".txt");
    Schedule(c.runNow, c.row);

    std::vector<std::string> calls;
    for (const setvalue::Call& call : setvalue::Calls())
      calls.push_back(call.name + "/" + std::to_string(call.count) + "/" + std::to_string(call.type));
    std::vector<std::string> expectedCalls;
    if (c.setupSubkey) expectedCalls.push_back("Wrapper/8/1");
    expectedCalls.push_back("GrpConv/11/1");
    EXPECT_EQ(expectedCalls, calls) << c.row;

    DWORD type = 0;
    kqtest::Bytes data;
    ASSERT_TRUE(kqtest::ReadValue(HKEY_LOCAL_MACHINE, kRunOnceKey, "GrpConv", &type, &data)) << c.row;
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type) << c.row;
    EXPECT_EQ(WithNul("grpconv -o"), data) << c.row;
    bool hasWrapper = kqtest::ReadValue(HKEY_LOCAL_MACHINE, kRunOnceKey, "Wrapper", &type, &data);
    if (c.setupSubkey) {
      ASSERT_TRUE(hasWrapper) << c.row;
      EXPECT_EQ(static_cast<DWORD>(REG_SZ), type) << c.row;
      EXPECT_EQ(WithNul("runonce"), data) << c.row;
    } else if (c.earlierValues) {
      ASSERT_TRUE(hasWrapper) << c.row;  // not written, so not touched either
      EXPECT_EQ(WithNul("C:\\old\\wrapper.exe /quiet"), data) << c.row;
    } else {
      EXPECT_FALSE(hasWrapper) << c.row;
    }
    // The Setup subkey is only looked at.
    EXPECT_EQ(c.setupSubkey, kqtest::KeyExists(HKEY_LOCAL_MACHINE, std::string(kRunOnceKey) + "\\Setup"))
        << c.row;

    if (c.runNow) {
      // By its full path in the system directory, with -r, shown normally.
      EXPECT_EQ(StartedCommand() + "\n1\n", AwaitRecord(record, 20000)) << c.row;
    } else {
      EXPECT_EQ("", AwaitRecord(record, 2000)) << c.row;
    }
  }
}

// Without the RunOnce key nothing is written, the key is not made, and nothing is
// started. The proof that nothing started: a run right after, with the key back, is
// recorded, while the first run's record never appears.
TEST_F(ShellRefresh, WithoutTheRunOnceKeyNothingHappens) {
  kqtest::DeleteTree(HKEY_LOCAL_MACHINE, kRunOnceKey);
  ASSERT_FALSE(kqtest::KeyExists(HKEY_LOCAL_MACHINE, kRunOnceKey));
  std::string first = ExpectRecordAt("first.txt");
  Schedule(1, "without the key");
  EXPECT_TRUE(setvalue::Calls().empty());
  EXPECT_FALSE(kqtest::KeyExists(HKEY_LOCAL_MACHINE, kRunOnceKey));

  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  std::string second = ExpectRecordAt("second.txt");
  Schedule(1, "with the key back");
  EXPECT_EQ(StartedCommand() + "\n1\n", AwaitRecord(second, 20000));
  Sleep(500);
  EXPECT_FALSE(kqtest::Exists(first));
}

}  // namespace
