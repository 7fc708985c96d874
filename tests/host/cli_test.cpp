// The kqpack program itself, run in a scratch directory: refusals, the build -> list ->
// verify -> extract round trip, reproducible output, and verify on damaged files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive.h"
#include "codec/format.h"
#include "codec/integrity.h"
#include "fake_stub.h"
#include "setup_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// These tests run the real kqpack program through the shell and judge it by exit code, output and
// the files it leaves. KqpackTest gives a test its own scratch directory with a stub, a script, a
// license and two payload files; Run executes one command there and returns a RunResult. Many
// tests are tables whose rows prepare files, run a command and look for a part of a message.
// Images that the build command would refuse are made with the library instead and written to
// disk. KqpackDirTest adds a directory tree for the options that pack whole directories.
struct RunResult {
  // Stays at -1, or is set to it by Run, when the command did not end through a normal exit; no
  // expected exit code in the tables has that value.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Inside single quotes the shell takes everything as it stands except the quote itself, which is
// closed, escaped and opened again: it's becomes 'it'\''s'. The tests pass names with blanks,
// backslashes and escape characters, and these must reach kqpack unchanged.
std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A file that cannot be opened reads as empty rather than failing, so comparing two files that are
// both missing succeeds. Tests that need the file to exist check that apart, for example by its
// size or with stat.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// Binary mode and truncation make the file hold exactly these bytes, whatever was there before.
// The directory must exist already; a failed write is not reported here.
void WriteBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, Bytes(text.begin(), text.end())); }

// stat follows symbolic links, so a link whose target is missing counts as not existing.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Bytes FakeStub() { return FakeStubImage(); }

// `fileNum` is the whole line, such as "FileNum=2", so that a row can give an empty or a malformed
// value. The [Copymode] keys filea and fileb belong to the first and second payload file, which is
// where the modes 1 and 3 in the list test come from. `extra` follows the last line and may open a
// new section.
std::string Script(const std::string& fileNum, const std::string& extra = "") {
  return "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\n" + fileNum + "\r\n\r\n[Links]\r\nlinka=app.exe\r\n"
         "linkfilea=Demo.lnk\r\n\r\n[Copymode]\r\nfilea=1\r\nfileb=3\r\n" + extra;
}

class KqpackTest : public ::testing::Test {
 public:
  // Public because the table rows prepare their files from lambdas outside the class.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable array and not a string literal. If
    // it fails, the assertion leaves SetUp with dir_ empty, and TearDown then removes nothing.
    char pattern[] = "/tmp/kqpack-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    WriteBytes(Path("kqstub.exe"), FakeStub());
    WriteText(Path("setup.ini"), Script("FileNum=2"));
    WriteText(Path("license.txt"), "You may use this program.\r\n");
    std::string app;
    // The 97 different lines repeat, so the file compresses well and yet keeps the stream long
    // enough for tests that damage a byte in its middle.
    for (int i = 0; i < 3000; ++i) app += "record " + std::to_string(i % 97) + " of the application\n";
    WriteText(Path("app.exe"), app);
    Bytes data;
    // The low byte of i * i / 8: for i = 20 that is 400 >> 3 = 50. The largest square, 19999 *
    // 19999, is just under 400 million and fits an int.
    for (int i = 0; i < 20000; ++i) data.push_back(static_cast<unsigned char>(i * i >> 3));
    WriteBytes(Path("data.bin"), data);
  }
  void TearDown() override {
    // The check matters because tests call TearDown themselves between rows and the framework
    // calls it once more at the end. Clearing dir_ afterwards makes a repeated call do nothing.
    if (!dir_.empty()) std::system(("rm -rf " + Quote(dir_)).c_str());
    dir_.clear();
  }

  // Runs kqpack in the scratch directory; `env` is put before the command.
  RunResult Run(const std::vector<std::string>& args, const std::string& env = "env -u SOURCE_DATE_EPOCH") {
    // `env` is left unquoted because the shell must split it into a command, its options and an
    // assignment such as SOURCE_DATE_EPOCH=100. By default it removes SOURCE_DATE_EPOCH, so a
    // value in the surroundings of the test run cannot change file times. Since the cd comes
    // first, relative arguments refer to the scratch directory.
    std::string command = "cd " + Quote(dir_) + " && " + env + " " + Quote(KQPACK_PATH);
    for (const std::string& arg : args) command += " " + Quote(arg);
    // Both streams go to files, so kqpack sees no terminal and writes no progress output. Standard
    // input is empty, so a command that tried to read it would end instead of waiting.
    command += " >" + Quote(Path(".out")) + " 2>" + Quote(Path(".err")) + " </dev/null";
    int status = std::system(command.c_str());
    RunResult result;
    // std::system returns a wait status, not the exit code; the code has to be taken out of it,
    // and only when the shell exited normally.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The captured text is read before the two files are removed. They are removed so that Listing
    // does not show them and tests can compare the directory before and after a run.
    result.out = ReadText(Path(".out"));
    result.err = ReadText(Path(".err"));
    ::unlink(Path(".out").c_str());
    ::unlink(Path(".err").c_str());
    return result;
  }

  // The payload is app.exe and data.bin, the second stored as Data\Values.bin, so with the script
  // and the license the installer has four entries. `extra` comes behind the payload and may hold
  // options as well as further files.
  std::vector<std::string> BuildArgs(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"build", "--stub", "kqstub.exe", "--license", "license.txt", "-o", "setup.exe",
                                     "setup.ini", "app.exe", "data.bin=Data/Values.bin"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Every file name in the scratch directory (to see that nothing was left behind).
  std::string Listing() {
    // The shell creates .ls before ls starts, so the listing contains that name itself. It does so
    // on each call, which leaves comparisons of two listings valid. With -A, files whose names
    // start with a dot are seen too.
    std::string command = "ls -A " + Quote(dir_) + " > " + Quote(Path(".ls"));
    std::system(command.c_str());
    std::string text = ReadText(Path(".ls"));
    ::unlink(Path(".ls").c_str());
    return text;
  }

  std::string dir_;
};

// ---- refusals ----------------------------------------------------------------------

struct BadInput {
  const char* name;
  // Runs after SetUp and may overwrite the default files, so a row needs to state only what
  // differs from a sound build.
  std::function<void(KqpackTest&)> prepare;  // writes the files the row needs
  std::vector<std::string> args;
  // An assignment put behind "env -u SOURCE_DATE_EPOCH ", or an empty string for none.
  const char* env;
  int exitCode;
  const char* message;  // expected on stderr
};

