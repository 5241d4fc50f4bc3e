/*
 * Narrows a just-started thread to the process's allowed processors minus the caller's current
 * one, and leaves it as it is when either cannot be learned or none would remain.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>

namespace platform {

void KeepOffThisProcessor(std::thread& thread) {
    if (!thread.joinable()) return;
    const int here = sched_getcpu();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (here < 0 || here >= CPU_SETSIZE || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    CPU_CLR(here, &allowed);
    if (CPU_COUNT(&allowed) == 0) return;   // this processor is the only one
    pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
}

}  // namespace platform
