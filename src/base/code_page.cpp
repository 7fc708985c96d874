#include "base/code_page.h"

#include "base/script.h"

UINT InstallerCodePage(const char* scriptPath) {
  return static_cast<UINT>(ReadScriptInt(scriptPath, kSectionInstall, "CodePage", 0));
}

int ConvertToMachineCodePage(UINT codePage, const char* text, int length, char* out, int capacity) {
  if (capacity <= 0) return -1;
  out[0] = '\0';
  if (length == 0) return 0;
  // At most one wide character per byte; the machine's code page takes up to two bytes
  // for each of them.
  WCHAR* wide = static_cast<WCHAR*>(GlobalAlloc(GMEM_FIXED, length * sizeof(WCHAR)));
  if (wide == NULL) return -1;
  BOOL lost = FALSE;
  const int wideLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, wide, length);
  int converted = wideLength > 0 ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, out,
                                                       capacity - 1, NULL, &lost)
                                 : 0;
  GlobalFree(wide);
  if (converted <= 0 || lost) converted = -1;
  out[converted < 0 ? 0 : converted] = '\0';
  return converted;
}

int ConvertFileToMachineCodePage(UINT codePage, const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const DWORD size = GetFileSize(file, NULL);
  // Texts of up to 64 MiB (a script or a license); the converted text is at most twice
  // as long.
  char* text = size < 0x4000000 ? static_cast<char*>(GlobalAlloc(GMEM_FIXED, 3 * size + 1)) : NULL;
  int done = 0;
  DWORD count = 0;
  if (text != NULL && ReadFile(file, text, size, &count, NULL) && count == size) {
    char* out = text + size;
    const int length = ConvertToMachineCodePage(codePage, text, static_cast<int>(size), out, 2 * size + 1);
    done = length >= 0 && SetFilePointer(file, 0, NULL, FILE_BEGIN) == 0 &&
           WriteFile(file, out, static_cast<DWORD>(length), &count, NULL) && count == static_cast<DWORD>(length) &&
           SetEndOfFile(file);
  }
  if (text != NULL) GlobalFree(text);
  CloseHandle(file);
  // The profile functions may hold the file as it was read before (the code page came
  // from it), and tell a changed file only by its time, which may not have moved.
  WritePrivateProfileStringA(NULL, NULL, NULL, path);
  return done;
}
