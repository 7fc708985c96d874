// The packer's speed features: the stream cache (kqpack build --cache, --cache-max), the
// fast level (--fast, the lazy parse) and the progress line. The cache must never change
// a byte of the output, whatever state its directory is in.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/sha256.h"
#include "fake_stub.h"
#include "fast_sha256.h"
#include "lzhuf_encoder.h"
#include "pack_progress.h"
#include "stream_cache.h"
#include "stream_check.h"
#include "test_streams.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Wraps an argument in single quotes for the shell. A quote inside it closes the string, adds an
// escaped quote and opens the string again, so it's becomes 'it'\''s'. Paths and arguments go
// through this before they reach std::system, so spaces and shell signs in them stay literal.
std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A file that cannot be opened reads as an empty vector, with no error. Tests that compare outputs
// therefore also check the exit code of the build that wrote them.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file, so a test can write back a shorter version of a damaged entry. Empty
// data leaves a file of 0 bytes.
void WriteBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string ReadText(const std::string& path) {
  const Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// Text-like bytes: words and numbers, compressible but not trivially.
Bytes Words(size_t size, unsigned seed) {
  // The modulus 14 in the loop below must stay equal to the number of words here.
  static const char* const kWords[] = {"setup", "install", "file", "copy", "mode", "key", "archive",
                                       "entry", "stub", "license", "path", "name", "the", "of"};
  // The engine is seeded by the caller alone, so the same size and seed give the same bytes on
  // each call. Tests rely on this to put a changed file back as it was.
  std::mt19937 engine(seed);
  Bytes out;
  while (out.size() < size) {
    std::string word = std::string(kWords[engine() % 14]) + std::to_string(engine() % 300) + (engine() % 11 ? " " : "\r\n");
    out.insert(out.end(), word.begin(), word.end());
  }
  // The loop stops at or past the size, so the last word may be cut in the middle to make the
  // length exact.
  out.resize(size);
  return out;
}

// Bytes with no pattern to find, each the low 8 bits of one draw. The same seed gives the same
// bytes again.
Bytes Noise(size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  Bytes out(size);
  for (unsigned char& b : out) b = static_cast<unsigned char>(engine());
  return out;
}

// The outcome of one command. exitCode stays -1 when the process did not exit by itself, for
// example when a signal ended it.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Gives each test a temporary directory of its own with a stub, a script, a license and four
// files. A plain build of these makes 6 streams, and the counts expected in the tests below follow
// from that number.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kqpack-cache-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    WriteBytes(Path("kqstub.exe"), FakeStubImage());
    const std::string script = "[Install]\r\nAppName=Demo\r\nDefDir=C:\\Demo\r\n";
    WriteBytes(Path("setup.ini"), Bytes(script.begin(), script.end()));
    const std::string license = "You may use this program.\r\n";
    WriteBytes(Path("license.txt"), Bytes(license.begin(), license.end()));
    ::mkdir(Path("files").c_str(), 0755);
    // Files of different sizes and kinds, so that their entries can be told apart.
    WriteBytes(Path("files/a.txt"), Words(30000, 1));
    WriteBytes(Path("files/b.bin"), Noise(20000, 2));
    WriteBytes(Path("files/c.txt"), Words(90000, 3));
    WriteBytes(Path("files/d.dat"), Words(5000, 4));
  }
  void TearDown() override { std::system(("rm -rf " + Quote(dir_)).c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The command changes into the test's directory first, so arguments and the paths in messages
  // are relative, such as cache/NAME. SOURCE_DATE_EPOCH is fixed so that the time of day cannot
  // make two builds differ, which the byte comparisons depend on.
  std::string Command(const std::vector<std::string>& args) const {
    std::string command = "cd " + Quote(dir_) + " && SOURCE_DATE_EPOCH=1700000000 " + Quote(KQPACK_PATH);
    for (const std::string& arg : args) command += " " + Quote(arg);
    return command;
  }

  // Runs kqpack through the shell and waits for it. Output goes to .out and .err in the test's
  // directory, which the next run overwrites, so both are read into the result before returning.
  // Standard input is /dev/null, so the command cannot wait for the keyboard.
  RunResult Run(const std::vector<std::string>& args) {
    const std::string command =
        Command(args) + " >" + Quote(Path(".out")) + " 2>" + Quote(Path(".err")) + " </dev/null";
    const int status = std::system(command.c_str());
    RunResult result;
    // std::system returns a wait status, not an exit code, so it has to be taken apart before it
    // is compared.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(Path(".out"));
    result.err = ReadText(Path(".err"));
    return result;
  }

  // Builds `output` from the files below files/; `extra` adds options.
  std::vector<std::string> Build(const std::string& output, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"build", "--stub", "kqstub.exe", "--license", "license.txt",
                                     "-o",    output,   "setup.ini",  "--dir",     "files"};
    // The extra options come last. A lone --cache at the end therefore has no value after it,
    // which the usage error test needs, and a test can change the last option through back().
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // A build that must succeed; returns the installer's bytes.
  Bytes Built(const std::string& output, const std::vector<std::string>& extra = {}, RunResult* result = nullptr) {
    RunResult run = Run(Build(output, extra));
    // A failed build is recorded here but does not stop the test, since ASSERT cannot be used in a
    // function that returns a value. The bytes are read all the same.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (result != nullptr) *result = run;
    return ReadBytes(Path(output));
  }

  // The cache's entries by name, with their sizes.
  std::map<std::string, uintmax_t> Entries(const std::string& cache = "cache") const {
    std::map<std::string, uintmax_t> entries;
    // Lists whatever lies in the directory, temporary files too. Tests that want finished entries
    // alone go by the length of the name. The map sorts by name, so the order does not depend on
    // the file system.
    for (const fs::directory_entry& entry : fs::directory_iterator(Path(cache)))
      entries[entry.path().filename().string()] = entry.file_size();
    return entries;
  }

  // The entry holding the largest stream.
  std::string LargestEntry() const {
    // The damage test edits the largest entry because it flips bytes at fixed offsets up to 100,
    // in the middle and near the end, and these must fall in different parts of the entry.
    const auto entries = Entries();
    return Path("cache/" + std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                          })->first);
  }

  std::string dir_;
};

