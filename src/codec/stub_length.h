// The length of the program image. The archive starts right behind it and the
// uninstaller copy is exactly this many bytes, so the build pads the linked stub to it
// and fails when the stub does not fit. CMake reads the number from this line.
#ifndef KQSETUP_CODEC_STUB_LENGTH_H
#define KQSETUP_CODEC_STUB_LENGTH_H
#define KQ_STUB_LENGTH 38400
#endif
