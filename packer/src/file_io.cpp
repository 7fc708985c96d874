// The files kqpack reads and writes, on every platform: what differs between them is in
// platform_file.h.
#include "file_io.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "pack_error.h"

namespace kqpack {
namespace {

// Turns the platform layer's descriptor calls into objects and functions that throw PackError with
// a path and a reason. InputFile and ReadWholeFile open through OpenForReading, which consults a
// process-wide table of files pinned during a directory walk; FileImage opens its path directly.
// PendingFile and ExtractedFile fill a temporary file through WriteAll, and their Commit closes it
// and renames it into place. In both, fd_ is the cleanup mark: while it is not negative the
// destructor still has a file to close and remove, and Commit clears it before closing.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw PackError(path + ": " + what + ": " + std::strerror(errno));
}

// For calls that return a platform::Error: the reason travels in `why`, so cleanup may run first.
// The overload above reads errno and must be called before anything can overwrite it.
[[noreturn]] void Fail(const std::string& path, const std::string& what, const platform::Error& why) {
  throw PackError(path + ": " + what + ": " + why.text());
}

[[noreturn]] void RefuseLink(const std::string& path) {
  throw PackError(path + ": is " + platform::kLinkKind + "; kqpack does not write through links below the "
                  "directory it extracts to");
}

[[noreturn]] void RefuseSwapped(const std::string& path, const char* what) {
  throw PackError(path + ": was replaced by " + what +
                  " after its directory was read; kqpack packs only the file it found there");
}

// The files a --dir walk found, by path, each as it found it.
struct Pin {
  platform::FileId id;
  // Whether the walk followed a link at this path; the later open must look the same way, or the
  // two identities would not be comparable.
  bool throughLinks = false;
};

// Entries are never removed, so a pin holds for the rest of the process.
class Pins {
 public:
  void Add(const std::string& path, const Pin& pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A path pinned twice keeps the later identity.
    pins_[path] = pin;
  }
  // The encoders open files from several threads at once.
  bool Find(const std::string& path, Pin* pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches the exact string: a file must be opened under the spelling it was pinned with.
    auto found = pins_.find(path);
    if (found == pins_.end()) return false;
    *pin = found->second;
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Pin> pins_;
};

Pins& WalkedFiles() {
  // A local static is built once, at first use, even when several threads arrive together.
  static Pins pins;
  return pins;
}

// Opens `path` for reading; a file the walk found must still be the one it found.
int OpenForReading(const std::string& path) {
  Pin pin;
  if (!WalkedFiles().Find(path, &pin)) {
    const int fd = platform::OpenRead(path);
    if (fd < 0) Fail(path, "cannot open");
    return fd;
  }
  const int fd = platform::OpenReadToIdentify(path, pin.throughLinks);
  if (fd < 0) {
    // With links not to be followed, ELOOP is taken as a link now standing at the path. When the
    // walk did follow links, it is an ordinary open failure.
    if (errno == ELOOP && !pin.throughLinks) RefuseSwapped(path, "a symbolic link");
    Fail(path, "cannot open");
  }
  platform::FileId now;
  // Identifies the open descriptor, not the path, so the file compared is the very one that will
  // be read, whatever happens to the name afterwards.
  const platform::Error why = platform::IdentifyOpen(fd, &now);
  if (why || now != pin.id) {
    // No object owns the descriptor yet, so it is closed by hand before either throw.
    platform::Close(fd);
    if (why) Fail(path, "cannot tell which file it is", why);
    RefuseSwapped(path, "another file");
  }
  return fd;
}

// Removes a temporary file after a failure, keeping that failure's errno for the message.
void RemoveAfterFailure(const std::string& path) {
  const int reason = errno;
  platform::Remove(path);
  errno = reason;
}

// The same for a name inside a directory that is held open.
void RemoveAfterFailure(const platform::Directory& dir, const std::string& name) {
  const int reason = errno;
  platform::RemoveIn(dir, name);
  errno = reason;
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) platform::Close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void WriteAll(int fd, const unsigned char* data, size_t length, const std::string& path) {
  size_t done = 0;
  while (done < length) {
    // A write may take less than it was offered: of 10 bytes, if the first call takes 4, the next
    // one starts at data + 4 with 6 left.
    std::ptrdiff_t n = platform::Write(fd, data + done, length - done);
    if (n < 0) Fail(path, "cannot write");
    done += static_cast<size_t>(n);
  }
}

// Makes one read, which may return less than `capacity`; 0 means the end. Callers that need an
// exact count must loop.
size_t ReadSome(int fd, unsigned char* buffer, size_t capacity, const std::string& path) {
  std::ptrdiff_t n = platform::Read(fd, buffer, capacity);
  if (n < 0) Fail(path, "cannot read");
  return static_cast<size_t>(n);
}

// Refuses what is not a regular file of at most 4 GiB - 1 bytes (the most an entry holds).
void CheckPayload(const platform::FileInfo& info, const std::string& path) {
  if (!info.regular) throw PackError(path + ": is not a regular file");
  // The limit itself is allowed: 4294967295 bytes pass, 4294967296 do not.
  if (static_cast<uint64_t>(info.size) > kMaxEntryData)
    throw PackError(path + ": is " + std::to_string(info.size) +
                    " bytes; an entry holds at most 4 GiB - 1 (4294967295 bytes)");
}

}  // namespace

void MakeDirectories(const std::string& dir) {
  // Receives the directory on the way to `dir` that could not be made, so that the message names
  // that one.
  std::string failedAt;
  if (platform::Error why = platform::CreateDirectories(dir, &failedAt))
    Fail(failedAt, "cannot create the directory", why);
}

platform::Error PinWalkedFile(const std::string& path, bool throughLinks) {
  Pin pin;
  pin.throughLinks = throughLinks;
  // Returned rather than thrown, leaving the caller to decide; nothing is recorded for the path in
  // that case.
  if (platform::Error why = platform::Identify(path, throughLinks, &pin.id)) return why;
  WalkedFiles().Add(path, pin);
  return platform::Error();
}

// Looks at the path without opening it, so pins are not consulted; OpenedPayloadFileSize does
// check them.
uint64_t PayloadFileSize(const std::string& path) {
  platform::FileInfo info;
  if (platform::Stat(path, &info) != 0) Fail(path, "cannot read its size");
  CheckPayload(info, path);
  return static_cast<uint64_t>(info.size);
}

FileImage::FileImage(const std::string& path) : path_(path), fd_(platform::OpenRead(path)) {
  if (fd_ < 0) Fail(path, "cannot open");
  platform::FileInfo info;
  if (platform::StatOpen(fd_, &info) != 0 || !info.regular) {
    // A constructor that throws never reaches the destructor, so the descriptor must be closed
    // here.
    platform::Close(fd_);
    throw PackError(path + ": is not a regular file");
  }
  size_ = static_cast<uint64_t>(info.size);
}

FileImage::~FileImage() { platform::Close(fd_); }

void FileImage::ReadAt(uint64_t offset, unsigned char* out, size_t length) const {
  // Held until the method returns, so that where the platform does lock, no other reader can come
  // between BeginAt and the reads that depend on it.
  const std::unique_lock<std::mutex> lock = platform::LockForReadAt();
  if (platform::BeginAt(fd_, offset) != 0) Fail(path_, "cannot seek");
  size_t done = 0;
  while (done < length) {
    std::ptrdiff_t n = platform::ReadAt(fd_, out + done, length - done, offset + done);
    if (n < 0) Fail(path_, "cannot read");
    // The end came before `length` bytes were filled. This is not a failed call, so errno has no
    // reason to give.
    if (n == 0) throw PackError(path_ + ": became shorter while being read");
    done += static_cast<size_t>(n);
  }
}

// OpenForReading throws instead of returning a negative descriptor, which is why the destructor
// closes without a test.
InputFile::InputFile(const std::string& path) : path_(path), fd_(OpenForReading(path)) {}

InputFile::~InputFile() { platform::Close(fd_); }

size_t InputFile::Read(unsigned char* buffer, size_t capacity) { return ReadSome(fd_, buffer, capacity, path_); }

// tempPath_ is declared before fd_ and so already exists when CreateTempBeside fills it in;
// swapping the two members would break this.
PendingFile::PendingFile(const std::string& path) : path_(path), fd_(platform::CreateTempBeside(path, &tempPath_)) {
  if (fd_ < 0) Fail(path, "cannot create a temporary file beside it");
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) {
    platform::Close(fd_);
    platform::Remove(tempPath_);
  }
}

