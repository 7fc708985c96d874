// The removal form of the registry entries as the uninstaller runs it: the company key
// read from the log, then the entries of the log's application removed.
#ifndef KQSETUP_TESTS_WIN_REGISTRY_REMOVAL_H
#define KQSETUP_TESTS_WIN_REGISTRY_REMOVAL_H

#include "base/script.h"
#include "base/setup_state.h"
#include "system/registry.h"

namespace kqtest {

inline void RemoveEntriesOfLog(const SetupState& state) {
  char company[kValueCapacity];
  ReadScriptText(state.scriptPath, kSectionInstall, "CompReg", company);
  RemoveRegistryEntries(state.appName, company);
}

}  // namespace kqtest

#endif
