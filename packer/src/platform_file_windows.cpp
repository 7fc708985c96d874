// platform_file.h with the Windows C run-time's own calls (no Windows header), every file
// opened in binary mode, and <filesystem> where the run-time has no call: a rename over an
// existing file, creating directories, telling a symbolic link. A directory is named by
// its path here, not held open.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform_file.h"

namespace kqpack {
namespace platform {
namespace {

namespace fs = std::filesystem;

// The run-time's read and write take at most INT_MAX bytes a call.
constexpr size_t kChunk = 1u << 30;

FileInfo InfoOf(const struct _stat64& info) {
  FileInfo out;
  out.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  out.size = static_cast<int64_t>(info.st_size);
  out.lastWrite = static_cast<int64_t>(info.st_mtime);
  return out;
}

// A new file "stem.kqpack-PID-N", made with _O_EXCL so that nothing there is reused;
// *made gets its name, `extra` adds open flags.
int MakeNumbered(const std::string& stem, std::string* made, int extra) {
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    *made = stem + ".kqpack-" + std::to_string(::_getpid()) + "-" + std::to_string(attempt);
    int fd = ::_open(made->c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | extra, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

int OpenRead(const std::string& path) { return ::_open(path.c_str(), _O_RDONLY | _O_BINARY); }

std::ptrdiff_t Read(int fd, void* buffer, size_t capacity) {
  return ::_read(fd, buffer, static_cast<unsigned>(std::min(kChunk, capacity)));
}

std::ptrdiff_t Write(int fd, const void* data, size_t length) {
  return ::_write(fd, data, static_cast<unsigned>(std::min(kChunk, length)));
}

int64_t SeekTo(int fd, uint64_t offset) { return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET); }

int Close(int fd) { return ::_close(fd); }

int Flush(int fd) { return ::_commit(fd); }

int Remove(const std::string& path) { return ::_unlink(path.c_str()); }

// <filesystem>'s rename replaces a file at `to`, which the run-time's rename refuses to.
Error Rename(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return Error(error);
}

// One lock for every file: reads at an offset are rare enough not to need one each.
std::unique_lock<std::mutex> LockForReadAt() {
  static std::mutex seekAndRead;
  return std::unique_lock<std::mutex>(seekAndRead);
}

int BeginAt(int fd, uint64_t offset) { return SeekTo(fd, offset) < 0 ? -1 : 0; }

std::ptrdiff_t ReadAt(int fd, void* buffer, size_t capacity, uint64_t) { return Read(fd, buffer, capacity); }

std::ptrdiff_t WriteAt(int fd, const void* data, size_t length, uint64_t) { return Write(fd, data, length); }

int EndWriteAt(int fd) { return ::_lseeki64(fd, 0, SEEK_END) < 0 ? -1 : 0; }

int Stat(const std::string& path, FileInfo* info) {
  struct _stat64 found {};
  if (::_stat64(path.c_str(), &found) != 0) return -1;
  *info = InfoOf(found);
  return 0;
}

int StatOpen(int fd, FileInfo* info) {
  struct _stat64 found {};
  if (::_fstat64(fd, &found) != 0) return -1;
  *info = InfoOf(found);
  return 0;
}

int CreateTempBeside(const std::string& path, std::string* tempPath) { return MakeNumbered(path, tempPath, 0); }

// Removed by the system when it is closed (_O_TEMPORARY), as it cannot lose its name
// while open here.
int CreateScratch(const std::string& path) {
  std::string made;
  return MakeNumbered(path, &made, _O_TEMPORARY);
}

int SetNewFileMode(int) { return 0; }

int StampOpen(int, int64_t) { return 0; }

int StampClosed(const std::string& path, int64_t lastWrite) {
  struct __utimbuf64 times {};
  times.actime = lastWrite;
  times.modtime = lastWrite;
  return ::_utime64(path.c_str(), &times);
}

// <filesystem> knows '\' as a separator and drive letters as roots.
Error CreateDirectories(const std::string& dir, std::string* failedAt) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) *failedAt = dir;
  return Error(error);
}

Error OpenDirectory(const std::string& path, Directory* out) {
  *out = Directory(path, -1);
  return Error();
}

Error MakeDirectoryIn(const Directory& parent, const std::string& name) {
  std::error_code error;
  fs::create_directory(parent.PathOf(name), error);
  return Error(error);
}

Error OpenDirectoryIn(const Directory& parent, const std::string& name, Directory* out) {
  *out = Directory(parent.PathOf(name), -1);
  return Error();
}

// The run-time reports symbolic links; a junction is not seen as one here.
bool IsSymbolicLink(const Directory& parent, const std::string& name) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(parent.PathOf(name), error));
}

// "name.kqpack-PID-N" beside the target.
int CreateTempIn(const Directory& dir, const std::string& name, std::string* tempName) {
  std::string made;
  int fd = MakeNumbered(dir.PathOf(name), &made, 0);
  if (fd >= 0) *tempName = made.substr(dir.path().size() + 1);
  return fd;
}

Error RenameIn(const Directory& dir, const std::string& from, const std::string& to) {
  return Rename(dir.PathOf(from), dir.PathOf(to));
}

int RemoveIn(const Directory& dir, const std::string& name) { return Remove(dir.PathOf(name)); }

const char* const kPlaceFailure = "cannot replace";

const char* const kExecutableSource = "_pgmptr";

bool ExecutablePath(std::string* path) {
  *path = _pgmptr != nullptr ? _pgmptr : "";
  std::replace(path->begin(), path->end(), '\\', '/');
  return true;
}

bool ProgressOnStderr() { return false; }

}  // namespace platform
}  // namespace kqpack
