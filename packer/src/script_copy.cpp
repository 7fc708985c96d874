/*
 * Claims an unused numbered name, writes the bytes there unchanged and ties the file's life to the
 * object: the constructor leaves a complete file or throws, and the destructor deletes it.
 */
#include "script_copy.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "pack_error.h"

namespace kqpack {

ScriptCopy::ScriptCopy(const std::string& output, const Bytes& data, const std::string& what) {
  std::error_code error;
  for (unsigned n = 0; path_.empty() || std::filesystem::exists(path_, error); ++n) {
    if (n > 1000) throw PackError(output + ": cannot find a free name for a temporary file beside it");
    path_ = output + ".kqpack-script-" + std::to_string(n);
  }
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) {
    // A constructor that throws gets no destructor call, so the partial file is removed here.
    std::filesystem::remove(path_, error);
    throw PackError(path_ + ": cannot write a temporary copy of " + what);
  }
}

ScriptCopy::~ScriptCopy() {
  std::error_code error;
  std::filesystem::remove(path_, error);
}

}  // namespace kqpack
