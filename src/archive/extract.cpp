#include "archive/extract.h"

#include "codec/format.h"
#include "codec/integrity.h"
#include "archive/integrity_check.h"
#include "codec/lzhuf_decoder.h"
#include "archive/placement.h"
#include "driver/setup_state.h"
#include "driver/text.h"

namespace {

const char kErrorCaption[] = "KQSetup";
const char kFileError[] = "File Error!";
const char kNoMemory[] = "Can't get memory!";
const char kOverwriteQuestion[] = "File exists.  Overwrite?";

const DWORD kNoSize = 0xFFFFFFFF;      // what GetFileSize gives when it has no size
const DWORD kCopyBlock = 4095;         // the uninstaller is copied in blocks of this size

// A silent setup shows nothing; the exit code tells its caller.
void ShowError(const char* text) {
  if (!g_setup.silent) MessageBoxA(NULL, text, kErrorCaption, MB_OK | MB_ICONERROR);
}

// Copy mode 2's question; a silent setup answers it as its default button would, Yes.
int MayOverwrite(const char* target) {
  return g_setup.silent || MessageBoxA(NULL, kOverwriteQuestion, target, MB_YESNO | MB_ICONWARNING) == IDYES;
}

int PathExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Moves to an offset of up to 4 GiB - 1: with the high word given, SetFilePointer takes
// the offset as a 64-bit distance, so offsets of 2 GiB and more are not taken as negative.
int SeekTo(HANDLE file, DWORD offset) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) && low == offset && high == 0;
}

int ReadExact(HANDLE file, DWORD offset, void* buffer, DWORD length) {
  DWORD got = 0;
  if (!SeekTo(file, offset)) return 0;
  return ReadFile(file, buffer, length, &got, NULL) && got == length;
}

// The file's size with its high word; a file of 4 GiB or more counts as 4 GiB - 1 long,
// since no entry offset or length can reach beyond that. 0 when there is no size.
DWORD FileSizeOf(HANDLE file) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(file, &high);
  if (low == kNoSize && GetLastError() != NO_ERROR) return 0;
  return high != 0 ? kNoSize : low;
}

int WriteExact(HANDLE file, const void* data, DWORD length) {
  DWORD put = 0;
  return WriteFile(file, data, length, &put, NULL) && put == length;
}

HANDLE CreateTarget(const char* path) {
  return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, NULL);
}

