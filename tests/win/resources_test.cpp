// The dialog templates and the icon as the built stub carries them: every control's id,
// class, style, extended style, rectangle and text, read back from the stub's own
// resources.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kqtest.h"

namespace {

struct Control {
  int id;
  std::string className;
  uint32_t style;
  uint32_t exStyle;
  int x, y, cx, cy;
  std::string text;  // "#300" for a resource number
  uint32_t helpId = 0;
};

struct Dialog {
  bool extended = false;
  uint32_t helpId = 0;
  std::string menu, windowClass;
  uint32_t style = 0, exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  int pointSize = 0, weight = 0, italic = 0, charset = 0;
  std::string font;
  std::vector<Control> controls;
};

// Reads the parts of a template in order; a text or a number (0xFFFF and a WORD).
class TemplateReader {
 public:
  TemplateReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  uint16_t Word() {
    if (at_ + 2 > size_) return Fail();
    uint16_t v = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return v;
  }
  uint32_t Dword() {
    uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  int Short() { return static_cast<int16_t>(Word()); }
  uint8_t Byte() {
    if (at_ + 1 > size_) return static_cast<uint8_t>(Fail());
    return data_[at_++];
  }
  std::string Text() {
    std::string s;
    for (uint16_t c; ok_ && (c = Word()) != 0;) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
  }
  std::string TextOrNumber() {
    if (at_ + 2 <= size_ && data_[at_] == 0xFF && data_[at_ + 1] == 0xFF) {
      Word();
      return "#" + std::to_string(Word());
    }
    return Text();
  }
  void AlignDword() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }
  void Skip(size_t n) { at_ += n; }

