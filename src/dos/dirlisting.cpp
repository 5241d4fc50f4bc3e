// floppothek --dir SOURCE: a diskette source listed as the program sees it.
#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "platform/hostsource.h"
#include "platform/system.h"

namespace {

// Lists one directory: "\PREFIX" + name per entry (subdirectories with a
// trailing backslash); the names of subdirectories go to `dirs` when given.
int ListEntries(const std::string& pattern, const std::string& prefix, std::string& out,
                std::vector<std::string>* dirs) {
    SearchRec rec;
    int rc = FindFirst(pattern, faDirectory, rec);
    for (; rc == 0; rc = FindNext(rec)) {
        bool dir = rec.attr & faDirectory;
        out += prefix + Cp437ToUtf8(rec.name) + (dir ? "\\\n" : "\n");
        if (dir && dirs) dirs->push_back(rec.name);
    }
    return rc == DosError::NoMoreFiles ? 0 : rc;
}

int Listing(std::string& out) {
    if (int err = ChangeDir("A:\\")) return err;
    SearchRec label;
    label.name = "";
    int rc = FindFirst("A:\\*.*", faVolumeId, label);
    if (rc != 0 && rc != DosError::NoMoreFiles) return rc;
    out += "Volume: " + (rc == 0 ? Cp437ToUtf8(label.name) : std::string("no label")) + "\n";
    int64_t size = DiskSize(), free = DiskFree();
    if (size < 0 || free < 0) return DosError::DataError;
    out += "Size: " + std::to_string(size) + "\nFree: " + std::to_string(free) + "\n";
    std::vector<std::string> dirs;
    if (int err = ListEntries("A:\\*.*", "\\", out, &dirs)) return err;
    // A name that does not lead to a directory ends its search at once, as in the scan.
    for (const std::string& d : dirs) {
        int err = ListEntries("A:\\" + d + "\\*.*", "\\" + Cp437ToUtf8(d) + "\\", out, nullptr);
        if (err && err != DosError::PathNotFound) return err;
    }
    return 0;
}

}  // namespace

int PrintDirListing(const std::string& hostPath) {
    // A FIFO or character device would never deliver a diskette: say so at once.
    if (HostKindOf(hostPath) == HostKind::Other) {
        std::fprintf(stderr, "floppothek: %s is neither an image file, a block device nor a folder\n",
                     hostPath.c_str());
        return DosError::UnknownMedium;
    }
    std::string before = CurrentDir();
    InsertDiskette('A', hostPath);
    std::string out;
    int rc = Listing(out);
    ChangeDir(before);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    // A path that names nothing is a drive without a diskette to the program;
    // the user is told which path that was (an archive's entry, ARCHIVE#ENTRY,
    // is named by its archive and reported by the archive reader instead).
    if (rc == DosError::DriveNotReady && hostPath.find('#') == std::string::npos &&
        HostKindOf(hostPath) == HostKind::Missing)
        std::fprintf(stderr, "floppothek: %s: no such file\n", hostPath.c_str());
    if (rc != 0 && !LastImageRefusal().empty())
        std::fprintf(stderr, "floppothek: %s\n", LastImageRefusal().c_str());
    if (rc != 0)
        std::fprintf(stderr, "%s%d: %s\n", Cp437ToUtf8(TranslateMessage("Fehler ")).c_str(), rc,
                     Cp437ToUtf8(TranslateMessage(RunErrorText(rc))).c_str());
    return rc;
}
