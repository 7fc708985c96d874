// The globs of --exclude and --mode. A glob is matched against a relative path whose
// directories are separated by '/' or '\' (both count as one separator, in the glob too):
//   *     any run of characters within one path component
//   ?     one character other than a separator
//   [..]  one character of a set: [abc], [a-z], [!abc] (any but these)
//   **    as a whole component ("**/x", "a/**", "a/**/b"): any number of components
// A glob without a separator matches the last component at any depth ("*.pdb" matches
// "bin/app.pdb"); a glob with one matches the whole path. Letters match without regard to
// case, as Windows names do. There is no escape character.
#ifndef KQPACK_GLOB_MATCH_H
#define KQPACK_GLOB_MATCH_H

#include <string>

namespace kqpack {

bool GlobMatches(const std::string& glob, const std::string& path);

// What is wrong with a glob ("" when it is usable): empty, or an unclosed '['.
std::string GlobProblem(const std::string& glob);

}  // namespace kqpack

#endif