// An existing target that is replaced loses its read-only, hidden and system bits first:
// Windows refuses to truncate a read-only file, and one that is hidden or system unless
// the new file carries the same bits. When the create fails all the same (the file is
// in use), the old file gets its bits back.
HANDLE CreateReplacing(const char* path, int exists) {
  const DWORD previous = exists ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
  if (previous != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  HANDLE out = CreateTarget(path);
  if (out == INVALID_HANDLE_VALUE && previous != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path, previous);
  return out;
}

// The decoder's output sink for a target file; remembers a write that fell short.
struct FileSink {
  HANDLE file;
  int failed;
};

void WriteToFile(void* context, const unsigned char* data, uint32_t length) {
  FileSink* sink = static_cast<FileSink*>(context);
  if (!WriteExact(sink->file, data, length)) sink->failed = 1;
}

// An entry's stream, read from the program's file block by block as the decoder asks.
const DWORD kReadBlock = 32768;
struct StreamReader {
  HANDLE program;
  uint32_t left;  // stream bytes not yet read
  int failed;     // a read failed or fell short
  unsigned char block[kReadBlock];
};

uint32_t ReadNextBlock(void* context, const unsigned char** data) {
  StreamReader* reader = static_cast<StreamReader*>(context);
  if (reader->left == 0 || reader->failed) return 0;
  DWORD want = reader->left < kReadBlock ? reader->left : kReadBlock;
  DWORD got = 0;
  if (!ReadFile(reader->program, reader->block, want, &got, NULL) || got != want) {
    reader->failed = 1;
    return 0;
  }
  reader->left -= want;
  *data = reader->block;
  return want;
}

// The working storage of one extraction: the decoder and the read block, together
// about 110 KiB, whatever the entry's size.
struct ExtractWork {
  kq::LzhufDecoder decoder;
  StreamReader reader;
};

// Copies the first kStubLength bytes of the program to `target`, unless a larger file
// is there already (a newer uninstaller, which stays).
int WriteUninstaller(HANDLE program, const char* target) {
  const int exists = PathExists(target);
  if (exists) {
    // A size that cannot be had counts as none; one of 4 GiB or more is larger.
    DWORD size = 0;
    HANDLE existing = CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
    if (existing != INVALID_HANDLE_VALUE) {
      size = FileSizeOf(existing);
      CloseHandle(existing);
    }
    if (size > kq::kStubLength) return 1;
  }
  HANDLE out = CreateReplacing(target, exists);
  if (out == INVALID_HANDLE_VALUE) return 0;
  unsigned char block[kCopyBlock];
  int ok = SeekTo(program, 0);
  for (DWORD remaining = kq::kStubLength; ok && remaining > 0;) {
    DWORD chunk = remaining < kCopyBlock ? remaining : kCopyBlock;
    DWORD got = 0;
    ok = ReadFile(program, block, chunk, &got, NULL) && got == chunk;
    // A signed installer's header names a certificate table behind the archive; the
    // copy ends with the stub, so that entry would point past its end.
    if (ok && remaining == kq::kStubLength) kq::ClearOuterCertificateEntry(block, chunk, kq::kStubLength);
    ok = ok && WriteExact(out, block, chunk);
    remaining -= chunk;
  }
  CloseHandle(out);
  return ok;
}

// The entry's header as the stub reads it: everything up to the stream.
struct EntryHead {
  unsigned char bytes[kq::kEntryNameOffset + 255 + 4];
  uint32_t totalLength;
  uint32_t nameLength;
  uint32_t size;
  uint32_t streamLength;
};

// What became of the decoding of one entry into its target.
enum WriteOutcome {
  WriteDone,        // every byte arrived
  WriteFellShort,   // the target took fewer bytes than it was given
  WriteDamaged      // the stream broke a bound, or could not be read whole
};

// Decodes the stream that follows the header (the program's file is positioned at
// it) into the open target, and stamps it.
WriteOutcome DecodeIntoTarget(HANDLE program, HANDLE out, const EntryHead& head, ExtractWork* work) {
  FileSink sink = {out, 0};
  kq::OutputSink output = {WriteToFile, &sink};
  work->reader.program = program;
  work->reader.left = head.streamLength;
  work->reader.failed = 0;
  kq::InputSource input = {ReadNextBlock, &work->reader};
  kq::DecodeStatus status = kq::DecodeStream(work->decoder, head.size, input, output);
  if (status != kq::DecodeComplete || work->reader.failed) return WriteDamaged;

  uint16_t date = kq::LoadLe16(head.bytes + kq::kEntryDateOffset);
  uint16_t time = kq::LoadLe16(head.bytes + kq::kEntryTimeOffset);
  kq::AdjustDosTime(&date, &time);
  FILETIME lastWrite;
  if (DosDateTimeToFileTime(date, time, &lastWrite)) SetFileTime(out, NULL, NULL, &lastWrite);
  return sink.failed ? WriteFellShort : WriteDone;
}

// Creates the target, decodes into it and gives it its attributes. A damaged stream
// leaves no partial file behind. Returns the outcome, or WriteFellShort when the
// target could not be created at all.
WriteOutcome WriteTarget(HANDLE program, const char* target, int exists, const EntryHead& head,
                         ExtractWork* work) {
  HANDLE out = CreateReplacing(target, exists);
  if (out == INVALID_HANDLE_VALUE) return WriteFellShort;
  if (!SeekTo(program, g_setup.archiveCursor + kq::kEntryMinimumLength + head.nameLength)) {
    CloseHandle(out);
    DeleteFileA(target);
    return WriteDamaged;
  }
  WriteOutcome outcome = DecodeIntoTarget(program, out, head, work);
  CloseHandle(out);
  if (outcome == WriteDamaged) {
    DeleteFileA(target);
    return outcome;
  }
  SetFileAttributesA(target, kq::MapAttributes(head.bytes[kq::kEntryAttributesOffset]));
  return outcome;
}

// Reads and checks the entry's header at the cursor: it must lie whole inside the file
// and hold its name and size. 0 (after "File Error!") when it does not.
int ReadEntryHead(HANDLE program, DWORD cursor, DWORD available, EntryHead* head) {
  if (available < kq::kEntryNameOffset || !ReadExact(program, cursor, head->bytes, kq::kEntryNameOffset)) {
    ShowError(kFileError);
    return 0;
  }
  head->totalLength = kq::LoadLe32(head->bytes + kq::kEntryTotalLengthOffset);
  head->nameLength = head->bytes[kq::kEntryNameLengthOffset];
  const uint32_t headLength = kq::kEntryMinimumLength + head->nameLength;
  if (head->totalLength < headLength || head->totalLength > available ||
      !ReadExact(program, cursor + kq::kEntryNameOffset, head->bytes + kq::kEntryNameOffset,
                 head->nameLength + 4)) {
    ShowError(kFileError);
    return 0;
  }
  head->size = kq::LoadLe32(head->bytes + kq::kEntryNameOffset + head->nameLength);
  head->streamLength = head->totalLength - headLength;
  return 1;
}

int ExtractArchiveEntry(HANDLE program, char* target, int mode, const char* scriptPath) {
  if (mode == kq::FirstEntry) g_setup.archiveCursor = kq::kStubLength;
  const DWORD cursor = g_setup.archiveCursor;
  // With an integrity record the archive ends where the record says: a signature or
  // anything else appended behind it is never read as an entry.
  const DWORD size = ArchiveEnd(program, FileSizeOf(program));
  if (cursor >= size) return 0;  // no entry left

  // The entry is checked against the file before a target is touched; then it is read
  // in blocks as it is decoded, so memory does not grow with it. Sums stay below the
  // file's size, so none of them can wrap.
  EntryHead head;
  if (!ReadEntryHead(program, cursor, size - cursor, &head)) return 0;

  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(ExtractWork));
  ExtractWork* work = memory ? static_cast<ExtractWork*>(GlobalLock(memory)) : NULL;
  if (work == NULL) {
    if (memory) GlobalFree(memory);
    ShowError(kNoMemory);
    return 0;
  }
  int result = 1;
  // A refusal is only ever PreparePayloadTarget's answer: a mode number that a caller
  // hands in is never taken for one, so -1 behaves as Overwrite like any other number.
  int refused = 0;
  if (mode == kq::PayloadFile) {
    const char* name = reinterpret_cast<const char*>(head.bytes + kq::kEntryNameOffset);
    mode = PreparePayloadTarget(name, head.nameLength, target, scriptPath);
    refused = mode == kq::PayloadRefused;
  }
  if (refused) {
    result = 0;
  } else {
    int exists = PathExists(target);
    int keep = exists && (mode == kq::KeepExisting ||
                          (mode == kq::AskBeforeOverwrite && !MayOverwrite(target)));
    WriteOutcome outcome = WriteDone;
    if (!keep) {
      CreateDirectoriesAlong(target);
      outcome = WriteTarget(program, target, exists, head, work);
    }
    if (outcome == WriteDamaged) {
      // As for an entry that cannot be read whole: the cursor stays on it.
      ShowError(kFileError);
      result = 0;
    } else {
      result = outcome == WriteDone;
      g_setup.archiveCursor = cursor + head.totalLength;
    }
  }
  GlobalUnlock(memory);
  GlobalFree(memory);
  return result;
}

}  // namespace

