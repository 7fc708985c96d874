// kqpack manifest: the Windows Package Manager (winget) manifest of a setup.exe, in the
// three files of the multi-file form (version, installer, defaultLocale).
#ifndef KQPACK_MANIFEST_H
#define KQPACK_MANIFEST_H

#include <string>

#include "commands.h"

namespace kqpack {

int RunManifest(const Arguments& args);

std::string ManifestHelpText();

}  // namespace kqpack

#endif
