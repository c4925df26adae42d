/*
 * Holds this target's three fixed strings, in the order target_spelling declares them.
 */
#include "../services.h"

const target_spelling spelling = {"KESPA.EFI", "/L", "KESPA.TXT"};
