// kqpack: builds, lists, verifies and unpacks KQSetup's setup.exe.
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

#include "archive.h"
#include "commands.h"
#include "manifest.h"
#include "pack_error.h"

namespace {

const char* const kVersion = "kqpack 1.0";

int Dispatch(const kqpack::Arguments& all) {
  using namespace kqpack;
  // Running without a command is a usage error, so the help goes to stderr with kExitUsage, while
  // an explicit --help prints the same text to stdout and succeeds.
  if (all.empty()) {
    std::cerr << HelpText("");
    return kExitUsage;
  }
  const std::string& command = all[0];
  const Arguments rest(all.begin() + 1, all.end());
  if (command == "-h" || command == "--help") {
    std::cout << HelpText("");
    return kExitOk;
  }
  if (command == "help") {
    std::string topic = rest.empty() ? "" : rest[0];
    // HelpText returns an empty string for a topic it does not know. An empty topic means the
    // general help, so it skips that test.
    if (!topic.empty() && HelpText(topic).empty())
      throw PackError("help: unknown command '" + topic + "'", kExitUsage);
    std::cout << HelpText(topic);
    return kExitOk;
  }
  if (command == "--version" || command == "-V") {
    std::cout << kVersion << "\n";
    return kExitOk;
  }
  // Built on the first call that gets this far. Each handler receives only the arguments after the
  // command name, and what it returns becomes the exit code of the process.
  static const std::map<std::string, int (*)(const Arguments&)> kCommands = {
      {"build", RunBuild}, {"list", RunList}, {"verify", RunVerify}, {"extract", RunExtract},
      {"manifest", RunManifest}};
  auto found = kCommands.find(command);
  if (found == kCommands.end())
    throw PackError("unknown command '" + command + "' (commands: build, list, verify, extract, manifest; "
                    "see 'kqpack --help')", kExitUsage);
  return found->second(rest);
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is skipped, so Dispatch finds the command at index 0.
  kqpack::Arguments args(argv + 1, argv + argc);
  try {
    return Dispatch(args);
  } catch (const kqpack::PackError& error) {
    // The message may quote a path or a value from the input: control characters escaped.
    std::cerr << "kqpack: " << kqpack::PrintableName(error.what()) << "\n";
    return error.exitCode();
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler must come before the general one;
    // it prints fixed text and builds no string.
    std::cerr << "kqpack: out of memory\n";
    return kqpack::kExitBadInput;
  } catch (const std::exception& error) {
    std::cerr << "kqpack: " << kqpack::PrintableName(error.what()) << "\n";
    return kqpack::kExitBadInput;
  }
}
