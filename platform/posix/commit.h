// The commits of the POSIX host, made on a thread of their own (commit.cpp).
#ifndef KESPA_PLATFORM_POSIX_COMMIT_H
#define KESPA_PLATFORM_POSIX_COMMIT_H

#include <stdint.h>

// What is committed: standard output (a log) and the run record, each its own descriptor.
enum commit_file { commit_log_file, commit_record_file, commit_file_count };

// Writes out the lines of the record not yet in its file (record.cpp): the commits of the
// record do so before they sync, on whichever thread they run.
void write_pending_record(int descriptor);

// Puts what was written to descriptor on the disk, and returns once it is there (sync.cpp;
// the tests link their own in its place: a slow disk, or none).
void sync_to_disk(int descriptor);

// Asks for a commit of everything written to descriptor so far and returns at once; tag
// names that point. Where no thread can be had, commits here and now.
void ask_commit(commit_file file, int descriptor, int32_t tag);

// Commits here and now, and returns once the text is on the disk.
void commit_at_once(commit_file file, int descriptor, int32_t tag);

// The tag of the latest commit of file that is on the disk; record_tag_none before any.
int32_t committed_tag(commit_file file);

// Returns once every commit asked for so far is on the disk, or after a bounded wait. For
// the end of the run, when no countdown is left to hold up.
void wait_for_commits();

#endif
