// Which scope a stub's manifest asks for, and the stub of a per-user installer. The
// level of the manifest's requestedExecutionLevel decides whether setup runs elevated:
// requireAdministrator for an installer for every user, asInvoker for one for the user
// who starts it. kqpack writes a per-user installer's stub by rewriting the level in
// place, padded with blanks, so that every length and offset of the image stays.
#ifndef KQPACK_STUB_SCOPE_H
#define KQPACK_STUB_SCOPE_H

#include <string>

#include "archive.h"

namespace kqpack {

enum class InstallerScope { Machine, User };

// "machine" or "user".
const char* ScopeName(InstallerScope scope);

// Parses "machine" or "user" (what --scope and [Install] Scope take); PackError naming
// `what` otherwise.
InstallerScope ParseScope(const std::string& text, const std::string& what);

// The scope the stub's manifest asks for. PackError naming `path` when the image has no
// manifest, or one with a level that is neither.
InstallerScope ScopeOfStub(const Bytes& stub, const std::string& path);

// The stub for an installer of `scope`: as it is for the machine; for a user, with its
// manifest's level="requireAdministrator" rewritten to level="asInvoker" and blanks.
// PackError when the manifest does not hold that level exactly once.
Bytes StubForScope(Bytes stub, InstallerScope scope, const std::string& path);

}  // namespace kqpack

#endif
