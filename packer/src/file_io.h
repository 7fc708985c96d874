// The files kqpack reads and writes (Linux). Every failure throws a PackError that
// names the path and the reason.
#ifndef KQPACK_FILE_IO_H
#define KQPACK_FILE_IO_H

#include <string>

#include "archive.h"
#include "dos_time.h"

namespace kqpack {

// Reads a whole regular file of at most 4 GiB - 1 bytes.
Bytes ReadWholeFile(const std::string& path);

// The file's last-write time, UTC seconds.
UnixTime LastWriteTime(const std::string& path);

// Writes `data` to a temporary file beside `path`, then renames it over `path`; on any
// failure the temporary file is removed and `path` is left as it was.
void WriteFileAtomically(const std::string& path, const Bytes& data);

// Creates a directory and the ones leading to it; existing ones are fine.
void MakeDirectories(const std::string& dir);

// Writes the file `relative` ('/' separated) below the directory `dir`, creating the
// directories between them, and stamps it. Nothing below `dir` is followed when it is a
// symbolic link: an untrusted archive must not write through links it finds there, so
// such a path is refused, naming it.
void WriteExtractedFile(const std::string& dir, const std::string& relative, const Bytes& data,
                        UnixTime lastWrite);

// The directory that holds the running kqpack executable.
std::string ExecutableDirectory();

// True when stderr is a terminal (progress is shown only then).
bool StderrIsTerminal();

}  // namespace kqpack

#endif
