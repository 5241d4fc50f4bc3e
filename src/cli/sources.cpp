#include "cli/sources.h"

#include <filesystem>
#include <system_error>

#include "catalog/ingest_rules.h"
#include "media/formats.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

std::string LastPart(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<DisketteSource> ExpandPaths(const std::vector<std::string>& paths) {
    std::vector<DisketteSource> out;
    for (const std::string& given : paths) {
        std::error_code ec;
        const std::string base = fs::absolute(given, ec).lexically_normal().string();
        const bool device = fs::is_block_file(given, ec);
        const size_t first = out.size();
        for (media::FoundImage& found : media::FindImages(given)) {
            DisketteSource s;
            s.path = found.path;
            s.device = device;
            if (found.error) s.error = found.error->message;
            // Shown as given, with what lies below it.
            std::string shown = found.path;
            if (shown.compare(0, base.size(), base) == 0) shown = given + shown.substr(base.size());
            s.shown = shown;
            std::string archive, entry;
            if (!found.error && media::SplitArchivePath(found.path, archive, entry)) {
                s.fileName = LastPart(entry);
                s.archivePath = archive;
                s.archiveName = LastPart(archive);
                s.entry = entry;
                s.stored = found.stored;
            } else {
                s.fileName = LastPart(found.path);
            }
            out.push_back(std::move(s));
        }
        // The images of one archive: an archive holding one image is that
        // image, named as the archive (unless the image's own name says which
        // diskette of a set it is and the archive's does not); several know
        // their places among each other. An entry the user named itself
        // (ARCHIVE#ENTRY) keeps its own name.
        const bool namedEntry = !fs::exists(given, ec);   // ARCHIVE#ENTRY names no file of its own
        for (size_t i = first; i < out.size();) {
            size_t j = i + 1;
            const std::string& archive = out[i].archivePath;
            while (!archive.empty() && j < out.size() && out[j].archivePath == archive) ++j;
            if (j - i == 1 && !archive.empty() && !namedEntry &&
                (catalog::IdentityFromName(out[i].archiveName, true).namedSet ||
                 !catalog::IdentityFromName(out[i].fileName, true).namedSet))
                out[i].fileName = out[i].archiveName;
            if (j - i > 1)
                for (size_t k = i; k < j; ++k) {
                    out[k].entryIndex = static_cast<int>(k - i + 1);
                    out[k].entryCount = static_cast<int>(j - i);
                }
            i = j;
        }
    }
    return out;
}

std::variant<media::FileHashes, std::string> HashSource(const std::string& path) {
    std::string archive, entry;
    if (!fs::exists(path) && media::SplitArchivePath(path, archive, entry)) {
        std::vector<uint8_t> bytes;
        if (auto error = media::ReadArchiveEntry(archive, entry, bytes)) return error->message;
        return media::HashBytes(bytes.data(), bytes.size());
    }
    return media::HashFile(path);
}

}  // namespace cli
