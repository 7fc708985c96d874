// The calls through which kqpack's file access reaches the system, so that file_io.cpp is
// written once: platform_file_posix.cpp spells them with POSIX (Linux) calls,
// platform_file_windows.cpp with the Windows C run-time's (every file in binary mode),
// <filesystem> and, for reparse points and which file a name is, the Windows API.
// Descriptor calls answer as the C library does (-1 and errno); the calls that go through
// <filesystem> or the Windows API answer with an Error instead.
#ifndef KQPACK_PLATFORM_FILE_H
#define KQPACK_PLATFORM_FILE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace kqpack {
namespace platform {

// Why a call failed, in the words the platform gives: the errno it set, or the code a
// <filesystem> call reported. A default one means it worked.
class Error {
 public:
  Error() = default;
  static Error FromErrno() {
    Error error;
    error.failed_ = true;
    error.errno_ = errno;
    return error;
  }
  explicit Error(std::error_code code) : failed_(static_cast<bool>(code)), code_(code) {}
  explicit operator bool() const { return failed_; }
  std::string text() const { return code_ ? code_.message() : std::strerror(errno_); }

 private:
  bool failed_ = false;
  int errno_ = 0;
  std::error_code code_;
};

// Opens a file for reading from its start; -1 and errno when it cannot.
int OpenRead(const std::string& path);
// Reads or writes up to `length` bytes: the count done, or -1 and errno.
std::ptrdiff_t Read(int fd, void* buffer, size_t capacity);
std::ptrdiff_t Write(int fd, const void* data, size_t length);
// Moves to `offset` from the start: the new position, or -1 and errno.
int64_t SeekTo(int fd, uint64_t offset);
int Close(int fd);
// Writes the file's data through to the disk.
int Flush(int fd);
int Remove(const std::string& path);
// Renames `from` over `to`, replacing a file there.
Error Rename(const std::string& from, const std::string& to);

// Reading and writing at an offset: pread and pwrite where the system has them. The
// Windows run-time has not, so there BeginAt seeks and the reads or writes that follow
// move the position along (each passes the offset it stands at), EndWriteAt goes back to
// the end for the appends after, and LockForReadAt keeps another thread from moving the
// position in between (POSIX locks nothing and seeks nowhere).
std::unique_lock<std::mutex> LockForReadAt();
int BeginAt(int fd, uint64_t offset);
std::ptrdiff_t ReadAt(int fd, void* buffer, size_t capacity, uint64_t offset);
std::ptrdiff_t WriteAt(int fd, const void* data, size_t length, uint64_t offset);
int EndWriteAt(int fd);

struct FileInfo {
  bool regular = false;
  int64_t size = 0;
  int64_t lastWrite = 0;  // UTC seconds
};
// What the file at `path` (followed when a link) or the open file `fd` is.
int Stat(const std::string& path, FileInfo* info);
int StatOpen(int fd, FileInfo* info);

// Which file it is: the device and inode on POSIX, the volume serial number and file
// index on Windows (the C run-time's st_ino is always 0 there). Two names of one file
// give the same FileId; a file put in another's place gives another.
struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileId& other) const { return device == other.device && index == other.index; }
  bool operator!=(const FileId& other) const { return !(*this == other); }
};
// The FileId of the file at `path`: of a symbolic link itself unless `throughLinks`, of
// what it leads to with it; and of the open file `fd`.
Error Identify(const std::string& path, bool throughLinks, FileId* id);
Error IdentifyOpen(int fd, FileId* id);
// Opens for reading a file whose FileId is checked after the open: on POSIX never through
// a symbolic link in its last step unless `throughLinks` (-1 and ELOOP then), and without
// waiting on a FIFO put in its place. The Windows run-time cannot refuse a link in the
// open, so there only the FileId check after it tells.
int OpenReadToIdentify(const std::string& path, bool throughLinks);

