#include "base/system_library.h"

#include "base/setup_state.h"
#include "base/text.h"

HMODULE LoadSystemLibrary(const char* fileName) {
  char directory[kTextCapacity];
  UINT length = GetSystemDirectoryA(directory, kTextCapacity);
  if (length == 0 || length >= kTextCapacity) return NULL;
  char path[kTextCapacity];
  if (!ComposeText(path, kTextCapacity, directory, "\\", fileName)) return NULL;
  return LoadLibraryA(path);
}