// The line the build prints about the cache.
std::string CacheLine(const std::string& out) {
  const size_t at = out.find("kqpack: stream cache ");
  // Gives the text without its newline, or an empty string when the build printed no such line. If
  // the newline is missing, the count becomes huge and substr stops at the end of the text.
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// ---- the same bytes --------------------------------------------------------------

TEST_F(CacheTest, CachedBuildsWriteTheBytesOfUncachedOnesAtEveryLevel) {
  // The level's options go to the cached and the uncached builds alike, so the cache is the one
  // difference between the outputs compared.
  for (const std::vector<std::string> level : {std::vector<std::string>{}, std::vector<std::string>{"--fast"}}) {
    const std::string name = level.empty() ? "default level" : "--fast";
    std::vector<std::string> cached = level;
    cached.insert(cached.end(), {"--cache", "cache"});
    // Without this the second level would start with the first level's entries, and the count of 6
    // entries checked below would be wrong.
    std::system(("rm -rf " + Quote(Path("cache"))).c_str());
    // The reference is built without --cache, so a fault in the cache cannot reach both sides of
    // the comparison.
    const Bytes plain = Built("plain.exe", level);
    RunResult cold, warm;
    EXPECT_TRUE(Built("cold.exe", cached, &cold) == plain) << name << ": a build filling the cache";
    EXPECT_TRUE(Built("warm.exe", cached, &warm) == plain) << name << ": a build from the cache";
    // The script, the license and four files.
    EXPECT_EQ(CacheLine(cold.out), "kqpack: stream cache cache: 0 streams taken from it, 6 encoded and kept") << name;
    EXPECT_EQ(CacheLine(warm.out), "kqpack: stream cache cache: 6 streams taken from it, 0 encoded and kept") << name;
    EXPECT_EQ(Entries().size(), 6u) << name;

    // One file changes: it alone is encoded again, and the output is that of a build
    // without the cache.
    WriteBytes(Path("files/c.txt"), Words(90000, 33));
    const Bytes changedPlain = Built("changed-plain.exe", level);
    RunResult changed;
    EXPECT_TRUE(Built("changed.exe", cached, &changed) == changedPlain) << name;
    // The script, the license and the three other files are found, which makes 5. The old entry of
    // c.txt is not used because the key follows from the content, not from the name.
    EXPECT_EQ(CacheLine(changed.out), "kqpack: stream cache cache: 5 streams taken from it, 1 encoded and kept") << name;
    // Seed 3 gives back the bytes of SetUp, so the next level starts from the same files.
    WriteBytes(Path("files/c.txt"), Words(90000, 3));
  }
  // The levels keep separate entries: a --fast build finds none of the default level's.
  std::system(("rm -rf " + Quote(Path("cache"))).c_str());
  Built("default.exe", {"--cache", "cache"});
  RunResult fast;
  const Bytes fastBytes = Built("fast.exe", {"--fast", "--cache", "cache"}, &fast);
  EXPECT_EQ(CacheLine(fast.out), "kqpack: stream cache cache: 0 streams taken from it, 6 encoded and kept");
  EXPECT_TRUE(fastBytes == Built("fast-plain.exe", {"--fast"}));
  // Equal bytes here would mean that --fast had no effect, and the checks on separate entries
  // would then prove nothing.
  EXPECT_FALSE(fastBytes == ReadBytes(Path("default.exe"))) << "--fast writes other streams";
}

// ---- damage ------------------------------------------------------------------------

TEST_F(CacheTest, DamagedEntryIsFoundMadeAgainAndNeverCopied) {
  // Built without a cache and compared after each kind of damage, so a damaged stream copied into
  // the output would show as a difference.
  const Bytes plain = Built("plain.exe");
  // One way to spoil an entry. apply changes the bytes in memory, and the test then writes them
  // back over the file.
  struct Damage {
    const char* name;
    void (*apply)(Bytes& entry);
  };
  // The flips at bytes 13, 20, 56 and 100 hit different fields of the header, and the others hit
  // the stream, so each check made on reading has to catch its own case. The last four change the
  // length of the file, down to nothing or one byte past the end.
  const Damage kDamages[] = {
      {"a flipped byte in the stream", [](Bytes& e) { e[e.size() / 2] ^= 0x10; }},
      {"a flipped last byte", [](Bytes& e) { e.back() ^= 0x01; }},
      {"a flipped byte in the header's key", [](Bytes& e) { e[20] ^= 0x01; }},
      {"a flipped byte in the header's CRC-32", [](Bytes& e) { e[13] ^= 0x01; }},
      {"a flipped byte in the header's own digest", [](Bytes& e) { e[100] ^= 0x01; }},
      {"a flipped byte in the header's length", [](Bytes& e) { e[56] ^= 0x01; }},
      {"truncated in the stream", [](Bytes& e) { e.resize(e.size() - 100); }},
      {"truncated in the header", [](Bytes& e) { e.resize(40); }},
      {"empty", [](Bytes& e) { e.clear(); }},
      {"a byte appended", [](Bytes& e) { e.push_back(0); }},
  };
  for (const Damage& damage : kDamages) {
    // Each case starts from a fresh cache with exactly one damaged entry, which is why 5 taken and
    // 1 encoded is expected each time.
    std::system(("rm -rf " + Quote(Path("cache"))).c_str());
    Built("fill.exe", {"--cache", "cache"});
    const std::string entry = LargestEntry();
    Bytes bytes = ReadBytes(entry);
    damage.apply(bytes);
    WriteBytes(entry, bytes);
    RunResult run;
    EXPECT_TRUE(Built("again.exe", {"--cache", "cache"}, &run) == plain) << damage.name;
    // The warning has to name the entry as the user would find it, below the directory as it was
    // given to --cache.
    EXPECT_NE(run.err.find("warning: cache/" + fs::path(entry).filename().string() + ": "), std::string::npos)
        << damage.name << ": " << run.err;
    EXPECT_NE(run.err.find("the entry was removed and the file encoded again"), std::string::npos) << damage.name;
    EXPECT_EQ(CacheLine(run.out),
              "kqpack: stream cache cache: 5 streams taken from it, 1 encoded and kept, 1 damaged entries made again")
        << damage.name;
    // The entry made again is sound: the next build takes everything.
    RunResult next;
    EXPECT_TRUE(Built("next.exe", {"--cache", "cache"}, &next) == plain) << damage.name;
    EXPECT_EQ(CacheLine(next.out), "kqpack: stream cache cache: 6 streams taken from it, 0 encoded and kept")
        << damage.name;
    // No warning may come a second time, which shows that the damaged file was replaced and not
    // just passed over.
    EXPECT_EQ(next.err, "") << damage.name;
  }
}

TEST_F(CacheTest, AnEntryUnderAnotherKeysNameIsRefused) {
  // An entry copied over another's name carries its own key in its header.
  const Bytes plain = Built("plain.exe", {"--cache", "cache"});
  // The map is sorted by name, so these are the two lowest names, and they belong to different
  // keys.
  const auto entries = Entries();
  const std::string first = Path("cache/" + entries.begin()->first);
  const std::string second = Path("cache/" + std::next(entries.begin())->first);
  // The copied entry is whole and its own digests are right. Only comparing the key in its header
  // with the key asked for can tell that it is the wrong one; without that, one file's stream
  // would be packed as another's.
  WriteBytes(second, ReadBytes(first));
  RunResult run;
  EXPECT_TRUE(Built("again.exe", {"--cache", "cache"}, &run) == plain);
  EXPECT_NE(run.err.find("cache/" + std::next(entries.begin())->first + ": holds the entry of another key"),
            std::string::npos)
      << run.err;
}

// ---- builds at once ----------------------------------------------------------------

TEST_F(CacheTest, BuildsSharingACacheAtOnceBothSucceed) {
  // Larger files, so that both builds encode and store the same entries at the same time.
  for (int i = 0; i < 6; ++i) WriteBytes(Path("files/big" + std::to_string(i) + ".txt"), Words(400000, 10 + i));
  // The reference uses two jobs as the builds below do, while the last build of each round leaves
  // -j out and must still give the same bytes.
  const Bytes plain = Built("plain.exe", {"-j", "2"});
  for (int round = 0; round < 3; ++round) {
    // Emptied in each round so that both builds find nothing at first and race to store the same
    // entries.
    std::system(("rm -rf " + Quote(Path("cache"))).c_str());
    // The first build runs in the background and the second in the foreground. a takes the status
    // of the second, wait $! gives that of the first, and a | b is 0 only if both are 0. Each
    // build's errors join its output, so one search finds a warning.
    const std::string both = "(" + Command(Build("one.exe", {"--cache", "cache", "-j", "2"})) + " >" +
                             Quote(Path("one.out")) + " 2>&1 & " + Command(Build("two.exe", {"--cache", "cache", "-j", "2"})) +
                             " >" + Quote(Path("two.out")) + " 2>&1; a=$?; wait $!; b=$?; exit $((a | b)))";
    const int status = std::system(both.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "round " << round << ":\n" << ReadText(Path("one.out")) << ReadText(Path("two.out"));
    EXPECT_TRUE(ReadBytes(Path("one.exe")) == plain) << "round " << round;
    EXPECT_TRUE(ReadBytes(Path("two.exe")) == plain) << "round " << round;
    EXPECT_EQ(ReadText(Path("one.out")).find("warning"), std::string::npos) << ReadText(Path("one.out"));
    EXPECT_EQ(ReadText(Path("two.out")).find("warning"), std::string::npos) << ReadText(Path("two.out"));
    // Every entry is whole and no temporary file is left.
    const auto entries = Entries();
    // Six big files, the four of SetUp, the script and the license make 12, although two builds
    // stored them.
    EXPECT_EQ(entries.size(), 12u) << "round " << round;
    // A finished name is the key's 64 hex digits and .kqs, 68 characters in all. A temporary file
    // has a longer name and would fail here.
    for (const auto& [name, size] : entries) EXPECT_EQ(name.size(), 68u) << name;
    RunResult after;
    EXPECT_TRUE(Built("after.exe", {"--cache", "cache"}, &after) == plain);
    EXPECT_EQ(CacheLine(after.out), "kqpack: stream cache cache: 12 streams taken from it, 0 encoded and kept");
  }
}

// ---- the size bound ----------------------------------------------------------------

TEST_F(CacheTest, CacheMaxRemovesTheEntriesUsedLongestAgoFirst) {
  Built("fill.exe", {"--cache", "cache"});
  // Each file's entry, found by building it alone afterwards into a cache of its own.
  std::map<std::string, std::string> entryOf;
  // Building one file alone yields entries for the file, the license and a script that differs
  // from the full build's. The script's entry is not in the main cache and the license's is below
  // 1000 bytes, so the one name left belongs to the file.
  for (const char* file : {"a.txt", "b.bin", "c.txt", "d.dat"}) {
    std::system(("rm -rf " + Quote(Path("one"))).c_str());
    Run({"build", "--stub", "kqstub.exe", "--license", "license.txt", "-o", "one.exe", "setup.ini",
         std::string("files/") + file, "--cache", "one"});
    for (const auto& [name, size] : Entries("one"))
      if (Entries().count(name) != 0 && size > 1000) entryOf[file] = name;
  }
  // The later steps look names up with operator[], which would quietly add an empty name for a
  // file that was not found.
  ASSERT_EQ(entryOf.size(), 4u);
  // Used longest ago: c.txt, then a.txt, then b.bin, then d.dat.
  const auto now = fs::file_time_type::clock::now();
  const char* const kOrder[] = {"c.txt", "a.txt", "b.bin", "d.dat"};
  // Sets the times to 10, 9, 8 and 7 hours ago in the order of kOrder, far enough apart that the
  // file system's time resolution does not matter.
  for (int i = 0; i < 4; ++i)
    fs::last_write_time(Path("cache/" + entryOf[kOrder[i]]), now - std::chrono::hours(10 - i));
  // A temporary entry of a build long gone, and one of a build at work now.
  WriteBytes(Path("cache/" + entryOf["a.txt"] + ".kqpack-old123"), Bytes(10));
  // The two temporary files differ in age alone: this one is set to 48 hours old and the next
  // keeps the time at which it is written.
  fs::last_write_time(Path("cache/" + entryOf["a.txt"] + ".kqpack-old123"), now - std::chrono::hours(48));
  WriteBytes(Path("cache/" + entryOf["a.txt"] + ".kqpack-new123"), Bytes(10));

  // A build of the script, the license and d.dat uses (and so freshens) their entries and
  // makes one for its script (FileNum=1); after it the older entries get their times again.
  const std::vector<std::string> trim = {"build", "--stub", "kqstub.exe", "--license", "license.txt", "-o",
                                         "trim.exe", "setup.ini", "files/d.dat", "--cache", "cache"};
  ASSERT_EQ(Run(trim).exitCode, 0);
  for (int i = 0; i < 3; ++i)
    fs::last_write_time(Path("cache/" + entryOf[kOrder[i]]), now - std::chrono::hours(10 - i));
  auto entries = Entries();
  // Adds up the entries the bound must spare: both scripts, the license and d.dat. Names of
  // another length are temporary files and are left out, as they do not count towards the bound.
  uintmax_t used = 0;
  for (const auto& [name, size] : entries)
    if (name.size() == 68 && name != entryOf["a.txt"] && name != entryOf["b.bin"] && name != entryOf["c.txt"])
      used += size;
  // Exactly enough for the four spared entries and b.bin. With c.txt and a.txt removed, 5 entries
  // are left, the number the report has to show.
  const uintmax_t keepB = used + entries[entryOf["b.bin"]];
  std::vector<std::string> bounded = trim;
  bounded.insert(bounded.end(), {"--cache-max", std::to_string(keepB)});
  const RunResult run = Run(bounded);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  entries = Entries();
  EXPECT_EQ(entries.count(entryOf["c.txt"]), 0u) << "used longest ago";
  EXPECT_EQ(entries.count(entryOf["a.txt"]), 0u) << "used next";
  EXPECT_EQ(entries.count(entryOf["b.bin"]), 1u) << "fits in the bound";
  EXPECT_EQ(entries.count(entryOf["d.dat"]), 1u) << "used by this build";
  EXPECT_EQ(entries.count(entryOf["a.txt"] + ".kqpack-old123"), 0u) << "a day old";
  EXPECT_EQ(entries.count(entryOf["a.txt"] + ".kqpack-new123"), 1u) << "may belong to a build at work";
  EXPECT_NE(CacheLine(run.out).find("; 2 entries removed, 5 left (" + kqpack::ByteCount(keepB) + ")"), std::string::npos)
      << run.out;

  // One byte less and b.bin goes too; a bound of 0 empties the cache.
  bounded.back() = std::to_string(keepB - 1);
  EXPECT_EQ(Run(bounded).exitCode, 0);
  EXPECT_EQ(Entries().count(entryOf["b.bin"]), 0u);
  EXPECT_EQ(Entries().count(entryOf["d.dat"]), 1u);
  bounded.back() = "0";
  EXPECT_EQ(Run(bounded).exitCode, 0);
  // With a bound of 0 even the entries this build has just used are removed, after they have
  // served it.
  EXPECT_EQ(Entries().size(), 1u) << "only the temporary file of the build at work";
}

// ---- options -----------------------------------------------------------------------

TEST_F(CacheTest, BadCacheOptionsAreUsageErrors) {
  struct Bad {
    std::vector<std::string> options;
    const char* message;
  };
  // Each row has to fail on its options alone, since the rest of the command line is that of a
  // good build. The messages are parts of the full text, and most of them quote the bad value
  // back.
  const Bad kBad[] = {
      {{"--cache", "cache", "--cache-max", "junk"}, "--cache-max takes a size such as 500M or 2G"},
      {{"--cache", "cache", "--cache-max", "12Q"}, "not '12Q'"},
      {{"--cache", "cache", "--cache-max", "1.5G"}, "not '1.5G'"},
      {{"--cache", "cache", "--cache-max", "-1"}, "not '-1'"},
      {{"--cache", "cache", "--cache-max", "99999999999999999999"}, "not '99999999999999999999'"},
      {{"--cache", "cache", "--cache-max=16E"}, "not '16E'"},
      {{"--cache-max", "2G"}, "--cache-max needs --cache DIR"},
      {{"--cache"}, "option '--cache' needs a value"},
  };
  for (const Bad& bad : kBad) {
    const RunResult run = Run(Build("setup.exe", bad.options));
    // Exit code 2 stands for a usage error. A directory that cannot be made, tested further down,
    // gives 1.
    EXPECT_EQ(run.exitCode, 2) << bad.options.back();
    EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("see 'kqpack build --help'"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(Path("setup.exe")));
  EXPECT_FALSE(fs::exists(Path("cache"))) << "nothing is made before the options are read";
  // A cache directory that cannot be made names it.
  WriteBytes(Path("plainfile"), Bytes(1));
  // A directory cannot be made below a regular file, whatever rights the user has, so this fails
  // for root as well.
  const RunResult run = Run(Build("setup.exe", {"--cache", "plainfile/cache"}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("plainfile/cache"), std::string::npos) << run.err;
}

// Suffixes count in powers of 1024 in upper or lower case, and GB means the same as GiB. The
// largest size accepted is 2^63. One byte more is refused, and so is 8388609T, since 8388608T is
// already 2^63.
TEST(ByteSize, ReadsCountsAndBinaryMultiples) {
  const std::pair<const char*, uint64_t> kGood[] = {
      {"0", 0},          {"1024", 1024},          {"500M", 500ull << 20}, {"2G", 2ull << 30},
      {"2g", 2ull << 30}, {"2GiB", 2ull << 30},   {"2GB", 2ull << 30},    {"64k", 64ull << 10},
      {"3T", 3ull << 40}, {"100B", 100},          {"9223372036854775808", 1ull << 63},
  };
  for (const auto& [text, bytes] : kGood) {
    const std::optional<uint64_t> parsed = kqpack::ParseByteSize(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, bytes) << text;
  }
  for (const char* text : {"", "M", "G2", "-1", "+1", "1.5G", " 1G", "1G ", "1X", "1GG", "1 G", "1MiBs",
                           "9223372036854775809", "8388609T", "99999999999999999999"})
    EXPECT_FALSE(kqpack::ParseByteSize(text).has_value()) << text;
}

// ---- the key -----------------------------------------------------------------------

TEST(StreamKey, ChangesWithEverythingThatDecidesTheStream) {
  // Starts from a digest with one byte set; the changed content below differs in a single bit of
  // the last byte, so the whole digest has to enter the key.
  kqpack::Sha256Digest content{};
  content[0] = 1;
  kqpack::EncoderOptions base;
  const kqpack::Sha256Digest key = kqpack::StreamKey(content, 100, base);
  EXPECT_EQ(kqpack::StreamKey(content, 100, base), key) << "the same inputs, the same key";
  kqpack::Sha256Digest otherContent = content;
  otherContent[31] ^= 1;
  // Each copy differs from base in one field, so a failure below names the field the key leaves
  // out. Such a gap would let a build take a stream made with other settings.
  kqpack::EncoderOptions lazy = base, greedy = base, reach = base;
  lazy.parse = kqpack::Parse::Lazy;
  greedy.parse = kqpack::Parse::Greedy;
  reach.maxChain = 8;
  EXPECT_NE(kqpack::StreamKey(otherContent, 100, base), key) << "content";
  EXPECT_NE(kqpack::StreamKey(content, 101, base), key) << "size";
  EXPECT_NE(kqpack::StreamKey(content, 100, lazy), key) << "level";
  EXPECT_NE(kqpack::StreamKey(content, 100, greedy), key) << "parse";
  EXPECT_NE(kqpack::StreamKey(content, 100, reach), key) << "match finder's reach";
}

// ---- streams held as checked ------------------------------------------------------

// Reads a found stream to its end, as the pipeline reads one that is not held.
Bytes ReadAll(kqpack::CachedStream& stream) {
  Bytes out;
  unsigned char piece[7000];
  // Goes back to the start, so the stream can be read in full whatever was read from it before.
  stream.Rewind();
  // Pieces of 7000 do not divide 50000 evenly: seven full pieces are followed by one of 1000, and
  // a read of 0 bytes ends the loop.
  for (size_t n; (n = stream.Read(piece, sizeof piece)) > 0;) out.insert(out.end(), piece, piece + n);
  return out;
}

TEST(HeldStream, IsTheCheckedBytesWithinItsBudgetAndGivesItBack) {
  char pattern[] = "/tmp/kqpack-held-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  kqpack::StreamCache cache(dir);
  // The key is for content of 5 bytes while the stream is 50000 bytes of noise. The cache keeps
  // streams as plain bytes and does not decode them, so any bytes will do here.
  const kqpack::Sha256Digest key = kqpack::StreamKey({}, 5, {});
  const Bytes stream = Noise(50000, 4);  // held in a buffer of 64 KiB
  {
    std::unique_ptr<kqpack::CacheEntryWriter> entry = cache.Store(key, 5);
    // Two writes of unequal size make one stream. The CRC given to Commit is made up, and crc()
    // has to return the same value later.
    entry->Write(stream.data(), 20000);
    entry->Write(stream.data() + 20000, stream.size() - 20000);
    entry->Commit(0x12345678);
  }
  struct Case {
    const char* what;
    uint64_t streamMax, totalMax;
    uint64_t lentBefore;  // a buffer for a stream of this size is out already
    bool held;
  };
  // Buffers come in powers of two, so 50000 bytes take 65536 and 100000 take 131072. The rows sit
  // on the limits: a stream limit of 50000 holds the stream and 49999 does not, and a total of
  // 196608 fits both buffers while 196607 is one byte short.
  const Case cases[] = {
      {"room for it", 50000, 65536, 0, true},
      {"longer than a held stream may be", 49999, 1u << 20, 0, false},
      {"the budget lent out", 1u << 20, 196607, 100000, false},  // 128 KiB lent, 64 more passes it
      {"the budget just enough", 1u << 20, 196608, 100000, true},
  };
  for (const Case& c : cases) {
    kqpack::HoldBudget budget(c.streamMax, c.totalMax);
    std::unique_ptr<unsigned char[]> other;
    // This buffer stays out until the case ends, so lent() is compared with its earlier value and
    // not with 0.
    if (c.lentBefore != 0) ASSERT_NE(other = budget.Take(c.lentBefore), nullptr) << c.what;
    const uint64_t lentBefore = budget.lent();
    {
      std::unique_ptr<kqpack::CachedStream> found = cache.Find(key, 5, &budget);
      ASSERT_NE(found, nullptr) << c.what;
      // A stream the budget cannot hold is still found. held() is then null and the bytes come
      // through Read, which is checked in both cases below.
      EXPECT_EQ(found->held() != nullptr, c.held) << c.what;
      EXPECT_EQ(budget.lent(), lentBefore + (c.held ? 65536 : 0)) << c.what;
      EXPECT_EQ(found->crc(), 0x12345678u) << c.what;
      EXPECT_TRUE(ReadAll(*found) == stream) << c.what;
      if (c.held) EXPECT_TRUE(Bytes(found->held(), found->held() + found->size()) == stream) << c.what;
    }
    EXPECT_EQ(budget.lent(), lentBefore) << c.what << ": given back with the stream";
    EXPECT_LE(budget.made(), c.totalMax) << c.what;
  }

  // A buffer given back holds the next stream of its size; one of another size makes room.
  kqpack::HoldBudget budget(1u << 20, 150000);
  const unsigned char* first = nullptr;
  {
    std::unique_ptr<kqpack::CachedStream> found = cache.Find(key, 5, &budget);
    ASSERT_NE(first = found->held(), nullptr);
  }
  {
    std::unique_ptr<kqpack::CachedStream> found = cache.Find(key, 5, &budget);
    // The same address shows that the buffer was kept after the first stream was destroyed and
    // lent again, not allocated anew.
    EXPECT_EQ(found->held(), first) << "the buffer kept is used again";
  }
  budget.Give(budget.Take(100000), 100000);  // the 64 KiB buffer goes to make room for 128 KiB
  // made() also counts buffers that are kept but not lent. 131072 means that the earlier 65536 are
  // gone.
  EXPECT_EQ(budget.made(), 131072u);
  {
    std::unique_ptr<kqpack::CachedStream> found = cache.Find(key, 5, &budget);
    EXPECT_NE(found->held(), nullptr) << "the kept 128 KiB buffer made room for one of 64 KiB";
    EXPECT_EQ(budget.made(), 65536u);
  }

  // A damaged entry: the buffer taken for it goes back at once, and it is removed.
  const std::string path = dir + "/" + kqpack::Sha256Text(key.data()) + ".kqs";
  Bytes damaged = ReadBytes(path);
  // The stream is 50000 bytes long, so the byte 100 from the end lies in the stream and not in the
  // header.
  damaged[damaged.size() - 100] ^= 1;
  WriteBytes(path, damaged);
  EXPECT_EQ(cache.Find(key, 5, &budget), nullptr);
  // No stream was returned that could give the buffer back later, so Find itself has to do it or
  // the budget would shrink with each damaged entry.
  EXPECT_EQ(budget.lent(), 0u);
  EXPECT_EQ(cache.counts().damaged, 1u);
  EXPECT_FALSE(fs::exists(path));
  fs::remove_all(dir);
}

TEST(FastSha256, GivesTheDigestOfThePortableCodeForAnyPieces) {
  const Bytes data = Noise(300000, 9);
  // Lengths around the 64-byte block. SHA-256 padding adds at least 9 bytes, so 55 is the longest
  // input that ends in one block and 56 needs a second.
  const size_t kLengths[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 1000, 4096, 65536 + 7, 300000};
  const size_t kCuts[] = {0, 1, 3, 63, 64, 65, 200, 4097};
  // The portable code takes each input in one call and gives the expected digest. The fast code
  // gets it in three pieces, so bytes left over from one call have to be carried into the next.
  for (size_t length : kLengths) {
    kq::Sha256State state;
    kq::Sha256Init(&state);
    kq::Sha256Update(&state, data.data(), static_cast<uint32_t>(length));
    kqpack::Sha256Digest expected;
    kq::Sha256Final(&state, expected.data());
    for (size_t cut : kCuts) {
      if (cut > length) continue;
      kqpack::FastSha256 fast;
      fast.Add(data.data(), cut);
      fast.Add(data.data() + cut, (length - cut) / 2);
      // The last piece takes the rest, so odd lengths lose nothing. 1000 bytes cut at 200 go in as
      // 200, 400 and 400; 65 cut at 64 as 64, 0 and 1, which also tries an empty piece.
      fast.Add(data.data() + cut + (length - cut) / 2, length - cut - (length - cut) / 2);
      EXPECT_EQ(fast.Digest(), expected) << length << " bytes cut at " << cut;
    }
  }
  // FIPS 180-2's two-block example.
  const std::string abc = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  kqpack::FastSha256 fast;
  fast.Add(reinterpret_cast<const unsigned char*>(abc.data()), abc.size());
  EXPECT_EQ(kqpack::Sha256Text(fast.Digest().data()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The digests must agree on either kind of processor, so a pass alone does not tell which path
  // ran. The log line does.
  std::cout << "[   INFO   ] the processor's SHA instructions are " << (kqpack::ProcessorHasSha256() ? "" : "not ")
            << "used here\n";
}

// ---- the fast level ----------------------------------------------------------------

TEST(FastLevel, LazyStreamsDecodeWithTheStubsDecoder) {
  // The first three inputs lie at or below the shortest match of 3 bytes; the others range from
  // one repeated byte to data with hardly any repeats.
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"three bytes", {'a', 'a', 'a'}},
      {"spaces (the ring's own bytes)", Bytes(10000, ' ')},
      {"a run", Bytes(70000, 'z')},
      {"text", Words(200000, 5)},
      {"noise", Noise(50000, 6)},
  };
  // 30000 little-endian numbers of 4 bytes that count from 0 to 299 over and over, so the data
  // repeats every 1200 bytes. 299 is written as 2B 01 00 00.
  Bytes records;
  for (uint32_t i = 0; i < 30000; ++i)
    for (int b = 0; b < 4; ++b) records.push_back(static_cast<unsigned char>((i % 300) >> (8 * b)));
  inputs.push_back({"records", records});
  Bytes mixed = Words(40000, 7);
  const Bytes noise = Noise(40000, 8);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 30000);  // repeats from far behind
  inputs.push_back({"text, noise, text again", mixed});
  for (unsigned chain : {0u, 1u}) {
    for (const auto& [name, input] : inputs) {
      kqpack::EncoderOptions options;
      options.parse = kqpack::Parse::Lazy;
      options.maxChain = chain;
      const std::string row = name + (chain == 1 ? ", one place a walk" : "");
      uint64_t end = 0;
      // Called for each match the encoder picks. A match must not start before the last one ended.
      // The distance may reach back before the input, but by no more than 4036 bytes: at position
      // 0 the limit is 4036, and from position 60 on the full 4096 are allowed.
      options.onMatch = [&](uint64_t position, unsigned distance, unsigned length) {
        EXPECT_GE(position, end) << row << ": matches in order";
        EXPECT_TRUE(length >= 3 && length <= 60 && distance >= 1 && distance <= 4096) << row;
        EXPECT_LE(distance, position + 4036) << row << ": no unwritten ring byte";
        end = position + length;
      };
      const Bytes stream = kqpack::EncodeLzhuf(input.data(), input.size(), options);
      EXPECT_LE(end, input.size()) << row;
      // The second encoding below uses the same options and so the same callback. Without the
      // reset its first match would seem to lie before the end of the last one.
      end = 0;
      // Decoding shows that the stream gives the input back. CheckStream then looks at the stream
      // itself and must find neither problems nor oddities.
      const kqtest::Decoded decoded = kqtest::DecodeCopy(kqtest::MakeCopy(stream, static_cast<uint32_t>(input.size())));
      EXPECT_EQ(decoded.status, kq::DecodeComplete) << row;
      EXPECT_TRUE(decoded.data == input) << row;
      const kqpack::StreamCheck check =
          kqpack::CheckStream(stream.data(), stream.size(), static_cast<uint32_t>(input.size()));
      EXPECT_TRUE(check.problems.empty() && check.oddities.empty()) << row;
      // The same stream however the input's reads are cut.
      size_t offset = 0;
      Bytes pieces;
      kqpack::EncodeLzhufStream(
          [&](unsigned char* buffer, size_t capacity) {
            // Hands out at most 977 bytes a call, whatever room the encoder offers, and 0 once the
            // input is used up, which ends it.
            const size_t n = std::min({capacity, input.size() - offset, size_t{977}});
            std::copy(input.begin() + offset, input.begin() + offset + n, buffer);
            offset += n;
            return n;
          },
          [&](const unsigned char* data, size_t n) { pieces.insert(pieces.end(), data, data + n); }, options);
      EXPECT_TRUE(pieces == stream) << row;
    }
  }
  // On text it beats the greedy parse (putting matches off pays) and stays near the
  // default level (here about 6% above it; on the bench's corpus of real files about 2%).
  const Bytes text = Words(200000, 5);
  kqpack::EncoderOptions lazy, greedy;
  lazy.parse = kqpack::Parse::Lazy;
  greedy.parse = kqpack::Parse::Greedy;
  // The sizes have to come out as lazy below greedy, and lazy at most a tenth above the default
  // level, which is called without options.
  const size_t fast = kqpack::EncodeLzhuf(text.data(), text.size(), lazy).size();
  const size_t longest = kqpack::EncodeLzhuf(text.data(), text.size(), greedy).size();
  const size_t best = kqpack::EncodeLzhuf(text.data(), text.size()).size();
  EXPECT_LT(fast, longest);
  EXPECT_LE(fast, best * 110 / 100);
}

TEST_F(CacheTest, FastInstallersListVerifyAndExtract) {
  const RunResult built = Run(Build("fast.exe", {"--fast"}));
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const RunResult verified = Run({"verify", "fast.exe"});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  // Compares just the first 15 characters, the length of the expected text, as the rest of the
  // line is not of interest here.
  EXPECT_EQ(verified.out.compare(0, 15, "OK: 6 entries; "), 0) << verified.out;
  const RunResult listed = Run({"list", "fast.exe"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("c.txt"), std::string::npos) << listed.out;
  const RunResult extracted = Run({"extract", "fast.exe", "out"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  // The files come out directly below out/, without the files/ they were packed from, and have to
  // match the originals byte for byte.
  for (const char* file : {"a.txt", "b.bin", "c.txt", "d.dat"})
    EXPECT_TRUE(ReadBytes(Path(std::string("out/") + file)) == ReadBytes(Path(std::string("files/") + file)))
        << file;
}

// ---- progress ----------------------------------------------------------------------

TEST(Progress, TellsBytesEntriesTheCacheAndTheTimeLeft) {
  kqpack::PackStatus status;
  status.bytesTotal = 40 << 20;
  status.bytesDone = 10 << 20;
  status.entriesTotal = 5;
  status.entriesWritten = 2;
  // The second argument is the time spent so far in seconds. After half a second no time left is
  // given, though the counts are.
  EXPECT_EQ(kqpack::DescribeProgress(status, 0.5), "kqpack: 10.0 MiB of 40.0 MiB (25%), 2 of 5 entries written");
  // The time left assumes an even pace: 10 MiB in 4 s leaves 30 MiB for 12 s. In the same way 30 s
  // gives 90 s, shown as 1 min 30 s, and 1300 s gives 3900 s, shown as 1 h 5 min.
  EXPECT_EQ(kqpack::DescribeProgress(status, 4),
            "kqpack: 10.0 MiB of 40.0 MiB (25%), 2 of 5 entries written, about 12 s left");
  // The part about the cache is shown when caching is set, so a build without a cache does not
  // mention it.
  status.caching = true;
  status.fromCache = 1;
  EXPECT_EQ(kqpack::DescribeProgress(status, 30),
            "kqpack: 10.0 MiB of 40.0 MiB (25%), 2 of 5 entries written, 1 from the cache, about 1 min 30 s left");
  EXPECT_EQ(kqpack::DescribeProgress(status, 1300), "kqpack: 10.0 MiB of 40.0 MiB (25%), 2 of 5 entries written, "
                                                    "1 from the cache, about 1 h 5 min left");
  // With all bytes done nothing is left to estimate, so the line ends after the counts.
  status.bytesDone = status.bytesTotal;
  status.entriesWritten = 5;
  EXPECT_EQ(kqpack::DescribeProgress(status, 30), "kqpack: 40.0 MiB of 40.0 MiB (100%), 5 of 5 entries written, 1 from the cache");
  EXPECT_EQ(kqpack::ByteCount(1), "1 byte");
  EXPECT_EQ(kqpack::ByteCount(1023), "1023 bytes");
  EXPECT_EQ(kqpack::ByteCount(1536), "1.5 KiB");
  // The 64-bit type is needed because 5 << 30 does not fit in an int.
  EXPECT_EQ(kqpack::ByteCount(uint64_t{5} << 30), "5.0 GiB");
}

// What kqpack writes to a terminal: run on a pseudo-terminal, stdout and stderr both.
std::string OnTerminal(const std::string& dir, const std::vector<std::string>& args, int* exitCode) {
  int master = -1;
  // The child gets the pseudo-terminal as its standard input, output and error, and the parent
  // reads all it writes from master.
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    // The child leaves through _exit when something fails, so it never runs the rest of the test
    // program. The code 127 is the one shells use for a command that could not be run.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    std::string program = KQPACK_PATH;
    argv.push_back(&program[0]);
    // execv takes pointers to writable characters, so the arguments are copied to strings that
    // live until the call.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  std::string seen;
  char buffer[4096];
  // Reads before waiting, because a child that fills the terminal's buffer would block and never
  // exit. The loop ends on 0 and on an error alike, as Linux reports EIO on the master once the
  // child's side is closed.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return seen;
}

TEST_F(CacheTest, ProgressShowsOnATerminalOnly) {
  // Enough to encode for the line to be drawn at least once (every 200 ms).
  WriteBytes(Path("files/big.txt"), Words(6000000, 21));
  int exitCode = -1;
  // One job keeps the encoding slow enough for the line to appear. OnTerminal takes the directory
  // because the arguments are relative to it.
  std::string seen = OnTerminal(dir_, Build("setup.exe", {"-j", "1", "--cache", "cache"}), &exitCode);
  EXPECT_EQ(exitCode, 0) << seen;
  // The five files together have 6145000 bytes, which is 5.86 MiB and shows as 5.9.
  EXPECT_NE(seen.find(" of 5.9 MiB ("), std::string::npos) << seen;
  EXPECT_NE(seen.find(" entries written, 0 from the cache"), std::string::npos) << seen;
  // The carriage return goes to the start of the line and the escape sequence clears it, so a
  // shorter text leaves nothing of a longer one behind.
  EXPECT_NE(seen.find("\r\033[K"), std::string::npos) << "the line is redrawn and erased at the end";
  // From the cache the build is too quick for a line; the end's report still counts.
  seen = OnTerminal(dir_, Build("setup.exe", {"-j", "1", "--cache", "cache"}), &exitCode);
  EXPECT_EQ(exitCode, 0) << seen;
  // The usual 6 streams and big.txt.
  EXPECT_NE(seen.find("7 streams taken from it"), std::string::npos) << seen;
  // Nothing at all when stderr is no terminal.
  std::system(("rm -rf " + Quote(Path("cache"))).c_str());
  // The cache was emptied just before, so this build takes as long as the first. An empty stderr
  // therefore comes from the missing terminal and not from a build too quick to draw a line.
  const RunResult piped = Run(Build("setup.exe", {"-j", "1", "--cache", "cache"}));
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
