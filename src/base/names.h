// Names and captions that more than one room uses, each defined once.
#ifndef KQSETUP_BASE_NAMES_H
#define KQSETUP_BASE_NAMES_H

// The uninstaller's file name in the Windows directory; the last twelve characters of
// the program's own path select uninstall mode when they are this name.
extern const char kUninstallerName[];
// The product's own name: the backdrop's first title and the caption of its messages.
extern const char kProductCaption[];
// The caption of setup's failure messages.
extern const char kSetupErrorCaption[];

#endif
