/*
 * Turns each requested directory into payload entries by recursive descent: Enter lists one
 * directory and passes its names to Visit, which filters and classifies each one, then either
 * calls Enter again or records a file. Refused entries become error strings and the walk goes on,
 * while bad option text throws. A recorded file is pinned first, so that the later opening can
 * tell whether it is still the same file. One Walker serves all the roots, because unused excludes
 * can be told only after the last of them.
 */
#include "dir_walk.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "file_io.h"
#include "glob_match.h"
#include "pack_error.h"
#include "path_text.h"
#include "platform_file.h"

namespace kqpack {
namespace {

namespace fs = std::filesystem;

std::string KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
  }
}

class Walker {
 public:
  Walker(const WalkOptions& options, WalkResult& result)
      : options_(options), result_(result), excludeUsed_(options.excludes.size(), false) {}

  void Walk(const DirectoryRoot& root) {
    std::error_code error;
    fs::file_status status = fs::status(platform::FsPath(root.dir), error);
    if (error || !fs::exists(status)) {
      result_.errors.push_back("--dir " + root.dir + ": no such directory");
      return;
    }
    if (!fs::is_directory(status)) {
      result_.errors.push_back("--dir " + root.dir + ": is not a directory");
      return;
    }
    // Per-root state starts afresh here, while result_ and excludeUsed_ carry over from root to
    // root.
    root_ = &root;
    files_.clear();
    active_.clear();
    Enter(root.dir, "");
    // A root whose files were all excluded counts as empty too.
    if (files_.empty() && result_.errors.empty())
      result_.warnings.push_back("--dir " + root.dir + ": holds no files");
    // Sorting names within each directory does not give this order: "a" comes before "a.txt", yet
    // "a.txt" comes before "a\b", since '.' is below '\'.
    std::sort(files_.begin(), files_.end(),
              [](const PayloadSpec& a, const PayloadSpec& b) { return a.storedName < b.storedName; });
    result_.files.insert(result_.files.end(), files_.begin(), files_.end());
  }

  void ReportUnusedExcludes() {
    for (size_t i = 0; i < options_.excludes.size(); ++i)
      if (!excludeUsed_[i])
        result_.warnings.push_back("--exclude " + options_.excludes[i] + ": matches no file or directory");
  }

 private:
  bool Excluded(const std::string& relative) {
    bool excluded = false;
    // Does not stop at the first match: a second glob matching the same path would otherwise be
    // reported as unused.
    for (size_t i = 0; i < options_.excludes.size(); ++i) {
      if (GlobMatches(options_.excludes[i], relative)) {
        excludeUsed_[i] = true;
        excluded = true;
      }
    }
    return excluded;
  }

  bool IsOutput(const std::string& path) const {
    std::error_code error;
    // Compares the files themselves, so another spelling of the output path matches too. An output
    // that does not exist yet yields false.
    return !options_.output.empty() &&
           fs::equivalent(platform::FsPath(path), platform::FsPath(options_.output), error) && !error;
  }

  // Reads one directory; `relative` is its path below DIR ("" for DIR itself).
  void Enter(const std::string& path, const std::string& relative) {
    std::error_code error;
    // Resolving links exposes a loop: if d/up links to d, its canonical path is d, which is
    // already in active_.
    fs::path canonical = fs::canonical(platform::FsPath(path), error);
    if (!error && !active_.insert(canonical).second) {
      result_.errors.push_back(path + ": a symbolic link leads back into a directory above it");
      return;
    }
    // The names are collected before any is visited, so no directory iterator stays open during
    // the descent.
    std::vector<std::string> names;
    for (fs::directory_iterator it(platform::FsPath(path), error), end; !error && it != end; it.increment(error))
      names.push_back(platform::NativePath(it->path().filename()));
    if (error) {
      result_.errors.push_back(path + ": cannot read the directory: " + error.message());
      return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) Visit(JoinPath(path, name), relative.empty() ? name : relative + "/" + name);
    // Only directories on the current descent count, so two sibling links to one directory are
    // both walked.
    active_.erase(canonical);
  }

