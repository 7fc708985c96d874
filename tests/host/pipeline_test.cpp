// The packing pipeline on its own: the installer's size limit, and what a refusal leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "fake_stub.h"
#include "pack_error.h"
#include "pack_pipeline.h"

namespace {

// Packs three files of 100,000 bytes of noise in a scratch directory, first with too little room
// for the third and then with enough, for one job and for three. The fixture makes and removes the
// directory, and the test counts what is left in it after the refusal. One request object serves
// each call; only jobs and maxImageSize change between them.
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
    // The size is the seed, so a run can be repeated, and files of one size hold the same bytes.
    std::mt19937 engine(static_cast<unsigned>(size));
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(engine());
    std::ofstream(dir_ + "/" + name, std::ios::binary) << data;
    return dir_ + "/" + name;
  }
  size_t Entries() const {
    // The count goes to a file beside the directory, not in it, or it would count itself.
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

}  // namespace