// A new file beside `path` to be renamed over it, opened for writing and reading, under
// a name of its own made with O_EXCL: *tempPath gets that name. -1 and errno when none
// could be made.
int CreateTempBeside(const std::string& path, std::string* tempPath);
// The same, for a file that has no name while it is used and is gone once it is closed.
int CreateScratch(const std::string& path);

// Gives a file made by CreateTempBeside the mode a new file gets, 0666 less the umask;
// nothing to do on Windows.
int SetNewFileMode(int fd);
// Stamps a file's access and last-write times: POSIX through the open descriptor, before
// it is flushed and closed (StampOpen); Windows by name once it is closed (StampClosed).
// On each platform the other one does nothing.
int StampOpen(int fd, int64_t lastWrite);
int StampClosed(const std::string& path, int64_t lastWrite);

// Creates a directory and the ones leading to it (existing ones are fine); *failedAt gets
// the directory that could not be made.
Error CreateDirectories(const std::string& dir, std::string* failedAt);

// A directory that names are looked up in. POSIX holds it open, so that what lies below
// it is reached from it and never through a link put in its place later; the Windows
// run-time has no such calls, so there it is only its path (and fd() is -1).
class Directory {
 public:
  Directory() = default;
  Directory(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~Directory() {
    if (fd_ >= 0) Close(fd_);
  }
  Directory(Directory&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }
  Directory& operator=(Directory&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) Close(fd_);
      path_ = std::move(other.path_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Opens the directory `path` (following a link there).
Error OpenDirectory(const std::string& path, Directory* out);
// Makes the directory `name` in `parent`; one already there is fine.
Error MakeDirectoryIn(const Directory& parent, const std::string& name);
// Opens the directory `name` in `parent`, never through a symbolic link.
Error OpenDirectoryIn(const Directory& parent, const std::string& name, Directory* out);
// True when `name` in `parent` is a link (itself, not what it leads to): a symbolic link
// on POSIX; on Windows any reparse point, symbolic links, junctions and mount points alike.
bool IsLink(const Directory& parent, const std::string& name);
// What IsLink finds, in messages: "a symbolic link", or "a symbolic link or junction".
extern const char* const kLinkKind;
// A new file in `dir` to be renamed to `name` there, opened for writing under a name of
// its own made with O_EXCL: *tempName gets that name (in `dir`). -1 and errno when none
// could be made.
int CreateTempIn(const Directory& dir, const std::string& name, std::string* tempName);
// Renames `from` over `to`, both in `dir`.
Error RenameIn(const Directory& dir, const std::string& from, const std::string& to);
int RemoveIn(const Directory& dir, const std::string& name);
// How a failed RenameIn of an extracted file is reported: with the close before it as
// "cannot create" on POSIX, as "cannot replace" like every rename over a file on Windows.
extern const char* const kPlaceFailure;

// The running executable's path, '/' separated; false when it cannot be found, naming
// kExecutableSource (where it was looked up) in the message.
bool ExecutablePath(std::string* path);
extern const char* const kExecutableSource;

// True when a progress line redrawn on stderr shows as one: stderr is a terminal on POSIX;
// never on Windows, whose console shows the terminal escape sequence that redraws the line
// as text unless told otherwise through the console API.
bool ProgressOnStderr();

// A name as the command line, a file list or the file system gave it, in UTF-8 (what
// kqpack stores names from): on Windows they come in the code page of the file API and
// are converted through UTF-16; elsewhere they are UTF-8 already and stay as they are.
std::string NameToUtf8(const std::string& native);
// The other way: a UTF-8 name as the file API takes it.
std::string NameFromUtf8(const std::string& utf8);

// A path as these calls take it, for <filesystem>, and back: on Windows through UTF-16
// in the file API's code page (whatever the run-time makes of narrow paths); elsewhere
// the bytes as they are.
std::filesystem::path FsPath(const std::string& native);
std::string NativePath(const std::filesystem::path& path);

}  // namespace platform
}  // namespace kqpack

#endif
