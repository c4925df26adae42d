/*
 * Supplies the constant strings of target_spelling for the DOS build.
 */
#include "../services.h"

const target_spelling spelling = {"KESPA", "/L", "KESPA.TXT"};