// Steps through the path by characters, so that the trail byte of a double-byte
// character is never taken for a backslash.
void CreateDirectoriesAlong(const char* path) {
  char prefix[kTextCapacity];
  for (const char* p = path; *p != '\0'; p = CharNextA(p)) {
    if (*p == '\\' && p != path && CopyTextPart(prefix, sizeof prefix, path, p - path))
      CreateDirectoryA(prefix, NULL);
  }
}

int ExtractEntryFrom(const char* programPath, char* targetPath, int mode, const char* scriptPath) {
  HANDLE program = CreateFileA(programPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
  if (program == INVALID_HANDLE_VALUE) return 0;
  int result = mode == kq::UninstallerImage
                   ? WriteUninstaller(program, targetPath)
                   : ExtractArchiveEntry(program, targetPath, mode, scriptPath);
  CloseHandle(program);
  return result;
}

int ExtractEntry(HINSTANCE moduleHandle, char* targetPath, int mode, const char* scriptPath) {
  char programPath[kTextCapacity];
  DWORD length = GetModuleFileNameA(moduleHandle, programPath, kTextCapacity);
  if (length == 0 || length >= kTextCapacity) return 0;  // a cut path names another file
  return ExtractEntryFrom(programPath, targetPath, mode, scriptPath);
}
