/*
 * Tells whether the diskette in a drive is already catalogued and shows it on screen.
 * CheckCatalogued sets CataloguedAs to "box/number", or leaves it empty when the drive is empty,
 * unreadable or not found; DrawCataloguedNotice shows it and ClearCataloguedNotice clears it.
 * NoteFormOpened keeps the catalogue's disk count.
 */
#include "intake/duplicate.h"

#include <variant>

#include "app/state.h"
#include "catalog/catalog.h"
#include "catalog/defaults.h"
#include "catalog/filelist.h"
#include "dos/dos.h"
#include "media/tree.h"
#include "platform/fileio.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/graphics.h"
#include "ui/texts.h"

// Empty whenever no notice is shown, so drawing and clearing then do nothing.
std::string CataloguedAs;
uint32_t RecordsWhenFormOpened = 0;

void CheckCatalogued(char drive) {
    CataloguedAs.clear();
    const std::string source = DriveSource(drive);
    if (source.empty()) return;
    auto read = media::ReadTree(source, false);
    const auto* tree = std::get_if<media::DisketteTree>(&read);
    if (!tree) return;
    // Entered first so that the working directory read next is the data directory.
    EnterDataPath();
    const std::string dataDir = platform::HostWorkingDirectory();
    std::optional<catalog::Place> place;
    const bool image = tree->kind == media::SourceKind::Image || tree->kind == media::SourceKind::ArchiveEntry;
    // An image with a hash is matched by it; otherwise the label, serial and each entry's path and
    // size are matched.
    if (image && !tree->sha1.empty()) {
        place = catalog::CataloguedImage(dataDir, tree->sha1);
    } else {
        catalog::TreeKey key;
        // As the intake keeps it in the record.
        key.label = tree->label.empty() ? std::string(catalog::NoLabel) : VisibleText(tree->label);
        key.serial = tree->serial;
        for (const media::TreeEntry& e : tree->entries) key.entries.emplace_back(Cp437ToUtf8(e.path), e.size);
        place = catalog::CataloguedTree(dataDir, key);
    }
    if (place) CataloguedAs = place->box + "/" + place->number;
}

void DrawCataloguedNotice() {
    if (CataloguedAs.empty()) return;
    FillBox(20, 400, 220, 440, 4);
    FillBox(22, 402, 218, 438, 15);
    SetTextStyle(DefaultFont, HorizDir, 1);
    DrawText(4, 30, 410, Tx("Schon katalogisiert als"));
    DrawText(4, 30, 424, CataloguedAs);
}

void ClearCataloguedNotice() {
    if (CataloguedAs.empty()) return;
    CataloguedAs.clear();
    // Paints the notice's area over with colour 7.
    FillBox(20, 400, 220, 440, 7);
}

void NoteFormOpened() {
    uint32_t count = 0;
    EnterDataPath();
    catalog::Catalog(platform::HostWorkingDirectory()).DiskCount(count);
    RecordsWhenFormOpened = count;
}
