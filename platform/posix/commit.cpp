// The commits run on a thread of their own. On a slow disk (a USB stick, an SD card, a
// disk spinning up, a throttled virtual disk) one sync takes seconds; made by the
// countdown itself, it would keep the countdown from reading the clock that long, and
// made between the start time and the arming, it moved the arming later than the count's
// start. The countdown only asks for a commit and goes on; the thread commits everything
// written up to the moment it starts, so one commit may serve several requests.
#include "commit.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "../services.h"

namespace {

struct commit_queue {
    int descriptor;
    unsigned long asked;
    unsigned long made;
    int32_t tag_asked;
    int32_t tag_made;
};

pthread_mutex_t commit_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t commit_asked = PTHREAD_COND_INITIALIZER;
pthread_cond_t commit_made = PTHREAD_COND_INITIALIZER;
commit_queue queues[commit_file_count] = {{-1, 0, 0, record_tag_none, record_tag_none},
                                          {-1, 0, 0, record_tag_none, record_tag_none}};
// 0 until the first request; 1 the thread runs; 2 none could be started (commit inline).
int committer_state = 0;
// The end of the run waits at most this long for the last commits.
constexpr int commit_wait_limit_s = 30;

void commit_now(commit_file file, int descriptor)
{
    if (file == commit_record_file)
        write_pending_record(descriptor);
    sync_to_disk(descriptor);
}

bool any_asked()
{
    for (const commit_queue &queue : queues) {
        if (queue.made != queue.asked)
            return true;
    }
    return false;
}

// Called with the lock held; the tag only moves forward.
void note_made(commit_queue *queue, unsigned long serving, int32_t tag)
{
    if (serving > queue->made)
        queue->made = serving;
    if (tag > queue->tag_made)
        queue->tag_made = tag;
    pthread_cond_broadcast(&commit_made);
}

void *committer(void *)
{
    pthread_mutex_lock(&commit_lock);
    for (;;) {
        while (!any_asked())
            pthread_cond_wait(&commit_asked, &commit_lock);
        for (commit_queue &queue : queues) {
            if (queue.made == queue.asked)
                continue;
            unsigned long serving = queue.asked;
            int32_t tag = queue.tag_asked;
            int descriptor = queue.descriptor;
            pthread_mutex_unlock(&commit_lock);
            commit_now(static_cast<commit_file>(&queue - queues), descriptor);
            pthread_mutex_lock(&commit_lock);
            note_made(&queue, serving, tag);
        }
    }
}

// Signals go to the main thread, as before: the committer is started with all blocked.
void start_committer()
{
    committer_state = 2;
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

void commit_at_once(commit_file file, int descriptor, int32_t tag)
{
    commit_now(file, descriptor);
    pthread_mutex_lock(&commit_lock);
    note_made(&queues[file], queues[file].made, tag);
    pthread_mutex_unlock(&commit_lock);
}

void ask_commit(commit_file file, int descriptor, int32_t tag)
{
    if (committer_state == 0)
        start_committer();
    if (committer_state != 1) {
        // No thread to be had: a commit held up here is still better than a lost log.
        commit_at_once(file, descriptor, tag);
        return;
    }
    pthread_mutex_lock(&commit_lock);
    commit_queue &queue = queues[file];
    queue.descriptor = descriptor;
    ++queue.asked;
    queue.tag_asked = tag;
    pthread_cond_signal(&commit_asked);
    pthread_mutex_unlock(&commit_lock);
}

int32_t committed_tag(commit_file file)
{
    pthread_mutex_lock(&commit_lock);
    int32_t tag = queues[file].tag_made;
    pthread_mutex_unlock(&commit_lock);
    return tag;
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
    while (any_asked()) {
        if (pthread_cond_timedwait(&commit_made, &commit_lock, &deadline) == ETIMEDOUT)
            break;
    }
    pthread_mutex_unlock(&commit_lock);
}
