// Standard output of a POSIX host, for the shared console code.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../services.h"
#include "console.h"

namespace {

// How long a write waits for a descriptor that a reader made non-blocking and then left
// full, before the text is dropped: a reader that never reads must not stop the countdown.
constexpr int writable_wait_ms = 1000;

// The commits run on a thread of their own. On a slow disk (a USB stick, an SD card, a
// disk spinning up, a throttled virtual disk) one fdatasync takes seconds; made by the
// countdown itself, it would keep the countdown from reading the clock that long, and
// made between the start time and the arming, it moved the arming later than the count's
// start. The countdown only asks for a commit and goes on; the thread commits everything
// written up to the moment it starts, so one commit may serve several requests.
pthread_mutex_t commit_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t commit_asked = PTHREAD_COND_INITIALIZER;
pthread_cond_t commit_made = PTHREAD_COND_INITIALIZER;
unsigned long commits_asked = 0;
unsigned long commits_made = 0;
// 0 until the first request; 1 the thread runs; 2 none could be started (commit inline).
int committer_state = 0;
// The end of the run waits at most this long for the last commits.
constexpr int commit_wait_limit_s = 30;

bool output_on_disk()
{
    struct stat status;
    return fstat(STDOUT_FILENO, &status) == 0 &&
           (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

void commit_now()
{
#ifndef KESPA_TEST_WITHOUT_COMMIT
    fdatasync(STDOUT_FILENO);
#endif
#ifdef KESPA_TEST_COMMIT_MS
    // Test-only: every commit as slow as on a slow disk.
    timespec slow = {KESPA_TEST_COMMIT_MS / 1000, KESPA_TEST_COMMIT_MS % 1000 * 1000000L};
    while (nanosleep(&slow, &slow) != 0 && errno == EINTR) {
    }
#endif
}

void *committer(void *)
{
    pthread_mutex_lock(&commit_lock);
    for (;;) {
        while (commits_made == commits_asked)
            pthread_cond_wait(&commit_asked, &commit_lock);
        unsigned long serving = commits_asked;
        pthread_mutex_unlock(&commit_lock);
        commit_now();
        pthread_mutex_lock(&commit_lock);
        commits_made = serving;
        pthread_cond_broadcast(&commit_made);
    }
}

// Signals go to the main thread, as before: the committer is started with all blocked.
void start_committer()
{
    committer_state = 2;
    if (!output_on_disk())
        return;
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (pthread_create(&thread, &attributes, committer, nullptr) == 0)
            committer_state = 1;
        pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

} // namespace

bool standard_output_is_device()
{
    struct stat status;
    return fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

int write_standard_output(const char *data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            pollfd writable = {STDOUT_FILENO, POLLOUT, 0};
            int ready = poll(&writable, 1, writable_wait_ms);
            if (ready > 0 || (ready < 0 && errno == EINTR))
                continue;
            return -1;
        }
        if (written == 0)
            return -1;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

// Returns at once: the committer does the work.
void commit_standard_output()
{
    if (committer_state == 0)
        start_committer();
    if (committer_state != 1) {
        // No thread to be had: a commit held up here is still better than a lost log.
        if (output_on_disk())
            commit_now();
        return;
    }
    pthread_mutex_lock(&commit_lock);
    ++commits_asked;
    pthread_cond_signal(&commit_asked);
    pthread_mutex_unlock(&commit_lock);
}

void wait_for_commits()
{
    if (committer_state != 1)
        return;
    // A disk that never answers must not keep the program from ending: what it has not
    // taken by then stays with the kernel, which writes it later.
    timespec deadline = {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += commit_wait_limit_s;
    pthread_mutex_lock(&commit_lock);
    while (commits_made != commits_asked) {
        if (pthread_cond_timedwait(&commit_made, &commit_lock, &deadline) == ETIMEDOUT)
            break;
    }
    pthread_mutex_unlock(&commit_lock);
}
