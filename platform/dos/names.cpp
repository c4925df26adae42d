#include "../services.h"

const target_names program_names = {"KESPA", "/L", "KESPA.TXT"};
