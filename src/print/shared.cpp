/*
 * Reads the sender's address from record 0 of the address file, giving the default label address
 * when the file is missing or empty; other open errors go to RunError.
 */
#include "print/shared.h"

#include "app/state.h"
#include "dos/dos.h"
#include "platform/system.h"

ShortString<45> PrintAddress() {
    EnterDataPath();
    RecordFile file;
    int error = TryOpenExisting(file, AddressFileName, AddressRecordSize);
    if (error == DosError::FileNotFound) return DefaultLabelAddress;
    if (error != 0) RunError(error);
    AddressRecord record;
    bool stored = RecordCount(file) > 0;
    if (stored) {
        Seek(file, 0);
        ReadRecord(file, &record);
    }
    CloseFile(file);
    if (!stored) return DefaultLabelAddress;
    return record.Address;
}
