// The listing of one diskette box: a header with the sender's address and
// the box, then one line per diskette of the box in catalogue order.
#include <string>

#include "app/loop.h"
#include "app/state.h"
#include "catalog/scan.h"
#include "intake/form.h"
#include "dos/dos.h"
#include "print/channel.h"
#include "print/print.h"
#include "print/shared.h"
#include "ui/cp437.h"
#include "ui/texts.h"

namespace {

constexpr std::string_view ColumnHeading =
    "     Nummer   Name                 Version  Format   Diskzahl       Beschreibung";

// The first page carries this many lines; the break comes before the next.
constexpr int LinesPerPage = 56;

std::string Rule(size_t blanks, size_t length) {
    return std::string(blanks, ' ') + std::string(length, '\xC4');
}

std::string PadRight(std::string_view text, size_t width) {
    std::string s(text);
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string PadLeft(std::string_view text, size_t width) {
    std::string s(text);
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

// The box line and the column heading, on the first page and after every break.
void PrintBoxHeading() {
    PrintText(Tx("     Disketten-Box :  "));
    PrintLine(ListingBoxText);
    PrintNewLine();
    PrintNewLine();
    PrintLine(Tx(ColumnHeading));
    PrintLine(Rule(5, 85));
    BoldOff();
}

std::string ListingLine(const DiskRecord& disk) {
    std::string line = "     ";
    line += PadLeft(disk.Box, 3) + "/" + PadRight(disk.NumberInBox, 3);
    line += "  " + PadRight(disk.ProgramName, 20);
    line += "   " + PadRight(disk.Version, 4);
    std::string format = PadRight(disk.Format, 5);
    line += "   " + format;
    if (format == "360  " || format == "720  ")
        line += "KB   ";
    else if (format == "1.2  " || format == "1.44 ")
        line += "MB   ";
    line += PadRight(disk.DiskOfSet, 6) + " ";
    std::string_view remark = disk.Remark1;
    line += remark.size() > 34 ? remark.substr(0, 33) : remark;
    return line;
}

}  // namespace

void PrintBoxListing() {
    if (PrinterCheck()) {
        ShortString<45> address = PrintAddress();
        BoldOn();
        CondensedOn();
        PrintNewLine();
        PrintNewLine();
        PrintText("     ");
        PrintLine(address);
        PrintLine(Rule(2, 49));
        PrintNewLine();
        CondensedOff();
        DoubleWidthLine();
        PrintLine(Tx("               Disketten - Verzeichnis"));
        PrintNewLine();
        CarriageReturn();
        BoldOn();
        PrintBoxHeading();

        EnterDataPath();
        // The catalogue is read in blocks, not a record per read.
        RecordStream catalog;
        OpenStream(catalog, CatalogFileName.View(), DiskRecordSize, false);
        int32_t from = NumberFromText(FromNumberText);
        int lines = 0;
        DiskRecord disk;
        while (!PrintJobFailed()) {
            const uint8_t* bytes = StreamNext(catalog);
            if (bytes == nullptr) break;
            RecordFromBytes(disk, bytes);
            if (!(disk.Box == ListingBoxText) || NumberFromText(disk.NumberInBox) < from) continue;
            if (++lines > LinesPerPage) {
                FormFeed();
                BoldOn();
                PrintNewLine();
                PrintNewLine();
                PrintBoxHeading();
                lines = 0;
            }
            PrintLine(ListingLine(disk));
        }
        CloseStream(catalog);
        FormFeed();
        PrintJobEnd();
    }
    LastKey = ' ';
}