std::vector<BadInput> BadInputs() {
  // The text is captured by value: the returned function lives in the table and is called long
  // after BadInputs has returned. The stub helper below copies its argument for the same reason.
  auto script = [](const std::string& text) {
    return [text](KqpackTest& t) { WriteText(t.Path("setup.ini"), text); };
  };
  auto stub = [](std::function<void(Bytes&)> change) {
    return [change](KqpackTest& t) {
      // Starts from the sound stub, so the one change the row makes is the sole reason for the
      // refusal.
      Bytes b = FakeStub();
      change(b);
      WriteBytes(t.Path("kqstub.exe"), b);
    };
  };
  auto nothing = [](KqpackTest&) {};
  const std::vector<std::string> two = {"app.exe", "data.bin"};
  auto build = [](std::vector<std::string> payload, std::vector<std::string> options = {}) {
    // Options are put before the script and the payload behind it. The rows that leave out or
    // misplace a required argument cannot use this helper and spell out their command line.
    std::vector<std::string> args = {"build", "--stub", "kqstub.exe", "--license", "license.txt", "-o", "setup.exe"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("setup.ini");
    args.insert(args.end(), payload.begin(), payload.end());
    return args;
  };
  std::string manyLinks = "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\nFileNum=2\r\n[Links]\r\n";
  // Key letters run from 'a' (97) to '~' (126), which makes 30. The 31st link, i = 30, gets
  // character 127 and is the one that is too many.
  for (unsigned i = 0; i < 31; ++i) manyLinks += std::string("link") + static_cast<char>('a' + i) + "=app.exe\r\n";

  // Exit code 1 stands for input that is refused, 2 for a wrong command line. Strings with a NUL
  // in the middle are built with their length, since a plain literal would end there: "You may
  // use", the NUL and " this." make 11 + 1 + 6 = 18 bytes. The NUL behind "[Install]" and
  // "FileNum=2" is at offset 22, because each of these lines takes 11 bytes with its line end.
  return {
      {"FileNum larger than the payload", script(Script("FileNum=3")), build(two), "", 1,
       "kqpack: setup.ini: FileNum is 3 but 2 payload files were given"},
      {"FileNum given empty", script(Script("FileNum=")), build(two), "", 1, "FileNum is 0 (\"\" reads as 0) but 2 payload files"},
      {"FileNum not a number", script(Script("FileNum=two")), build(two), "", 1, "(\"two\" reads as 0)"},
      {"an [Uninstall] section", script(Script("FileNum=2", "[Uninstall]\r\nfilea=x\r\n")), build(two), "", 1,
       "setup.ini: has an [Uninstall] section"},
      {"a stored name climbing out", nothing, build({"app.exe", "data.bin=../evil.bin"}), "", 1,
       "data.bin: stored name \"..\\evil.bin\" is refused by setup"},
      {"a stored name with a drive", nothing, build({"app.exe", "data.bin=C:/evil.bin"}), "", 1, "is refused by setup"},
      {"a stored name that is not ASCII", nothing, build({"app.exe", "data.bin=D\xC3\xA4ta.bin"}), "", 1,
       "stored names must be ASCII"},
      {"a stored name of 256 bytes", nothing, build({"app.exe", "data.bin=" + std::string(256, 'n')}), "", 1,
       "is 256 bytes; at most 255 fit"},
      {"stored names equal but for case", nothing, build({"app.exe", "data.bin=APP.EXE"}), "", 1,
       "data.bin: stored name \"APP.EXE\" is already used by app.exe"},
      {"a stored name with a device step", nothing, build({"app.exe", "data.bin=docs/NUL.txt"}), "", 1,
       "data.bin: stored name \"docs\\NUL.txt\" is refused by setup: a step is a Windows device name"},
      {"a stored name with a step ending in a dot", nothing, build({"app.exe", "data.bin=docs./a.txt"}), "", 1,
       "data.bin: stored name \"docs.\\a.txt\" is refused by setup: a step ends in a dot or a blank"},
      {"a payload file stored as the license", nothing, build({"app.exe", "data.bin=license.TXT"}), "", 1,
       "data.bin: stored name \"license.TXT\" is already used by the license"},
      {"a payload file stored as the uninstall log", nothing, build({"app.exe", "data.bin=UNINSTAL.inf"}), "", 1,
       "data.bin: stored name \"UNINSTAL.inf\" is already used by the uninstall log"},
      {"a file that is also a directory step", nothing, build({"app.exe=x", "data.bin=X/y"}), "", 1,
       "data.bin: stored name \"X\\y\" needs \"X\" as a directory, but app.exe is stored there as a file"},
      {"more links than single key letters to '~'", script(manyLinks), build(two), "", 1,
       "setup.ini: [Links] gives 31 shortcuts, but their keys are single letters from linka to link~, 30 of them"},
      {"a stub one byte short", stub([](Bytes& b) { b.pop_back(); }), build(two), "", 1,
       "kqstub.exe: is 38399 bytes; a stub is exactly 38400 bytes"},
      {"a stub without MZ", stub([](Bytes& b) { b[0] = 'X'; }), build(two), "", 1, "kqstub.exe: does not start with \"MZ\""},
      {"a stub whose e_lfanew points outside", stub([](Bytes& b) { b[0x3E] = 0x01; }), build(two), "", 1,
       "points outside the stub"},
      {"a stub without PE signature", stub([](Bytes& b) { b[0x40] = 'X'; }), build(two), "", 1, "it is no PE image"},
      {"a missing stub", nothing, {"build", "--stub", "nostub.exe", "--license", "license.txt", "setup.ini", "app.exe", "data.bin"}, "", 1,
       "nostub.exe: cannot open"},
      {"a missing payload file", nothing, build({"app.exe", "missing.bin"}), "", 1, "missing.bin: cannot open"},
      {"a missing license", nothing, {"build", "--stub", "kqstub.exe", "--license", "nolicense.txt", "setup.ini", "app.exe", "data.bin"}, "", 1,
       "nolicense.txt: cannot open"},
      {"a payload file over 4 GiB - 1",
       [](KqpackTest& t) {  // sparse: no disk space needed
         WriteText(t.Path("huge.bin"), "");
         // 0x100000000 is 4 GiB, one byte more than a 32-bit size field can hold. Truncating an
         // empty file upwards leaves a hole that takes no disk blocks on file systems with sparse
         // files.
         ASSERT_EQ(::truncate(t.Path("huge.bin").c_str(), 0x100000000LL), 0);
       },
       build({"app.exe", "huge.bin"}), "", 1, "huge.bin: is 4294967296 bytes; an entry holds at most 4 GiB - 1"},
      {"a directory as payload", [](KqpackTest& t) { ::mkdir(t.Path("adir").c_str(), 0777); }, build({"app.exe", "adir"}), "", 1,
       "adir: is not a regular file"},
      {"--readonly naming no payload file", nothing, build(two, {"--readonly", "nothere.txt"}), "", 1,
       "--readonly nothere.txt: no payload file is stored under that name"},
      {"--hidden naming no payload file", nothing, build(two, {"--hidden=Other.bin"}), "", 1, "--hidden Other.bin: no payload file"},
      {"a file list with a bad line", [](KqpackTest& t) { WriteText(t.Path("files.txt"), "# list\ndata.bin\n=x\n"); },
       build({"app.exe"}, {"--files", "files.txt"}), "", 1, "files.txt:3: \"=x\" has no source file"},
      {"a missing file list", nothing, build(two, {"--files", "nofiles.txt"}), "", 1, "nofiles.txt: cannot open"},
      {"SOURCE_DATE_EPOCH not a number", nothing, build(two), "SOURCE_DATE_EPOCH=yesterday", 1,
       "SOURCE_DATE_EPOCH: \"yesterday\" is not a decimal count of seconds"},
      {"no --license", nothing, {"build", "--stub", "kqstub.exe", "setup.ini", "app.exe", "data.bin"}, "", 2,
       "build: --license FILE is required"},
      {"no script", nothing, {"build", "--stub", "kqstub.exe", "--license", "license.txt"}, "", 2, "build: no setup script given"},
      {"an unknown option", nothing, build(two, {"--compress"}), "", 2, "unknown option '--compress'"},
      {"an option without its value", nothing, {"build", "setup.ini", "--license"}, "", 2, "option '--license' needs a value"},
      {"an empty stored name", nothing, build({"app.exe", "data.bin="}), "", 2, "\"data.bin=\" gives an empty stored name"},
      {"an unknown command", nothing, {"pack", "setup.ini"}, "", 2, "unknown command 'pack'"},
      {"no command", nothing, {}, "", 2, "Usage: kqpack COMMAND"},
      {"list without a file", nothing, {"list"}, "", 2, "list: expects exactly one SETUP file"},
      {"extract without a directory", nothing, {"extract", "setup.exe"}, "", 2, "extract: expects a SETUP file and a DIR"},
      {"a script with a NUL byte before an [Uninstall] section",
       script("[Install]\r\nFileNum=2\r\n" + std::string(1, '\0') + "[Uninstall]\r\nfilea=x\r\n"), build(two), "", 1,
       "kqpack: setup.ini: holds a NUL byte at offset 22; setup reads the setup script as text and fails on it"},
      {"a license with a NUL byte",
       [](KqpackTest& t) { WriteText(t.Path("license.txt"), std::string("You may use\0 this.", 18)); }, build(two), "", 1,
       "kqpack: license.txt: holds a NUL byte at offset 11; setup shows the license as text"},
      {"a NUL byte past the license's first 64 KiB",
       [](KqpackTest& t) { WriteText(t.Path("license.txt"), std::string(70000, 'y') + '\0'); }, build(two), "", 1,
       "kqpack: license.txt: holds a NUL byte at offset 70000;"},
      {"a file list whose source path holds a NUL byte",
       [](KqpackTest& t) { WriteText(t.Path("files.txt"), std::string("data.bin\0.txt=Data.bin\n", 23)); },
       build({"app.exe"}, {"--files", "files.txt"}), "", 1,
       "files.txt:1: \"data.bin\\x00.txt=Data.bin\" holds a NUL byte in its source path"},
      {"a file list whose stored name holds a NUL byte",
       [](KqpackTest& t) { WriteText(t.Path("files.txt"), std::string("data.bin=a\0b.bin\n", 17)); },
       build({"app.exe"}, {"--files", "files.txt"}), "", 1,
       "data.bin: stored name \"a\\x00b.bin\" is refused by setup: it holds a control character"},
      {"verify of a file shorter than the stub", [](KqpackTest& t) { WriteText(t.Path("short.exe"), "MZ"); },
       {"verify", "short.exe"}, "", 1, "short.exe: is 2 bytes, shorter than the 38400-byte stub"},
  };
}

// Apart from exit code and message, a refused command must leave the directory as it was: the same
// list of files, and an output file that still has its old contents.
TEST_F(KqpackTest, RefusesBadInputWithoutWritingAnything) {
  for (const BadInput& row : BadInputs()) {
    // The framework calls SetUp and TearDown once per test, not per row. Calling them here keeps
    // files written by one row, such as a damaged stub, from reaching the next.
    TearDown();  // a fresh scratch directory per row
    SetUp();
    row.prepare(*this);
    // Written after the row's preparation and before the listing, so that the old output is part
    // of the state that must survive.
    WriteText(Path("setup.exe"), "previous build");
    const std::string before = Listing();
    RunResult r = Run(row.args, std::string("env -u SOURCE_DATE_EPOCH ") + row.env);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << ": expected \"" << row.message
                                                          << "\" in stderr:\n" << r.err;
    EXPECT_EQ(ReadText(Path("setup.exe")), "previous build") << row.name << ": the old output was touched";
    EXPECT_EQ(Listing(), before) << row.name << ": files were left behind";
  }
}

TEST_F(KqpackTest, WarnsButBuilds) {
  struct Row {
    const char* name;
    std::string script;
    const char* env;
    const char* message;
  };
  // In the first row DefDir has 3 + 250 = 253 characters; a backslash and the 7 of "app.exe" make
  // the 261 in the message. In the last row the date lies before the range setup can store, so the
  // build says which time it uses instead.
  const Row kRows[] = {
      {"a target path over 254 characters", "[Install]\r\nAppName=Demo\r\nFileNum=2\r\nDefDir=C:\\" + std::string(250, 'd') + "\r\n", "",
       "setup.ini: [Install] DefDir + \"\\\" + \"app.exe\" is 261 characters"},
      {"a link to no payload file", "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\nFileNum=2\r\n[Links]\r\nlinka=app.exe\r\nlinkb=Help.chm\r\n", "",
       "setup.ini: [Links] linkb=Help.chm names no payload file"},
      {"a time before 1980", Script("FileNum=2"), "SOURCE_DATE_EPOCH=100",
       "app.exe: its time 1970-01-01 00:01:40 UTC lies outside 1980-01-01 06:00:00 to 2107-12-31 23:59:58; "
       "it is installed with 1980-01-01 06:00:00"},
  };
  // Rows share one scratch directory here. Each row writes its own setup.ini over the previous
  // one, and the other input files stay as SetUp made them.
  for (const Row& row : kRows) {
    WriteText(Path("setup.ini"), row.script);
    RunResult r = Run(BuildArgs(), std::string("env -u SOURCE_DATE_EPOCH ") + row.env);
    EXPECT_EQ(r.exitCode, 0) << row.name << "\n" << r.err;
    EXPECT_NE(r.err.find("kqpack: warning: "), std::string::npos) << row.name << "\n" << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << "\n" << r.err;
    EXPECT_TRUE(Exists(Path("setup.exe"))) << row.name;
  }
}

// ---- the round trip ----------------------------------------------------------------

TEST_F(KqpackTest, BuildListVerifyExtractRoundTrip) {
  // The name after --readonly differs from the stored Data\Values.bin in case and in its slash and
  // must still find it. The odd number of seconds is chosen against the 2-second steps of the
  // stored times.
  RunResult built = Run(BuildArgs({"--readonly", "data/values.BIN", "--hidden", "app.exe"}), "SOURCE_DATE_EPOCH=1700000001");
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(built.err, "") << "no progress or warnings when stderr is no terminal";
  Bytes image = ReadBytes(Path("setup.exe"));
  ASSERT_GT(image.size(), kq::kStubLength);
  const Bytes stub = FakeStub();
  Bytes withoutRecord(image.begin(), image.begin() + kq::kStubLength);
  // Zeroing the record's place must give back the stub, which works because the fake stub has
  // zeros there. Nothing else in the stub may change.
  std::fill(withoutRecord.begin() + kq::kRecordOffset, withoutRecord.begin() + kq::kRecordOffset + kq::kRecordLength, 0);
  EXPECT_TRUE(withoutRecord == stub) << "the stub comes first, unchanged but for the integrity record";
  kq::IntegrityRecord record{};
  ASSERT_EQ(kq::ReadIntegrityRecord(image.data() + kq::kRecordOffset, &record), kq::RecordValid);
  EXPECT_EQ(record.archiveLength, image.size() - kq::kStubLength);
  // The script is stored with the payload's size in KiB, rounded up, after FileNum.
  const size_t payloadBytes = ReadBytes(Path("app.exe")).size() + ReadBytes(Path("data.bin")).size();
  std::string stored = ReadText(Path("setup.ini"));
  // The 11 is the length of "FileNum=2" with its CR LF, so the new line lands directly behind that
  // one. stored.ini is the expected script, used for its size now and for its contents after
  // extraction.
  stored.insert(stored.find("FileNum=2\r\n") + 11, "EstimatedSize=" + std::to_string((payloadBytes + 1023) / 1024) + "\r\n");
  WriteText(Path("stored.ini"), stored);

  RunResult listed = Run({"list", "setup.exe"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string header, line;
  std::getline(lines, header);
  std::vector<std::vector<std::string>> rows;
  // Splitting at white space works because none of the stored names has a blank. The loop ends at
  // the blank line below the table and leaves `line` empty, and the comparison of the text behind
  // the table starts from that.
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    rows.push_back(row);
  }
  // index, name, size, packed, ratio, date, time, attributes, mode
  ASSERT_EQ(rows.size(), 4u) << listed.out;
  const std::vector<std::string> names = {"setup.ini", "License.txt", "app.exe", "Data\\Values.bin"};
  const std::vector<std::string> sizes = {std::to_string(ReadBytes(Path("stored.ini")).size()),
                                          std::to_string(ReadBytes(Path("license.txt")).size()),
                                          std::to_string(ReadBytes(Path("app.exe")).size()), "20000"};
  // The columns follow the options given to build: --hidden applied to app.exe and --readonly to
  // Data\Values.bin. Script and license keep the plain attribute.
  const std::vector<std::string> attributes = {"---A", "---A", "-H-A", "R--A"};
  // Script and license have no copy mode and show "-". The payload takes 1 and 3 from filea and
  // fileb in the script.
  const std::vector<std::string> modes = {"-", "-", "1", "3"};
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 9u) << line;
    EXPECT_EQ(rows[i][0], std::to_string(i));
    EXPECT_EQ(rows[i][1], names[i]);
    EXPECT_EQ(rows[i][2], sizes[i]) << names[i];
    EXPECT_EQ(rows[i][5] + " " + rows[i][6], "2023-11-14 22:13:20") << names[i] << ": 1700000001 rounded down";
    EXPECT_EQ(rows[i][7], attributes[i]) << names[i];
    EXPECT_EQ(rows[i][8], modes[i]) << names[i];
  }

  // The expected line comes from DescribeRecord for the record read out of the file. Only its
  // first letter differs between the commands: list starts a line with it, verify has it in
  // mid-sentence.
  std::string crc = kqpack::DescribeRecord(kq::RecordValid, record);
  // The stream still stands behind the blank line, so this takes whatever list printed below the
  // table, to be compared as a whole.
  std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  crc[0] = 'I';
  EXPECT_EQ(line + "\n" + rest, "\nProduct: Demo, into C:\\Demo\n\n" + crc + "\n")
      << "below the table: the product and the record";

  RunResult verified = Run({"verify", "setup.exe"});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  crc[0] = 'i';
  EXPECT_EQ(verified.out, "OK: 4 entries; " + crc + ", matches\n");

  // The SHA-256 shown is the archive's as coreutils' sha256sum gives it, so it can be
  // checked without kqpack.
  WriteBytes(Path("archive.bin"), Bytes(image.begin() + kq::kStubLength, image.end()));
  // sha256sum prints 64 hex digits before the file name, and those are taken as the expected
  // digest. The two helper files are removed again once it has been compared.
  ASSERT_EQ(std::system(("sha256sum " + Quote(Path("archive.bin")) + " > " + Quote(Path("archive.sha"))).c_str()), 0);
  const std::string sha256sum = ReadText(Path("archive.sha")).substr(0, 64);
  EXPECT_EQ(kq::kRecordVersion2, record.version);
  EXPECT_NE(listed.out.find(", SHA-256 " + sha256sum + "\n"), std::string::npos) << sha256sum << "\n" << listed.out;
  EXPECT_NE(verified.out.find(", SHA-256 " + sha256sum + ", matches\n"), std::string::npos) << verified.out;
  ::unlink(Path("archive.bin").c_str());
  ::unlink(Path("archive.sha").c_str());

  // Neither out nor out/new exists yet, so extract has to create the whole path.
  RunResult extracted = Run({"extract", "setup.exe", "out/new"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  const std::pair<const char*, const char*> kFiles[] = {
      {"out/new/setup.ini", "stored.ini"}, {"out/new/License.txt", "license.txt"},
      {"out/new/app.exe", "app.exe"}, {"out/new/Data/Values.bin", "data.bin"}};
  // Contents are compared with the sources, except for the script, which is compared with
  // stored.ini because the build added a line to it. The name stored with a backslash must come
  // out as a directory and a file.
  for (const auto& [extractedPath, source] : kFiles) {
    EXPECT_TRUE(ReadBytes(Path(extractedPath)) == ReadBytes(Path(source))) << extractedPath;
    struct stat info {};
    ASSERT_EQ(::stat(Path(extractedPath).c_str(), &info), 0) << extractedPath;
    // The time is 1700000000, not the 1700000001 given to build: the lost second shows that it
    // went through the 2-second steps of the entry.
    EXPECT_EQ(info.st_mtime, 1700000000) << extractedPath << ": stamped as setup stamps it";
  }
}

// The list names readme.txt without a directory although it lies in pkg, so a source must be
// looked up from where the list is. The comment line, the blank line and the CR LF line ends must
// not turn into entries. FileNum=3 counts the listed file with the two from the command line.
TEST_F(KqpackTest, FileListsAddFilesRelativeToTheirDirectory) {
  ::mkdir(Path("pkg").c_str(), 0777);
  WriteText(Path("pkg/readme.txt"), "read me\n");
  WriteText(Path("pkg/files.txt"), "# more files\r\n\r\nreadme.txt=Docs/ReadMe.txt\r\n");
  WriteText(Path("setup.ini"), Script("FileNum=3"));
  ASSERT_EQ(Run(BuildArgs({"--files", "pkg/files.txt"})).exitCode, 0);
  RunResult listed = Run({"list", "setup.exe"});
  EXPECT_NE(listed.out.find("Docs\\ReadMe.txt"), std::string::npos) << listed.out;
  // Comparing the positions in the output shows the archive order, since list prints the entries
  // in that order.
  EXPECT_LT(listed.out.find("Data\\Values.bin"), listed.out.find("Docs\\ReadMe.txt")) << "listed files come last";
}

TEST_F(KqpackTest, UsesFileTimesWithoutSourceDateEpoch) {
  // 2024-02-29 02:00:00 UTC: stored on the 28th at 20:00, back to the leap day on install.
  const time_t when = 1709172000;
  // The array holds access time and modification time, in this order; both are set to the same
  // second. The value is even, so rounding to 2 seconds does not alter it.
  struct timespec times[2] = {{when, 0}, {when, 0}};
  for (const char* name : {"setup.ini", "license.txt", "app.exe", "data.bin"})
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), times, 0), 0) << name;
  // Run without an environment argument removes SOURCE_DATE_EPOCH, and that is what makes the
  // build use the times of the files.
  ASSERT_EQ(Run(BuildArgs()).exitCode, 0);
  RunResult listed = Run({"list", "setup.exe"});
  size_t count = 0;
  for (size_t at = listed.out.find("2024-02-29 02:00:00"); at != std::string::npos;
       at = listed.out.find("2024-02-29 02:00:00", at + 1))
    ++count;
  // Script, license and two payload files: all four inputs got this time, so it must appear once
  // in each of four rows.
  EXPECT_EQ(count, 4u) << listed.out;
}

