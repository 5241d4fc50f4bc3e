// The disk labels: nine printed lines per diskette of the label list.
#include <string>

#include "app/loop.h"
#include "app/state.h"
#include "intake/form.h"
#include "dos/dos.h"
#include "print/channel.h"
#include "print/print.h"
#include "print/shared.h"
#include "ui/texts.h"

namespace {

// Blanks before the double-width name, by the name's length (0 to 20).
constexpr int NameIndent[21] = {0, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

// Only a to z are raised; bytes from 80h up, such as code page 437 letters, stay as stored.
std::string UpperAscii(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void PrintLabel(const DiskRecord& disk, const ShortString<45>& address) {
    CondensedOn();
    PrintText("     ");
    PrintLine(address);
    PrintLine(std::string(49, '\xC4'));
    // Condensed is switched off before the name line, which then prints bold in double width at
    // normal pitch.
    CondensedOff();
    BoldOn();
    DoubleWidthLine();
    std::string_view name = disk.ProgramName;
    PrintLine(std::string(NameIndent[name.size()], ' ') + UpperAscii(name));
    BoldOff();
    CarriageReturn();
    BoldOn();
    std::string_view remark = disk.Remark1;
    // The remark is cut to 27 characters so that " V." and the version follow on the same line.
    PrintText(remark.substr(0, 27));
    PrintText("     V.");
    PrintLine(disk.Version);
    BoldOff();
    PrintText(Tx("Format   : "));
    PrintText(disk.Format);
    // The exact stored text decides: "1.44" and "1.2 " with its blank get MByte, any other format,
    // "720 " for one, gets kByte.
    PrintLine(disk.Format == "1.44" || disk.Format == "1.2 " ? " MByte " : " kByte ");
    PrintText(Tx("Label    : "));
    PrintLine(disk.Label == "no label" ? std::string_view(" ") : disk.Label.View());
    PrintText(Tx("Disk     : "));
    PrintText(disk.DiskOfSet);
    PrintText(Tx("      Box : "));
    PrintText(disk.Box);
    PrintChar('/');
    PrintLine(disk.NumberInBox);
    PrintNewLine();
    PrintNewLine();
}

}  // namespace

void PrintLabels() {
    if (PrinterCheck()) {
        ShortString<45> address = PrintAddress();
        RecordFile staging;
        OpenExisting(staging, StagingFileName, StagingRecordSize);
        StagingRecord staged;
        // The number texts count from 1 and the records from 0: from 3 to 5 reads records 2, 3 and
        // 4; when To is below From nothing prints, yet PrintJobEnd still runs.
        int32_t last = NumberFromText(ToNumberText) - 1;
        for (int32_t d = NumberFromText(FromNumberText) - 1; d <= last && !PrintJobFailed(); ++d) {
            Seek(staging, static_cast<uint32_t>(d));
            ReadRecord(staging, &staged);
            PrintLabel(staged.Disk, address);
        }
        CloseFile(staging);
        PrintJobEnd();
    }
    LastKey = ' ';
}