void PendingFile::Write(const unsigned char* data, size_t length) {
  WriteAll(fd_, data, length, tempPath_);
  // Reached only when every byte was taken, so written_ counts complete writes and bounds what
  // WriteAt may touch.
  written_ += length;
}

// Patches bytes in place and leaves written_ alone. With 100 bytes written, offset 90 takes a
// length of 10 but not 11.
void PendingFile::WriteAt(uint64_t offset, const unsigned char* data, size_t length) {
  if (offset + length > written_) Fail(tempPath_, "cannot write over bytes it does not hold yet");
  if (platform::BeginAt(fd_, offset) != 0) Fail(tempPath_, "cannot seek");
  size_t done = 0;
  while (done < length) {
    std::ptrdiff_t n = platform::WriteAt(fd_, data + done, length - done, offset + done);
    if (n <= 0) Fail(tempPath_, "cannot write");
    done += static_cast<size_t>(n);
  }
  // Write continues from the current file position, so a platform that moved it for this patch
  // must put it back.
  if (platform::EndWriteAt(fd_) != 0) Fail(tempPath_, "cannot seek");
}

// Mode, time and flush need the open descriptor and so come before the close. If one of them
// fails, fd_ is still set and the destructor removes the temporary file.
void PendingFile::Commit(const UnixTime* lastWrite) {
  if (platform::SetNewFileMode(fd_) != 0) Fail(tempPath_, "cannot set its mode");
  if (lastWrite != nullptr && platform::StampOpen(fd_, *lastWrite) != 0) Fail(tempPath_, "cannot set its time");
  if (platform::Flush(fd_) != 0) Fail(tempPath_, "cannot flush");
  const int fd = fd_;
  // Cleared before closing so that the destructor cannot close the same number again, even if this
  // close fails. From here on each failure must remove the temporary file itself.
  fd_ = -1;
  if (platform::Close(fd) != 0) {
    RemoveAfterFailure(tempPath_);
    Fail(tempPath_, "cannot close");
  }
  // Done before the rename, so the file never appears at path_ with a different time.
  if (lastWrite != nullptr && platform::StampClosed(tempPath_, *lastWrite) != 0) {
    RemoveAfterFailure(tempPath_);
    Fail(tempPath_, "cannot set its time");
  }
  // The last step: until it succeeds, path_ still holds what it held before. The reason is in
  // `why`, so the removal need not preserve errno.
  if (platform::Error why = platform::Rename(tempPath_, path_)) {
    platform::Remove(tempPath_);
    Fail(path_, "cannot replace", why);
  }
}

