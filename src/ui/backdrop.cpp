#include "ui/backdrop.h"

// The hand-over point to the wizard and the install sequence, which arrive with the
// backdrop window. Until then setup ends here, after the script and the license text
// have been written beside the program, with exit code 0.
int RegisterBackdropClass(HINSTANCE /*moduleHandle*/) { return 0; }

int CreateBackdropWindow(HINSTANCE /*moduleHandle*/) { return 0; }
