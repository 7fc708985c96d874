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

void WriteAll(int fd, const unsigned char* data, size_t length, const std::string& path) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, "cannot write");
    done += static_cast<size_t>(n);
  }
}

void WriteAll(int fd, const Bytes& data, const std::string& path) { WriteAll(fd, data.data(), data.size(), path); }

size_t ReadSome(int fd, unsigned char* buffer, size_t capacity, const std::string& path) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, "cannot read");
    return static_cast<size_t>(n);
  }
}

// A name beside `path` for a file being made: "path.kqpack-XXXXXX".
int MakeTempBeside(const std::string& path, std::string* tempPath) {
  std::string pattern = path + ".kqpack-XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = ::mkstemp(temp.data());
  if (fd < 0) Fail(path, "cannot create a temporary file beside it");
  *tempPath = temp.data();
  return fd;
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

uint64_t PayloadFileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) Fail(path, "cannot read its size");
  if (!S_ISREG(info.st_mode)) throw PackError(path + ": is not a regular file");
  if (static_cast<uint64_t>(info.st_size) > kMaxEntryData)
    throw PackError(path + ": is " + std::to_string(info.st_size) +
                    " bytes; an entry holds at most 4 GiB - 1 (4294967295 bytes)");
  return static_cast<uint64_t>(info.st_size);
}

FileImage::FileImage(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) Fail(path, "cannot open");
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    throw PackError(path + ": is not a regular file");
  }
  size_ = static_cast<uint64_t>(info.st_size);
}

FileImage::~FileImage() { ::close(fd_); }

void FileImage::ReadAt(uint64_t offset, unsigned char* out, size_t length) const {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path_, "cannot read");
    if (n == 0) throw PackError(path_ + ": became shorter while being read");
    done += static_cast<size_t>(n);
  }
}

InputFile::InputFile(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) Fail(path, "cannot open");
}

InputFile::~InputFile() { ::close(fd_); }

size_t InputFile::Read(unsigned char* buffer, size_t capacity) { return ReadSome(fd_, buffer, capacity, path_); }

PendingFile::PendingFile(const std::string& path) : path_(path), fd_(MakeTempBeside(path, &tempPath_)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tempPath_.c_str());
  }
}

void PendingFile::Write(const unsigned char* data, size_t length) {
  WriteAll(fd_, data, length, tempPath_);
  written_ += length;
}

void PendingFile::WriteAt(uint64_t offset, const unsigned char* data, size_t length) {
  if (offset + length > written_) Fail(tempPath_, "cannot write over bytes it does not hold yet");
  while (length > 0) {
    ssize_t n = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(tempPath_, "cannot write");
    data += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

void PendingFile::Commit(const UnixTime* lastWrite) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0) Fail(tempPath_, "cannot set its mode");
  if (lastWrite != nullptr) {
    struct timespec times[2] = {{*lastWrite, 0}, {*lastWrite, 0}};
    if (::futimens(fd_, times) != 0) Fail(tempPath_, "cannot set its time");
  }
  if (::fsync(fd_) != 0) Fail(tempPath_, "cannot flush");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    ::unlink(tempPath_.c_str());
    Fail(tempPath_, "cannot close");
  }
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    ::unlink(tempPath_.c_str());
    Fail(path_, "cannot replace");
  }
}

ScratchFile::ScratchFile(const std::string& dir) : dir_(dir) {
  std::string path;
  fd_ = MakeTempBeside(dir + "/kqpack-scratch", &path);
  ::unlink(path.c_str());
}

ScratchFile::~ScratchFile() { ::close(fd_); }

void ScratchFile::Write(const unsigned char* data, size_t length) {
  WriteAll(fd_, data, length, dir_ + " (a temporary file)");
  size_ += length;
}

void ScratchFile::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) Fail(dir_ + " (a temporary file)", "cannot rewind");
}

size_t ScratchFile::Read(unsigned char* buffer, size_t capacity) {
  return ReadSome(fd_, buffer, capacity, dir_ + " (a temporary file)");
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

ExtractedFile::ExtractedFile(const std::string& dir, const std::string& relative) {
  Descriptor current(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) Fail(dir, "cannot open the directory");
  path_ = dir;
  size_t start = 0;
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
    const std::string step = relative.substr(start, slash - start);
    path_ += "/" + step;
    current.reset(OpenChildDirectory(current.get(), step, path_));
    start = slash + 1;
  }
  name_ = relative.substr(start);
  path_ += "/" + name_;
  struct stat info {};
  if (::fstatat(current.get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    RefuseLink(path_);
  // A name of its own beside the target, made with O_EXCL, so nothing there is reused.
  for (unsigned attempt = 0; fd_ < 0; ++attempt) {
    tempName_ = "." + name_ + ".kqpack-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd_ = ::openat(current.get(), tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt > 100)) Fail(path_, "cannot create a temporary file beside it");
  }
  dirFd_ = current.release();
}

ExtractedFile::~ExtractedFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlinkat(dirFd_, tempName_.c_str(), 0);
  }
  if (dirFd_ >= 0) ::close(dirFd_);
}

void ExtractedFile::Write(const unsigned char* data, size_t length) { WriteAll(fd_, data, length, path_); }

void ExtractedFile::Commit(UnixTime lastWrite) {
  struct timespec times[2] = {{lastWrite, 0}, {lastWrite, 0}};
  if (::futimens(fd_, times) != 0) Fail(path_, "cannot set its time");
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str()) != 0) {
    const int reason = errno;
    ::unlinkat(dirFd_, tempName_.c_str(), 0);
    errno = reason;
    Fail(path_, "cannot create");
  }
}

void WriteExtractedFile(const std::string& dir, const std::string& relative, const Bytes& data,
                        UnixTime lastWrite) {
  ExtractedFile file(dir, relative);
  file.Write(data.data(), data.size());
  file.Commit(lastWrite);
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
