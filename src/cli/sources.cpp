/*
 * Turns the paths a user gives into DisketteSource records and reads the images stored inside
 * archives. ExpandPaths asks media::FindImages for each path, rewrites every found path into the
 * form the user gave, and splits ARCHIVE#ENTRY paths into archive and entry. Each run of
 * neighbouring entries from one archive is then named by NameArchiveImages and put in the order
 * the archive stores them. ArchiveReading relies on that order: it gives each such run one Stream,
 * whose single cursor walks the archive once while workers take the images by place.
 */
#include "cli/sources.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "catalog/ingest_rules.h"
#include "media/formats.h"
#include "platform/doscodes.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// Splits at either slash kind, so "a/b\c.img" gives "c.img"; a path with no slash comes back
// whole, and one ending in a slash gives "".
std::string LastPart(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// images holds a copy of the pointers, so the sort below reorders only this vector and never the
// records' places in the caller's list.
void NameArchiveImages(std::vector<DisketteSource*> images, bool namedEntry) {
    if (images.size() == 1) {
        DisketteSource& only = *images.front();
        // The archive's name wins unless the image's own name marks a set diskette and the
        // archive's name does not.
        if (!namedEntry && (catalog::IdentityFromName(only.archiveName, true).namedSet ||
                            !catalog::IdentityFromName(only.fileName, true).namedSet))
            only.fileName = only.archiveName;
        return;
    }
    // Entries are sorted by their stored names in byte order and numbered from 1. For example,
    // "d2.img" and "d1.img" give d1.img place 1 and d2.img place 2, each with count 2.
    std::stable_sort(images.begin(), images.end(),
                     [](const DisketteSource* a, const DisketteSource* b) { return a->entry < b->entry; });
    for (size_t k = 0; k < images.size(); ++k) {
        images[k]->entryIndex = static_cast<int>(k + 1);
        images[k]->entryCount = static_cast<int>(images.size());
    }
}

std::vector<DisketteSource> ExpandPaths(const std::vector<std::string>& paths, const media::FindOptions& options) {
    std::vector<DisketteSource> out;
    for (const std::string& given : paths) {
        std::error_code ec;
        // The error_code overloads keep a bad path from throwing. base is the absolute form that
        // found paths are mapped back from.
        const std::string base = fs::absolute(given, ec).lexically_normal().string();
        const bool device = fs::is_block_file(given, ec);
        const bool folder = fs::is_directory(given, ec);
        const size_t first = out.size();
        for (media::FoundImage& found : media::FindImages(given, options)) {
            DisketteSource s;
            s.path = found.path;
            s.device = device;
            s.archive = found.archive;
            s.other = found.other;
            // Shown as given, with what lies below it.
            std::string shown = found.path;
            // For example, given "imgs" with base "/home/u/imgs", the found path
            // "/home/u/imgs/a.img" is shown as "imgs/a.img".
            if (shown.compare(0, base.size(), base) == 0) shown = given + shown.substr(base.size());
            s.shown = shown;
            if (found.error) {
                s.error = found.error->message;
                // A message that names the file names it as shown.
                if (s.error.compare(0, found.path.size(), found.path) == 0) s.error = shown + s.error.substr(found.path.size());
            }
            std::string archive, entry;
            // Only entries read without error, and not archives themselves, get the archive
            // fields; archive stays empty otherwise.
            if (!found.error && !found.archive && media::SplitArchivePath(found.path, archive, entry)) {
                s.fileName = LastPart(entry);
                s.archivePath = archive;
                s.archiveName = LastPart(archive);
                s.entry = entry;
                s.stored = found.stored;
            } else {
                s.fileName = LastPart(found.path);
            }
            // For an archive entry this is the folder holding the archive, otherwise the folder
            // holding the file.
            if (folder) s.folder = fs::path(archive.empty() ? found.path : archive).parent_path().string();
            out.push_back(std::move(s));
        }
        // The images of one archive know their places among each other and
        // are read in the order the archive stores them (their places in a set stay).
        const bool namedEntry = !fs::exists(given, ec);   // ARCHIVE#ENTRY names no file of its own
        // Walks runs of neighbouring records with the same non-empty archivePath. A record with no
        // archive is a run of one and is neither named nor sorted.
        for (size_t i = first; i < out.size();) {
            size_t j = i + 1;
            const std::string& archive = out[i].archivePath;
            while (!archive.empty() && j < out.size() && out[j].archivePath == archive) ++j;
            if (!archive.empty()) {
                std::vector<DisketteSource*> images;
                for (size_t k = i; k < j; ++k) images.push_back(&out[k]);
                NameArchiveImages(images, namedEntry);
            }
            // Sorting comes after naming, so entryIndex keeps name order while the reading order
            // follows the order the archive stores the images.
            if (j - i > 1)
                std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(j),
                                 [](const DisketteSource& a, const DisketteSource& b) { return a.stored < b.stored; });
            i = j;
        }
    }
    return out;
}

