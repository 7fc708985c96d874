#include "archive/extract.h"

#include "archive/format.h"
#include "archive/lzhuf_decoder.h"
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

int ReadExact(HANDLE file, DWORD offset, void* buffer, DWORD length) {
  DWORD got = 0;
  if (SetFilePointer(file, offset, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return 0;
  return ReadFile(file, buffer, length, &got, NULL) && got == length;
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

// Copies the first kStubLength bytes of the program to `target`, unless a larger file
// is there already (a newer uninstaller, which stays).
int WriteUninstaller(HANDLE program, const char* target) {
  const int exists = PathExists(target);
  if (exists) {
    DWORD size = kNoSize;
    HANDLE existing = CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
    if (existing != INVALID_HANDLE_VALUE) {
      size = GetFileSize(existing, NULL);
      CloseHandle(existing);
    }
    if (size > kq::kStubLength && size != kNoSize) return 1;
  }
  HANDLE out = CreateReplacing(target, exists);
  if (out == INVALID_HANDLE_VALUE) return 0;
  unsigned char block[kCopyBlock];
  int ok = SetFilePointer(program, 0, NULL, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
  for (DWORD remaining = kq::kStubLength; ok && remaining > 0;) {
    DWORD chunk = remaining < kCopyBlock ? remaining : kCopyBlock;
    DWORD got = 0;
    ok = ReadFile(program, block, chunk, &got, NULL) && got == chunk && WriteExact(out, block, chunk);
    remaining -= chunk;
  }
  CloseHandle(out);
  return ok;
}

// Decodes the copy into a new target file and stamps it; 1 when every byte arrived.
int WriteTarget(const char* target, int exists, const unsigned char* copy, uint32_t copyLength,
                uint32_t totalLength) {
  HANDLE out = CreateReplacing(target, exists);
  if (out == INVALID_HANDLE_VALUE) return 0;
  kq::LzhufDecoder decoder;
  FileSink sink = {out, 0};
  kq::OutputSink output = {WriteToFile, &sink};
  int result = kq::DecodeEntry(decoder, copy, copyLength, output) == totalLength && !sink.failed;

  uint16_t date = kq::LoadLe16(copy + kq::kEntryDateOffset - kq::kCopyOffset);
  uint16_t time = kq::LoadLe16(copy + kq::kEntryTimeOffset - kq::kCopyOffset);
  kq::AdjustDosTime(&date, &time);
  FILETIME lastWrite;
  if (DosDateTimeToFileTime(date, time, &lastWrite)) SetFileTime(out, NULL, NULL, &lastWrite);
  CloseHandle(out);
  SetFileAttributesA(target, kq::MapAttributes(copy[kq::kEntryAttributesOffset - kq::kCopyOffset]));
  return result;
}

int ExtractArchiveEntry(HANDLE program, char* target, int mode, const char* scriptPath) {
  if (mode == kq::FirstEntry) g_setup.archiveCursor = kq::kStubLength;
  const DWORD cursor = g_setup.archiveCursor;
  const DWORD size = GetFileSize(program, NULL);
  if (size == kNoSize || cursor >= size) return 0;  // no entry left

  // The entry must lie whole inside the file and hold its own header; anything else is
  // damage, refused before a target is touched.
  unsigned char head[kq::kEntryNameOffset];
  DWORD available = size - cursor;
  if (available < sizeof head || !ReadExact(program, cursor, head, sizeof head)) {
    ShowError(kFileError);
    return 0;
  }
  const uint32_t totalLength = kq::LoadLe32(head + kq::kEntryTotalLengthOffset);
  const uint32_t nameLength = head[kq::kEntryNameLengthOffset];
  if (totalLength < kq::kEntryMinimumLength + nameLength || totalLength > available) {
    ShowError(kFileError);
    return 0;
  }

  // One byte more than the copy needs, as the block has always been sized.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, totalLength - 3);
  unsigned char* copy = memory ? static_cast<unsigned char*>(GlobalLock(memory)) : NULL;
  if (copy == NULL) {
    if (memory) GlobalFree(memory);
    ShowError(kNoMemory);
    return 0;
  }
  const uint32_t copyLength = totalLength - kq::kCopyOffset;
  int result = ReadExact(program, cursor + kq::kCopyOffset, copy, copyLength);
  if (!result) {
    ShowError(kFileError);
  } else {
    // A refusal is only ever PreparePayloadTarget's answer: a mode number that a caller
    // hands in is never taken for one, so -1 behaves as Overwrite like any other number.
    int refused = 0;
    if (mode == kq::PayloadFile) {
      const char* name = reinterpret_cast<const char*>(copy + kq::kEntryNameOffset - kq::kCopyOffset);
      mode = PreparePayloadTarget(name, nameLength, target, scriptPath);
      refused = mode == kq::PayloadRefused;
    }
    if (refused) {
      result = 0;
    } else {
      int exists = PathExists(target);
      int keep = exists && (mode == kq::KeepExisting ||
                            (mode == kq::AskBeforeOverwrite && !MayOverwrite(target)));
      if (!keep) {
        CreateDirectoriesAlong(target);
        result = WriteTarget(target, exists, copy, copyLength, totalLength);
      }
      g_setup.archiveCursor = cursor + totalLength;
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
