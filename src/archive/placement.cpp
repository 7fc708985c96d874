#include "archive/placement.h"

#include "base/code_page.h"
#include "base/paths.h"
#include "base/script.h"
#include "base/text.h"

namespace {

// The stored name of the entry whose head was read, in the machine's code page, into
// `name` (kTextCapacity characters). Returns 0 when it cannot be named here.
int ConvertStoredName(const EntryHead& head, char* name) {
  const char* storedName = reinterpret_cast<const char*>(head.bytes + kq::kEntryNameOffset);
  const int length = static_cast<int>(head.nameLength);
  return g_setup.codePage != 0
             ? ConvertToMachineCodePage(g_setup.codePage, storedName, length, name, kTextCapacity) > 0
             : CopyTextPart(name, kTextCapacity, storedName, head.nameLength);
}

// Extends `target` by the stored name and logs it; returns the entry's copy mode, or 0
// (no copy mode) when the name is refused and nothing is logged.
int PreparePayloadTarget(const EntryHead& head, char* target, const char* scriptPath) {
  char name[kTextCapacity];
  char key[kKeyCapacity];
  const unsigned installDirLength = TextLength(target);
  // The name as stored (all its bytes: a NUL would cut it short) and as it is named here.
  if (!kq::IsSafeStoredName(reinterpret_cast<const char*>(head.bytes + kq::kEntryNameOffset), head.nameLength) ||
      !ConvertStoredName(head, name) || !kq::IsSafeStoredName(name, TextLength(name)) ||
      // The path goes into the log, and the uninstaller reads it back through a buffer
      // of kValueCapacity characters: a longer path would come back cut, naming another
      // file, so it is refused here although the target buffer could hold one more.
      !ComposeText(target, kValueCapacity, target, "\\", name) ||
      // A junction or link in the install directory, or the directory itself one, would
      // take the file somewhere else: whoever may write there may have planted it.
      CrossesReparsePoint(target, installDirLength) ||
      !AppendFileEntry(scriptPath, target, key))
    return 0;
  return NormalizeCopyMode(CopyModeOfLastEntry(scriptPath, key));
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
  int result = StartUninstallSection(state.scriptPath);
  for (int i = 0; i < count && result == 1; ++i) {
    result = ComposeText(target, kTextCapacity, state.installDir) &&
             PlaceNextPayloadFile(reader, target, state.scriptPath);
  }
  return result;
}

int PayloadNamesConvert(const SetupState& state, ArchiveReader& reader) {
  const int count = ReadScriptInt(state.scriptPath, kSectionInstall, "FileNum", 0);
  const DWORD start = reader.cursor;
  int result = 1;
  EntryHead head;
  char name[kTextCapacity];
  for (int i = 0; i < count && result && ReadNextEntryHead(reader, &head); ++i) {
    result = ConvertStoredName(head, name);
    reader.cursor += head.totalLength;
  }
  reader.cursor = start;
  return result;
}
