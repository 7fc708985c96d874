// The program's first instructions: they unpack the rest of the code (see
// codec/packed_code.h), make it read-only again and start it. Only what this file calls
// is stored unpacked: this file, the unpacking, the decoder and runtime.cpp.
#include <windows.h>

#include "codec/packed_code.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;
extern "C" void KqStartup();

namespace {

const uint32_t kSizeOfImageField = 24 + 56;  // from "PE\0\0" on

// A frame of its own, so that the decoder's 75 KiB are given back before setup starts.
__attribute__((noinline)) int UnpackProgram() {
  kq::LzhufDecoder decoder;
  unsigned char relocations[kq::kMaxPackedRelocations];
  unsigned char* image = reinterpret_cast<unsigned char*>(&__ImageBase);
  const uint32_t imageLength = kq::ReadLe32(image + kq::ReadLe32(image + 0x3C) + kSizeOfImageField);
  kq::PackedCode code;
  DWORD previous;
  return kq::UnpackCode(image, imageLength, static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(image)),
                        decoder, relocations, sizeof relocations, &code) &&
         VirtualProtect(image + code.codeRva, code.codeLength, PAGE_EXECUTE_READ, &previous);
}

}  // namespace

extern "C" void KqUnpackAndStart() {
  // A program file whose code does not unpack is damaged: it ends as setup's failures do.
  if (!UnpackProgram()) ExitProcess(2);
  KqStartup();
}
