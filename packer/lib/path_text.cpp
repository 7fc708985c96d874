/*
 * Turns backslashes into slashes, tells absolute paths from relative ones and joins a relative
 * path to a base.
 */
#include "path_text.h"

#include <cctype>

namespace kqpack {

std::string ForwardSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  // The cast keeps isalpha defined for bytes above 127, negative where char is signed.
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

std::string JoinPath(const std::string& base, const std::string& relative) {
  if (base.empty() || IsAbsolutePath(relative)) return relative;
  if (base.back() == '/') return base + relative;
  return base + "/" + relative;
}

}  // namespace kqpack
