/*
 * Finds files by extension or by name in the details store under the data path, beyond what the
 * content records hold. Each hit is shown with its DiskRecord and its full path through ShowHit.
 * The walk stops once the user presses Esc.
 */
#include "search/deep.h"

#include "app/state.h"
#include "catalog/filelist.h"
#include "dos/dos.h"
#include "platform/fileio.h"
#include "platform/system.h"
#include "search/browser.h"
#include "ui/cp437.h"

namespace {

bool SearchDeeper(catalog::DeepCriterion criterion, std::string_view text) {
    EnterDataPath();
    RecordFile disks;
    // When the catalog cannot be opened, nothing is shown and false is returned, so the search
    // counts as not escaped.
    if (TryOpenExisting(disks, CatalogFileName.View(), DiskRecordSize) != 0) return false;
    bool escape = false;
    catalog::ForEachDeepHit(platform::HostWorkingDirectory(), criterion, text,
                            [&](uint32_t r, const catalog::ListedFile& file) {
                                DiskRecord record;
                                // A record that cannot be read is skipped; returning true lets the
                                // walk go on.
                                if (TrySeek(disks, r) != 0 || TryReadRecord(disks, &record) != 0) return true;
                                const std::string path = Utf8ToCp437(file.path);
                                const size_t cut = path.rfind('\\');
                                // The short name is the part after the last backslash, or the
                                // whole path when it has none.
                                ShortString<12> name(std::string_view(path).substr(cut == std::string::npos ? 0 : cut + 1));
                                // The whole path, long names where known: the folder, and a long name the
                                // short one in large type does not show.
                                escape = ShowHit(record, &name, r, Utf8ToCp437(file.Shown()));
                                // The walk ends at the first Esc.
                                return !escape;
                            });
    TryClose(disks);
    return escape;
}

}  // namespace

bool SearchDeeperByExtension(std::string_view text) { return SearchDeeper(catalog::DeepCriterion::Extension, text); }
bool SearchDeeperByName(std::string_view text) { return SearchDeeper(catalog::DeepCriterion::Name, text); }