  void Visit(const std::string& path, const std::string& relative) {
    // Comes first, so an excluded link or device raises no error and an excluded directory is
    // never read.
    if (Excluded(relative)) return;
    std::error_code error;
    fs::file_status status = fs::symlink_status(platform::FsPath(path), error);
    if (error) {
      result_.errors.push_back(path + ": cannot read its type: " + error.message());
      return;
    }
    if (fs::is_symlink(status)) {
      if (!options_.followLinks) {
        result_.errors.push_back(path + ": is a symbolic link; kqpack takes regular files only "
                                 "(--follow-links takes what it points to)");
        return;
      }
      // From here the target's type decides, but path and relative keep the link's own name.
      status = fs::status(platform::FsPath(path), error);
      if (error || !fs::exists(status)) {
        result_.errors.push_back(path + ": is a symbolic link to nothing");
        return;
      }
    }
    if (fs::is_directory(status)) {
      Enter(path, relative);
    } else if (fs::is_regular_file(status)) {
      if (IsOutput(path)) {
        result_.warnings.push_back(path + ": is the installer being written; left out");
        return;
      }
      // The packing opens it again later and must find this very file there.
      if (platform::Error why = PinWalkedFile(path, options_.followLinks)) {
        result_.errors.push_back(path + ": cannot read it: " + why.text());
        return;
      }
      PayloadSpec item;
      item.source = path;
      // Prefix "data" and relative "img/a.png" give "data\img\a.png".
      item.storedName = root_->prefix.empty() ? relative : root_->prefix + "\\" + relative;
      for (char& c : item.storedName)
        if (c == '/') c = '\\';
      files_.push_back(item);
    } else {
      result_.errors.push_back(path + ": is " + KindOf(status.type()) + "; kqpack takes regular files only");
    }
  }

  const WalkOptions& options_;
  WalkResult& result_;
  // Runs parallel to options_.excludes, one flag per glob.
  std::vector<bool> excludeUsed_;
  const DirectoryRoot* root_ = nullptr;
  std::vector<PayloadSpec> files_;
  std::set<fs::path> active_;  // the directories being read, to notice link loops
};

}  // namespace

DirectoryRoot ParseDirectoryRoot(const std::string& text) {
  size_t equals = text.find('=');
  DirectoryRoot root;
  root.dir = ForwardSlashes(text.substr(0, equals));
  // Keeps the slash of "/" and "C:/", as "C:" alone means the drive's current directory;
  // "C:/data//" becomes "C:/data".
  while (root.dir.size() > 1 && root.dir.back() == '/' && root.dir[root.dir.size() - 2] != ':')
    root.dir.pop_back();
  if (root.dir.empty()) throw PackError("build: --dir \"" + text + "\" names no directory", kExitUsage);
  if (equals == std::string::npos) return root;
  // Later '=' signs stay in the prefix: "a=b=c" gives dir "a" and prefix "b=c".
  root.prefix = text.substr(equals + 1);
  for (char& c : root.prefix)
    if (c == '/') c = '\\';
  while (!root.prefix.empty() && root.prefix.back() == '\\') root.prefix.pop_back();
  // Catches "DIR=" and also "DIR=/", whose prefix is trimmed to nothing.
  if (root.prefix.empty())
    throw PackError("build: --dir \"" + text + "\" gives an empty PREFIX", kExitUsage);
  return root;
}

WalkResult WalkDirectories(const std::vector<DirectoryRoot>& dirs, const WalkOptions& options) {
  // Checked before the first walk, so a bad glob throws before any file is pinned.
  for (const std::string& glob : options.excludes) {
    std::string problem = GlobProblem(glob);
    if (!problem.empty()) throw PackError("build: --exclude: the glob \"" + glob + "\" " + problem, kExitUsage);
  }
  WalkResult result;
  Walker walker(options, result);
  for (const DirectoryRoot& root : dirs) walker.Walk(root);
  walker.ReportUnusedExcludes();
  return result;
}

}  // namespace kqpack
