// kqstub_pack LINKED PACKED: writes the linked stub LINKED with its code packed to
// PACKED (through a temporary file beside it) and prints how large the code was and is.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pack_error.h"
#include "stub_packing.h"

namespace {

kqpack::Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kqpack::PackError(path + ": cannot be opened");
  kqpack::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw kqpack::PackError(path + ": cannot be read");
  return bytes;
}

void WriteAll(const std::string& path, const kqpack::Bytes& bytes) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw kqpack::PackError(temporary + ": cannot be written");
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    throw kqpack::PackError(path + ": cannot be replaced by " + temporary);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kqstub_pack LINKED PACKED\n");
    return kqpack::kExitUsage;
  }
  try {
    const kqpack::Bytes linked = ReadAll(argv[1]);
    kqpack::PackedStubSizes sizes{};
    const kqpack::Bytes packed = kqpack::PackStubImage(linked, argv[1], &sizes);
    WriteAll(argv[2], packed);
    std::printf("kqstub: code (%u bytes) and its relocations (%u) packed to %u bytes; image %zu bytes "
                "linked, %zu packed\n",
                sizes.codeLength, sizes.relocationLength, sizes.streamLength, linked.size(), packed.size());
    return 0;
  } catch (const kqpack::PackError& error) {
    std::fprintf(stderr, "kqstub_pack: %s\n", error.what());
    return error.exitCode();
  }
}
