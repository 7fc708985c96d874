#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pack_error.h"

namespace kqpack {
namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw PackError(path + ": " + what + ": " + std::strerror(errno));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

void WriteAll(int fd, const Bytes& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, "cannot write");
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void MakeDirectories(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string part = dir.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      Fail(part, "cannot create the directory");
    if (slash == std::string::npos) break;
  }
}

Bytes ReadWholeFile(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) Fail(path, "cannot open");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) Fail(path, "cannot read its size");
  if (!S_ISREG(info.st_mode)) throw PackError(path + ": is not a regular file");
  if (static_cast<uint64_t>(info.st_size) > kMaxEntryData)
    throw PackError(path + ": is " + std::to_string(info.st_size) +
                    " bytes; an entry holds at most 4 GiB - 1 (4294967295 bytes)");
  Bytes data(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, "cannot read");
    if (n == 0) throw PackError(path + ": became shorter while being read");
    done += static_cast<size_t>(n);
  }
  return data;
}

UnixTime LastWriteTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) Fail(path, "cannot read its time");
  return info.st_mtime;
}

void WriteFileAtomically(const std::string& path, const Bytes& data) {
  std::string pattern = path + ".kqpack-XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  Descriptor fd(::mkstemp(temp.data()));
  if (fd.get() < 0) Fail(path, "cannot create a temporary file beside it");
  const std::string tempPath(temp.data());
  try {
    WriteAll(fd.get(), data, tempPath);
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.get(), 0666 & ~mask) != 0) Fail(tempPath, "cannot set its mode");
    if (::fsync(fd.get()) != 0) Fail(tempPath, "cannot flush");
    if (::close(fd.release()) != 0) Fail(tempPath, "cannot close");
    if (::rename(tempPath.c_str(), path.c_str()) != 0) Fail(path, "cannot replace");
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
}

namespace {

[[noreturn]] void RefuseLink(const std::string& path) {
  throw PackError(path + ": is a symbolic link; kqpack does not write through links below the "
                  "directory it extracts to");
}

// Opens (creating when missing) the directory `name` inside `parent`, never through a link.
int OpenChildDirectory(int parent, const std::string& name, const std::string& path) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) Fail(path, "cannot create the directory");
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int reason = errno;
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    RefuseLink(path);
  errno = reason;
  Fail(path, "cannot open the directory");
}

}  // namespace

void WriteExtractedFile(const std::string& dir, const std::string& relative, const Bytes& data,
                        UnixTime lastWrite) {
  Descriptor current(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) Fail(dir, "cannot open the directory");
  std::string path = dir;
  size_t start = 0;
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
    const std::string step = relative.substr(start, slash - start);
    path += "/" + step;
    current.reset(OpenChildDirectory(current.get(), step, path));
    start = slash + 1;
  }
  const std::string name = relative.substr(start);
  path += "/" + name;
  Descriptor fd(::openat(current.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    const int reason = errno;
    struct stat info {};
    if (::fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
      RefuseLink(path);
    errno = reason;
    Fail(path, "cannot create");
  }
  WriteAll(fd.get(), data, path);
  struct timespec times[2] = {{lastWrite, 0}, {lastWrite, 0}};
  if (::futimens(fd.get(), times) != 0) Fail(path, "cannot set its time");
  if (::close(fd.release()) != 0) Fail(path, "cannot close");
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) Fail("/proc/self/exe", "cannot find the kqpack executable");
  std::string self(buffer.data(), static_cast<size_t>(n));
  size_t slash = self.find_last_of('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kqpack
