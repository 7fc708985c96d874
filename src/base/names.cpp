#include "base/names.h"

const char kUninstallerName[] = "Kquninst.exe";
const char kProductCaption[] = "KQSetup";
const char kSetupErrorCaption[] = "Setup Error";
