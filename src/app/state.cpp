/*
 * Defines the one instance of each piece of shared state declared in state.h, each starting empty
 * or zero, plus the default label texts and the return to the data directory.
 */
#include "app/state.h"

#include "dos/dos.h"
#include "platform/system.h"

DiskDataTexts DiskData;
bool NumberInBoxProposed = false;
int16_t DiskIndex = 0;
int16_t DiskTotal = 0;
int32_t RunningNumber = 0;
ShortString<255> RunningNumberText;
std::string StatusNotice;
ShortString<255> DataPath;
ShortString<255> CatalogFileName;
ShortString<255> DriveRoot;
ShortString<255> DriveButtonState[4];
ShortString<45> LabelAddress;

const char* const DefaultLabelAddress = "Floppothek - Diskettensammlung";
const char* const DefaultLabelAddressEnglish = "Floppothek - diskette collection";

void EnterDataPath() {
    // ChangeDir reports a failure as a nonzero code, and that code goes to RunError unchanged.
    int error = ChangeDir(DataPath.View());
    if (error != 0) RunError(error);
}
