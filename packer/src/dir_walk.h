// `kqpack build --dir DIR[=PREFIX]`: every regular file below DIR becomes a payload
// file stored under its path relative to DIR (below PREFIX when given), in byte-wise
// order of the stored names. Symbolic links are refused unless followed; devices, FIFOs
// and sockets are always refused. --exclude globs leave files and whole directories out.
#ifndef KQPACK_DIR_WALK_H
#define KQPACK_DIR_WALK_H

#include <string>
#include <vector>

#include "build_plan.h"

namespace kqpack {

struct DirectoryRoot {
  std::string dir;     // as given, '\' taken as '/'
  std::string prefix;  // stored-name prefix with '\' separators, "" for none
};

// "DIR" or "DIR=PREFIX" (split at the first '='). Throws PackError (usage) for an empty
// DIR or PREFIX.
DirectoryRoot ParseDirectoryRoot(const std::string& text);

struct WalkOptions {
  std::vector<std::string> excludes;  // globs against the path relative to DIR
  bool followLinks = false;
  std::string output;  // the installer being written: left out (with a warning) if met
};

struct WalkResult {
  std::vector<PayloadSpec> files;     // every directory's files, directory by directory
  std::vector<std::string> errors;    // one per refused entry, naming it
  std::vector<std::string> warnings;  // excludes that matched nothing, empty directories
};

// Walks each directory in turn. A DIR that is missing or not a directory is an error.
// Every file found is pinned (PinWalkedFile): packing it later refuses another file or a
// link put in its place meanwhile.
// Throws PackError (usage) for an exclude glob that cannot match.
WalkResult WalkDirectories(const std::vector<DirectoryRoot>& dirs, const WalkOptions& options);

}  // namespace kqpack

#endif
