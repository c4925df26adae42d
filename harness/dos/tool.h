// The entry routine of the DOS test and benchmark programs: their builds make the start-up
// (platform/dos) call it with the argument list, as KESPA.COM's calls kespa_main.
#ifndef KESPA_HARNESS_DOS_TOOL_H
#define KESPA_HARNESS_DOS_TOOL_H

extern "C" int tool_main(int argument_count, char **argument_list);

#endif
