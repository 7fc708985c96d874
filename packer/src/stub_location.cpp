/*
 * Looks for the stub in two places relative to the executable's directory and returns a path even
 * if neither holds it.
 */
#include "stub_location.h"

#include <filesystem>
#include <system_error>

#include "file_io.h"
#include "path_text.h"

namespace kqpack {

std::string DefaultStubPath() {
  const std::string dir = ExecutableDirectory();
  const std::string beside = JoinPath(dir, "kqstub.exe");
  // With /usr/bin as `dir` this gives /usr/share/kqsetup/kqstub.exe.
  const std::string installed =
      (std::filesystem::path(dir).parent_path() / "share" / "kqsetup" / "kqstub.exe").generic_string();
  std::error_code error;
  if (std::filesystem::is_regular_file(beside, error)) return beside;
  if (std::filesystem::is_regular_file(installed, error)) return installed;
  return beside;
}

}  // namespace kqpack