std::optional<media::TreeError> ForEachArchiveImage(
    const DisketteSource& archive, const std::function<void(DisketteSource image, std::vector<uint8_t>* bytes)>& image) {
    // A trailing slash is dropped, so "set/" is named "set". A name still empty falls back to the
    // archive's own file name.
    auto make = [&](const std::string& entry) {
        DisketteSource s;
        s.path = archive.path + "#" + entry;
        s.shown = archive.shown + "#" + entry;
        s.fileName = LastPart(entry.back() == '/' ? entry.substr(0, entry.size() - 1) : entry);
        if (s.fileName.empty()) s.fileName = LastPart(archive.path);
        s.archivePath = archive.path;
        s.archiveName = LastPart(archive.path);
        s.entry = entry;
        s.folder = archive.folder;
        return s;
    };
    // Numbers the images 0, 1, 2 in the order the callback delivers them; the stream sets, handed
    // over afterwards, take the numbers that follow.
    uint32_t stored = 0;
    std::vector<std::string> streamSets;
    auto error = media::ForEachImage(
        archive.path,
        [&](const std::string& entry, std::vector<uint8_t>& bytes) {
            DisketteSource s = make(entry);
            s.stored = stored++;
            image(std::move(s), &bytes);
        },
        streamSets);
    // On failure no stream set is reported, though images already passed to the callback stay
    // delivered.
    if (error) return error;
    for (const std::string& set : streamSets) {
        DisketteSource s = make(set);
        s.stored = stored++;
        image(std::move(s), nullptr);
    }
    return std::nullopt;
}

// One archive's images, unpacked in turn (see ArchiveReading).
class ArchiveReading::Stream {
public:
    Stream(std::string archive, std::vector<std::string> entries)
        : archive_(std::move(archive)), entries_(std::move(entries)) {}

    // Callers block until every earlier place has been taken, so the archive is read strictly
    // forward. next_ advances on errors too, so that later waiters are not stuck; the lock is
    // released before waking them.
    std::variant<std::vector<uint8_t>, media::TreeError> Take(size_t k) {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] { return next_ == k; });
        auto result = Unpack(entries_[k]);
        if (++next_ == entries_.size()) cursor_.Close();   // the last image: the reading's memory goes
        lock.unlock();
        turn_.notify_all();
        return result;
    }

private:
    std::variant<std::vector<uint8_t>, media::TreeError> Unpack(const std::string& wanted) {
        // The first failure is kept and returned for every later place.
        if (failed_) return *failed_;
        if (!opened_) {
            opened_ = true;
            if (auto error = cursor_.Open(archive_)) return *(failed_ = error);
        }
        // Moves the cursor forward only, passing over entries until the wanted one; this works
        // because places are asked for in stored order.
        for (;;) {
            std::string name;
            bool ended = false;
            if (auto error = cursor_.Next(name, ended)) return *(failed_ = error);
            // Reaching the end is returned without being kept in failed_.
            if (ended) return media::TreeError{DosError::FileNotFound, archive_ + ": no entry " + wanted};
            if (name != wanted) continue;   // not an image: the next Next passes over it
            std::vector<uint8_t> bytes;
            if (auto error = cursor_.Read(bytes)) return *(failed_ = error);
            return bytes;
        }
    }

    const std::string archive_;
    const std::vector<std::string> entries_;
    std::mutex mutex_;
    std::condition_variable turn_;
    size_t next_ = 0;
    bool opened_ = false;
    media::ArchiveCursor cursor_;
    std::optional<media::TreeError> failed_;   // once the archive fails, every image after it does
};

// places_ starts with null streams, so Has is false for every source outside an archive run. Each
// run of neighbouring records sharing an archive, all with entries, becomes one Stream; a record's
// index is its offset within that run.
ArchiveReading::ArchiveReading(const std::vector<DisketteSource>& sources) : places_(sources.size()) {
    for (size_t i = 0; i < sources.size();) {
        size_t j = i + 1;
        const std::string& archive = sources[i].archivePath;
        if (archive.empty() || sources[i].entry.empty()) {
            i = j;
            continue;
        }
        while (j < sources.size() && sources[j].archivePath == archive && !sources[j].entry.empty()) ++j;
        std::vector<std::string> entries;
        for (size_t k = i; k < j; ++k) entries.push_back(sources[k].entry);
        streams_.push_back(std::make_unique<Stream>(archive, std::move(entries)));
        for (size_t k = i; k < j; ++k) places_[k] = Place{streams_.back().get(), k - i};
        i = j;
    }
}

ArchiveReading::~ArchiveReading() = default;

std::variant<std::vector<uint8_t>, media::TreeError> ArchiveReading::Take(size_t i) {
    // A source that is not an archive's image is answered with FileNotFound.
    if (!Has(i)) return media::TreeError{DosError::FileNotFound, "not an archive's image"};
    return places_[i].stream->Take(places_[i].index);
}

// A path that exists on the host is hashed as a file even if it contains '#'. Otherwise the
// archive entry is read whole into memory, and a read error comes back as its message.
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
