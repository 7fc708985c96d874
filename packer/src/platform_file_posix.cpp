// platform_file.h with POSIX (Linux) calls: descriptors opened close-on-exec, reads and
// writes retried when a signal breaks them off, directories held open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform_file.h"

namespace kqpack {
namespace platform {
namespace {

FileInfo InfoOf(const struct stat& info) {
  FileInfo out;
  out.regular = S_ISREG(info.st_mode);
  out.size = static_cast<int64_t>(info.st_size);
  // Whole seconds; the fraction the file system may keep is dropped, as StampOpen writes 0 for it.
  out.lastWrite = static_cast<int64_t>(info.st_mtime);
  return out;
}

// A read or write, made again when a signal broke it off before it moved a byte.
template <typename Call>
std::ptrdiff_t Retried(Call call) {
  for (;;) {
    ssize_t n = call();
    // A count of 0 or more goes back even when it is short, so a caller that needs every byte has
    // to loop. errno means something only after a failure, hence the test of n first.
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A name beside `path` for a file being made: "path.kqpack-XXXXXX".
int MakeTempBeside(const std::string& path, std::string* tempPath) {
  // mkstemp writes the name it chose over the X's, so it needs a writable copy that ends in a NUL.
  // *tempPath is set on success alone.
  std::string pattern = path + ".kqpack-XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = ::mkstemp(temp.data());
  if (fd >= 0) *tempPath = temp.data();
  return fd;
}

}  // namespace

int OpenRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::ptrdiff_t Read(int fd, void* buffer, size_t capacity) {
  return Retried([&] { return ::read(fd, buffer, capacity); });
}

std::ptrdiff_t Write(int fd, const void* data, size_t length) {
  return Retried([&] { return ::write(fd, data, length); });
}

int64_t SeekTo(int fd, uint64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET); }

int Close(int fd) { return ::close(fd); }

int Flush(int fd) { return ::fsync(fd); }

int Remove(const std::string& path) { return ::unlink(path.c_str()); }

Error Rename(const std::string& from, const std::string& to) {
  // Within one file system rename replaces `to` in a single step; across two it fails with EXDEV,
  // which is what making the temporary file beside its target avoids.
  return ::rename(from.c_str(), to.c_str()) == 0 ? Error() : Error::FromErrno();
}

// The lock returned owns no mutex. pread and pwrite carry their offset and leave the descriptor's
// position alone, so threads can read one descriptor at once, and BeginAt and EndWriteAt have
// nothing to move.
std::unique_lock<std::mutex> LockForReadAt() { return {}; }

int BeginAt(int, uint64_t) { return 0; }

std::ptrdiff_t ReadAt(int fd, void* buffer, size_t capacity, uint64_t offset) {
  return Retried([&] { return ::pread(fd, buffer, capacity, static_cast<off_t>(offset)); });
}

std::ptrdiff_t WriteAt(int fd, const void* data, size_t length, uint64_t offset) {
  return Retried([&] { return ::pwrite(fd, data, length, static_cast<off_t>(offset)); });
}

int EndWriteAt(int) { return 0; }

int Stat(const std::string& path, FileInfo* info) {
  struct stat found {};
  if (::stat(path.c_str(), &found) != 0) return -1;
  *info = InfoOf(found);
  return 0;
}

int StatOpen(int fd, FileInfo* info) {
  struct stat found {};
  if (::fstat(fd, &found) != 0) return -1;
  *info = InfoOf(found);
  return 0;
}

Error Identify(const std::string& path, bool throughLinks, FileId* id) {
  struct stat found {};
  // stat answers for what a link leads to, lstat for the link itself, so without `throughLinks` a
  // link does not pass for its target. On failure *id keeps its old value.
  if ((throughLinks ? ::stat(path.c_str(), &found) : ::lstat(path.c_str(), &found)) != 0) return Error::FromErrno();
  *id = {static_cast<uint64_t>(found.st_dev), static_cast<uint64_t>(found.st_ino)};
  return Error();
}

Error IdentifyOpen(int fd, FileId* id) {
  struct stat found {};
  // Asks the open file and not its name, so a rename or replacement at the path after the open
  // does not change the answer.
  if (::fstat(fd, &found) != 0) return Error::FromErrno();
  *id = {static_cast<uint64_t>(found.st_dev), static_cast<uint64_t>(found.st_ino)};
  return Error();
}

// O_NONBLOCK changes nothing for a regular file; it only keeps the open of a FIFO from
// waiting for a writer.
int OpenReadToIdentify(const std::string& path, bool throughLinks) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (throughLinks ? 0 : O_NOFOLLOW));
}

int CreateTempBeside(const std::string& path, std::string* tempPath) { return MakeTempBeside(path, tempPath); }

int CreateScratch(const std::string& path) {
  std::string tempPath;
  int fd = MakeTempBeside(path, &tempPath);
  // Unlinking takes the name away at once, while the data lives until the last descriptor on it is
  // closed, even if the process is killed.
  if (fd >= 0) ::unlink(tempPath.c_str());
  return fd;
}

int SetNewFileMode(int fd) {
  // umask can be read only by setting it, so it is set to 0 and put straight back. mkstemp makes
  // its file 0600; with a umask of 022 it becomes 0644 here.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return ::fchmod(fd, 0666 & ~mask);
}

int StampOpen(int fd, int64_t lastWrite) {
  // The first entry is the access time, the second the modification time. This has to follow the
  // last write, since a later one would set the modification time anew.
  struct timespec times[2] = {{static_cast<time_t>(lastWrite), 0}, {static_cast<time_t>(lastWrite), 0}};
  return ::futimens(fd, times);
}

int StampClosed(const std::string&, int64_t) { return 0; }

Error CreateDirectories(const std::string& dir, std::string* failedAt) {
  // Starts at index 1 so that a leading '/' is not taken for a part: "/a/b" makes "/a", then
  // "/a/b" in the round where no slash is left. An empty `dir` makes nothing and succeeds.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string part = dir.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      *failedAt = part;
      return Error::FromErrno();
    }
    if (slash == std::string::npos) return Error();
  }
}

