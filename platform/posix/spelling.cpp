/*
 * Defines the program, option and manual wording for POSIX hosts.
 */
#include "../services.h"

const target_spelling spelling = {"kespa", "--last", "man kespa"};
