// Where the program's background threads run.
#pragma once
#include <thread>

namespace platform {

// Keeps a thread that the calling thread has just started off the processor
// the caller runs on now, where the process may use more than one. Some
// schedulers put a new thread on its creator's processor, where it takes
// turns with the creator instead of running beside it; the window's thread
// starts its background work this way so that the work does not slow it.
// Threads the kept thread starts inherit where it may run.
void KeepOffThisProcessor(std::thread& thread);

}  // namespace platform
