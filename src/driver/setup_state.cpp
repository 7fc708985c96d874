/*
 * Defines the state that setup and registry code share.
 */
#include "driver/setup_state.h"

// Static storage, so it starts out zeroed.
SetupState g_setup;
