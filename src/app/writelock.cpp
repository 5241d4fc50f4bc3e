#include "app/writelock.h"

#include "platform/fileio.h"
#include "platform/system.h"
#include "ui/texts.h"

std::string LockHolder;

bool TakeWriterLock(catalog::WriterLock& lock) {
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
