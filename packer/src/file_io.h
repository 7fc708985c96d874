// The files kqpack reads and writes (Linux and Windows). Every failure throws a PackError
// that names the path and the reason.
#ifndef KQPACK_FILE_IO_H
#define KQPACK_FILE_IO_H

#include <string>

#include "archive.h"
#include "dos_time.h"
#include "platform_file.h"

namespace kqpack {

// Reads a whole regular file of at most 4 GiB - 1 bytes.
Bytes ReadWholeFile(const std::string& path);

// The size of a regular file of at most 4 GiB - 1 bytes (the most an entry holds).
uint64_t PayloadFileSize(const std::string& path);
// The same, of the file opened as InputFile opens it: a file that cannot be opened (or
// that is not the one a walk found) is named as such before its size is looked at.
uint64_t OpenedPayloadFileSize(const std::string& path);

// Records which file `path` is as a --dir walk finds it (what a link there leads to when
// `throughLinks`, else the entry itself): every later open of `path` for reading here
// (InputFile, ReadWholeFile) must reach that very file, and refuses, naming the path, a
// symbolic link or another file put in its place since. Fails when it cannot be looked at.
platform::Error PinWalkedFile(const std::string& path, bool throughLinks);

// A setup image read in place, piece by piece, never whole.
class FileImage : public ImageReader {
 public:
  explicit FileImage(const std::string& path);
  ~FileImage() override;
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;
  uint64_t size() const override { return size_; }
  void ReadAt(uint64_t offset, unsigned char* out, size_t length) const override;
  std::string name() const override { return path_; }

 private:
  std::string path_;
  int fd_;
  uint64_t size_;
};

// A file opened for reading from its start, read piece by piece.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Fills up to `capacity` bytes; 0 at the end.
  size_t Read(unsigned char* buffer, size_t capacity);

 private:
  std::string path_;
  int fd_;
};

// A file written beside `path` under a temporary name and renamed over `path` by
// Commit; one that is never committed is removed again.
class PendingFile {
 public:
  explicit PendingFile(const std::string& path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  void Write(const unsigned char* data, size_t length);
  // Writes over bytes already written, at `offset` (the integrity record, once the
  // archive behind the stub is known).
  void WriteAt(uint64_t offset, const unsigned char* data, size_t length);
  // Flushes, stamps it with `lastWrite` when given, and renames it over the path.
  void Commit(const UnixTime* lastWrite = nullptr);
  uint64_t written() const { return written_; }

 private:
  std::string path_;
  std::string tempPath_;
  int fd_;
  uint64_t written_ = 0;
};

// A nameless file in `dir` (removed as soon as it is made) that holds data for a while:
// written from its start, then read back from its start.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& dir);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  void Write(const unsigned char* data, size_t length);
  void Rewind();
  size_t Read(unsigned char* buffer, size_t capacity);
  uint64_t size() const { return size_; }

 private:
  std::string dir_;
  int fd_;
  uint64_t size_ = 0;
};

// The file's last-write time, UTC seconds.
UnixTime LastWriteTime(const std::string& path);

// Writes `data` to a temporary file beside `path`, then renames it over `path`; on any
// failure the temporary file is removed and `path` is left as it was.
void WriteFileAtomically(const std::string& path, const Bytes& data);

// Creates a directory and the ones leading to it; existing ones are fine.
void MakeDirectories(const std::string& dir);

// A file being extracted to `relative` ('/' separated) below the directory `dir`: the
// directories between them are created, it is written under a temporary name beside
// its place and renamed into place by Commit, which also stamps it; one never committed
// is removed. Nothing below `dir` is followed when it is a symbolic link: an untrusted
// archive must not write through links it finds there, so such a path is refused,
// naming it.
class ExtractedFile {
 public:
  ExtractedFile(const std::string& dir, const std::string& relative);
  ~ExtractedFile();
  ExtractedFile(const ExtractedFile&) = delete;
  ExtractedFile& operator=(const ExtractedFile&) = delete;
  void Write(const unsigned char* data, size_t length);
  void Commit(UnixTime lastWrite);

 private:
  platform::Directory dir_;  // the directory that holds it
  std::string path_;         // for messages: dir/relative
  std::string name_;         // the last step
  std::string tempName_;     // the name it is written under, in dir_
  int fd_ = -1;
};

// The same for bytes held in memory.
void WriteExtractedFile(const std::string& dir, const std::string& relative, const Bytes& data,
                        UnixTime lastWrite);

// The directory that holds the running kqpack executable.
std::string ExecutableDirectory();

// True when stderr is a terminal (progress is shown only then).
bool StderrIsTerminal();

}  // namespace kqpack

#endif
