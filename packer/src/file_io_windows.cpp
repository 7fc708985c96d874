// The files kqpack reads and writes, for the Windows build: the C run-time's own calls
// (no Windows header), every file opened in binary mode. The same classes as the Linux
// file_io.cpp; a directory is named by its path here, not held open.
#include "file_io.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "pack_error.h"

namespace kqpack {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw PackError(path + ": " + what + ": " + std::strerror(errno));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::_close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The run-time's read and write take at most INT_MAX bytes a call.
constexpr size_t kChunk = 1u << 30;

void WriteAll(int fd, const unsigned char* data, size_t length, const std::string& path) {
  size_t done = 0;
  while (done < length) {
    size_t want = std::min(kChunk, length - done);
    int n = ::_write(fd, data + done, static_cast<unsigned>(want));
    if (n < 0) Fail(path, "cannot write");
    done += static_cast<size_t>(n);
  }
}

size_t ReadSome(int fd, unsigned char* buffer, size_t capacity, const std::string& path) {
  int n = ::_read(fd, buffer, static_cast<unsigned>(std::min(kChunk, capacity)));
  if (n < 0) Fail(path, "cannot read");
  return static_cast<size_t>(n);
}

bool IsRegular(const struct _stat64& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }

// A new file beside `path` ("path.kqpack-PID-N"), made with _O_EXCL so that nothing there
// is reused; `extra` adds open flags.
int MakeTempBeside(const std::string& path, std::string* tempPath, int extra = 0) {
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    *tempPath = path + ".kqpack-" + std::to_string(::_getpid()) + "-" + std::to_string(attempt);
    int fd = ::_open(tempPath->c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | extra, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  Fail(path, "cannot create a temporary file beside it");
}

void Stamp(const std::string& path, UnixTime lastWrite) {
  struct __utimbuf64 times {};
  times.actime = lastWrite;
  times.modtime = lastWrite;
  if (::_utime64(path.c_str(), &times) != 0) Fail(path, "cannot set its time");
}

// Replaces `path` with `tempPath` (removed again on failure).
void Replace(const std::string& tempPath, const std::string& path) {
  std::error_code error;
  fs::rename(tempPath, path, error);
  if (error) {
    ::_unlink(tempPath.c_str());
    throw PackError(path + ": cannot replace: " + error.message());
  }
}

// Refuses `path` when it is a symbolic link: an untrusted archive must not write through a
// link it finds below the directory it is extracted to. (The run-time reports symbolic
// links; a junction is not seen as one here.)
void RefuseLink(const std::string& path) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error)))
    throw PackError(path + ": is a symbolic link; kqpack does not write through links below the "
                    "directory it extracts to");
}

}  // namespace

void MakeDirectories(const std::string& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw PackError(dir + ": cannot create the directory: " + error.message());
}

uint64_t PayloadFileSize(const std::string& path) {
  struct _stat64 info {};
  if (::_stat64(path.c_str(), &info) != 0) Fail(path, "cannot read its size");
  if (!IsRegular(info)) throw PackError(path + ": is not a regular file");
  if (static_cast<uint64_t>(info.st_size) > kMaxEntryData)
    throw PackError(path + ": is " + std::to_string(info.st_size) +
                    " bytes; an entry holds at most 4 GiB - 1 (4294967295 bytes)");
  return static_cast<uint64_t>(info.st_size);
}

FileImage::FileImage(const std::string& path) : path_(path), fd_(::_open(path.c_str(), _O_RDONLY | _O_BINARY)) {
  if (fd_ < 0) Fail(path, "cannot open");
  struct _stat64 info {};
  if (::_fstat64(fd_, &info) != 0 || !IsRegular(info)) {
    ::_close(fd_);
    throw PackError(path + ": is not a regular file");
  }
  size_ = static_cast<uint64_t>(info.st_size);
}

FileImage::~FileImage() { ::_close(fd_); }

void FileImage::ReadAt(uint64_t offset, unsigned char* out, size_t length) const {
  // No positioned read in the run-time: a seek and a read, one caller at a time.
  static std::mutex seekAndRead;
  std::lock_guard<std::mutex> lock(seekAndRead);
  if (::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) Fail(path_, "cannot seek");
  size_t done = 0;
  while (done < length) {
    size_t n = ReadSome(fd_, out + done, length - done, path_);
    if (n == 0) throw PackError(path_ + ": became shorter while being read");
    done += n;
  }
}

InputFile::InputFile(const std::string& path) : path_(path), fd_(::_open(path.c_str(), _O_RDONLY | _O_BINARY)) {
  if (fd_ < 0) Fail(path, "cannot open");
}

InputFile::~InputFile() { ::_close(fd_); }

size_t InputFile::Read(unsigned char* buffer, size_t capacity) { return ReadSome(fd_, buffer, capacity, path_); }

PendingFile::PendingFile(const std::string& path) : path_(path), fd_(MakeTempBeside(path, &tempPath_)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) {
    ::_close(fd_);
    ::_unlink(tempPath_.c_str());
  }
}

void PendingFile::Write(const unsigned char* data, size_t length) {
  WriteAll(fd_, data, length, tempPath_);
  written_ += length;
}

