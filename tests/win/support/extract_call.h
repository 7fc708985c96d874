// One step of setup's reading of a program file, for the tests that look at one entry at
// a time: the reader opened on the file, the cursor carried from call to call as a run
// of setup carries it, and the entry extracted, placed or the stub copied.
#ifndef KQSETUP_TESTS_WIN_EXTRACT_CALL_H
#define KQSETUP_TESTS_WIN_EXTRACT_CALL_H

#include <windows.h>

#include "archive/placement.h"
#include "archive/reader.h"
#include "base/script.h"

namespace kqtest {

// What a call does besides the copy modes 1 to 3 (any other number acts as Overwrite).
enum ExtractCall {
  kFirstEntry = 0,         // from entry 0 on, as setup starts
  kPayloadFile = 6,        // placed below the install directory that `target` holds
  kUninstallerImage = 7    // the stub copied; the cursor is not used
};

// The cursor that the next call starts from (kFirstEntry starts at entry 0).
inline DWORD g_extractCursor = 0;

// Returns what the step returned; 0 when the program file cannot be opened, the cursor
// then left alone.
inline int ExtractFrom(const char* program, char* target, int call, const char* script) {
  ArchiveReader reader;
  if (!OpenArchiveReader(reader, program)) return 0;
  if (call != kFirstEntry) reader.cursor = g_extractCursor;
  int result;
  if (call == kUninstallerImage) {
    result = CopyStubTo(reader, target);
  } else {
    // A payload file is logged as placement logs it: the log's section started afresh.
    result = call == kPayloadFile ? StartUninstallSection(script) && PlaceNextPayloadFile(reader, target, script)
                                  : ExtractNextEntry(reader, target, call);
    g_extractCursor = reader.cursor;
  }
  CloseArchiveReader(reader);
  return result;
}

// The integrity check of the program file at `program`, as setup runs it right after
// opening; 1 when the file cannot be opened (there is nothing to check).
inline int CheckIntegrityOf(const char* program) {
  ArchiveReader reader;
  if (!OpenArchiveReader(reader, program)) return 1;
  const int sound = CheckArchiveIntegrity(reader);
  CloseArchiveReader(reader);
  return sound;
}

}  // namespace kqtest

#endif
