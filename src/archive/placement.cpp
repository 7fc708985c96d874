#include "archive/placement.h"

#include "base/code_page.h"
#include "base/failure.h"
#include "base/paths.h"
#include "base/progress.h"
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
// (no copy mode) when the name is refused and nothing is logged. A refusal is noted with
// the path it met and a reason.
int PreparePayloadTarget(const EntryHead& head, char* target, const char* scriptPath) {
  char name[kTextCapacity];
  char key[kKeyCapacity];
  const unsigned installDirLength = TextLength(target);
  DWORD refusal = ERROR_INVALID_NAME;
  // The name as stored (all its bytes: a NUL would cut it short) and as it is named here.
  if (!kq::IsSafeStoredName(reinterpret_cast<const char*>(head.bytes + kq::kEntryNameOffset), head.nameLength) ||
      !ConvertStoredName(head, name) || !kq::IsSafeStoredName(name, TextLength(name))) {
    // refused as a name
  } else if (!ComposeText(target, kValueCapacity, target, "\\", name)) {
    // The path goes into the log, and the uninstaller reads it back through a buffer of
    // kValueCapacity characters: a longer path would come back cut, naming another file,
    // so it is refused here although the target buffer could hold one more.
    refusal = ERROR_FILENAME_EXCED_RANGE;
  } else if (CrossesReparsePoint(target, installDirLength)) {
    // A junction or link in the install directory, or the directory itself one, would
    // take the file somewhere else: whoever may write there may have planted it.
    refusal = ERROR_CANT_ACCESS_FILE;
  } else if (!AppendFileEntry(scriptPath, target, key)) {
    refusal = GetLastError();
  } else {
    return NormalizeCopyMode(CopyModeOfLastEntry(scriptPath, key));
  }
  // A refused composition leaves `target` empty: the install directory is named then.
  NoteFailure(target[0] != '\0' ? target : g_setup.installDir, refusal);
  return 0;
}

// Runs `visit` on the head of each of the FileNum entries from the reader's cursor on
// (VisitNextHeads).
int VisitPayloadHeads(const SetupState& state, ArchiveReader& reader, int (*visit)(const EntryHead& head)) {
  return VisitNextHeads(reader, ReadScriptInt(state.scriptPath, kSectionInstall, "FileNum", 0), visit);
}

int NameConverts(const EntryHead& head) {
  char name[kTextCapacity];
  return ConvertStoredName(head, name);
}

int AddToTotal(const EntryHead& head) {
  g_progress.total += head.size;
  return 1;
}

}  // namespace

int PlaceNextPayloadFile(ArchiveReader& reader, char* target, const char* scriptPath) {
  EntryHead head;
  if (!ReadNextEntryHead(reader, &head)) return 0;
  const unsigned installDirLength = TextLength(target);
  const int mode = PreparePayloadTarget(head, target, scriptPath);
  if (mode == 0) return 0;
  if (g_progress.show) {
    ++g_progress.files;
    ComposeText(g_progress.name, kTextCapacity, target + installDirLength + 1);
    g_progress.show();
  }
  return ExtractEntryTo(reader, head, target, mode);
}

int PlacePayloadFiles(const SetupState& state, ArchiveReader& reader) {
  if (g_progress.show) {
    // The sizes come from the heads before anything is placed.
    VisitPayloadHeads(state, reader, AddToTotal);
    g_progress.done = g_progress.next = 0;
  }
  const int count = ReadScriptInt(state.scriptPath, kSectionInstall, "FileNum", 0);
  char target[kTextCapacity];
  int result = StartUninstallSection(state.scriptPath);
  for (int i = 0; i < count && result == 1; ++i) {
    result = ComposeText(target, kTextCapacity, state.installDir) &&
             PlaceNextPayloadFile(reader, target, state.scriptPath);
  }
  ShowProgress();  // the bar as placement left it: full when every file is there
  return result;
}

int PayloadNamesConvert(const SetupState& state, ArchiveReader& reader) {
  return VisitPayloadHeads(state, reader, NameConverts);
}
