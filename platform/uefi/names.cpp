#include "../services.h"

const target_names program_names = {"KESPA.EFI", "/L", "KESPA.TXT"};