Error OpenDirectory(const std::string& path, Directory* out) {
  // O_DIRECTORY fails the open when the path is anything but a directory. On success `out` owns
  // the descriptor and closes the one it held before.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno();
  *out = Directory(path, fd);
  return Error();
}

Error MakeDirectoryIn(const Directory& parent, const std::string& name) {
  if (::mkdirat(parent.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return Error::FromErrno();
  return Error();
}

Error OpenDirectoryIn(const Directory& parent, const std::string& name, Directory* out) {
  // O_NOFOLLOW guards just the last step of a path, so `name` must be a single component; deeper
  // paths are walked one call at a time. `out` may be `parent` itself, as the new path is built
  // before the old descriptor is closed.
  int fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno();
  *out = Directory(parent.PathOf(name), fd);
  return Error();
}

bool IsLink(const Directory& parent, const std::string& name) {
  struct stat info {};
  // A name that cannot be looked up gives false too, so false does not mean that something is
  // there.
  return ::fstatat(parent.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// A hidden name of its own beside the target, ".name.kqpack-PID-N".
int CreateTempIn(const Directory& dir, const std::string& name, std::string* tempName) {
  for (unsigned attempt = 0;; ++attempt) {
    *tempName = "." + name + ".kqpack-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    // The kernel takes the umask off 0666 here, so such a file does not need SetNewFileMode.
    int fd = ::openat(dir.fd(), tempName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name already taken leads to another try; other errors go back at once. The last
    // attempt is number 101, after which EEXIST is returned.
    if (fd >= 0 || errno != EEXIST || attempt > 100) return fd;
  }
}

Error RenameIn(const Directory& dir, const std::string& from, const std::string& to) {
  // Both names are looked up from the held descriptor, so they stay in that directory even if its
  // path now leads elsewhere.
  return ::renameat(dir.fd(), from.c_str(), dir.fd(), to.c_str()) == 0 ? Error() : Error::FromErrno();
}

int RemoveIn(const Directory& dir, const std::string& name) { return ::unlinkat(dir.fd(), name.c_str(), 0); }

const char* const kLinkKind = "a symbolic link";

const char* const kPlaceFailure = "cannot create";

const char* const kExecutableSource = "/proc/self/exe";

bool ExecutablePath(std::string* path) {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink(kExecutableSource, buffer.data(), buffer.size() - 1);
  if (n <= 0) return false;
  // readlink adds no NUL, so the length comes from its count.
  path->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

bool ProgressOnStderr() { return ::isatty(STDERR_FILENO) == 1; }

std::string NameToUtf8(const std::string& native) { return native; }
std::string NameFromUtf8(const std::string& utf8) { return utf8; }
std::filesystem::path FsPath(const std::string& native) { return std::filesystem::path(native); }
std::string NativePath(const std::filesystem::path& path) { return path.string(); }

}  // namespace platform
}  // namespace kqpack
