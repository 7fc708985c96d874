// The one exception type of the packer library. Its text is a complete message that
// names the file (and entry or key) and the problem; the command line prints it after
// "kqpack: " and exits with the code the error carries.
#ifndef KQPACK_PACK_ERROR_H
#define KQPACK_PACK_ERROR_H

#include <stdexcept>
#include <string>

namespace kqpack {

// Exit codes of kqpack.
constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::string& message, int exitCode = kExitBadInput)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

}  // namespace kqpack

#endif
