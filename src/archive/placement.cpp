#include "archive/placement.h"

#include "base/paths.h"
#include "base/script.h"
#include "base/text.h"

namespace {

// Extends `target` by the stored name and logs it; returns the entry's copy mode, or 0
// (no copy mode) when the name is refused and nothing is logged.
int PreparePayloadTarget(const EntryHead& head, char* target, const char* scriptPath) {
  const char* storedName = reinterpret_cast<const char*>(head.bytes + kq::kEntryNameOffset);
  char name[kTextCapacity];
  char key[kKeyCapacity];
  const unsigned installDirLength = TextLength(target);
  if (!kq::IsSafeStoredName(storedName, head.nameLength) ||
      !CopyTextPart(name, kTextCapacity, storedName, head.nameLength) ||
      // The path goes into the log, and the uninstaller reads it back through a buffer
      // of kValueCapacity characters: a longer path would come back cut, naming another
      // file, so it is refused here although the target buffer could hold one more.
      !ComposeText(target, kValueCapacity, target, "\\", name) ||
      // A junction or link in the install directory, or the directory itself one, would
      // take the file somewhere else: whoever may write there may have planted it.
      CrossesReparsePoint(target, installDirLength) ||
      !FindFirstFreeFileKey(scriptPath, key))
    return 0;
  WriteUninstallEntry(scriptPath, key, target);
  return NormalizeCopyMode(ReadScriptInt(scriptPath, kSectionCopymode, key, Overwrite));
}

}  // namespace

int PlaceNextPayloadFile(ArchiveReader& reader, char* target, const char* scriptPath) {
  EntryHead head;
  if (!ReadNextEntryHead(reader, &head)) return 0;
  const int mode = PreparePayloadTarget(head, target, scriptPath);
  return mode != 0 && ExtractEntryTo(reader, head, target, mode);
}

int PlacePayloadFiles(const SetupState& state, ArchiveReader& reader) {
  const int count = ReadScriptInt(state.scriptPath, kSectionInstall, "FileNum", 0);
  char target[kTextCapacity];
  int result = 1;
  for (int i = 0; i < count && result == 1; ++i) {
    result = ComposeText(target, kTextCapacity, state.installDir) &&
             PlaceNextPayloadFile(reader, target, state.scriptPath);
  }
  return result;
}
