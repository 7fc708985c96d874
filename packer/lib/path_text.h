// Paths as kqpack takes them from its command line and its file lists: '\' and '/' both
// separate directories, on Linux as on Windows, so one command line packs the same
// installer on either system.
#ifndef KQPACK_PATH_TEXT_H
#define KQPACK_PATH_TEXT_H

#include <string>

namespace kqpack {

// `path` with every '\' turned into '/'.
std::string ForwardSlashes(std::string path);

// True for "/..." and for a drive path "C:..." (a relative path is not joined to
// another directory when it names a drive).
bool IsAbsolutePath(const std::string& path);

// `base` + "/" + `relative`, or `relative` alone when it is absolute or `base` is empty.
std::string JoinPath(const std::string& base, const std::string& relative);

}  // namespace kqpack

#endif
