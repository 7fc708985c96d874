#include "archive/placement.h"

#include "archive/extract.h"
#include "codec/format.h"
#include "driver/script.h"
#include "driver/text.h"

int PreparePayloadTarget(const char* storedName, unsigned nameLength, char* targetPath,
                         const char* scriptPath) {
  char name[kTextCapacity];
  char key[kKeyCapacity];
  if (!kq::IsSafeStoredName(storedName, nameLength) ||
      !CopyTextPart(name, kTextCapacity, storedName, nameLength) ||
      // The path goes into the log, and the uninstaller reads it back through a buffer
      // of kValueCapacity characters: a longer path would come back cut, naming another
      // file, so it is refused here although the target buffer could hold one more.
      !ComposeText(targetPath, kValueCapacity, targetPath, "\\", name) ||
      !FindFirstFreeFileKey(scriptPath, key))
    return kq::PayloadRefused;
  WriteUninstallEntry(scriptPath, key, targetPath);
  return kq::NormalizeCopyMode(ReadScriptInt(scriptPath, kSectionCopymode, key, kq::Overwrite));
}

int PlacePayloadFiles(SetupState& state) {
  const int count = ReadScriptInt(state.scriptPath, kSectionInstall, "FileNum", 0);
  char target[kTextCapacity];
  int result = 1;
  for (int i = 0; i < count && result == 1; ++i) {
    result = ComposeText(target, kTextCapacity, state.installDir) &&
             ExtractEntry(state.moduleHandle, target, kq::PayloadFile, state.scriptPath);
  }
  return result;
}
