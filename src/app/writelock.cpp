#include "app/writelock.h"

#include "app/state.h"
#include "intake/scan.h"
#include "platform/fileio.h"
#include "platform/system.h"
#include "ui/texts.h"

std::string LockHolder;
std::unique_ptr<catalog::StoreFollowUp> StoreFollowingUp;

void WaitForStoreFollowUp() {
    if (!StoreFollowingUp) return;
    StoreFollowingUp->Wait();
    if (StoreFollowingUp->StoreFailed()) StatusNotice = StoreBehindNotice;
    else if (!StoreFollowingUp->Notice().empty()) StatusNotice = StoreRebuiltNotice;
    StoreFollowingUp.reset();
}

bool CollectEndedStoreFollowUp() {
    if (!StoreFollowingUp || !StoreFollowingUp->Done()) return false;
    WaitForStoreFollowUp();
    return true;
}

void FinishBackgroundWork() {
    DetailsAhead.reset();
    ScannedDetails.reset();
    WaitForStoreFollowUp();
}

bool TakeWriterLock(catalog::WriterLock& lock) {
    WaitForStoreFollowUp();
    // Only a lock another program keeps stops the write; a lock file that
    // cannot be made at all leaves the write to report its own error.
    if (lock.Take(platform::HostWorkingDirectory()).code != catalog::LockBusy) return true;
    LockHolder = Utf8ToCp437(lock.Holder());
    return false;
}

std::string BusyText() {
    // The holder wrote "process PID (name)" (see catalog::WriterLock).
    constexpr std::string_view Process = "process ";
    std::string who = LockHolder.rfind(Process, 0) == 0
                          ? std::string(Tx("Prozess ")) + LockHolder.substr(Process.size())
                          : std::string(Tx("ein anderes Programm"));
    return std::string(Tx("Katalog belegt: ")) + who;
}
