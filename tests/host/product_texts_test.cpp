// kqpack build on what real products bring: scripts that cannot work, text in other code
// pages than ASCII, names beyond ASCII, and thousands of files. Each case runs kqpack in
// a scratch directory and reads back what the installer holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive.h"
#include "code_page.h"
#include "codec/format.h"
#include "codec/key_names.h"
#include "fake_stub.h"
#include "file_io.h"
#include "ini.h"
#include "setup_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A file that is missing or cannot be opened reads as "", without an error, so a comparison proves
// something only when the expected text is not empty.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Binary mode keeps CR LF, NUL and bytes past 0x7F just as the case gives them. A file that is
// already there is replaced, which is how a row overrides what SetUp wrote.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Puts the byte-order mark first and then pairs each character with a zero byte: '[' becomes 5B 00
// in little-endian order and 00 5B in big-endian. This is right for ASCII only, as a character
// gets no other high byte.
std::string Utf16(const std::string& ascii, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

const char kGoodScript[] = "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\n";

struct RunResult {
  // Stays -1 unless the shell exits by itself, so a run that was cut off matches neither success
  // nor an expected refusal.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// What an installer holds, read with kqpack's own reader.
struct Stored {
  std::vector<std::string> names;  // every entry setup reads, as stored (bytes)
  std::string script;              // entry 0, decoded
  std::string license;             // entry 1, decoded
};

// Entry 0 is the script and entry 1 the license, so payload file i has its name at names[i + 2].
// An installer with a single entry leaves the license empty. The names are kept as raw bytes, so
// the tests can check the code page conversion itself.
Stored ReadStored(const std::string& path) {
  Stored stored;
  kqpack::FileImage image(path);
  kqpack::ArchiveLayout layout = kqpack::ReadArchive(image);
  for (const kqpack::EntryView& entry : layout.entries) stored.names.push_back(entry.meta.name);
  stored.script = kqpack::ReadScript(image, layout);
  if (layout.entries.size() > 1) {
    kqpack::DecodedEntry license = kqpack::DecodeWithStubDecoder(image, layout.entries[1]);
    stored.license.assign(license.data.begin(), license.data.end());
  }
  return stored;
}

// Gives a case a scratch directory with a stub, a script, a license and one payload file that
// build together as they are. The tests with tables call TearDown and SetUp again for each row, so
// both must work several times on one object, with dir_ moving to the new directory.
class ProductTest : public ::testing::Test {
 public:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kqpack-texts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const Bytes stub = FakeStubImage();
    WriteText(Path("kqstub.exe"), std::string(stub.begin(), stub.end()));
    WriteText(Path("setup.ini"), kGoodScript);
    WriteText(Path("license.txt"), "You may use this program.\r\n");
    WriteText(Path("app.exe"), "the application\r\n");
  }
  void TearDown() override {
    // dir_ is still empty when the first SetUp could not make a directory; then there is nothing
    // to remove.
    if (!dir_.empty()) std::system(("rm -rf " + Quote(dir_)).c_str());
  }

  // Runs kqpack through the shell from inside the scratch directory, so relative names work and
  // messages start with "kqpack: setup.ini:" and no path. SOURCE_DATE_EPOCH is taken out of the
  // environment so that the caller's value cannot change a result, and standard input is empty so
  // that nothing can wait for a key. The next run overwrites .out and .err, so both are read
  // before returning.
  RunResult Run(const std::vector<std::string>& args) {
    std::string command = "cd " + Quote(dir_) + " && env -u SOURCE_DATE_EPOCH " + Quote(KQPACK_PATH);
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " >" + Quote(Path(".out")) + " 2>" + Quote(Path(".err")) + " </dev/null";
    int status = std::system(command.c_str());
    RunResult result;
    // The status is that of the shell. When a signal kills kqpack, the shell normally reports it
    // as an exit code above 128, which equals none of the codes expected here.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(Path(".out"));
    result.err = ReadText(Path(".err"));
    return result;
  }

  // kqpack build with the fixture's stub, license and output, then `options`, the
  // script, and `payload`.
  RunResult Build(const std::vector<std::string>& options, const std::vector<std::string>& payload = {"app.exe"}) {
    // An empty payload list puts nothing after the script; the payload then comes from an option
    // such as --dir, or there is none. The result is returned unchecked, since many cases expect a
    // refusal.
    std::vector<std::string> args = {"build", "--stub", "kqstub.exe", "--license", "license.txt", "-o", "setup.exe"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("setup.ini");
    args.insert(args.end(), payload.begin(), payload.end());
    return Run(args);
  }

  bool Exists(const std::string& name) const {
    struct stat info {};
    return ::stat(Path(name).c_str(), &info) == 0;
  }

  // The current scratch directory, as an absolute path. SetUp replaces it, so a path built before
  // that call points into a removed directory.
  std::string dir_;
};

// ---- scripts and licenses that setup could not use --------------------------------

TEST_F(ProductTest, ScriptsAndLicensesAreJudgedAtBuildTime) {
  struct Row {
    const char* name;
    std::string script;
    std::string license;
    std::vector<std::string> options;
    int exitCode;
    // Looked for anywhere in stderr, so it may be the start of a longer line, or span a warning
    // and the error after it.
    std::string message;      // on stderr ("" for none expected)
    std::string notOnStderr;  // must not appear ("" for no such check)
    std::string scriptStart;  // the stored script starts so (when built)
    std::string licenseStored;  // the stored license (when built; "" for no check)
  };
  // Two rows share this text: without --license-crlf it must be stored unchanged under a warning,
  // with the option it must come out in CR LF and without one.
  const std::string lfLicense = "First line\nsecond line\n";
  // Texts holding NUL bytes are built with an explicit length, as a plain literal would end at the
  // first one. The lone surrogate case is FF FE, 5B 00, 00 D8: the mark, '[' and U+D800 with
  // nothing after it. EstimatedSize=1 comes from app.exe, whose 17 bytes round up to 1 KiB. In the
  // [Copymode] cases 'a' + 30 is 0x7F, one past '~', so the old single letter meant payload file
  // 31, whose key is now "fileaa"; "fileAA" is taken for the same key.
  const Row kRows[] = {
      {"UTF-16 LE with its mark", Utf16(kGoodScript, true), "terms\r\n", {}, 0, "", "warning",
       "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\nFileNum=1\r\nEstimatedSize=1\r\n", ""},
      {"UTF-16 BE with its mark", Utf16(kGoodScript, false), "terms\r\n", {}, 0, "", "warning",
       "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\nFileNum=1\r\n", ""},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + std::string(kGoodScript), "terms\r\n", {}, 0, "", "warning",
       "[Install]\r\nAppName=Demo\r\n", ""},
      {"a UTF-16 license with its mark", kGoodScript, Utf16("Terms of use\r\n", true), {}, 0, "", "warning",
       "[Install]", "Terms of use\r\n"},
      {"no [Install] section", "[Links]\r\nlinka=app.exe\r\nlinkfilea=Demo.lnk\r\n", "terms\r\n", {}, 1,
       "kqpack: setup.ini: has no [Install] section; setup takes AppName, DefDir and FileNum from it", "", "", ""},
      {"[Instal] for [Install]", "[Instal]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\n", "terms\r\n", {}, 1,
       "kqpack: warning: setup.ini: line 1: setup reads no section [Instal]; did you mean [Install]?\n"
       "kqpack: setup.ini: has no [Install] section",
       "", "", ""},
      {"[Link] beside [Install]", std::string(kGoodScript) + "[Link]\r\nlinka=app.exe\r\n", "terms\r\n", {}, 0,
       "kqpack: warning: setup.ini: line 4: setup reads no section [Link]; did you mean [Links]?", "", "[Install]", ""},
      {"an empty script", "", "terms\r\n", {}, 1,
       "kqpack: setup.ini: is empty; a setup script needs an [Install] section with AppName and DefDir", "", "", ""},
      {"a script of blank lines", "\r\n \r\n\t\r\n", "terms\r\n", {}, 1, "kqpack: setup.ini: is empty", "", "", ""},
      {"a binary file as the script", "\x89PNG\r\n\x1A\n\x01\x02\xFE\xFF", "terms\r\n", {}, 1,
       "kqpack: setup.ini: line 1 holds the byte 0x89, which starts no UTF-8 character", "", "", ""},
      {"UTF-16 without its mark", Utf16(kGoodScript, true).substr(2), "terms\r\n", {}, 1,
       "kqpack: setup.ini: holds a NUL byte at offset 1; setup reads the setup script as text and fails on it (it "
       "looks like UTF-16 without a byte-order mark: save it with one, or as UTF-8)",
       "", "", ""},
      {"a UTF-16 script with a lone surrogate", std::string("\xFF\xFE[\0\x00\xD8", 6), "terms\r\n", {}, 1,
       "kqpack: setup.ini: is UTF-16 LE, but line 1 holds a lone surrogate U+D800", "", "", ""},
      {"no AppName", "[Install]\r\nDefDir=C:\\Demo\r\n", "terms\r\n", {}, 1,
       "kqpack: setup.ini: [Install] has no AppName; setup names the product with it", "", "", ""},
      {"an empty AppName", "[Install]\r\nAppName= \r\nDefDir=C:\\Demo\r\n", "terms\r\n", {}, 1,
       "kqpack: setup.ini: [Install] has no AppName", "", "", ""},
      {"no DefDir", "[Install]\r\nAppName=Demo\r\n", "terms\r\n", {}, 1,
       "kqpack: setup.ini: [Install] has no DefDir; setup offers it as the install directory", "", "", ""},
      {"a license of LF line ends", kGoodScript, lfLicense, {}, 0,
       "kqpack: warning: license.txt: line 1 ends in LF alone; the license dialog on Windows breaks lines only at "
       "CR LF and runs such lines together: give --license-crlf to convert them",
       "", "[Install]", lfLicense},
      {"the same with --license-crlf", kGoodScript, lfLicense, {"--license-crlf"}, 0, "", "warning", "[Install]",
       "First line\r\nsecond line\r\n"},
      {"--license-crlf leaves CR LF lines alone", kGoodScript, "a\r\nb\nc\r\n", {"--license-crlf"}, 0, "", "warning",
       "[Install]", "a\r\nb\r\nc\r\n"},
      {"a license holding a NUL byte", kGoodScript, std::string("terms\0x", 7), {}, 1,
       "kqpack: license.txt: holds a NUL byte at offset 5; setup shows the license as text", "", "", ""},
      {"a [Copymode] key of the old single letters past '~'", std::string(kGoodScript) + "[Copymode]\r\nfile\x7F=3\r\n",
       "terms\r\n", {}, 1,
       "kqpack: setup.ini: [Copymode] key \"file\\x7F\" is a single letter past '~', which setup no longer reads: "
       "payload file 31's key is \"fileaa\"",
       "", "", ""},
      {"a [Copymode] key for no payload file", std::string(kGoodScript) + "[Copymode]\r\nfilea=1\r\nfileAA=3\r\n",
       "terms\r\n", {}, 0,
       "kqpack: warning: setup.ini: [Copymode] key \"fileAA\" is the key of payload file 31, but there are 1; setup "
       "does not read it",
       "", "[Install]", ""},
      {"a [Copymode] key of no file", std::string(kGoodScript) + "[Copymode]\r\nfilea=1\r\nmode=3\r\n", "terms\r\n", {},
       0, "kqpack: warning: setup.ini: [Copymode] key \"mode\" is no file key", "", "[Install]", ""},
      {"a CodePage of the script's own", std::string(kGoodScript) + "CodePage=1252\r\n", "terms\r\n", {}, 1,
       "kqpack: setup.ini: [Install] CodePage=1252 is kqpack's to write: give --codepage 1252 instead", "", "", ""},
      {"a CodePage other than --codepage", std::string(kGoodScript) + "CodePage=1250\r\n", "terms\r\n",
       {"--codepage", "1252"}, 1, "kqpack: setup.ini: [Install] CodePage=1250 but --codepage 1252 was given", "", "", ""},
  };
  for (const Row& row : kRows) {
    // Each row needs a fresh directory. A setup.exe left by a row that built would otherwise make
    // a later refusal look as if it had written one. The first pass drops the directory that the
    // test framework's own SetUp call made.
    TearDown();
    SetUp();
    WriteText(Path("setup.ini"), row.script);
    WriteText(Path("license.txt"), row.license);
    RunResult r = Build(row.options);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name << "\n" << r.err;
    if (!row.message.empty()) EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << "\n" << r.err;
    if (!row.notOnStderr.empty())
      EXPECT_EQ(r.err.find(row.notOnStderr), std::string::npos) << row.name << "\n" << r.err;
    // This checks both ways: a build that succeeds leaves an installer, and one that is refused
    // leaves none.
    EXPECT_EQ(Exists("setup.exe"), row.exitCode == 0) << row.name;
    if (row.exitCode != 0) continue;
    Stored stored = ReadStored(Path("setup.exe"));
    // Only the start is compared, because kqpack adds its own keys after the text of the script.
    EXPECT_EQ(stored.script.compare(0, row.scriptStart.size(), row.scriptStart), 0) << row.name << "\n" << stored.script;
    if (!row.licenseStored.empty()) EXPECT_EQ(stored.license, row.licenseStored) << row.name;
    // What build accepts, verify must accept as well, so the two cannot drift apart in what they
    // allow.
    EXPECT_EQ(Run({"verify", "setup.exe"}).exitCode, 0) << row.name;
  }
}

// The generated [Install] keys: FileNum, EstimatedSize (KiB, rounded up) and CodePage,
// each only where the script leaves it out.
TEST_F(ProductTest, GeneratedInstallKeysComeFromThePayload) {
  struct Row {
    const char* name;
    std::string scriptExtra;
    std::vector<size_t> sizes;
    std::vector<std::string> options;
    std::string expected;  // the [Install] lines kqpack adds, in order
  };
  // The sizes sit on both sides of a KiB boundary: 1,024 bytes give 1, one byte more gives 2, and
  // 3,000 bytes give 3. With no payload both keys are still written, as 0. In the EstimatedSize=99
  // case only FileNum is expected after the script's own lines.
  const Row kRows[] = {
      {"no payload", "", {}, {}, "FileNum=0\r\nEstimatedSize=0\r\n"},
      {"1,024 bytes are 1 KiB", "", {1024}, {}, "FileNum=1\r\nEstimatedSize=1\r\n"},
      {"1,025 bytes round up", "", {1024, 1}, {}, "FileNum=2\r\nEstimatedSize=2\r\n"},
      {"the script's own EstimatedSize wins", "EstimatedSize=99\r\n", {5000}, {}, "FileNum=1\r\n"},
      {"CodePage from --codepage", "", {3000}, {"--codepage", "1251"}, "FileNum=1\r\nEstimatedSize=3\r\nCodePage=1251\r\n"},
  };
  for (const Row& row : kRows) {
    TearDown();
    SetUp();
    // The extra line lands in [Install], because kGoodScript ends inside that section.
    const std::string script = kGoodScript + row.scriptExtra;
    WriteText(Path("setup.ini"), script);
    std::vector<std::string> payload;
    for (size_t i = 0; i < row.sizes.size(); ++i) {
      WriteText(Path("p" + std::to_string(i)), std::string(row.sizes[i], 'x'));
      payload.push_back("p" + std::to_string(i));
    }
    RunResult r = Build(row.options, payload);
    // Stops the test here, since the next step reads an installer that a failed build would not
    // have left.
    ASSERT_EQ(r.exitCode, 0) << row.name << "\n" << r.err;
    // The stored text must open with the script byte for byte and go straight on with the added
    // keys in this order. What comes after them is not compared.
    EXPECT_EQ(ReadStored(Path("setup.exe")).script.substr(0, script.size() + row.expected.size()), script + row.expected)
        << row.name;
  }
}

// ---- code pages --------------------------------------------------------------------

TEST_F(ProductTest, CodePagesConvertNamesAndTexts) {
  struct Row {
    const char* name;
    std::string codePage;
    // This and the stored name are what the user types, in UTF-8; appBytes and nameBytes are the
    // same texts in the target code page, written out by hand so that the expectation does not
    // come from the tables under test.
    std::string appName;   // UTF-8
    std::string stored;    // the payload file's stored name, UTF-8
    std::string appBytes;  // AppName as stored
    std::string nameBytes;  // the stored name as stored
  };
  // Some literals are split, as in "\xDC" "bersicht", because a hex escape takes in each hex digit
  // that follows and would swallow the 'b' and 'e'. In the directory case the '/' given on the
  // command line is stored as a backslash, between two characters of two bytes each.
  const Row kRows[] = {
      {"accents under 1252", "1252", "Caf\u00E9 \u00DCbersicht", "Caf\u00E9.txt", "Caf\xE9 \xDC" "bersicht",
       "Caf\xE9.txt"},
      {"a second file under 1252", "1252", "Demo", "\u00DCbersicht.txt", "Demo", "\xDC" "bersicht.txt"},
      {"accents under 1250", "1250", "K\u0151b\u00E1nya Caf\u00E9", "\u00DCbersicht.txt", "K\xF5" "b\xE1nya Caf\xE9",
       "\xDC" "bersicht.txt"},
      {"Cyrillic under 1251", "1251", "\u042F\u0437\u044B\u043A", "\u042F.txt", "\xDF\xE7\xFB\xEA", "\xDF.txt"},
      {"Greek under 1253", "1253", "\u03A9", "\u03A9.txt", "\xD9", "\xD9.txt"},
      {"Turkish under 1254", "1254", "\u011F", "\u011F.txt", "\xF0", "\xF0.txt"},
      {"Baltic under 1257", "1257", "\u0105", "\u0105.txt", "\xE0", "\xE0.txt"},
      {"Thai under 874", "874", "\u0E01", "\u0E01.txt", "\xA1", "\xA1.txt"},
      {"Japanese under 932", "932", "KQ \u8AAC\u660E", "\u8AAC\u660E.txt", "KQ \x90\xE0\x96\xBE", "\x90\xE0\x96\xBE.txt"},
      {"a directory step under 932", "932", "Demo", "\u8CC7\u6599/\u8AAC\u660E.txt", "Demo",
       "\x8E\x91\x97\xBF\\\x90\xE0\x96\xBE.txt"},
      {"Chinese under 936", "936", "\u4E2D", "\u4E2D.txt", "\xD6\xD0", "\xD6\xD0.txt"},
      {"Korean under 949", "949", "\uD55C", "\uD55C.txt", "\xC7\xD1", "\xC7\xD1.txt"},
      {"Chinese under 950", "950", "\u4E2D", "\u4E2D.txt", "\xA4\xA4", "\xA4\xA4.txt"},
  };
  for (const Row& row : kRows) {
    TearDown();
    SetUp();
    WriteText(Path("setup.ini"), "[Install]\r\nAppName=" + row.appName + "\r\nDefDir=C:\\Demo\r\n");
    // The form source=name packs app.exe under another stored name, so no file with such a name
    // has to exist on the host.
    RunResult r = Build({"--codepage", row.codePage}, {"app.exe=" + row.stored});
    ASSERT_EQ(r.exitCode, 0) << row.name << "\n" << r.err;
    Stored stored = ReadStored(Path("setup.exe"));
    // Script, license and one payload file make three entries; the check also guards names[2]
    // below.
    ASSERT_EQ(stored.names.size(), 3u) << row.name;
    EXPECT_EQ(stored.names[2], row.nameBytes) << row.name;
    // The line ends on both sides tie the match to a whole line, so a value with extra bytes
    // before or after it does not pass.
    EXPECT_NE(stored.script.find("\r\nAppName=" + row.appBytes + "\r\n"), std::string::npos) << row.name;
    EXPECT_NE(stored.script.find("\r\nCodePage=" + row.codePage + "\r\n"), std::string::npos) << row.name;

    // list and verify read them back in the recorded code page, for a UTF-8 terminal.
    RunResult listed = Run({"list", "setup.exe"});
    EXPECT_EQ(listed.exitCode, 0) << row.name << "\n" << listed.err;
    std::string shownName = row.stored;
    // list shows the separator as it is stored. Replacing single bytes is sound in UTF-8, where
    // the bytes of a longer character are 0x80 or above and cannot equal '/'.
    std::replace(shownName.begin(), shownName.end(), '/', '\\');
    // The two spaces on each side make the name fill its column, so a longer name that merely
    // contains it does not match.
    EXPECT_NE(listed.out.find("  " + shownName + "  "), std::string::npos) << row.name << "\n" << listed.out;
    EXPECT_NE(listed.out.find("\nProduct: " + row.appName + ", into C:\\Demo (code page " + row.codePage + ")\n"),
              std::string::npos)
        << row.name << "\n" << listed.out;
    RunResult verified = Run({"verify", "setup.exe"});
    EXPECT_EQ(verified.exitCode, 0) << row.name << "\n" << verified.err;
    // extract names the file in UTF-8, as it was given.
    RunResult extracted = Run({"extract", "setup.exe", "out"});
    EXPECT_EQ(extracted.exitCode, 0) << row.name << "\n" << extracted.err;
    // The stored backslash must turn into a directory again, as out/ is read with the '/' form. A
    // file that is not there reads as "" and differs from the text of app.exe.
    EXPECT_EQ(ReadText(Path("out/" + row.stored)), ReadText(Path("app.exe"))) << row.name;
  }
}

TEST_F(ProductTest, WhatACodePageCannotHoldIsRefused) {
  struct Row {
    const char* name;
    std::string script;
    std::string license;
    std::vector<std::string> options;
    std::string payload;
    // 1 is for input that kqpack refuses, 2 for a command line it does not accept, such as an
    // unknown code page.
    int exitCode;
    std::string message;
  };
  const std::string noPage = "without --codepage stored names must be ASCII (give the ANSI code page of the Windows it "
                             "installs on, for example --codepage 1252)";
  const Row kRows[] = {
      {"a name beyond ASCII without --codepage", kGoodScript, "terms\r\n", {}, "app.exe=Caf\u00E9.txt", 1,
       "kqpack: app.exe: stored name \"Caf\u00E9.txt\" holds \"\u00E9\" (U+00E9); " + noPage},
      {"a script value beyond ASCII without --codepage",
       "[Install]\r\nAppName=Caf\u00E9\r\nDefDir=C:\\Demo\r\n", "terms\r\n", {}, "app.exe", 1,
       "kqpack: setup.ini: line 2 holds \"\u00E9\" (U+00E9); without --codepage the setup script and the license must "
       "be ASCII"},
      {"a license beyond ASCII without --codepage", kGoodScript, "Lizenz f\u00FCr alle\r\n", {}, "app.exe", 1,
       "kqpack: license.txt: line 1 holds \"\u00FC\" (U+00FC); without --codepage the setup script and the license"},
      {"a character 1252 lacks, in the script", "[Install]\r\nDefDir=C:\\Demo\r\nAppName=K\u0151b\u00E1nya\r\n",
       "terms\r\n", {"--codepage", "1252"}, "app.exe", 1,
       "kqpack: setup.ini: line 3 holds \"\u0151\" (U+0151), which code page 1252 cannot hold"},
      {"a character 1252 lacks, in a name", kGoodScript, "terms\r\n", {"--codepage", "1252"},
       "app.exe=docs/K\u0151.txt", 1,
       "kqpack: app.exe: stored name \"docs\\K\u0151.txt\" holds \"\u0151\" (U+0151), which code page 1252 cannot hold"},
      {"a character 932 lacks, in the license", kGoodScript, "ok\r\n\u0151\r\n", {"--codepage", "932"}, "app.exe", 1,
       "kqpack: license.txt: line 2 holds \"\u0151\" (U+0151), which code page 932 cannot hold"},
      {"a character beyond the BMP", kGoodScript, "terms\r\n", {"--codepage", "936"}, "app.exe=\U0001F600.txt", 1,
       "holds \"\U0001F600\" (U+1F600), which code page 936 cannot hold"},
      {"a trail byte 0x5C under 932", kGoodScript, "terms\r\n", {"--codepage", "932"}, "app.exe=\u8868.txt", 1,
       "kqpack: app.exe: stored name \"\u8868.txt\" holds \"\u8868\" (U+8868), whose second byte in code page 932 is "
       "'\\' (0x5C), which setup would take for a directory separator"},
      {"another 0x5C trail byte under 932", kGoodScript, "terms\r\n", {"--codepage", "932"}, "app.exe=\u30BD\u30D5\u30C8", 1,
       "holds \"\u30BD\" (U+30BD), whose second byte in code page 932 is '\\' (0x5C)"},
      {"a trail byte '|' is no separator", kGoodScript, "terms\r\n", {"--codepage", "932"}, "app.exe=\u30DD\u30FC\u30C8.txt",
       0, ""},
      {"a name not in UTF-8", kGoodScript, "terms\r\n", {"--codepage", "1252"}, "app.exe=Caf\xE9.txt", 1,
       "kqpack: app.exe: stored name \"Caf\\xE9.txt\" holds the byte 0xE9, which starts no UTF-8 character"},
      {"an unknown code page", kGoodScript, "terms\r\n", {"--codepage", "65001"}, "app.exe", 2,
       "kqpack: build: --codepage takes one of 874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, "
       "not '65001'"},
  };
  for (const Row& row : kRows) {
    TearDown();
    SetUp();
    WriteText(Path("setup.ini"), row.script);
    WriteText(Path("license.txt"), row.license);
    RunResult r = Build(row.options, {row.payload});
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name << "\n" << r.err;
    if (!row.message.empty()) EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << "\n" << r.err;
    EXPECT_EQ(Exists("setup.exe"), row.exitCode == 0) << row.name;
    // For a name that is allowed, verify must not take the '|' byte for a character that file
    // names cannot hold.
    if (row.exitCode == 0) EXPECT_EQ(Run({"verify", "setup.exe"}).exitCode, 0) << row.name;
  }
}

// Windows takes names equal but for case for one file, accented letters included: the
// second payload file would replace the first.
TEST_F(ProductTest, NamesEqualButForCaseCollide) {
  struct Row {
    const char* codePage;
    std::string first, second;
    bool collide;
  };
  // The folding depends on the code page and covers the whole path, so equal directories with
  // different file names do not collide. An accent still counts: "Café" and "Cafe" are two names.
  // Under 1254 the plain 'i' goes to 'I' and not to the dotted capital, so the last pair stays
  // apart, while the dotless i does meet 'I'.
  const Row kRows[] = {
      {"1252", "Caf\u00E9.txt", "CAF\u00C9.TXT", true},
      {"1252", "Caf\u00E9.txt", "Cafe.txt", false},
      {"1250", "\u0141\u00F3d\u017A.txt", "\u0141\u00D3D\u0179.txt", true},
      {"1250", "\u0105.txt", "\u0104.txt", true},
      {"1251", "\u044F/a.txt", "\u042F/b.txt", false},  // one directory, two files
      {"1251", "\u044F.txt", "\u042F.txt", true},
      {"1251", "\u0451.txt", "\u0401.txt", true},
      {"1253", "\u03C9.txt", "\u03A9.txt", true},
      {"1253", "\u03AC.txt", "\u0386.txt", true},
      {"1254", "\u0131.txt", "I.txt", true},  // Windows upper-cases the dotless i to I
      {"1254", "i.txt", "\u0130.txt", false},
  };
  for (const Row& row : kRows) {
    TearDown();
    SetUp();
    // Two different source files are packed, so the message can show which is which: it must blame
    // the second, license.txt, and name app.exe as the one that already has the name.
    RunResult r = Build({"--codepage", row.codePage}, {"app.exe=" + row.first, "license.txt=" + row.second});
    const std::string name = row.first + " / " + row.second;
    EXPECT_EQ(r.exitCode, row.collide ? 1 : 0) << name << "\n" << r.err;
    if (row.collide)
      EXPECT_NE(r.err.find("license.txt: stored name \"" + row.second + "\" is already used by app.exe"), std::string::npos)
          << name << "\n" << r.err;
  }
}

// verify and extract read the names of an installer in the code page it records, from
// whichever tool it came: names equal but for case there are one file too.
TEST_F(ProductTest, VerifyAndExtractJudgeNamesInTheRecordedCodePage) {
  // Makes an archive entry straight from a name in raw bytes and a text. The other metadata is the
  // same for each entry, as only the names matter here.
  auto entry = [](const std::string& name, const std::string& text) {
    return kqpack::EntryInput{{name, {0x5821, 0}, 0x20}, Bytes(text.begin(), text.end())};
  };
  // Written by hand with the keys that build would have added. CodePage=1252 is what lets the
  // readers see 0xE9 and 0xC9 as one letter in two cases.
  const std::string script = "[Install]\r\nAppName=A\r\nDefDir=C:\\A\r\nFileNum=2\r\nCodePage=1252\r\n";
  // Built without the kqpack command, which refuses such a pair of names. The script and the
  // license are entries 0 and 1, so the two that collide are 2 and 3, the numbers in the expected
  // message.
  const Bytes image = kqpack::BuildSetupImage(
      FakeStubImage(), {entry("setup.ini", script), entry("License.txt", "terms"), entry("Caf\xE9.txt", "one"),
                        entry("CAF\xC9.TXT", "two")});
  WriteText(Path("crafted.exe"), std::string(image.begin(), image.end()));
  // The names are stored as 1252 bytes but must be reported in UTF-8.
  const std::string collision =
      "entry 3 (CAF\u00C9.TXT): stored name \"CAF\u00C9.TXT\" is already used by entry 2 (Caf\u00E9.txt)";
  RunResult verified = Run({"verify", "crafted.exe"});
  EXPECT_EQ(verified.exitCode, 1) << verified.out;
  EXPECT_NE(verified.err.find("kqpack: crafted.exe: " + collision), std::string::npos) << verified.err;
  RunResult extracted = Run({"extract", "crafted.exe", "out"});
  EXPECT_EQ(extracted.exitCode, 1);
  EXPECT_NE(extracted.err.find(collision), std::string::npos) << extracted.err;
  // The names have to be judged before the first file is written: the first three entries are fine
  // by themselves, so an extract that checked as it went would leave a directory behind.
  EXPECT_FALSE(Exists("out")) << "nothing is written";
}

// Every table: each character a code page holds goes to its bytes and back, and no two
// characters share bytes; bytes a character lacks in one code page are told apart.
TEST(CodePageTables, EveryCharacterRoundTrips) {
  // The same thirteen numbers, in the same order, as in the message that refuses an unknown
  // --codepage; a page added to one belongs in the other.
  const unsigned kPages[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257};
  for (unsigned number : kPages) {
    const kqpack::CodePage* page = kqpack::CodePage::Find(number);
    ASSERT_NE(page, nullptr) << number;
    size_t held = 0;
    // One flag for each possible key. A byte on its own uses the keys up to 0xFF and a pair uses
    // lead * 256 + trail, so the two kinds do not meet as long as no lead byte is zero.
    std::vector<bool> taken(1u << 16);
    // Starts past ASCII, which has its own check below, and ends with the BMP. Surrogates are left
    // out because they are not characters and have no UTF-8 form.
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string bytes = page->Encode(c);
      // An empty result means that the page does not hold the character, which is no failure here.
      if (bytes.empty()) continue;
      ++held;
      // The casts matter where char is signed: 0xD6 would turn negative and spoil the shift. Under
      // 936, D6 D0 gives the key 0xD6D0.
      const unsigned key = bytes.size() == 1 ? static_cast<unsigned char>(bytes[0])
                                             : (static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]));
      ASSERT_FALSE(taken[key]) << number << ": two characters share bytes " << key;
      taken[key] = true;
      // The length and the lead byte test must agree, or a reader would split the text in the
      // wrong places: a single byte that counted as a lead byte would swallow the character after
      // it.
      EXPECT_EQ(bytes.size() == 2, page->doubleByte() && page->IsLeadByte(static_cast<unsigned char>(bytes[0])))
          << number << " " << kqpack::CodePointName(c);
      std::string utf8;
      kqpack::AppendUtf8(utf8, c);
      ASSERT_EQ(page->ToUtf8(bytes), utf8) << number << " " << kqpack::CodePointName(c);
    }
    // Without a lower bound an empty or cut-off table would pass, since the checks above skip each
    // character that is not held.
    EXPECT_GT(held, page->doubleByte() ? 7000u : 90u) << number;
    EXPECT_EQ(page->Encode('A'), "A") << number << ": ASCII is ASCII";
  }
  EXPECT_EQ(kqpack::CodePage::Find(65001), nullptr);
  EXPECT_EQ(kqpack::CodePage::Find(1252)->Encode(0x20AC), "\x80");
  // As this is one byte, the check in the loop also demands that 0x80 is no lead byte in 936.
  EXPECT_EQ(kqpack::CodePage::Find(936)->Encode(0x20AC), "\x80") << "Windows' 936 keeps the euro sign at 0x80";
  // The same character is 0xF5 in 1250, so an answer here would mean that the pages are mixed up.
  EXPECT_EQ(kqpack::CodePage::Find(1252)->Encode(0x0151), "");
  EXPECT_EQ(kqpack::CodePage::Find(1250)->ToUtf8("\xF5"), "\u0151");
  EXPECT_EQ(kqpack::CodePage::Find(1252)->ToUtf8("\x81"), "\x81") << "a byte that stands for nothing is kept";
}

