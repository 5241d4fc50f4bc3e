// The program's sequence: start-up, title, main screen, main menu, shutdown.
#include "app/program.h"

#include "app/confirm.h"
#include "app/help.h"
#include "app/loop.h"
#include "app/menu.h"
#include "app/setup.h"
#include "app/state.h"
#include "app/writelock.h"
#include "catalog/catalog.h"
#include "catalog/defaults.h"
#include "intake/intake.h"
#include "intake/scan.h"
#include "dos/dos.h"
#include "platform/fileio.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "print/channel.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/graphics.h"
#include "ui/mouse.h"
#include "ui/picture.h"
#include "ui/texts.h"

namespace {

void StartUp() {
    InitGraphics();
    RunningNumber = 0;
    for (auto& digit : DriveButtonState) digit = "0";
    DiskData.Category = catalog::DefaultCategory;
    DiskData.Status = catalog::DefaultStatus;
    DiskData.DiskCountText = "1";
    DiskData.ProgramName = "noName";
    DataPath = CurrentDir();   // already code page 437
    MouseReset();
    DiskData.Version = catalog::DefaultVersion;
    // The remarks' default is data the user keeps: in the screens' language.
    const char* remark = UiLanguage == Language::English ? "Description" : "Beschreibung";
    DiskData.Remark1 = remark;
    DiskData.Remark2 = remark;
    EnterDataPath();
    // A change a kill or power loss interrupted is finished or undone before
    // anything is read (another program writing just now does it itself, so
    // the start does not wait for its lock).
    {
        catalog::Catalog catalogue(platform::HostWorkingDirectory());
        catalogue.SetLockWait(0);
        catalogue.RecoverRecords();
    }
    CatalogFileName = "ARCHDSK.DAT";
    LabelAddress = UiLanguage == Language::English ? DefaultLabelAddressEnglish : DefaultLabelAddress;
    RecordFile catalog;
    OpenOrCreate(catalog, CatalogFileName.View(), DiskRecordSize);
    RunningNumber = static_cast<int32_t>(RecordCount(catalog)) + 1;
    CloseFile(catalog);
}

// The title picture: the data directory's own flotk.b16 when it has one,
// otherwise the one installed with the program; a damaged picture, or none
// at all, gives the one built into the program.
void TitleScreen() {
    int16_t result = 0;
    LoadStripPicture(0, 0, "flotk.b16", result);
    if (result == PictureMissing) {
        std::string installed = InstalledDataFile("flotk.b16");
        if (!installed.empty()) LoadStripPicture(0, 0, Utf8ToCp437(installed), result);
    }
    if (result != PictureDrawn) {
        ClearViewport();
        DrawBuiltInTitlePicture(0, 0);
    }
    DrawTopBar();
}

// The rows of the details store are checked against the records while the
// title waits for its key; the main menu says what the check found (a store
// that is plainly damaged is made anew at once).
void CheckStoreBesideTheTitle() {
    WaitForStoreFollowUp();
    EnterDataPath();
    catalog::Catalog catalogue(platform::HostWorkingDirectory());
    catalogue.SetLockWait(0);
    catalogue.CheckStoreThenFollowUp(StoreFollowingUp);
}

// A signal ends the program as the quit confirmation would.
void CloseFromWindow() { ShutDown(); }

}  // namespace

void MainScreen() {
    MenuState = 0;
    ClearViewport();
    SetColor(8);
    SetBkColor(7);  // from here on colour 0 shows light grey: the screen background
    DrawTitle("Floppothek");
    HelpButtonUp();
    ReadButtonUp();
    SearchButtonUp();
    PrintButtonUp();
    SetupButtonUp();
    DrawTopBar();
}

void ShutDown() {
    ClearViewport();
    CloseGraph();
    if (!DataPath.Empty()) EnterDataPath();
}

void ProgramMain() {
    PrintChannelOpen();
    SetCloseHandler(CloseFromWindow);
    SetEndHandler(FinishBackgroundWork);
    StartUp();
    MouseHide();
    TitleScreen();
    CheckStoreBesideTheTitle();
    // An image file in a drive is read for its details while the title waits.
    ReadDetailsAhead('A');
    if (!DetailsAhead) ReadDetailsAhead('B');
    MouseReset();
    LastKey = NoKey;
    for (;;) {
        MouseShow();
        if (KeyPressed()) LastKey = ReadKey();
        if (LastKey == KeyEnter || MouseButtons() == 1) break;
        // Nothing is open yet at the title: a close request ends the program.
        if (LastKey == KeyEsc && CloseRequestPending()) {
            ShutDown();
            EndProgram(0);
        }
    }
    MouseHide();
    MainScreen();
    MainMenu();
    ShutDown();
}
