#include "../services.h"

const target_names program_names = {"kespa", "--last", "man kespa"};