// ---- many files --------------------------------------------------------------------

// The n-th key of the sequence setup reads, spelt out here from the rule: one, two,
// then three characters of 'a' to '~'.
std::string FileKey(size_t n) {
  // First finds the length: span is how many keys have the current length, and n drops by it until
  // it is an index among keys of one length. The digits are then taken in base 30 from the right.
  // For 930, taking off 30 and 900 leaves 0 with length 3, so "aaa". For 1999 it leaves 1069,
  // which is 1, 5, 19 in base 30, so "bft". Nothing caps the length at three; callers stay within
  // the sequence.
  size_t length = 1, span = 30;
  while (n >= span) {
    n -= span;
    span *= 30;
    ++length;
  }
  std::string suffix(length, 'a');
  // The test comes before the decrement, so the loop also handles index 0 and then ends, although
  // an unsigned i can never be below zero.
  for (size_t i = length; i-- > 0; n /= 30) suffix[i] = static_cast<char>('a' + n % 30);
  return "file" + suffix;
}

TEST(FileKeys, TheRuleMatchesTheSharedSuffixes) {
  // Compares three makers of the same keys over the whole sequence: the shared suffix code,
  // kqpack's NumberedKey and the rule above. A difference would let kqpack write a key that setup
  // never asks for.
  for (uint32_t n = 0; n < kq::kKeySequenceLength; ++n) {
    // One more character than the longest suffix, for the NUL at which std::string stops.
    char suffix[kq::kMaxKeySuffixLength + 1];
    ASSERT_NE(kq::FormatKeySuffix(n, suffix), 0u);
    ASSERT_EQ("file" + std::string(suffix), FileKey(n)) << n;
    ASSERT_EQ(kqpack::NumberedKey("file", n), FileKey(n)) << n;
  }
  // These sit on both sides of each change of length, and at the last files of the 2,000 and 8,000
  // in the next test. Being fixed strings, they also catch a mistake in FileKey itself.
  EXPECT_EQ(FileKey(29), "file~");
  EXPECT_EQ(FileKey(30), "fileaa");
  EXPECT_EQ(FileKey(929), "file~~");
  EXPECT_EQ(FileKey(930), "fileaaa");
  EXPECT_EQ(FileKey(1999), "filebft");
  EXPECT_EQ(FileKey(7999), "filehzt");
  EXPECT_EQ(kqpack::NumberedKey("file", kq::kKeySequenceLength), "") << "past the sequence there is no key";
}