TEST_F(KqpackTest, OutputIsReproducible) {
  ASSERT_EQ(Run(BuildArgs(), "SOURCE_DATE_EPOCH=1600000000").exitCode, 0);
  Bytes first = ReadBytes(Path("setup.exe"));
  // Other file times must not matter once SOURCE_DATE_EPOCH is set.
  struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("app.exe").c_str(), times, 0), 0);
  ASSERT_EQ(Run(BuildArgs(), "SOURCE_DATE_EPOCH=1600000000").exitCode, 0);
  EXPECT_TRUE(ReadBytes(Path("setup.exe")) == first) << "two builds differ";
  // Two seconds later is the smallest step that is sure to show, because stored times advance in
  // steps of 2. The size must stay the same, since fixed-width fields are all that changes.
  ASSERT_EQ(Run(BuildArgs(), "SOURCE_DATE_EPOCH=1600000002").exitCode, 0);
  Bytes later = ReadBytes(Path("setup.exe"));
  ASSERT_EQ(later.size(), first.size());
  EXPECT_FALSE(later == first) << "SOURCE_DATE_EPOCH is not in the entries";
}

TEST_F(KqpackTest, BytesBehindTheArchiveAreNotedByListAndRefusedByVerify) {
  ASSERT_EQ(Run(BuildArgs(), "SOURCE_DATE_EPOCH=1600000000").exitCode, 0);
  const Bytes sealed = ReadBytes(Path("setup.exe"));
  Bytes unsealed = sealed;
  // With the record zeroed the image counts as one without a record, which takes away the recorded
  // archive length. The end of the archive must then follow from the entries.
  std::fill(unsealed.begin() + kq::kRecordOffset, unsealed.begin() + kq::kRecordOffset + kq::kRecordLength, 0);
  struct Row {
    const char* name;
    Bytes image;
    const char* note;      // on stderr from list and extract
    // Shows that list took the image for the kind the row means: sealed, or without a record.
    const char* recordLine;  // under list's table
  };
  auto appended = [](Bytes b) {
    // The four letters and the bytes 0 to 19 make the 24 that the first note counts. They are
    // longer than the 18 fixed bytes of an entry but do not start with its signature.
    b.insert(b.end(), {'j', 'u', 'n', 'k', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    return b;
  };
  const Row kRows[] = {
      {"sealed", appended(sealed), "note: 24 stray bytes at offset", "Integrity record: archive of"},
      {"no record", appended(unsealed), "note: entry 4 at offset", "No integrity record"},
  };
  for (const Row& row : kRows) {
    WriteBytes(Path("setup.exe"), row.image);
    // list and extract treat the junk as a note and succeed, because the entries in front of it
    // are whole. verify must refuse the same file and must not print OK.
    RunResult listed = Run({"list", "setup.exe"});
    EXPECT_EQ(listed.exitCode, 0) << row.name << "\n" << listed.err;
    EXPECT_NE(listed.err.find(row.note), std::string::npos) << row.name << "\n" << listed.err;
    EXPECT_NE(listed.out.find(row.recordLine), std::string::npos) << row.name << "\n" << listed.out;
    EXPECT_NE(listed.out.find("Data\\Values.bin"), std::string::npos) << row.name << ": every entry is listed";
    RunResult extracted = Run({"extract", "setup.exe", std::string("out-") + row.name});
    EXPECT_EQ(extracted.exitCode, 0) << row.name << "\n" << extracted.err;
    EXPECT_TRUE(ReadBytes(Path(std::string("out-") + row.name + "/app.exe")) == ReadBytes(Path("app.exe"))) << row.name;
    RunResult verified = Run({"verify", "setup.exe"});
    EXPECT_EQ(verified.exitCode, 1) << row.name;
    EXPECT_EQ(verified.out.find("OK"), std::string::npos) << row.name;
  }
  // Without the record, the stub reads no further than FileNum + 2 entries: what cannot
  // be an entry before that is a problem for list as well.
  Bytes cut = unsealed;
  // Cuts the image that has no junk behind it, so the last entry itself is 3 bytes short. That
  // entry is among those setup would read, and list must fail instead of adding a note.
  cut.resize(cut.size() - 3);
  WriteBytes(Path("setup.exe"), cut);
  RunResult listed = Run({"list", "setup.exe"});
  EXPECT_EQ(listed.exitCode, 1) << listed.err;
  EXPECT_NE(listed.err.find("runs 3 bytes past the end of the file"), std::string::npos) << listed.err;
}

TEST_F(KqpackTest, VerifyRejectsDamagedFiles) {
  ASSERT_EQ(Run(BuildArgs(), "SOURCE_DATE_EPOCH=1600000000").exitCode, 0);
  const Bytes good = ReadBytes(Path("setup.exe"));
  // Entry 3 (Data\Values.bin) is the last; a byte in the middle of the file is inside
  // entry 2's stream (app.exe), which is by far the larger of the two.
  size_t entry2 = kq::kStubLength;
  // Two steps over the total lengths, at offset 4 of each entry, pass the script and the license
  // and end at the start of app.exe.
  for (int i = 0; i < 2; ++i) entry2 += kq::LoadLe32(good.data() + entry2 + 4);
  const uint32_t entry2Length = kq::LoadLe32(good.data() + entry2 + 4);
  struct Row {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* message;
    bool strict;  // a flipped bit may still decode cleanly: only the re-encoding shows it
    const char* absent = nullptr;  // and what must not be said
  };
  // Except for the strict row, the structure or a checksum gives the damage away without encoding
  // anything again. Offset 13 in the record falls into the SHA-256 that fills its first 32 bytes,
  // yet the message names 0x3E0, where the rest of the record starts.
  const Row kRows[] = {
      {"a flipped stream byte", [&](Bytes& b) { b[entry2 + entry2Length / 2] ^= 0x10; }, "setup.exe: entry 2 (app.exe) at offset", true},
      {"a truncated file", [](Bytes& b) { b.resize(b.size() - 7); }, "bytes past the end of the file", false},
      {"a damaged stub", [](Bytes& b) { b[1] = 'Y'; }, "setup.exe: the stub does not start with \"MZ\"", false},
      {"a changed byte", [&](Bytes& b) { b[entry2 + 20] ^= 0x01; }, "setup.exe: the archive's CRC-32 is", false},
      {"a damaged record", [](Bytes& b) { b[kq::kRecordOffset + kq::kRecordArchiveLengthOffset + 1] ^= 0x01; },
       "setup.exe: the integrity record at offset 0x3E0 is damaged", false},
      {"a damaged SHA-256 in the record", [](Bytes& b) { b[kq::kRecordOffset + 13] ^= 0x01; },
       "setup.exe: the integrity record at offset 0x3E0 is damaged", false},
      {"a changed byte, the CRC made to match again", [&](Bytes& b) { kqpack::ChangeKeepingCrc(b, entry2 + 20, entry2 + 40); },
       "setup.exe: the archive's SHA-256 is ", false, "CRC-32"},
  };
  for (const Row& row : kRows) {
    // Each row damages a fresh copy of the sound image, so its message cannot stem from an earlier
    // row.
    Bytes damaged = good;
    row.damage(damaged);
    WriteBytes(Path("setup.exe"), damaged);
    RunResult r = row.strict ? Run({"verify", "--strict", "setup.exe"}) : Run({"verify", "setup.exe"});
    EXPECT_EQ(r.exitCode, 1) << row.name;
    EXPECT_EQ(r.out.find("OK"), std::string::npos) << row.name;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << ": expected \"" << row.message << "\" in\n" << r.err;
    // Used for the forged CRC: a complaint about the CRC-32 would mean that the change was found
    // by the wrong check and that the SHA-256 had not been put to the test.
    if (row.absent != nullptr) EXPECT_EQ(r.err.find(row.absent), std::string::npos) << row.name << ":\n" << r.err;
  }
}

// An installer sealed as kqpack sealed them before version 2 lists and verifies as it
// did, its record said to be version 1; a changed byte is found by its CRC alone.
TEST_F(KqpackTest, ListAndVerifyReadAVersion1Record) {
  ASSERT_EQ(Run(BuildArgs(), "SOURCE_DATE_EPOCH=1600000000").exitCode, 0);
  Bytes image = ReadBytes(Path("setup.exe"));
  // The build writes a version 2 record; this replaces it and leaves the entries alone, so the
  // archive length and the CRC-32 computed below hold for the new record.
  kqpack::SealImageVersion1(image);
  WriteBytes(Path("setup.exe"), image);
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", kqpack::Crc32(image.data() + kq::kStubLength, image.size() - kq::kStubLength));
  // The first letter is left out so that the same text serves list, which writes a capital I, and
  // verify, which writes a small one.
  const std::string record = "ntegrity record: archive of " + std::to_string(image.size() - kq::kStubLength) +
                             " bytes, CRC-32 " + crc + " (version 1, no SHA-256)";
  RunResult listed = Run({"list", "setup.exe"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  EXPECT_NE(listed.out.find("\nI" + record + "\n"), std::string::npos) << listed.out;
  RunResult verified = Run({"verify", "setup.exe"});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_EQ(verified.out, "OK: 4 entries; i" + record + ", matches\n");

  // A byte 100 before the end lies inside the last entry. The record is not renewed, so its CRC-32
  // no longer fits; the message must quote the recorded value and must not mention a SHA-256,
  // which this version does not have.
  image[image.size() - 100] ^= 0x01;
  WriteBytes(Path("setup.exe"), image);
  RunResult damaged = Run({"verify", "setup.exe"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.err.find("setup.exe: the archive's CRC-32 is 0x"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.err.find("but the integrity record at offset 0x3E0 gives " + std::string(crc) +
                             ": damaged (setup refuses to run)"),
            std::string::npos)
      << damaged.err;
  EXPECT_EQ(damaged.err.find("SHA-256"), std::string::npos) << damaged.err;
}

TEST_F(KqpackTest, ExtractRefusesUnsafeStoredNamesBeforeWritingAnything) {
  ASSERT_EQ(Run(BuildArgs(), "SOURCE_DATE_EPOCH=1600000000").exitCode, 0);
  Bytes image = ReadBytes(Path("setup.exe"));
  // Rewrite entry 3's name "Data\Values.bin" (15 bytes) in place to "..\\Values.bin".
  size_t entry = kq::kStubLength;
  // Three steps over the total lengths lead to entry 3. Its name starts 14 bytes further on,
  // behind the length byte checked below.
  for (int i = 0; i < 3; ++i) entry += kq::LoadLe32(image.data() + entry + 4);
  const std::string evil = "..\\..\\Vals.bin";
  // The new name must have the same length as the old one. A different length would move the size
  // field and the stream and damage the entry in other ways than intended.
  ASSERT_EQ(image[entry + 13], 15);
  std::copy(evil.begin(), evil.end(), image.begin() + entry + 14);
  image[entry + 14 + 14] = 'x';  // 15 bytes: "..\..\Vals.binx"
  WriteBytes(Path("setup.exe"), image);
  RunResult r = Run({"extract", "setup.exe", "out"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("entry 3 (..\\..\\Vals.binx): stored name \"..\\..\\Vals.binx\" is refused by setup: "
                       "it has a '..' step"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("setup.exe: the stored names above cannot be extracted; nothing was written"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(Path("Vals.binx")));
  // Extracting to out would make the name out/../../Vals.binx, which lies one level above the
  // scratch directory. Both places are checked, since a tool that dropped one of the steps would
  // write into the scratch directory instead.
  EXPECT_FALSE(Exists(dir_ + "/../Vals.binx"));
  EXPECT_FALSE(Exists(Path("out"))) << "nothing is written once a name is refused";
}

// Entries as another tool might pack them: names kqpack build refuses.
void WriteCrafted(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // BuildSetupImage takes the names as they are given, without the checks of the build command,
  // and seals the image. What list, verify and extract report is then due to the names or texts
  // alone.
  std::vector<kqpack::EntryInput> inputs;
  for (const auto& [name, text] : entries)
    inputs.push_back({{name, {0x5821, 0x0000}, 0x20}, Bytes(text.begin(), text.end())});
  WriteBytes(path, kqpack::BuildSetupImage(FakeStub(), inputs));
}

TEST_F(KqpackTest, ExtractAndVerifyRefuseNamesSetupCannotPlace) {
  const std::string script = "[Install]\r\nFileNum=2\r\n";
  struct Row {
    const char* row;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* extractMessage;
    // The two commands differ on purpose. Extract writes script, license and payload into one
    // directory, so a payload file called setup.ini clashes with the script; verify asks what
    // setup would do and passes that image.
    const char* verifyMessage;  // nullptr: setup itself places these names
  };
  const Row kRows[] = {
      {"a payload file under the script's name",
       {{"setup.ini", script}, {"License.txt", "terms"}, {"setup.ini", "payload"}, {"b.txt", "b"}},
       "entry 2 (setup.ini): stored name \"setup.ini\" is already used by entry 0 (setup.ini)", nullptr},
      {"a payload file under the license's name",
       {{"setup.ini", script}, {"License.txt", "terms"}, {"LICENSE.txt", "payload"}, {"b.txt", "b"}},
       "entry 2 (LICENSE.txt): stored name \"LICENSE.txt\" is already used by entry 1 (License.txt), the license",
       "entry 2 (LICENSE.txt): stored name \"LICENSE.txt\" is already used by the license"},
      {"a file that is also a directory step",
       {{"setup.ini", script}, {"License.txt", "terms"}, {"x", "file"}, {"x\\y", "below"}},
       "entry 3 (x\\y): stored name \"x\\y\" needs \"x\" as a directory, but entry 2 (x) is stored there",
       "entry 3 (x\\y): stored name \"x\\y\" needs \"x\" as a directory, but entry 2 (x) is stored there"},
      {"a device name",
       {{"setup.ini", script}, {"License.txt", "terms"}, {"docs\\NUL.txt", "d"}, {"b.txt", "b"}},
       "entry 2 (docs\\NUL.txt): stored name \"docs\\NUL.txt\" is refused by setup: a step is a Windows device name",
       "entry 2 (docs\\NUL.txt): stored name \"docs\\NUL.txt\" is refused by setup: a step is a Windows device name"},
      {"a '/' from another tool",
       {{"setup.ini", script}, {"License.txt", "terms"}, {"docs/a.txt", "d"}, {"b.txt", "b"}},
       "entry 2 (docs/a.txt): stored name \"docs/a.txt\" holds '/'; setup creates the directories",
       "entry 2 (docs/a.txt): stored name \"docs/a.txt\" holds '/'; setup creates the directories"},
  };
  // Extract must not even create out, so there is nothing to clear between the rows. That also
  // means that a row which did create it would make the later rows fail.
  for (const Row& row : kRows) {
    WriteCrafted(Path("setup.exe"), row.entries);
    RunResult extracted = Run({"extract", "setup.exe", "out"});
    EXPECT_EQ(extracted.exitCode, 1) << row.row;
    EXPECT_NE(extracted.err.find(row.extractMessage), std::string::npos) << row.row << ":\n" << extracted.err;
    EXPECT_NE(extracted.err.find("nothing was written"), std::string::npos) << row.row << ":\n" << extracted.err;
    EXPECT_FALSE(Exists(Path("out"))) << row.row;
    RunResult verified = Run({"verify", "setup.exe"});
    if (row.verifyMessage == nullptr) {
      EXPECT_EQ(verified.exitCode, 0) << row.row << ":\n" << verified.err;
    } else {
      EXPECT_EQ(verified.exitCode, 1) << row.row;
      EXPECT_NE(verified.err.find(row.verifyMessage), std::string::npos) << row.row << ":\n" << verified.err;
    }
  }
}

// The output directory already holds a symbolic link where extract wants to put a file or a
// directory. Following it would overwrite or add files in a directory outside the one named on the
// command line.
TEST_F(KqpackTest, ExtractNeverWritesThroughSymbolicLinks) {
  WriteText(Path("readme.txt"), "read me\n");
  WriteText(Path("guide.txt"), "the guide\n");
  WriteText(Path("setup.ini"), Script("FileNum=2"));
  // One payload file lies at the top and one below docs, so that a link can stand in for a file in
  // the first row and for a directory in the second.
  ASSERT_EQ(Run({"build", "--stub", "kqstub.exe", "--license", "license.txt", "-o", "setup.exe", "setup.ini",
                 "readme.txt", "guide.txt=docs/guide.txt"})
                .exitCode,
            0);
  struct Row {
    const char* row;
    const char* link;    // below out/
    const char* target;  // relative to out/
    const char* message;
  };
  const Row kRows[] = {
      {"a link in place of a file", "readme.txt", "../victim/precious.txt", "out/readme.txt: is a symbolic link"},
      {"a link in place of a directory", "docs", "../victim", "out/docs: is a symbolic link"},
  };
  for (const Row& row : kRows) {
    // Both directories are made anew for each row, since the link of one row must not be there in
    // the next and the victim has to start with its known contents.
    std::system(("rm -rf " + Quote(Path("out")) + " " + Quote(Path("victim"))).c_str());
    ASSERT_EQ(::mkdir(Path("victim").c_str(), 0777), 0);
    WriteText(Path("victim/precious.txt"), "precious");
    ASSERT_EQ(::mkdir(Path("out").c_str(), 0777), 0);
    // The target is stored as text and resolved from the directory that holds the link:
    // "../victim" inside out leads to victim beside it.
    ASSERT_EQ(::symlink(row.target, Path(std::string("out/") + row.link).c_str()), 0) << row.row;
    RunResult r = Run({"extract", "setup.exe", "out"});
    EXPECT_EQ(r.exitCode, 1) << row.row;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.row << ":\n" << r.err;
    EXPECT_EQ(ReadText(Path("victim/precious.txt")), "precious") << row.row;
    // In the second row guide.txt would end up in victim if the link called docs were followed.
    // The check on precious.txt alone would not show that.
    EXPECT_FALSE(Exists(Path("victim/guide.txt"))) << row.row;
  }
}

TEST_F(KqpackTest, ListShowsControlCharactersEscaped) {
  // The name mixes an escape sequence, a byte above 0x7F that some terminals also take as the
  // start of one, and a CR. The literal is split after \x9B because a hex escape takes in all the
  // hex digits that follow, and the 2 is one.
  WriteCrafted(Path("setup.exe"), {{"setup.ini", "[Install]\r\nFileNum=1\r\n"},
                                   {"License.txt", "terms"},
                                   {"red\x1B[31m\x9B" "2J\r.txt", "payload"}});
  RunResult r = Run({"list", "setup.exe"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("red\\x1B[31m\\x9B2J\\x0D.txt"), std::string::npos) << r.out;
  // Besides finding the escaped form, the test makes sure that the raw bytes occur nowhere in the
  // output, so a second, unescaped mention of the name would fail it.
  for (char c : {'\x1B', '\r', '\x9B'}) EXPECT_EQ(r.out.find(c), std::string::npos) << int(c) << " reached the terminal";
}

TEST_F(KqpackTest, VerifyShowsTheScriptNameEscaped) {
  // The script is wrong in two ways, a FileNum of 3 with one payload file and an [Uninstall]
  // section of its own, because each of the two messages quotes the script's name and has to
  // escape it.
  WriteCrafted(Path("setup.exe"), {{"set\x1B[31m\x9B" "2J\r.ini", "[Install]\r\nFileNum=3\r\n[Uninstall]\r\nfilea=x\r\n"},
                                   {"License.txt", "terms"},
                                   {"app.exe", "payload"}});
  RunResult r = Run({"verify", "setup.exe"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("the setup script (set\\x1B[31m\\x9B2J\\x0D.ini) has FileNum 3 but the archive holds 1"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the setup script (set\\x1B[31m\\x9B2J\\x0D.ini) already has an [Uninstall] section"),
            std::string::npos)
      << r.err;
  for (char c : {'\x1B', '\r', '\x9B'}) EXPECT_EQ(r.err.find(c), std::string::npos) << int(c) << " reached the terminal";
}

TEST_F(KqpackTest, ListSaysSoWhenItCannotReadTheScript) {
  ASSERT_EQ(Run(BuildArgs(), "SOURCE_DATE_EPOCH=1600000000").exitCode, 0);
  Bytes image = ReadBytes(Path("setup.exe"));
  // Entry 0's uncompressedSize, after its 9-byte name "setup.ini".
  const size_t sizeField = kq::kStubLength + 14 + 9;
  for (int i = 0; i < 4; ++i) image[sizeField + i] = 0xFF;
  WriteBytes(Path("setup.exe"), image);
  RunResult r = Run({"list", "setup.exe"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("entry 0 (setup.ini): its size is more than its stream can hold, so the setup script was "
                       "not read and the copy modes shown are the defaults"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Data\\Values.bin"), std::string::npos) << "the entries are still listed:\n" << r.out;
}

TEST_F(KqpackTest, EveryCommandHasHelp) {
  for (const char* command : {"build", "list", "verify", "extract"}) {
    RunResult r = Run({command, "--help"});
    EXPECT_EQ(r.exitCode, 0) << command;
    // rfind with position 0 looks at the start of the text only, so this demands that the help
    // begins with the usage line of that command.
    EXPECT_EQ(r.out.rfind(std::string("Usage: kqpack ") + command, 0), 0u) << command << ":\n" << r.out;
  }
  RunResult top = Run({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  EXPECT_NE(top.out.find("Commands:"), std::string::npos);
}

// ---- whole directories and generated copy modes ------------------------------------

// The rows of `kqpack list`: index, name, size, packed, ratio, date, time, attributes, mode.
std::vector<std::vector<std::string>> ListRows(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // the header
  std::vector<std::vector<std::string>> rows;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// "name mode" of each payload entry, in archive order (names without spaces).
std::vector<std::string> PayloadModes(const std::string& listOut) {
  std::vector<std::string> names;
  // Nine fields mark a row of the table, and the indexes 0 and 1 are the script and the license.
  // Names with blanks would be split into more fields and drop out.
  for (const std::vector<std::string>& row : ListRows(listOut))
    if (row.size() == 9 && row[0] != "0" && row[0] != "1") names.push_back(row[1] + " " + row[8]);
  return names;
}

class KqpackDirTest : public KqpackTest {
 protected:
  void SetUp() override {
    // The base class has to run first, because it creates the scratch directory the files go into.
    KqpackTest::SetUp();
    // Without FileNum, EstimatedSize and [Copymode], so that the build has to work these out from
    // the files it finds.
    WriteText(Path("bare.ini"), "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\n\r\n[Links]\r\nlinka=app.exe\r\n"
                                "linkfilea=Demo.lnk\r\n");
    // Parents come before their children, since mkdir creates one level at a time. The last
    // directory starts with a dot and must be packed like the others.
    for (const char* dir : {"dist", "dist/conf", "dist/docs", "dist/docs/api", "dist/.cache"})
      ASSERT_EQ(::mkdir(Path(dir).c_str(), 0777), 0) << dir;
    for (const char* file : {"dist/app.exe", "dist/conf/user.ini", "dist/docs/readme.txt", "dist/docs/api/index.html",
                             "dist/.cache/state", "dist/Zeta.txt", "dist/app.pdb"})
      WriteText(Path(file), std::string("contents of ") + file + "\n");
  }

  // The script comes last, so a payload file can be appended to the result. The value of -o is at
  // index 6, which the test that writes its output below dist relies on.
  std::vector<std::string> DirArgs(const std::vector<std::string>& extra, const std::string& script = "bare.ini") {
    std::vector<std::string> args = {"build", "--stub", "kqstub.exe", "--license", "license.txt", "-o", "setup.exe"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(script);
    return args;
  }

  // Builds, lists and returns "name mode" per payload entry; fails the test on errors.
  std::vector<std::string> BuildAndList(const std::vector<std::string>& extra, const std::string& script = "bare.ini") {
    // The checks here do not stop the caller: after a failed build it goes on with whatever rows
    // there are, usually none, and its own comparison fails as well.
    RunResult built = Run(DirArgs(extra, script));
    EXPECT_EQ(built.exitCode, 0) << built.err;
    RunResult listed = Run({"list", "setup.exe"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    return PayloadModes(listed.out);
  }
};

TEST_F(KqpackDirTest, DirTakesEveryFileInByteOrderWithPrefix) {
  std::vector<std::string> payload = BuildAndList({"--dir", "dist=App/Bin"});
  // Byte-wise: '.' < 'Z' < '\' < 'a'; hidden files are taken like any other.
  const std::vector<std::string> expected = {
      "App\\Bin\\.cache\\state 1",         "App\\Bin\\Zeta.txt 1",          "App\\Bin\\app.exe 1",
      "App\\Bin\\app.pdb 1",               "App\\Bin\\conf\\user.ini 1",    "App\\Bin\\docs\\api\\index.html 1",
      "App\\Bin\\docs\\readme.txt 1"};
  EXPECT_EQ(payload, expected);
  RunResult extracted = Run({"extract", "setup.exe", "out"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(ReadText(Path("out/App/Bin/docs/api/index.html")), "contents of dist/docs/api/index.html\n");
  // Equal positions mean that the first FileNum in the script is the generated one with the value
  // 7. Two searches without a hit would be equal as well, so the next check demands that the line
  // is really there.
  EXPECT_EQ(ReadText(Path("out/bare.ini")).find("FileNum=7\r\n"), ReadText(Path("out/bare.ini")).find("FileNum"))
      << ReadText(Path("out/bare.ini"));
  EXPECT_NE(ReadText(Path("out/bare.ini")).find("\r\nFileNum=7\r\n"), std::string::npos);
}

TEST_F(KqpackDirTest, NamedFilesListsAndDirectoriesComeInThatOrder) {
  WriteText(Path("more.txt"), "data.bin=Data/values.bin\n");
  // The command line gives the sources in nearly the reverse of the archive order, a directory
  // first and the named file last, so the expected list cannot come from the order of the
  // arguments. The mixed slashes and the trailing one must make no difference.
  std::vector<std::string> args = DirArgs({"--dir", "dist/docs\\api=Api", "--files", "more.txt", "--dir", "dist/conf/"});
  args.push_back("app.exe");
  RunResult built = Run(args);
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(PayloadModes(Run({"list", "setup.exe"}).out),
            (std::vector<std::string>{"app.exe 1", "Data\\values.bin 1", "Api\\index.html 1", "user.ini 1"}));
}

TEST_F(KqpackDirTest, ExcludeLeavesOutFilesAndWholeDirectories) {
  // Covers the forms of a pattern: *.PDB has to match app.pdb despite its case, docs takes out a
  // directory with everything below it, and .cache is given with '='. The last pattern matches
  // nothing and must cause a warning, not a failure.
  RunResult built = Run(DirArgs({"--dir", "dist", "--exclude", "*.PDB", "--exclude", "docs", "--exclude=.cache",
                                 "--exclude", "nothing*"}));
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(PayloadModes(Run({"list", "setup.exe"}).out),
            (std::vector<std::string>{"Zeta.txt 1", "app.exe 1", "conf\\user.ini 1"}));
  EXPECT_NE(built.err.find("kqpack: warning: --exclude nothing*: matches no file or directory"), std::string::npos)
      << built.err;
  EXPECT_EQ(built.err.find("--exclude docs"), std::string::npos) << "a used exclude is not warned about";
}

TEST_F(KqpackDirTest, TheInstallerBeingWrittenIsLeftOut) {
  WriteText(Path("dist/setup.exe"), "an earlier build");
  std::vector<std::string> args = DirArgs({"--dir", "dist", "--exclude", "docs", "--exclude", ".cache"});
  // Replaces setup.exe, the value behind -o, so that the output lies inside the directory being
  // packed. The file from an earlier build must not become part of the new installer.
  args[6] = "dist/setup.exe";  // -o
  RunResult built = Run(args);
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_NE(built.err.find("kqpack: warning: dist/setup.exe: is the installer being written; left out"),
            std::string::npos)
      << built.err;
  RunResult listed = Run({"list", "dist/setup.exe"});
  EXPECT_EQ(PayloadModes(listed.out),
            (std::vector<std::string>{"Zeta.txt 1", "app.exe 1", "app.pdb 1", "conf\\user.ini 1"}));
}

TEST_F(KqpackDirTest, CopyModesFromSuffixesRulesAndDefault) {
  WriteText(Path("list.txt"), "app.exe=Tools/app.exe:2\n");
  std::vector<std::string> payload =
      BuildAndList({"--dir", "dist", "--exclude", "docs", "--exclude", ".cache", "--files", "list.txt", "--default-mode",
                    "2", "--mode", "3", "*.ini", "--mode", "1", "*.exe", "--mode", "3", "app.*"});
  EXPECT_EQ(payload, (std::vector<std::string>{"Tools\\app.exe 2", "Zeta.txt 2", "app.exe 3", "app.pdb 3",
                                                "conf\\user.ini 3"}))
      << "':MODE' first, then the last matching --mode, then --default-mode";
  RunResult extracted = Run({"extract", "setup.exe", "out"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  const std::string stored = ReadText(Path("out/bare.ini"));
  // The generated section has one key per payload file in archive order, a for the first to e for
  // the fifth, with the same modes that list shows.
  EXPECT_NE(stored.find("\r\n\r\n[Copymode]\r\nfilea=2\r\nfileb=2\r\nfilec=3\r\nfiled=3\r\nfilee=3\r\n"), std::string::npos)
      << stored;
  // Lines that the build adds must end like those of the given script. A bare LF anywhere in the
  // stored text fails the test.
  for (size_t i = 0; i < stored.size(); ++i)
    if (stored[i] == '\n') ASSERT_EQ(stored[i - 1], '\r') << "every line of the stored script ends in CR LF: " << stored;
  EXPECT_EQ(Run({"verify", "setup.exe"}).exitCode, 0);
}

// Thirty files need more keys than the alphabet has letters. The 25th and 26th get 'y' and 'z',
// and the next four take the characters that follow in ASCII, up to '~'.
TEST_F(KqpackDirTest, ThirtyFilesGetKeysPastZ) {
  ASSERT_EQ(::mkdir(Path("many").c_str(), 0777), 0);
  for (int i = 0; i < 30; ++i) {
    char name[32];
    // Every third file is an .ini. The two-digit numbers keep the byte order of the names equal to
    // the order of the numbers, which lets the loop below compare entry by entry.
    std::snprintf(name, sizeof name, "many/f%02d.%s", i, i % 3 == 0 ? "ini" : "dat");
    WriteText(Path(name), name);
  }
  std::vector<std::string> payload = BuildAndList({"--dir", "many", "--mode", "3", "*.ini", "--mode", "2", "f29.*"});
  ASSERT_EQ(payload.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "f%02d.%s %d", i, i % 3 == 0 ? "ini" : "dat",
                  i == 29 ? 2 : i % 3 == 0 ? 3 : 1);
    EXPECT_EQ(payload[static_cast<size_t>(i)], expected) << "entry " << i + 2;
  }
  ASSERT_EQ(Run({"extract", "setup.exe", "out"}).exitCode, 0);
  const std::string stored = ReadText(Path("out/bare.ini"));
  EXPECT_NE(stored.find("\r\nfiley=3\r\nfilez=1\r\nfile{=1\r\nfile|=3\r\nfile}=1\r\nfile~=2\r\n"), std::string::npos)
      << "files 27 to 30 take the keys after 'z':\n" << stored;
}

TEST_F(KqpackDirTest, TheScriptsOwnValuesWin) {
  WriteText(Path("given.ini"),
            "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\nFileNum=2\r\nEstimatedSize=5\r\n\r\n[Copymode]\r\nfilea=2\r\n");
  // --mode 3 "*" would cover both files, but the script has a [Copymode] section and that takes
  // over completely: the first file gets its 2, and the second, which has no key there, gets 1 and
  // not 3.
  RunResult built = Run(DirArgs({"--dir", "dist/conf", "--dir", "dist/docs/api", "--mode", "3", "*"}, "given.ini"));
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(PayloadModes(Run({"list", "setup.exe"}).out), (std::vector<std::string>{"user.ini 2", "index.html 1"}));
  EXPECT_NE(built.err.find("kqpack: warning: given.ini: its own [Copymode] section gives the copy modes"),
            std::string::npos)
      << built.err;
  ASSERT_EQ(Run({"extract", "setup.exe", "out"}).exitCode, 0);
  EXPECT_EQ(ReadText(Path("out/given.ini")), ReadText(Path("given.ini"))) << "stored unchanged";
}

TEST_F(KqpackDirTest, FollowLinksTakesWhatTheyPointTo) {
  // A link's target is resolved from dist: ../app.exe is the application in the scratch directory,
  // while docs/api is a directory below dist itself.
  ASSERT_EQ(::symlink("../app.exe", Path("dist/linked.exe").c_str()), 0);
  ASSERT_EQ(::symlink("docs/api", Path("dist/apilink").c_str()), 0);
  // Without --follow-links the build refuses, and both links must be named in the same run so that
  // the user need not find them one at a time.
  RunResult refused = Run(DirArgs({"--dir", "dist"}));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("dist/linked.exe: is a symbolic link; kqpack takes regular files only"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("dist/apilink: is a symbolic link"), std::string::npos) << "every link is named:\n"
                                                                                     << refused.err;
  EXPECT_FALSE(Exists(Path("setup.exe")));

  // Files reached through a link are stored under the link's name, so index.html appears below
  // apilink and again below docs\api. The order is that of the link names: apilink comes before
  // app.exe because 'i' is less than 'p'.
  std::vector<std::string> payload = BuildAndList({"--dir", "dist", "--follow-links", "--exclude", ".cache"});
  EXPECT_EQ(payload, (std::vector<std::string>{"Zeta.txt 1", "apilink\\index.html 1", "app.exe 1", "app.pdb 1",
                                                "conf\\user.ini 1", "docs\\api\\index.html 1", "docs\\readme.txt 1",
                                                "linked.exe 1"}));
  ASSERT_EQ(Run({"extract", "setup.exe", "out"}).exitCode, 0);
  EXPECT_TRUE(ReadBytes(Path("out/linked.exe")) == ReadBytes(Path("app.exe"))) << "the link's target is packed";
}

TEST_F(KqpackDirTest, RefusesBadInputWithoutWritingAnything) {
  struct Row {
    const char* name;
    std::function<void(KqpackDirTest&)> prepare;
    std::vector<std::string> extra;
    int exitCode;
    const char* message;
    // For rows whose fault depends on being last on the line: --mode 3 can lack its glob only if
    // no argument follows that could be taken for it.
    bool afterScript = false;  // `extra` goes after the script, at the end of the line
  };
  auto nothing = [](KqpackDirTest&) {};
  // A FIFO must be refused even when links are followed, because opening one for reading could
  // wait for ever. The loop is a link called up in dist/docs that points back to dist, and
  // following it would bring up the same tree again and again.
  const Row kRows[] = {
      {"--dir that is a file", nothing, {"--dir", "app.exe"}, 1, "kqpack: --dir app.exe: is not a directory"},
      {"--dir that is missing", nothing, {"--dir", "nowhere"}, 1, "kqpack: --dir nowhere: no such directory"},
      {"--dir with an empty PREFIX", nothing, {"--dir", "dist="}, 2, "--dir \"dist=\" gives an empty PREFIX"},
      {"a FIFO below --dir, even with --follow-links",
       [](KqpackDirTest& t) { ASSERT_EQ(::mkfifo(t.Path("dist/docs/pipe").c_str(), 0666), 0); },
       {"--dir", "dist", "--follow-links"}, 1, "dist/docs/pipe: is a FIFO; kqpack takes regular files only"},
      {"a link to nothing", [](KqpackDirTest& t) { ASSERT_EQ(::symlink("gone", t.Path("dist/dead").c_str()), 0); },
       {"--dir", "dist", "--follow-links"}, 1, "dist/dead: is a symbolic link to nothing"},
      {"a link loop", [](KqpackDirTest& t) { ASSERT_EQ(::symlink("..", t.Path("dist/docs/up").c_str()), 0); },
       {"--dir", "dist", "--follow-links"}, 1, "dist/docs/up: a symbolic link leads back into a directory above it"},
      {"two --dir with the same stored names (case aside)",
       [](KqpackDirTest& t) {
         ::mkdir(t.Path("other").c_str(), 0777);
         WriteText(t.Path("other/APP.EXE"), "x");
       },
       {"--dir", "dist/conf", "--dir", "other", "--dir", "dist", "--exclude", "conf"}, 1,
       "dist/app.exe: stored name \"app.exe\" is already used by other/APP.EXE"},
      {"more files than the keys hold",
       [](KqpackDirTest& t) {
         ::mkdir(t.Path("many").c_str(), 0777);
         // One file too many for the keys: 27,928 files, the license, the log and the one shortcut
         // in bare.ini need 27,931 keys, and there are 27,930. Without the shortcut this number
         // would just fit.
         for (int i = 0; i < 27928; ++i) WriteText(t.Path("many/f" + std::to_string(i)), "x");
       },
       {"--dir", "many"}, 1,
       "27928 payload files, License.txt, the log and 1 shortcuts need 27931 [Uninstall] file keys, but setup keeps "
       "at most 27930, so an installer holds at most 27928 payload files (fewer with shortcuts): split the product"},
      {"--mode 4", nothing, {"--dir", "dist", "--mode", "4", "*.ini"}, 2,
       "build: --mode: the copy mode \"4\" is not 1 (replace), 2 (ask) or 3 (keep)"},
      {"--mode without its glob", nothing, {"--dir", "dist", "--mode", "3"}, 2, "build: --mode needs a MODE and a GLOB",
       true},
      {"--mode with an unclosed set", nothing, {"--dir", "dist", "--mode", "3", "[ab"}, 2,
       "build: --mode 3: the glob \"[ab\" has a '[' without its ']'"},
      {"--exclude with an unclosed set", nothing, {"--dir", "dist", "--exclude", "[ab"}, 2,
       "build: --exclude: the glob \"[ab\" has a '[' without its ']'"},
      {"--default-mode 0", nothing, {"--dir", "dist", "--default-mode", "0"}, 2,
       "build: --default-mode: the copy mode \"0\" is not 1"},
      {"a file with :MODE 7", nothing, {"--dir", "dist/conf", "app.exe=:7"}, 2,
       "\"app.exe=:7\": the copy mode \"7\" is not 1", true},
      {"a list line with a bad MODE", [](KqpackDirTest& t) { WriteText(t.Path("l.txt"), "app.exe=x.exe:0\n"); },
       {"--files", "l.txt"}, 1, "l.txt:1: \"app.exe=x.exe:0\": the copy mode \"0\" is not 1"},
      {"a script whose FileNum is wrong", [](KqpackDirTest& t) { WriteText(t.Path("bare.ini"), "[Install]\r\nFileNum=3\r\n"); },
       {"--dir", "dist/conf"}, 1, "bare.ini: FileNum is 3 but 1 payload files were given"},
  };
  for (const Row& row : kRows) {
    // A fresh directory per row: several rows add links or a FIFO below dist, and any of these
    // left behind would make later rows fail for another reason.
    TearDown();
    SetUp();
    row.prepare(*this);
    WriteText(Path("setup.exe"), "previous build");
    std::vector<std::string> args = DirArgs(row.afterScript ? std::vector<std::string>{} : row.extra);
    if (row.afterScript) args.insert(args.end(), row.extra.begin(), row.extra.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << ": expected \"" << row.message
                                                          << "\" in stderr:\n" << r.err;
    EXPECT_EQ(ReadText(Path("setup.exe")), "previous build") << row.name << ": the old output was touched";
  }
}

TEST_F(KqpackDirTest, PathsAcceptBackslashes) {
  // The build writes into out but is not asked to create it, so the directory has to exist first.
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0777), 0);
  // On this host a backslash is an ordinary character in a file name, so kqpack has to turn it
  // into a slash itself. The arguments cover a leading ".\", a source without a stored name, and
  // one with a name and a copy mode.
  RunResult built = Run({"build", "--stub", ".\\kqstub.exe", "--license", ".\\license.txt", "-o", "out\\setup.exe",
                         ".\\bare.ini", "dist\\docs\\readme.txt", "dist\\conf\\user.ini=Conf\\User.ini:3"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  RunResult listed = Run({"list", "out\\setup.exe"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(PayloadModes(listed.out), (std::vector<std::string>{"readme.txt 1", "Conf\\User.ini 3"}))
      << "the stored name of a source with '\\' is its base name";
  // If the base name were cut at '/' alone, the script would be stored as ".\bare.ini".
  EXPECT_EQ(ListRows(listed.out)[0][1], "bare.ini") << "the script is stored under its base name";
  EXPECT_EQ(Run({"verify", "out\\setup.exe"}).exitCode, 0);
  ASSERT_EQ(Run({"extract", "out\\setup.exe", "out\\x"}).exitCode, 0);
  EXPECT_TRUE(Exists(Path("out/x/Conf/User.ini")));
}

}  // namespace

namespace {

// Little-endian 32-bit store, for crafted entries.
void PutLe32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

TEST_F(KqpackTest, BuildGivesTheSameBytesForEveryNumberOfJobs) {
  // More files than jobs, of several sizes, so that encoders finish out of order.
  std::vector<std::string> extra;
  std::string script = Script("FileNum=8");
  WriteText(Path("setup.ini"), script);
  for (int i = 0; i < 6; ++i) {
    std::string text;
    // The files shrink from 24,000 lines for f0 to 4,000 for f5, so with several jobs a later file
    // is likely to be done before an earlier one. The factor i + 1 gives them different contents.
    for (int k = 0; k < (6 - i) * 4000; ++k) text += "line " + std::to_string(k * (i + 1) % 101) + "\n";
    WriteText(Path("f" + std::to_string(i) + ".txt"), text);
    extra.push_back("f" + std::to_string(i) + ".txt");
  }
  Bytes first;
  for (const char* jobs : {"1", "2", "3", "16"}) {
    std::vector<std::string> args = BuildArgs(extra);
    // Inserted right behind "build", in front of the other options.
    args.insert(args.begin() + 1, {"--jobs", jobs});
    RunResult r = Run(args, "SOURCE_DATE_EPOCH=1700000000");
    ASSERT_EQ(r.exitCode, 0) << "--jobs " << jobs << ": " << r.err;
    Bytes image = ReadBytes(Path("setup.exe"));
    // The image written with one job is the reference for the larger counts. Sixteen jobs are more
    // than there are entries, ten in all, so some of them find no work.
    if (first.empty()) first = image;
    EXPECT_TRUE(image == first) << "--jobs " << jobs << " wrote other bytes";
  }
  // The encoders' temporary files would show up here by the start of their names.
  EXPECT_EQ(Listing().find("kqpack-"), std::string::npos) << "no temporary file is left: " << Listing();
  std::vector<std::string> zero = BuildArgs(extra);
  zero.insert(zero.begin() + 1, {"--jobs", "0"});
  RunResult bad = Run(zero);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("--jobs takes a count"), std::string::npos) << bad.err;
}

TEST_F(KqpackTest, VerifyAcceptsAnyValidEncoderUnlessStrict) {
  // An installer whose streams come from the greedy parse: valid, but not what this
  // kqpack writes, as an installer from another tool or an older kqpack would be.
  const std::string script = Script("FileNum=1");
  const Bytes app = ReadBytes(Path("app.exe"));
  std::vector<kqpack::EntryInput> entries = {
      {{"setup.ini", {0x5821, 0}, 0x20}, Bytes(script.begin(), script.end())},
      {{"License.txt", {0x5821, 0}, 0x20}, ReadBytes(Path("license.txt"))},
      {{"app.exe", {0x5821, 0}, 0x20}, app}};
  kqpack::EncoderOptions greedy;
  // Another parse gives another division into matches, and so other stream bytes that decode to
  // the same data. The check after the build makes sure of the difference, since strict
  // verification would otherwise pass rightly.
  greedy.parse = kqpack::Parse::Greedy;
  WriteBytes(Path("other.exe"), kqpack::BuildSetupImage(FakeStub(), entries, greedy));
  ASSERT_NE(ReadBytes(Path("other.exe")), kqpack::BuildSetupImage(FakeStub(), entries)) << "the fixture needs other streams";
  RunResult relaxed = Run({"verify", "other.exe"});
  // --no-reencode asks for what is already the default and is still accepted. Together with
  // --strict it contradicts itself, and the last line expects that to end as a wrong command line
  // with exit code 2.
  RunResult older = Run({"verify", "--no-reencode", "other.exe"});
  RunResult strict = Run({"verify", "--strict", "other.exe"});
  EXPECT_EQ(relaxed.exitCode, 0) << relaxed.err;
  // The text compared has exactly 37 characters. It ends inside the word "archive", ahead of the
  // length and the checksums, which depend on the streams.
  EXPECT_EQ(relaxed.out.compare(0, 37, "OK: 3 entries; integrity record: arch"), 0) << relaxed.out;
  EXPECT_NE(relaxed.out.find(", matches\n"), std::string::npos) << relaxed.out;
  EXPECT_EQ(older.exitCode, 0) << older.err;
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_NE(strict.err.find("entry 2 (app.exe) at offset"), std::string::npos) << strict.err;
  EXPECT_NE(strict.err.find("is not the one kqpack writes"), std::string::npos) << strict.err;
  EXPECT_EQ(Run({"verify", "--strict", "--no-reencode", "other.exe"}).exitCode, 2);
}

TEST_F(KqpackTest, AScriptClaimingFourGiBEndsEveryCommandWithAMessage) {
  // Entry 0 claims 0xFFFFFFFF bytes over a 16-byte zero stream; once this ran on to
  // "out of memory". Now list, verify and extract end at the stream's end.
  Bytes image = FakeStub();
  Bytes script = {'K', 'Q', '1', 0, 0, 0, 0, 0, 0x21, 0x58, 0, 0, 0x20, 5, 's', '.', 'i', 'n', 'f', 0, 0, 0, 0};
  script.insert(script.end(), 16, 0);
  // The header is 18 bytes plus the 5 of the name, and the 16 stream bytes make the total 39. The
  // size field is at 14 + 5 = 19. Only the claimed size is wrong, so the commands get as far as
  // decoding.
  PutLe32(script, 4, static_cast<uint32_t>(script.size()));
  PutLe32(script, 19, 0xFFFFFFFFu);
  image.insert(image.end(), script.begin(), script.end());
  WriteBytes(Path("claim.exe"), image);
  struct Row {
    std::vector<std::string> args;
    const char* message;
  };
  const Row rows[] = {
      {{"verify", "claim.exe"}, "entry 0 (s.inf) at offset 0x9600: its codes need bits beyond its stream of 16 bytes"},
      {{"verify", "--strict", "claim.exe"}, "its codes need bits beyond its stream of 16 bytes"},
      {{"list", "claim.exe"}, "entry 0 (s.inf): its size is more than its stream can hold, so the setup script was not read"},
      {{"extract", "claim.exe", "out"}, "entry 0 (s.inf): its codes need bits beyond its stream"},
  };
  for (const Row& row : rows) {
    RunResult r = Run(row.args);
    EXPECT_EQ(r.exitCode, 1) << row.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.args[0] << ": " << r.err;
  }
  // Extract may have created the directory by then, so the test looks for the file itself and,
  // below, for temporary files left over.
  EXPECT_FALSE(Exists(Path("out/s.inf"))) << "a damaged entry is not written";
  EXPECT_EQ(Listing().find("kqpack-"), std::string::npos) << Listing();
}

}  // namespace

namespace {

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The rows of list's table: the lines between its header and the blank line below it.
size_t TableRowCount(const std::string& listOut) {
  std::vector<std::string> lines = Lines(listOut);
  // lines[0] is the header, so row number `rows` is at index rows + 1. The count also ends at the
  // end of the text, which covers output that has no blank line.
  size_t rows = 0;
  while (rows + 1 < lines.size() && !lines[rows + 1].empty()) ++rows;
  return rows;
}

size_t FilesBelow(const std::string& dir) {
  size_t count = 0;
  // Directories are visited but not counted. The iterator throws if `dir` does not exist, so the
  // function must be called after an extraction that succeeded.
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) count += item.is_regular_file() ? 1 : 0;
  return count;
}

// The note for the bytes behind the last entry setup reads (entry 160 of 161), found from
// the total lengths alone.
std::string UnreadTailText(const Bytes& image) {
  uint64_t offset = kq::kStubLength;
  // Walks over the 161 entries that setup reads, so the image must hold at least that many. The
  // offset reached is the first byte of the unread tail, and what lies behind it is the count in
  // the note.
  for (size_t i = 0; i < kq::kMaxSetupEntries; ++i) offset += kq::LoadLe32(image.data() + offset + 4);
  char text[200];
  std::snprintf(text, sizeof text,
                "%llu stray bytes at offset 0x%llX after entry %u, the last of the %u entries setup reads "
                "(setup never reads them)",
                static_cast<unsigned long long>(image.size() - offset), static_cast<unsigned long long>(offset),
                static_cast<unsigned>(kq::kMaxSetupEntries - 1), static_cast<unsigned>(kq::kMaxSetupEntries));
  return text;
}

// A script whose FileNum names every payload entry setup reads.
std::string ScriptForAllEntries() {
  // Script and license are not counted in FileNum, hence 161 - 2 = 159.
  return "[Install]\r\nFileNum=" + std::to_string(kq::kMaxSetupEntries - 2) + "\r\n";
}

// 200,000 entries in 5 MB: every command reads the 161 that setup reads
// (kq::kMaxSetupEntries), no more.
TEST_F(KqpackTest, ManyTinyEntriesEndAtTheEntriesSetupReads) {
  struct Row {
    bool sealed;
    const char* recordLine;
  };
  const Row kRows[] = {{true, "Integrity record: archive of"}, {false, "No integrity record"}};
  for (const Row& row : kRows) {
    // The script names 159 payload files while the image holds 200,000. No problem may arise from
    // FileNum, because the comparison is with the entries that are read.
    const Bytes image = kqpack::ManyEntriesImage(FakeStub(), ScriptForAllEntries(), 200000,
                                                 [](size_t i) { return "f" + std::to_string(i); }, row.sealed);
    WriteBytes(Path("many.exe"), image);
    const std::string tail = UnreadTailText(image);
    RunResult listed = Run({"list", "many.exe"});
    EXPECT_EQ(listed.exitCode, 0) << row.recordLine << "\n" << listed.err.substr(0, 2000);
    EXPECT_EQ(TableRowCount(listed.out), kq::kMaxSetupEntries) << row.recordLine;
    EXPECT_NE(listed.out.find(row.recordLine), std::string::npos) << row.recordLine;
    // The whole of stderr is compared: one note and nothing else. A message per unread entry would
    // bring up to 199,841 further lines.
    EXPECT_EQ(listed.err, "kqpack: many.exe: note: " + tail + "\n") << row.recordLine;
    RunResult verified = Run({"verify", "many.exe"});
    EXPECT_EQ(verified.exitCode, 1) << row.recordLine;
    EXPECT_EQ(verified.out, "") << row.recordLine;
    EXPECT_EQ(verified.err, "kqpack: many.exe: " + tail + "\n") << row.recordLine;
    RunResult extracted = Run({"extract", "many.exe", "out"});
    EXPECT_EQ(extracted.exitCode, 0) << row.recordLine << "\n" << extracted.err.substr(0, 2000);
    const std::string all = std::to_string(kq::kMaxSetupEntries);
    EXPECT_EQ(extracted.out, "kqpack: extracted " + all + " of " + all + " entries to out\n") << row.recordLine;
    EXPECT_EQ(extracted.err, "kqpack: many.exe: note: " + tail + "\n") << row.recordLine;
    EXPECT_EQ(FilesBelow(Path("out")), kq::kMaxSetupEntries) << row.recordLine;
    // Payload numbers start at 0, two entries behind the script, so entry 160, the last one read,
    // is f158. f158 must be there and f159 must not.
    EXPECT_TRUE(Exists(Path("out/f" + std::to_string(kq::kMaxSetupEntries - 3)))) << row.recordLine;
    EXPECT_FALSE(Exists(Path("out/f" + std::to_string(kq::kMaxSetupEntries - 2)))) << row.recordLine;
    // The second row extracts into the same name, and files left from the first would spoil its
    // count.
    std::system(("rm -rf " + Quote(Path("out"))).c_str());
  }
}

TEST_F(KqpackTest, ProblemsPastTheCapAreCounted) {
  // Payload entries 3 to 160 all collide with entry 2: 158 problems, and one for the tail.
  const Bytes image = kqpack::ManyEntriesImage(FakeStub(), ScriptForAllEntries(), 200000,
                                               [](size_t) { return std::string("same.txt"); });
  // Of the 159 payload entries that are read, the first keeps the name same.txt and the other 158
  // clash with it.
  const size_t collisions = kq::kMaxSetupEntries - 3;
  const std::string last = std::to_string(kq::kMaxSetupEntries - 1), all = std::to_string(kq::kMaxSetupEntries);
  WriteBytes(Path("many.exe"), image);
  struct Row {
    std::vector<std::string> args;
    std::string firstLine;  // a part of it
    std::string countLine;
    size_t lines;
  };
  // At most 50 problems are printed, followed by one line with the number of the rest. Verify has
  // the 158 clashes and the tail, 159 in all, so 109 are left over and 51 lines are printed.
  // Extract has the 158 clashes, leaves 108 and prints one more line than verify.
  const Row kRows[] = {
      {{"verify", "many.exe"}, "after entry " + last + ", the last of the " + all + " entries setup reads",
       "kqpack: many.exe: ... and " + std::to_string(collisions + 1 - 50) + " more problems", 51},
      {{"extract", "many.exe", "out"}, "entry 3 (same.txt): stored name \"same.txt\" is already used by entry 2",
       "kqpack: many.exe: ... and " + std::to_string(collisions - 50) + " more problems", 52},
  };
  for (const Row& row : kRows) {
    RunResult r = Run(row.args);
    EXPECT_EQ(r.exitCode, 1) << row.args[0];
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), row.lines) << row.args[0] << ":\n" << r.err.substr(0, 4000);
    EXPECT_NE(lines[0].find(row.firstLine), std::string::npos) << row.args[0] << ": " << lines[0];
    // Starts at 1 because the first line was checked above and differs between the commands:
    // verify begins with the tail, extract with the first clash.
    for (size_t i = 1; i < 50; ++i)
      EXPECT_NE(lines[i].find("(same.txt): stored name \"same.txt\" is already used by entry 2"), std::string::npos)
          << row.args[0] << ": " << lines[i];
    EXPECT_EQ(lines[50], row.countLine) << row.args[0];
  }
  EXPECT_FALSE(Exists(Path("out")));
}

}  // namespace

namespace {

// Paths, names and values from the input reach the terminal with their control
// characters shown as \xHH, in warnings, errors, notes and summaries alike.
TEST_F(KqpackTest, MessagesShowControlCharactersFromTheInputEscaped) {
  // These are real control sequences, ESC with its parameters. The two strings below them are what
  // kqpack should print instead, where the backslash and the hex digits are ordinary characters.
  const std::string clear = "\x1B[2J";                   // clears the screen
  const std::string title = "\x1B]0;owned\x07";          // retitles the window
  const std::string shownClear = "\\x1B[2J";
  const std::string shownTitle = "\\x1B]0;owned\\x07";
  auto bareScript = [](KqpackTest& t) { WriteText(t.Path("bare.ini"), "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\n"); };
  // Returns a function that makes a small tree with one oddly named file, along with a script that
  // leaves FileNum to the build. bareScript and the name are captured by value because the result
  // is kept in the table.
  auto dirWith = [bareScript](const std::string& name) {
    return [bareScript, name](KqpackTest& t) {
      bareScript(t);
      ::mkdir(t.Path("dist").c_str(), 0777);
      WriteText(t.Path("dist/" + name), "x");
    };
  };
  auto crafted = [](const std::string& path, bool junk) {
    return [path, junk](KqpackTest& t) {
      // The script has no FileNum and there is no payload, so the image is sound as it stands.
      // With `junk`, the four letters behind it are the one thing for list and verify to mention.
      Bytes image = kqpack::BuildSetupImage(
          FakeStub(), {{{"setup.ini", {0x5821, 0}, 0x20}, {'[', 'I', 'n', 's', 't', 'a', 'l', 'l', ']', '\r', '\n'}},
                       {{"License.txt", {0x5821, 0}, 0x20}, {'t', 'e', 'r', 'm', 's'}}});
      if (junk) image.insert(image.end(), {'j', 'u', 'n', 'k'});
      WriteBytes(t.Path(path), image);
    };
  };
  auto nothing = [](KqpackTest&) {};
  const std::vector<std::string> build = {"build", "--stub", "kqstub.exe", "--license", "license.txt", "-o", "setup.exe"};
  // `build` is captured by reference, which holds because `with` is used only inside this test,
  // while the vector still exists.
  auto with = [&build](std::vector<std::string> rest) {
    std::vector<std::string> args = build;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  };
  struct Row {
    const char* name;
    std::function<void(KqpackTest&)> prepare;
    std::vector<std::string> args;
    const char* env;
    int exitCode;
    // A std::string and not a pointer like `name`, because the expected texts are put together
    // from the escaped forms at run time and need an owner.
    std::string message;  // expected on stderr, or on stdout with `onStdout`
    bool onStdout = false;
  };
  const Row kRows[] = {
      {"a [Links] value in a warning",
       [&](KqpackTest& t) {
         WriteText(t.Path("setup.ini"), "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\nFileNum=1\r\n[Links]\r\nlinka=" + title +
                                            "x.exe\r\n");
       },
       with({"setup.ini", "app.exe"}), "", 0, "warning: setup.ini: [Links] linka=" + shownTitle + "x.exe names no payload file"},
      {"a source path in a time warning",
       [&](KqpackTest& t) { WriteText(t.Path(clear + "old.bin"), "old"); },
       with({"setup.ini", "app.exe", clear + "old.bin=old.bin"}), "SOURCE_DATE_EPOCH=100", 0,
       "warning: " + shownClear + "old.bin: its time 1970-01-01 00:01:40 UTC lies outside"},
      {"a --dir file whose name holds an escape", dirWith(clear + "evil.txt"), with({"--dir", "dist", "bare.ini"}), "", 1,
       "kqpack: dist/" + shownClear + "evil.txt: stored name \"" + shownClear + "evil.txt\" is refused by setup"},
      {"a symbolic link below --dir",
       [&](KqpackTest& t) {
         // dirWith returns the preparing function, so the second pair of parentheses runs it; the
         // link is then added to the directory it made.
         dirWith("a.txt")(t);
         ASSERT_EQ(::symlink("a.txt", t.Path("dist/" + title + "link").c_str()), 0);
       },
       with({"--dir", "dist", "bare.ini"}), "", 1, "kqpack: dist/" + shownTitle + "link: is a symbolic link"},
      {"an --exclude that matches nothing", dirWith("a.txt"), with({"--dir", "dist", "--exclude", title + "*", "bare.ini"}),
       "", 0, "kqpack: warning: --exclude " + shownTitle + "*: matches no file or directory"},
      {"a missing payload file", nothing, with({"setup.ini", "app.exe", title + ".bin=missing.bin"}), "", 1,
       "kqpack: " + shownTitle + ".bin: cannot open"},
      {"a bad line in a file list",
       [&](KqpackTest& t) { WriteText(t.Path("files" + clear + ".txt"), "data.bin\n=x\n"); },
       with({"--files", "files" + clear + ".txt", "setup.ini", "app.exe"}), "", 1,
       "kqpack: files" + shownClear + ".txt:2: \"=x\" has no source file"},
      {"a FileNum that is no number", [&](KqpackTest& t) { WriteText(t.Path("setup.ini"), Script("FileNum=" + clear)); },
       with({"setup.ini", "app.exe", "data.bin"}), "", 1, "(\"" + shownClear + "\" reads as 0)"},
      {"an unknown option", nothing, with({"--" + title, "setup.ini"}), "", 2,
       "kqpack: build: unknown option '--" + shownTitle + "'"},
      {"the output named in build's summary", nothing,
       {"build", "--stub", "kqstub.exe", "--license", "license.txt", "-o", clear + "setup.exe", "setup.ini", "app.exe",
        "data.bin"},
       "", 0, "kqpack: wrote " + shownClear + "setup.exe: 4 entries (2 payload files)", true},
      {"list's note on stray bytes", crafted(title + ".exe", true), {"list", title + ".exe"}, "", 0,
       "kqpack: " + shownTitle + ".exe: note: 4 stray bytes at offset"},
      {"list of a file that is no installer", [&](KqpackTest& t) { WriteText(t.Path(clear + ".exe"), "MZ"); },
       {"list", clear + ".exe"}, "", 1, "kqpack: " + shownClear + ".exe: is 2 bytes, shorter than the 38400-byte stub"},
      {"verify's problems", crafted(title + ".exe", true), {"verify", title + ".exe"}, "", 1,
       "kqpack: " + shownTitle + ".exe: 4 stray bytes at offset"},
      {"extract's summary", crafted("setup.exe", false), {"extract", "setup.exe", "out" + clear}, "", 0,
       "kqpack: extracted 2 of 2 entries to out" + shownClear, true},
  };
  for (const Row& row : kRows) {
    // A new directory per row keeps odd file names and changed scripts away from the rows that
    // follow.
    TearDown();
    SetUp();
    row.prepare(*this);
    RunResult r = Run(row.args, std::string("env -u SOURCE_DATE_EPOCH ") + row.env);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name << "\nstderr: " << r.err;
    // The message is sought in the stream the row names, but the raw control characters are looked
    // for in both, so a leak in the other stream is found as well.
    const std::string& shown = row.onStdout ? r.out : r.err;
    EXPECT_NE(shown.find(row.message), std::string::npos) << row.name << ": expected \"" << row.message << "\" in\n"
                                                          << shown;
    for (char c : {'\x1B', '\x07'}) {
      EXPECT_EQ(r.err.find(c), std::string::npos) << row.name << ": " << int(c) << " reached the terminal: " << r.err;
      EXPECT_EQ(r.out.find(c), std::string::npos) << row.name << ": " << int(c) << " reached the terminal: " << r.out;
    }
  }
}

}  // namespace

namespace {

// The script and the license are text for setup: verify reports a NUL in either, which
// build refuses. A NUL in a payload file is data; in a stored name, the name rule's.
TEST_F(KqpackTest, VerifyReportsNulBytesInTheScriptAndTheLicense) {
  // Built from a count and a character. Appending a "\0" literal would add nothing, because the
  // literal counts as an empty string.
  const std::string nul(1, '\0');
  const std::string script = "[Install]\r\nFileNum=1\r\n";
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* message;  // nullptr: sound
  };
  // The two lines of the script take 11 bytes each with their line ends, so the NUL behind them is
  // at offset 22. The long license has its NUL at 80000, so a check of just the first 64 KiB would
  // miss it. The last row has the same byte in a payload file, where it is plain data.
  const Row kRows[] = {
      {"an [Uninstall] section behind a NUL in the script",
       {{"setup.ini", script + nul + "[Uninstall]\r\nfilea=x\r\n"}, {"License.txt", "terms"}, {"app.exe", "payload"}},
       "entry 0 (setup.ini) at offset 0x9600: its text holds a NUL byte at offset 22; setup reads the setup script as "
       "text and fails on it"},
      {"a NUL in the license",
       {{"setup.ini", script}, {"License.txt", "terms" + nul + "hidden"}, {"app.exe", "payload"}},
       "entry 1 (License.txt) at offset 0x"},
      {"a NUL deep in a long license",
       {{"setup.ini", script}, {"License.txt", std::string(80000, 't') + nul}, {"app.exe", "payload"}},
       "its text holds a NUL byte at offset 80000; setup shows the license as text"},
      {"a NUL in a stored name",
       {{"setup.ini", script}, {"License.txt", "terms"}, {"a" + nul + "b.txt", "payload"}},
       "entry 2 (a\\x00b.txt): stored name \"a\\x00b.txt\" is refused by setup: it holds a control character"},
      {"a NUL in a payload file", {{"setup.ini", script}, {"License.txt", "terms"}, {"app.exe", "bin" + nul + "ary"}},
       nullptr},
  };
  for (const Row& row : kRows) {
    // The build command would refuse the rows with faults, so the images are made through the
    // library.
    WriteCrafted(Path("setup.exe"), row.entries);
    RunResult r = Run({"verify", "setup.exe"});
    if (row.message == nullptr) {
      EXPECT_EQ(r.exitCode, 0) << row.name << ":\n" << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << row.name;
    // A refused image must print nothing on stdout, so that a script reading it cannot mistake
    // part of the output for a success.
    EXPECT_EQ(r.out, "") << row.name;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << ": expected \"" << row.message << "\" in\n"
                                                          << r.err;
  }
}

}  // namespace