 private:
  uint16_t Fail() {
    ok_ = false;
    return 0;
  }
  const unsigned char* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

std::string ClassName(const std::string& raw) {
  static const struct {
    const char* ordinal;
    const char* name;
  } known[] = {{"#128", "BUTTON"}, {"#129", "EDIT"}, {"#130", "STATIC"}};
  for (const auto& k : known)
    if (raw == k.ordinal) return k.name;
  std::string upper = raw;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool ParseDialog(const unsigned char* data, size_t size, Dialog* d) {
  TemplateReader r(data, size);
  uint16_t first = r.Word(), second = r.Word();
  d->extended = first == 1 && second == 0xFFFF;
  unsigned count;
  if (d->extended) {
    d->helpId = r.Dword();
    d->exStyle = r.Dword();
    d->style = r.Dword();
  } else {
    d->style = first | static_cast<uint32_t>(second) << 16;
    d->exStyle = r.Dword();
  }
  count = r.Word();
  d->x = r.Short(), d->y = r.Short(), d->cx = r.Short(), d->cy = r.Short();
  d->menu = r.TextOrNumber();
  d->windowClass = r.TextOrNumber();
  d->caption = r.Text();
  if (d->style & DS_SETFONT) {
    d->pointSize = r.Word();
    if (d->extended) {
      d->weight = r.Word();
      d->italic = r.Byte();
      d->charset = r.Byte();
    }
    d->font = r.Text();
  }
  for (unsigned i = 0; i < count && r.ok(); ++i) {
    r.AlignDword();
    Control c;
    if (d->extended) {
      c.helpId = r.Dword();
      c.exStyle = r.Dword();
      c.style = r.Dword();
    } else {
      c.style = r.Dword();
      c.exStyle = r.Dword();
    }
    c.x = r.Short(), c.y = r.Short(), c.cx = r.Short(), c.cy = r.Short();
    c.id = d->extended ? static_cast<int>(r.Dword()) : static_cast<int16_t>(r.Word());
    c.className = ClassName(r.TextOrNumber());
    c.text = r.TextOrNumber();
    r.Skip(r.Word());  // creation data
    d->controls.push_back(c);
  }
  return r.ok();
}

class StubResources : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string stub = kqtest::WinePathFromEnv("KQ_STUB");
    ASSERT_FALSE(stub.empty()) << "KQ_STUB must name the built stub";
    module_ = LoadLibraryExA(stub.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module_) << stub;
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Dialog Load(int id) {
    Dialog d;
    HRSRC found = FindResourceExA(module_, RT_DIALOG, MAKEINTRESOURCEA(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    EXPECT_NE(nullptr, found) << "dialog " << id << " in language 1033";
    if (found == nullptr) return d;
    const unsigned char* data = static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
    EXPECT_TRUE(ParseDialog(data, SizeofResource(module_, found), &d)) << "dialog " << id;
    return d;
  }
  HMODULE module_ = nullptr;
};

const char kDirectoryHint[] =
    "If you want to install into a different directory, click the Browse button and/or type in "
    "the new directory name.";
const char kLicenseWarning[] =
    "If you do not choose Accept, Setup will not continue.  To install this program, you must "
    "accept this agreement.";

struct DialogRow {
  int id;
  bool extended;
  uint32_t style;
  int x, y, cx, cy;
  const char* caption;
  std::vector<Control> controls;
};

const DialogRow kDialogs[] = {
    {102, false, 0x80C800C0, 20, 30, 230, 131, "Welcome to Setup",
     {{300, "STATIC", 0x50020003, 0, 25, 20, 18, 20, "#300"},
      {1003, "STATIC", 0x50020000, 0, 56, 9, 151, 56, ""},
      {1004, "STATIC", 0x50020000, 0, 27, 71, 177, 42, ""}}},
    {107, false, 0x90C800C4, 10, 20, 230, 131, "Where to install?",
     {{-1, "STATIC", 0x50020000, 0, 11, 33, 19, 7, "Path:"},
      {1024, "EDIT", 0x50810080, 0, 35, 31, 138, 12, ""},
      {1007, "BUTTON", 0x50010000, 0, 179, 30, 36, 13, "Browse"},
      {-1, "STATIC", 0x50020000, 0, 56, 71, 132, 31, kDirectoryHint},
      // The room needed and free, filled when the page shows.
      {1025, "STATIC", 0x50020000, 0, 11, 108, 204, 18, ""}}},
    {101, false, 0x80C800C4, 10, 20, 230, 132, "Install",
     {{300, "STATIC", 0x50020003, 0, 25, 24, 18, 20, "#300"},
      {1003, "STATIC", 0x50020000, 0, 60, 23, 153, 28, ""},
      {1004, "STATIC", 0x50020000, 0, 31, 61, 180, 55, ""}}},
    {104, true, 0x80C800C4, 10, 20, 252, 218, "Software License Agreement",
     {{1010, "EDIT", 0x50A10844, 0x4, 7, 32, 238, 130, ""},
      {1011, "STATIC", 0x50020000, 0, 7, 165, 295, 8,
       "Do you accept all of the terms of the preceding License Agreement?"},
      {1012, "STATIC", 0x50020000, 0x20, 7, 174, 233, 16, kLicenseWarning},
      {1013, "STATIC", 0x50020000, 0, 53, 8, 199, 9, "Please read the following license agreement."},
      {1014, "STATIC", 0x50020000, 0, 53, 17, 208, 10,
       "Press the PAGE DOWN key to see the rest of the agreement."},
      {101, "BUTTON", 0x50010000, 0, 121, 192, 59, 14, "Accept"},
      {102, "BUTTON", 0x50010000, 0, 190, 192, 56, 14, "Exit Setup"},
      {-1, "STATIC", 0x50000003, 0, 16, 6, 18, 20, "#300"}}},
};

TEST_F(StubResources, DialogTemplatesHoldExactlyTheirControls) {
  for (const DialogRow& row : kDialogs) {
    SCOPED_TRACE("dialog " + std::to_string(row.id));
    Dialog d = Load(row.id);
    EXPECT_EQ(row.extended, d.extended);
    EXPECT_EQ(row.style, d.style);
    EXPECT_EQ(0u, d.exStyle);
    EXPECT_EQ(row.x, d.x);
    EXPECT_EQ(row.y, d.y);
    EXPECT_EQ(row.cx, d.cx);
    EXPECT_EQ(row.cy, d.cy);
    EXPECT_EQ(row.caption, d.caption);
    EXPECT_EQ("", d.menu);
    EXPECT_EQ("", d.windowClass) << "the standard dialog class";
    EXPECT_EQ(0u, d.helpId);
    EXPECT_EQ(8, d.pointSize);
    EXPECT_EQ("MS Shell Dlg", d.font);
    if (row.extended) {
      EXPECT_EQ(0, d.weight);
      EXPECT_EQ(0, d.italic);
      EXPECT_EQ(DEFAULT_CHARSET, d.charset);
    }
    ASSERT_EQ(row.controls.size(), d.controls.size());
    for (size_t i = 0; i < row.controls.size(); ++i) {
      const Control& want = row.controls[i];
      const Control& got = d.controls[i];
      SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(want.id) + ")");
      EXPECT_EQ(want.id, got.id);
      EXPECT_EQ(want.className, got.className);
      EXPECT_EQ(want.style, got.style);
      EXPECT_EQ(want.exStyle, got.exStyle);
      EXPECT_EQ(want.x, got.x);
      EXPECT_EQ(want.y, got.y);
      EXPECT_EQ(want.cx, got.cx);
      EXPECT_EQ(want.cy, got.cy);
      EXPECT_EQ(want.text, got.text);
      EXPECT_EQ(0u, got.helpId);
    }
  }
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<int>*>(list)->push_back(language);
  return TRUE;
}

// Every resource is there in language 1033 and in no other (a lookup for 1033 alone
// would also find a neutral one).
TEST_F(StubResources, EveryResourceIsInLanguage1033Only) {
  const struct {
    LPCSTR type;
    int id;
  } rows[] = {{RT_DIALOG, 101}, {RT_DIALOG, 102}, {RT_DIALOG, 104}, {RT_DIALOG, 107}, {RT_GROUP_ICON, 300}};
  for (const auto& row : rows) {
    std::vector<int> languages;
    EnumResourceLanguagesA(module_, row.type, MAKEINTRESOURCEA(row.id), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(std::vector<int>{1033}, languages) << "resource " << row.id;
  }
}

// Icon 300: a 32 by 32 and a 16 by 16 image of 16 colours, in language 1033.
TEST_F(StubResources, IconHoldsA32AndA16PixelImageOf16Colours) {
  HRSRC group = FindResourceExA(module_, RT_GROUP_ICON, MAKEINTRESOURCEA(300),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_NE(nullptr, group);
  const unsigned char* dir = static_cast<const unsigned char*>(LockResource(LoadResource(module_, group)));
  ASSERT_GE(SizeofResource(module_, group), 6u);
  unsigned count = dir[4] | dir[5] << 8;
  ASSERT_EQ(2u, count);
  std::vector<int> sizes;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* e = dir + 6 + 14 * i;  // width, height, colours, reserved, planes, bits, bytes, id
    sizes.push_back(e[0]);
    EXPECT_EQ(e[0], e[1]);
    EXPECT_EQ(16, e[2]) << "colours of image " << i;
    EXPECT_EQ(4, e[6] | e[7] << 8) << "bits per pixel of image " << i;
  }
  EXPECT_EQ((std::vector<int>{32, 16}), sizes);
  // The icon loads as one: the platform picks an image for each size.
  HICON big = static_cast<HICON>(LoadImageA(module_, MAKEINTRESOURCEA(300), IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(nullptr, big);
  if (big != nullptr) DestroyIcon(big);
}

}  // namespace