void PendingFile::WriteAt(uint64_t offset, const unsigned char* data, size_t length) {
  if (offset + length > written_) Fail(tempPath_, "cannot write over bytes it does not hold yet");
  if (::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) Fail(tempPath_, "cannot seek");
  WriteAll(fd_, data, length, tempPath_);
  if (::_lseeki64(fd_, 0, SEEK_END) < 0) Fail(tempPath_, "cannot seek");
}

void PendingFile::Commit(const UnixTime* lastWrite) {
  if (::_commit(fd_) != 0) Fail(tempPath_, "cannot flush");
  int fd = fd_;
  fd_ = -1;
  if (::_close(fd) != 0) {
    ::_unlink(tempPath_.c_str());
    Fail(tempPath_, "cannot close");
  }
  if (lastWrite != nullptr) Stamp(tempPath_, *lastWrite);
  Replace(tempPath_, path_);
}

// Removed by the system when it is closed (_O_TEMPORARY), as it cannot lose its name
// while open here.
ScratchFile::ScratchFile(const std::string& dir) : dir_(dir) {
  std::string path;
  fd_ = MakeTempBeside(dir + "/kqpack-scratch", &path, _O_TEMPORARY);
}

ScratchFile::~ScratchFile() { ::_close(fd_); }

void ScratchFile::Write(const unsigned char* data, size_t length) {
  WriteAll(fd_, data, length, dir_ + " (a temporary file)");
  size_ += length;
}

void ScratchFile::Rewind() {
  if (::_lseeki64(fd_, 0, SEEK_SET) != 0) Fail(dir_ + " (a temporary file)", "cannot rewind");
}

size_t ScratchFile::Read(unsigned char* buffer, size_t capacity) {
  return ReadSome(fd_, buffer, capacity, dir_ + " (a temporary file)");
}

Bytes ReadWholeFile(const std::string& path) {
  Descriptor fd(::_open(path.c_str(), _O_RDONLY | _O_BINARY));
  if (fd.get() < 0) Fail(path, "cannot open");
  struct _stat64 info {};
  if (::_fstat64(fd.get(), &info) != 0) Fail(path, "cannot read its size");
  if (!IsRegular(info)) throw PackError(path + ": is not a regular file");
  if (static_cast<uint64_t>(info.st_size) > kMaxEntryData)
    throw PackError(path + ": is " + std::to_string(info.st_size) +
                    " bytes; an entry holds at most 4 GiB - 1 (4294967295 bytes)");
  if (static_cast<uint64_t>(info.st_size) > SIZE_MAX) throw PackError(path + ": too large to read here");
  Bytes data(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < data.size()) {
    size_t n = ReadSome(fd.get(), data.data() + done, data.size() - done, path);
    if (n == 0) throw PackError(path + ": became shorter while being read");
    done += n;
  }
  return data;
}

UnixTime LastWriteTime(const std::string& path) {
  struct _stat64 info {};
  if (::_stat64(path.c_str(), &info) != 0) Fail(path, "cannot read its time");
  return info.st_mtime;
}

void WriteFileAtomically(const std::string& path, const Bytes& data) {
  PendingFile file(path);
  file.Write(data.data(), data.size());
  file.Commit();
}

ExtractedFile::ExtractedFile(const std::string& dir, const std::string& relative) {
  path_ = dir;
  size_t start = 0;
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
    path_ += "/" + relative.substr(start, slash - start);
    RefuseLink(path_);
    std::error_code error;
    fs::create_directory(path_, error);
    if (error) throw PackError(path_ + ": cannot create the directory: " + error.message());
    start = slash + 1;
  }
  name_ = relative.substr(start);
  path_ += "/" + name_;
  RefuseLink(path_);
  fd_ = MakeTempBeside(path_, &tempName_);  // tempName_ holds the whole temporary path here
}

ExtractedFile::~ExtractedFile() {
  if (fd_ >= 0) {
    ::_close(fd_);
    ::_unlink(tempName_.c_str());
  }
}

void ExtractedFile::Write(const unsigned char* data, size_t length) { WriteAll(fd_, data, length, path_); }

void ExtractedFile::Commit(UnixTime lastWrite) {
  const int fd = fd_;
  fd_ = -1;
  if (::_close(fd) != 0) {
    ::_unlink(tempName_.c_str());
    Fail(path_, "cannot create");
  }
  Stamp(tempName_, lastWrite);
  Replace(tempName_, path_);
}

void WriteExtractedFile(const std::string& dir, const std::string& relative, const Bytes& data,
                        UnixTime lastWrite) {
  ExtractedFile file(dir, relative);
  file.Write(data.data(), data.size());
  file.Commit(lastWrite);
}

std::string ExecutableDirectory() {
  std::string self = _pgmptr != nullptr ? _pgmptr : "";
  for (char& c : self)
    if (c == '\\') c = '/';
  size_t slash = self.find_last_of('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

// No progress on Windows: its line is redrawn with a terminal escape sequence, which a
// Windows console shows as text unless told otherwise through the console API.
bool StderrIsTerminal() { return false; }

}  // namespace kqpack