TEST_F(ProductTest, ThousandsOfFilesGetTheirKeys) {
  for (size_t count : {2000, 8000}) {
    TearDown();
    SetUp();
    ::mkdir(Path("dist").c_str(), 0777);
    // The zeros in front make the order of names equal the order of numbers; without them f10
    // would sort before f2. The checks below count on file i being the i-th payload file.
    for (size_t i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "dist/f%05zu.dat", i);
      WriteText(Path(name), std::to_string(i));
    }
    // Files ending in 3 keep an existing file, those ending in 7 ask, the others replace.
    RunResult r = Build({"--dir", "dist", "--mode", "3", "*3.dat", "--mode", "2", "*7.dat"}, {});
    ASSERT_EQ(r.exitCode, 0) << count << "\n" << r.err;
    // Thousands of files and keys must not draw a single warning.
    EXPECT_EQ(r.err, "") << count;
    // The same rule as the --mode patterns, taken from the last digit before ".dat"; 1 is what a
    // file gets when no pattern matches.
    auto modeOf = [](size_t i) { return i % 10 == 3 ? 3 : i % 10 == 7 ? 2 : 1; };

    const kqpack::IniFile script = kqpack::IniFile::Parse(ReadStored(Path("setup.exe")).script);
    EXPECT_EQ(script.GetInt("Install", "FileNum", -1), static_cast<long>(count)) << count;
    const std::vector<std::string> keys = script.Keys("Copymode");
    // Must hold before the loop, which indexes keys up to count.
    ASSERT_EQ(keys.size(), count);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(keys[i], FileKey(i)) << count << ": file " << i;
      // The fallback 0 is none of the three modes, so a key without a number fails instead of
      // passing for a default.
      ASSERT_EQ(script.GetInt("Copymode", keys[i], 0), modeOf(i)) << count << ": " << keys[i];
    }

    // list shows each file with its mode, as many as setup reads.
    RunResult listed = Run({"list", "setup.exe"});
    std::istringstream lines(listed.out);
    std::string line;
    std::getline(lines, line);  // the header
    size_t rows = 0;
    // A blank line ends the table; the lines after it are not rows.
    while (std::getline(lines, line) && !line.empty()) {
      std::istringstream fields(line);
      std::vector<std::string> row;
      // Splitting at white space is enough because no name in this installer holds a space. A row
      // has nine fields, the name at index 1 and the mode at index 8.
      for (std::string field; fields >> field;) row.push_back(field);
      ASSERT_EQ(row.size(), 9u) << line;
      // The script and the license come first, so payload file i is in row i + 2. Its stored name
      // has lost the dist/ in front, as --dir stores names relative to the directory.
      if (rows >= 2) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05zu.dat", rows - 2);
        ASSERT_EQ(row[1], name) << line;
        ASSERT_EQ(row[8], std::to_string(modeOf(rows - 2))) << line;
      }
      ++rows;
    }
    // The listing ends at the number of entries setup can read, so the expected count is capped
    // there, with the script and the license included.
    EXPECT_EQ(rows, std::min<size_t>(count + 2, kq::kMaxSetupEntries)) << count;
  }
}

}  // namespace
