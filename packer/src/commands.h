// The kqpack commands. Each takes the arguments after its name, returns the exit code
// (0 done, 1 bad input) and throws PackError for usage errors (code 2) and for input it
// refuses.
#ifndef KQPACK_COMMANDS_H
#define KQPACK_COMMANDS_H

#include <string>
#include <vector>

namespace kqpack {

using Arguments = std::vector<std::string>;

int RunBuild(const Arguments& args);
int RunList(const Arguments& args);
int RunVerify(const Arguments& args);
int RunExtract(const Arguments& args);

// The help text of one command, or of kqpack itself for an empty name.
std::string HelpText(const std::string& command);

}  // namespace kqpack

#endif
