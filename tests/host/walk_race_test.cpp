// A --dir file swapped between the walk and the packing: the packing opens each walked
// file again, and must find the very file the walk saw, not what a link put in its place
// leads to, nor another file renamed over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "dir_walk.h"
#include "fake_stub.h"
#include "pack_error.h"
#include "pack_pipeline.h"

namespace {

class WalkRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kqpack-walk-race-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

 public:  // for the swaps of the table below
  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& text) const {
    std::ofstream(Path(relative), std::ios::binary) << text;
  }
  // Puts a new file (a new inode) in place of `relative`, as an editor's save does.
  void Replace(const std::string& relative, const std::string& text) const {
    Write(relative + ".new", text);
    ASSERT_EQ(::rename(Path(relative + ".new").c_str(), Path(relative).c_str()), 0) << relative;
  }
  // Puts a symbolic link to `target` in place of `relative`.
  void Relink(const std::string& relative, const std::string& target) const {
    ASSERT_EQ(::unlink(Path(relative).c_str()), 0) << relative;
    ASSERT_EQ(::symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
  }
  bool Exists(const std::string& relative) const {
    struct stat info {};
    return ::lstat(Path(relative).c_str(), &info) == 0;
  }
  std::string Listing() const {
    std::string command = "cd '" + dir_ + "' && find . | sort > '" + dir_ + ".list'";
    std::system(command.c_str());
    std::ifstream in(dir_ + ".list");
    std::stringstream text;
    text << in.rdbuf();
    ::unlink((dir_ + ".list").c_str());
    return text.str();
  }

  // dist/ holds app.exe, readme.txt and linked.txt (a link to ../target.txt); secret.txt
  // lies outside it.
  void MakeTree() const {
    ASSERT_EQ(::mkdir(Path("dist").c_str(), 0777), 0);
    Write("dist/app.exe", "the program");
    Write("dist/readme.txt", "read me");
    Write("target.txt", "the target");
    ASSERT_EQ(::symlink("../target.txt", Path("dist/linked.txt").c_str()), 0);
    Write("secret.txt", "not to be packed");
  }

  // Walks dist/ (without linked.txt unless links are followed) and returns the request
  // that packs what the walk found.
  kqpack::PackRequest Walk(bool followLinks) const {
    kqpack::WalkOptions options;
    options.followLinks = followLinks;
    if (!followLinks) options.excludes.push_back("linked.txt");
    kqpack::WalkResult walk = kqpack::WalkDirectories({kqpack::ParseDirectoryRoot(Path("dist"))}, options);
    EXPECT_TRUE(walk.errors.empty()) << walk.errors.front();
    EXPECT_EQ(walk.files.size(), followLinks ? 3u : 2u);
    kqpack::PackRequest request;
    request.stub = FakeStubImage();
    request.output = Path("setup.exe");
    request.jobs = 2;
    for (const kqpack::PayloadSpec& file : walk.files)
      request.items.push_back({file.source, {file.storedName, {0x5821, 0}, 0x20}});
    return request;
  }

 protected:
  std::string dir_;
};

TEST_F(WalkRaceTest, RefusesAFileSwappedAfterTheWalkNamingIt) {
  struct Row {
    const char* row;
    bool followLinks;
    std::function<void(const WalkRaceTest&)> swap;
    const char* named;  // the walked file the refusal names, below the scratch directory
  };
  const Row kRows[] = {
      {"a file swapped for a link to a file outside", false,
       [](const WalkRaceTest& t) { t.Relink("dist/readme.txt", t.Path("secret.txt")); }, "dist/readme.txt"},
      {"a file swapped for a relative link to a file outside", false,
       [](const WalkRaceTest& t) { t.Relink("dist/app.exe", "../secret.txt"); }, "dist/app.exe"},
      {"a file replaced by another regular file", false,
       [](const WalkRaceTest& t) { t.Replace("dist/readme.txt", "read me"); }, "dist/readme.txt"},
      {"a followed link pointed at another file", true,
       [](const WalkRaceTest& t) { t.Relink("dist/linked.txt", "../secret.txt"); }, "dist/linked.txt"},
      {"the target of a followed link replaced", true,
       [](const WalkRaceTest& t) { t.Replace("target.txt", "the target"); }, "dist/linked.txt"},
      {"a file swapped for a link while links are followed", true,
       [](const WalkRaceTest& t) { t.Relink("dist/readme.txt", "../secret.txt"); }, "dist/readme.txt"},
  };
  for (const Row& row : kRows) {
    std::system(("rm -rf '" + dir_ + "'/*").c_str());
    MakeTree();
    const kqpack::PackRequest request = Walk(row.followLinks);
    row.swap(*this);
    const std::string before = Listing();
    try {
      kqpack::PackSetup(request);
      ADD_FAILURE() << row.row << ": packed what was put in the walked file's place";
    } catch (const kqpack::PackError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind(Path(row.named) + ": ", 0), 0u) << row.row << ": " << message;
      EXPECT_NE(message.find("after its directory was read"), std::string::npos) << row.row << ": " << message;
      EXPECT_EQ(error.exitCode(), kqpack::kExitBadInput) << row.row;
    }
    EXPECT_FALSE(Exists("setup.exe")) << row.row << ": nothing is written";
    EXPECT_EQ(Listing(), before) << row.row << ": no temporary file is left";
  }
}

TEST_F(WalkRaceTest, PacksWalkedFilesThatAreStillThoseItFound) {
  // A file written over in place stays the file the walk found; so does a followed link
  // that still leads to the same file.
  for (bool followLinks : {false, true}) {
    std::system(("rm -rf '" + dir_ + "'/*").c_str());
    MakeTree();
    const kqpack::PackRequest request = Walk(followLinks);
    std::ofstream(Path("dist/readme.txt"), std::ios::binary | std::ios::in) << "READ ME";
    EXPECT_GT(kqpack::PackSetup(request), FakeStubImage().size()) << "followLinks " << followLinks;
    EXPECT_TRUE(Exists("setup.exe")) << "followLinks " << followLinks;
  }
}

}  // namespace