ScratchFile::ScratchFile(const std::string& dir) : dir_(dir) {
  const std::string path = dir + "/kqpack-scratch";
  fd_ = platform::CreateScratch(path);
  if (fd_ < 0) Fail(path, "cannot create a temporary file beside it");
}

ScratchFile::~ScratchFile() { platform::Close(fd_); }

void ScratchFile::Write(const unsigned char* data, size_t length) {
  // The file has no name to report, so messages give its directory instead.
  WriteAll(fd_, data, length, dir_ + " (a temporary file)");
  size_ += length;
}

// Writing and reading share one file position; without this call, a Read after the writes would
// start at their end.
void ScratchFile::Rewind() {
  if (platform::SeekTo(fd_, 0) != 0) Fail(dir_ + " (a temporary file)", "cannot rewind");
}

size_t ScratchFile::Read(unsigned char* buffer, size_t capacity) {
  return ReadSome(fd_, buffer, capacity, dir_ + " (a temporary file)");
}

Bytes ReadWholeFile(const std::string& path) {
  // Closes the file on every way out, including the throws below.
  Descriptor fd(OpenForReading(path));
  platform::FileInfo info;
  // Asks the open descriptor, so the size belongs to the same file the bytes come from.
  if (platform::StatOpen(fd.get(), &info) != 0) Fail(path, "cannot read its size");
  CheckPayload(info, path);
  if (static_cast<uint64_t>(info.size) > SIZE_MAX) throw PackError(path + ": too large to read here");
  Bytes data(static_cast<size_t>(info.size));
  size_t done = 0;
  // The buffer is sized once: bytes added to the file later are not read, and a file that shrank
  // is refused. An empty file skips the loop and gives an empty result.
  while (done < data.size()) {
    size_t n = ReadSome(fd.get(), data.data() + done, data.size() - done, path);
    if (n == 0) throw PackError(path + ": became shorter while being read");
    done += n;
  }
  return data;
}

uint64_t OpenedPayloadFileSize(const std::string& path) {
  // Goes through the pin check, then closes again on return; a later InputFile opens and checks
  // the path anew.
  Descriptor fd(OpenForReading(path));
  platform::FileInfo info;
  if (platform::StatOpen(fd.get(), &info) != 0) Fail(path, "cannot read its size");
  CheckPayload(info, path);
  return static_cast<uint64_t>(info.size);
}

