// The Start-menu group named after the application, one shell link per [Links] pair,
// and their [Uninstall] entries.
#ifndef KQSETUP_SYSTEM_SHORTCUTS_H
#define KQSETUP_SYSTEM_SHORTCUTS_H

#include "base/setup_state.h"

// Where the shell names no Programs folder, the oldest shells' place for it below the
// Windows directory.
extern const char kOldProgramsFolder[];

// Creates the group "<common Programs folder>\<AppName>" with every missing folder above
// it and logs it as linkdir (an empty name, or one that would name another folder, makes
// no group and no shortcuts), and for each
// pair linka/linkfilea, linkb/linkfileb, ... up to the first empty link key logs the
// link path under the log's next file key and makes the link.
void CreateStartMenuShortcuts(SetupState& state);

// Whether an application name can name its group: one folder below the Programs folder,
// with a character other than a dot or a blank and no backslash or slash.
int IsGroupName(const char* name);

// Makes one shell link file at linkPath pointing to targetPath with a description.
void CreateShortcut(const char* targetPath, const char* description, const char* linkPath);

// The description of a link file name: the name up to its last '.', or all of it when
// it has none. `out` holds kTextCapacity characters.
void DescribeLinkFile(const char* linkFileName, char* out);

#endif
