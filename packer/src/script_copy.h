// A text as kqpack stores it (the setup script completed and converted, the license
// converted), held in a temporary file beside the output while the installer is packed
// from files.
#ifndef KQPACK_SCRIPT_COPY_H
#define KQPACK_SCRIPT_COPY_H

#include <string>

#include "archive.h"

namespace kqpack {

class ScriptCopy {
 public:
  // Writes `data` to a new file named after `output` ("OUTPUT.kqpack-script-N"); `what`
  // names the text in a message.
  ScriptCopy(const std::string& output, const Bytes& data, const std::string& what = "the setup script");
  ~ScriptCopy();  // removes the file
  ScriptCopy(const ScriptCopy&) = delete;
  ScriptCopy& operator=(const ScriptCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kqpack

#endif