UnixTime LastWriteTime(const std::string& path) {
  platform::FileInfo info;
  if (platform::Stat(path, &info) != 0) Fail(path, "cannot read its time");
  return info.lastWrite;
}

void WriteFileAtomically(const std::string& path, const Bytes& data) {
  PendingFile file(path);
  file.Write(data.data(), data.size());
  file.Commit();
}

namespace {

// Enters (creating when missing) the directory `name` inside `parent`, never through a link.
platform::Directory EnterDirectory(const platform::Directory& parent, const std::string& name) {
  // Used for messages only; the calls below work from `parent` and `name`.
  const std::string path = parent.PathOf(name);
  if (platform::IsLink(parent, name)) RefuseLink(path);
  if (platform::Error why = platform::MakeDirectoryIn(parent, name)) Fail(path, "cannot create the directory", why);
  platform::Directory child;
  if (platform::Error why = platform::OpenDirectoryIn(parent, name, &child)) {
    // This second look only chooses the message, since both branches throw.
    if (platform::IsLink(parent, name)) RefuseLink(path);  // put there since the look above
    Fail(path, "cannot open the directory", why);
  }
  return child;
}

}  // namespace

ExtractedFile::ExtractedFile(const std::string& dir, const std::string& relative) {
  // `dir` must already exist; it is opened by its path, and everything below it is reached from
  // the directory held in dir_.
  if (platform::Error why = platform::OpenDirectory(dir, &dir_)) Fail(dir, "cannot open the directory", why);
  size_t start = 0;
  // For "a/b/c.txt" the slash at 1 enters "a" and start becomes 2, the slash at 3 enters "b" and
  // start becomes 4, leaving "c.txt" as the name. Without a slash the loop is skipped and the file
  // goes directly into `dir`.
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
    dir_ = EnterDirectory(dir_, relative.substr(start, slash - start));
    start = slash + 1;
  }
  name_ = relative.substr(start);
  path_ = dir_.PathOf(name_);
  if (platform::IsLink(dir_, name_)) RefuseLink(path_);
  // Made in the destination's own directory, so that Commit only has to rename within dir_.
  fd_ = platform::CreateTempIn(dir_, name_, &tempName_);
  if (fd_ < 0) Fail(path_, "cannot create a temporary file beside it");
}

ExtractedFile::~ExtractedFile() {
  if (fd_ >= 0) {
    platform::Close(fd_);
    platform::RemoveIn(dir_, tempName_);
  }
}

void ExtractedFile::Write(const unsigned char* data, size_t length) { WriteAll(fd_, data, length, path_); }

void ExtractedFile::Commit(UnixTime lastWrite) {
  if (platform::StampOpen(fd_, lastWrite) != 0) Fail(path_, "cannot set its time");
  const int fd = fd_;
  // As in PendingFile::Commit, the destructor is now out of play and each failure below removes
  // the temporary file itself.
  fd_ = -1;
  if (platform::Close(fd) != 0) {
    RemoveAfterFailure(dir_, tempName_);
    Fail(path_, "cannot create");
  }
  // Takes a path rather than a directory and a name, hence PathOf.
  if (platform::StampClosed(dir_.PathOf(tempName_), lastWrite) != 0) {
    RemoveAfterFailure(dir_, tempName_);
    Fail(dir_.PathOf(tempName_), "cannot set its time");
  }
  if (platform::Error why = platform::RenameIn(dir_, tempName_, name_)) {
    platform::RemoveIn(dir_, tempName_);
    Fail(path_, platform::kPlaceFailure, why);
  }
}

void WriteExtractedFile(const std::string& dir, const std::string& relative, const Bytes& data,
                        UnixTime lastWrite) {
  ExtractedFile file(dir, relative);
  file.Write(data.data(), data.size());
  file.Commit(lastWrite);
}

std::string ExecutableDirectory() {
  std::string self;
  if (!platform::ExecutablePath(&self)) Fail(platform::kExecutableSource, "cannot find the kqpack executable");
  size_t slash = self.find_last_of('/');
  // "/opt/kq/kqpack" gives "/opt/kq"; a bare "kqpack" gives ".", the current directory.
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

bool StderrIsTerminal() { return platform::ProgressOnStderr(); }

}  // namespace kqpack
