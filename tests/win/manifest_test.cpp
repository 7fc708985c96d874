// The application manifest as the built stub carries it (RT_MANIFEST 1): administrator
// rights, the supported Windows versions, DPI awareness; and the side-by-side loader
// accepts it (a manifest it cannot read keeps a program from starting at all).
#include <gtest/gtest.h>

#include <string>

#include "kqtest.h"

namespace {

std::string StubManifest() {
  std::string stub = kqtest::WinePathFromEnv("KQ_STUB");
  HMODULE module = LoadLibraryExA(stub.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return "";
  std::string text;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  if (found != nullptr) {
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    if (data != nullptr) text.assign(data, SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

TEST(StubManifest, AsksForAdministratorRightsDeclaresTheSupportedVersionsAndIsDpiAware) {
  const std::string manifest = StubManifest();
  ASSERT_FALSE(manifest.empty()) << "the stub carries no manifest resource 1 of type 24";
  const char* const kWanted[] = {
      "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
      "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
      ">true</dpiAware>",
      "processorArchitecture=\"x86\"",
  };
  for (const char* wanted : kWanted) EXPECT_NE(std::string::npos, manifest.find(wanted)) << wanted;
}

TEST(StubManifest, IsReadByTheSideBySideLoader) {
  const std::string manifest = StubManifest();
  ASSERT_FALSE(manifest.empty());
  std::string dir = kqtest::ScratchDir("manifest");
  std::string path = dir + "\\setup.manifest";
  kqtest::WriteText(path, manifest);
  ACTCTXA context = {};
  context.cbSize = sizeof context;
  context.lpSource = path.c_str();
  HANDLE handle = CreateActCtxA(&context);
  EXPECT_NE(INVALID_HANDLE_VALUE, handle) << "CreateActCtx refused it, error " << GetLastError();
  if (handle != INVALID_HANDLE_VALUE) ReleaseActCtx(handle);
  // A broken copy is refused, so the check above can tell.
  kqtest::WriteText(path, manifest.substr(0, manifest.size() / 2));
  HANDLE broken = CreateActCtxA(&context);
  EXPECT_EQ(INVALID_HANDLE_VALUE, broken);
  if (broken != INVALID_HANDLE_VALUE) ReleaseActCtx(broken);
}

}  // namespace
