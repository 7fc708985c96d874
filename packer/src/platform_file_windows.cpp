// platform_file.h with the Windows C run-time's own calls, every file opened in binary
// mode, and <filesystem> where the run-time has no call: a rename over an existing file,
// creating directories. The run-time tells neither a reparse point nor which file a
// descriptor is, so those two come from the Windows API, here and nowhere else in kqpack.
// A directory is named by its path here, not held open.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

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

// `path` as the run-time's own calls read it: in the code page of the file API.
std::wstring Wide(const std::string& path) {
  const UINT codePage = ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = ::MultiByteToWideChar(codePage, 0, path.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, path.c_str(), -1, &wide[0], length);
  wide.pop_back();  // the NUL
  return wide;
}

// The last Windows error as the errno the run-time would give for it.
Error LastError() {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    default: errno = EIO; break;
  }
  return Error::FromErrno();
}

// The volume serial number and the 64-bit file index. NTFS keeps a file's index for its
// life and gives no two files of a volume the same one; FAT derives it from the file's
// place in its directory and ReFS's ids do not all fit in 64 bits, so there a new file
// put where a removed one stood can carry the same FileId.
Error IdOfHandle(HANDLE handle, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return LastError();
  *id = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return Error();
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

// Without `throughLinks` the reparse point itself is opened, so a link put in the file's
// place is not taken for what it leads to.
Error Identify(const std::string& path, bool throughLinks, FileId* id) {
  HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              throughLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  const Error why = IdOfHandle(file, id);
  ::CloseHandle(file);
  return why;
}

Error IdentifyOpen(int fd, FileId* id) {
  const intptr_t handle = ::_get_osfhandle(fd);
  if (handle == -1) return Error::FromErrno();
  return IdOfHandle(reinterpret_cast<HANDLE>(handle), id);
}

// _open follows every link; a link put in the file's place shows in the FileId only.
int OpenReadToIdentify(const std::string& path, bool) { return OpenRead(path); }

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

// Every reparse point, whatever its tag: <filesystem> sees no junction, and a junction
// leads elsewhere as a symbolic link does. A directory here is only its path, so a link
// put in a step's place between this look and the write that follows is not seen.
bool IsLink(const Directory& parent, const std::string& name) {
  const DWORD attributes = ::GetFileAttributesW(Wide(parent.PathOf(name)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

const char* const kLinkKind = "a symbolic link or junction";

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

std::string NameToUtf8(const std::string& native) {
  const std::wstring wide = Wide(native);
  if (wide.empty()) return native;
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
  if (length <= 0) return native;
  std::string utf8(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &utf8[0], length, nullptr, nullptr);
  return utf8;
}

std::filesystem::path FsPath(const std::string& native) { return std::filesystem::path(Wide(native)); }

std::string NativePath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  const UINT codePage = ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = ::WideCharToMultiByte(codePage, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string native(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, 0, wide.c_str(), static_cast<int>(wide.size()), &native[0], length, nullptr, nullptr);
  return native;
}

std::string NameFromUtf8(const std::string& utf8) {
  const int wideLength = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), nullptr, 0);
  if (wideLength <= 0) return utf8;
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), &wide[0], wideLength);
  const UINT codePage = ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = ::WideCharToMultiByte(codePage, 0, wide.c_str(), wideLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return utf8;
  std::string native(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, 0, wide.c_str(), wideLength, &native[0], length, nullptr, nullptr);
  return native;
}

}  // namespace platform
}  // namespace kqpack
