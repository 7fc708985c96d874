// The packing pipeline on its own: the installer's size limit, what a refusal leaves,
// and the two ways a stream from the cache reaches the output.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fake_stub.h"
#include "pack_error.h"
#include "pack_pipeline.h"
#include "stream_cache.h"

namespace {

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kqpack-pipe-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A file of noise (it does not compress) of `size` bytes.
  std::string Noise(const std::string& name, size_t size) {
    std::mt19937 engine(static_cast<unsigned>(size));
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(engine());
    std::ofstream(dir_ + "/" + name, std::ios::binary) << data;
    return dir_ + "/" + name;
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  size_t Entries() const {
    std::string command = "ls -A '" + dir_ + "' | wc -l > '" + dir_ + ".n'";
    std::system(command.c_str());
    std::ifstream in(dir_ + ".n");
    size_t n = 0;
    in >> n;
    ::unlink((dir_ + ".n").c_str());
    return n;
  }

  std::string dir_;
};

TEST_F(PipelineTest, RefusesAnInstallerThatWouldPassItsLimitNamingTheEntry) {
  kqpack::PackRequest request;
  request.stub = FakeStubImage();
  request.output = dir_ + "/setup.exe";
  for (const char* name : {"a.bin", "b.bin", "c.bin"})
    request.items.push_back({Noise(name, 100000), {name, {0x5821, 0}, 0x20}});
  for (unsigned jobs : {1u, 3u}) {
    // That is 200,400 bytes past the stub, where three entries need over 300,000.
    request.jobs = jobs;
    // Room for the stub and two entries, not for the third.
    request.maxImageSize = request.stub.size() + 2 * 100200;
    try {
      kqpack::PackSetup(request);
      ADD_FAILURE() << jobs << " jobs: an installer past the limit was written";
    } catch (const kqpack::PackError& error) {
      std::string message = error.what();
      EXPECT_NE(message.find("setup.exe: the installer would reach"), std::string::npos) << message;
      EXPECT_NE(message.find("\"c.bin\""), std::string::npos) << message;
      EXPECT_NE(message.find("at most 4 GiB - 1 bytes"), std::string::npos) << message;
    }
    struct stat info {};
    EXPECT_NE(::stat(request.output.c_str(), &info), 0) << jobs << " jobs: nothing is written";
    EXPECT_EQ(Entries(), 3u) << jobs << " jobs: only the three inputs remain, no temporary file";
    // Within the limit the same request is packed.
    request.maxImageSize = request.stub.size() + 3 * 100200;
    // The packed file is removed afterwards; left there, it would fail the next round's stat check
    // and raise its count to four.
    EXPECT_GT(kqpack::PackSetup(request), 300000u) << jobs << " jobs";
    ::unlink(request.output.c_str());
  }
}

// A stream from the cache is written from the memory its check read it into while the
// budget has room, else read from its entry again: either way the installer is the one
// built without the cache, whatever mix of the two a build meets.
TEST_F(PipelineTest, StreamsHeldInMemoryAndReadFromTheirEntriesGiveTheSameInstaller) {
  kqpack::PackRequest request;
  request.stub = FakeStubImage();
  request.output = dir_ + "/setup.exe";
  // Noise keeps each stream about as long as its file: 1 KB, 60 KB, 200 KB, 3 KB.
  for (size_t size : {1000u, 60000u, 200000u, 3000u}) {
    const std::string name = "f" + std::to_string(size) + ".bin";
    request.items.push_back({Noise(name, size), {name, {0x5821, 0}, 0x20}});
  }
  request.jobs = 2;
  kqpack::PackSetup(request);
  const std::string plain = Read(request.output);
  kqpack::StreamCache cache(dir_ + "/cache");
  request.cache = &cache;
  kqpack::PackSetup(request);
  ASSERT_EQ(cache.counts().stored, 4u);
  EXPECT_EQ(Read(request.output), plain) << "the build that fills the cache";
  struct Case {
    const char* what;
    uint64_t streamMax, totalMax;
  };
  const Case cases[] = {
      {"none held", 0, 0},
      {"the small ones held, the 200 KB one read", 100000, 64u << 20},
      {"a budget of about one stream", 1u << 20, 70000},
      {"all held", 1u << 20, 64u << 20},
  };
  for (const Case& c : cases) {
    for (unsigned jobs : {1u, 3u}) {
      request.jobs = jobs;
      request.holdStreamMax = c.streamMax;
      request.holdTotalMax = c.totalMax;
      const size_t hits = cache.counts().hits;
      kqpack::PackSetup(request);
      EXPECT_EQ(cache.counts().hits, hits + 4) << c.what << ", " << jobs << " jobs: every stream from the cache";
      EXPECT_EQ(Read(request.output), plain) << c.what << ", " << jobs << " jobs";
    }
  }
  EXPECT_TRUE(cache.TakeWarnings().empty());
}

// The output is written on a thread of its own: a write that fails there is still told of
// with the file and the reason, and leaves no installer and no temporary file behind.
TEST_F(PipelineTest, AFailedWriteOfTheOutputIsToldAndLeavesNothing) {
  kqpack::PackRequest request;
  request.stub = FakeStubImage();
  request.output = dir_ + "/setup.exe";
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
    request.items.push_back({Noise(name, 100000), {name, {0x5821, 0}, 0x20}});
  kqpack::StreamCache cache(dir_ + "/cache");
  for (kqpack::StreamCache* cached : {static_cast<kqpack::StreamCache*>(nullptr), &cache}) {
    request.cache = cached;
    const std::string what = cached != nullptr ? "from the cache" : "encoded";
    if (cached != nullptr) kqpack::PackSetup(request);  // fills it
    ::unlink(request.output.c_str());
    const std::string told = dir_ + ".told";
    // In a child: files there may grow to 250 KB only, which the temporary streams fit
    // and the installer does not (a write past it fails with EFBIG).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{250000, 250000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      request.jobs = 3;
      int code = 3;
      try {
        kqpack::PackSetup(request);
        code = 2;
      } catch (const kqpack::PackError& error) {
        std::ofstream(told) << error.what();
        code = 0;
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << what;
    ASSERT_EQ(WEXITSTATUS(status), 0) << what << ": 2 when the installer was written, 3 for another failure";
    const std::string message = Read(told);
    ::unlink(told.c_str());
    EXPECT_EQ(message.rfind(request.output + ".kqpack-", 0), 0u) << what << ": " << message;
    EXPECT_NE(message.find(std::string(": cannot write: ") + std::strerror(EFBIG)), std::string::npos)
        << what << ": " << message;
    struct stat info {};
    EXPECT_NE(::stat(request.output.c_str(), &info), 0) << what << ": no installer";
    EXPECT_EQ(Entries(), 5u) << what << ": the inputs and the cache, no temporary file";
  }
}

}  // namespace
