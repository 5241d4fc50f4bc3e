// The rules by which `ingest` describes a diskette without asking anyone:
// program, version and set from a name (a DAT match's or the image's file
// name), remarks from the description file on the diskette or from the rest
// of the name, and the gathering of named sets so that a set is stored in
// disk order.
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/dat.h"

namespace catalog {

struct DiskIdentity {
    std::string program;      // upper-cased title (a to z only)
    std::string version;      // "" when the name has none
    int diskIndex = 1;        // k of k/n
    int diskCount = 1;        // n
    bool namedSet = false;    // the name said "Disk N of M"
    std::string setKey;       // images with the same key and M form one set
    std::string remark1, remark2;   // from the rest of the name
};

// name: a file name (withExtension) or a DAT game name.
DiskIdentity IdentityFromName(std::string_view name, bool withExtension);
// A DAT match: the game's name, with the disk part taken from the rom's
// name when only that has one.
DiskIdentity IdentityFromDat(const DatMatch& match);

// Of two files holding the same image, whether the one named a is to be
// catalogued rather than the one named b: a name in the naming convention
// (bracketed parts, a disk part) wins over one outside it ("X (1991)(Maker).img"
// over "copy of X.img"), then the shorter name; a tie keeps b.
bool BetterNamed(std::string_view a, std::string_view b);

// The description files looked for in a diskette's root, in this order.
constexpr std::string_view DescriptionFiles[] = {"FILE_ID.DIZ", "DESCRIPT.ION", "DESC.SDI"};

// The first two non-blank lines of a description file (bytes as stored,
// code page 437), control characters dropped and blanks trimmed; the end-of-
// file mark 1Ah ends the text. In DESCRIPT.ION every line starts with the
// file it describes: that name is left out.
std::pair<std::string, std::string> RemarksFromDescription(std::string_view fileName,
                                                           std::string_view bytes);

// Holds back the diskettes of a named set until every disk 1..M of it has
// come, then hands the whole set over in disk order; every other diskette
// passes at once. Sets still missing a disk at the end come out from Finish,
// in the order their first diskette came. So that memory stays bounded when
// many sets never complete, the set waiting longest goes out as it is once
// more than `limit` diskettes wait. Decisions depend on the order of Add
// only, never on timing.
template <class Item>
class SetGatherer {
public:
    explicit SetGatherer(size_t limit = 256) : limit_(limit) {}

    // Takes the next diskette in input order; returns what may be committed now.
    std::vector<Item> Add(Item item, const DiskIdentity& id) {
        std::vector<Item> ready;
        if (!id.namedSet) {
            ready.push_back(std::move(item));
            return ready;
        }
        const Key key{id.setKey, id.diskCount};
        auto found = open_.find(key);
        if (found == open_.end()) {
            found = open_.emplace(key, Group{}).first;
            found->second.order = next_++;
            found->second.seen.assign(static_cast<size_t>(id.diskCount) + 1, false);
        }
        Group& group = found->second;
        group.members.emplace_back(id.diskIndex, std::move(item));
        if (!group.seen[static_cast<size_t>(id.diskIndex)]) {
            group.seen[static_cast<size_t>(id.diskIndex)] = true;
            ++group.distinct;
        }
        ++waiting_;
        if (group.distinct == id.diskCount) {
            TakeOut(group, ready);
            open_.erase(found);
        }
        while (waiting_ > limit_ && !open_.empty()) {
            auto oldest = open_.begin();
            for (auto it = open_.begin(); it != open_.end(); ++it)
                if (it->second.order < oldest->second.order) oldest = it;
            NoteGap(oldest->first, oldest->second);
            TakeOut(oldest->second, ready);
            open_.erase(oldest);
        }
        return ready;
    }
    // The sets that stayed incomplete, each in disk order.
    std::vector<Item> Finish() {
        std::vector<std::pair<const Key, Group>*> groups;
        for (auto& entry : open_) groups.push_back(&entry);
        std::sort(groups.begin(), groups.end(), [](const auto* a, const auto* b) { return a->second.order < b->second.order; });
        std::vector<Item> ready;
        for (auto* g : groups) {
            NoteGap(g->first, g->second);
            TakeOut(g->second, ready);
        }
        open_.clear();
        return ready;
    }
    size_t Waiting() const { return waiting_; }

    // A set that went out without all its disks (at Finish, or when too many waited).
    struct Gap {
        std::string setKey;
        int diskCount = 0;
        std::vector<int> missing;   // the disk numbers that never came, ascending
    };
    // The sets that went out incomplete since the last call.
    std::vector<Gap> TakeGaps() { return std::exchange(gaps_, {}); }

private:
    using Key = std::pair<std::string, int>;
    struct Group {
        size_t order = 0;
        int distinct = 0;
        std::vector<bool> seen;
        std::vector<std::pair<int, Item>> members;
    };
    void NoteGap(const Key& key, const Group& group) {
        Gap gap{key.first, key.second, {}};
        for (int n = 1; n <= key.second; ++n)
            if (!group.seen[static_cast<size_t>(n)]) gap.missing.push_back(n);
        if (!gap.missing.empty()) gaps_.push_back(std::move(gap));
    }
    void TakeOut(Group& group, std::vector<Item>& out) {
        std::stable_sort(group.members.begin(), group.members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& m : group.members) out.push_back(std::move(m.second));
        waiting_ -= group.members.size();
        group.members.clear();
    }
    std::map<Key, Group> open_;
    std::vector<Gap> gaps_;
    size_t next_ = 0;
    size_t waiting_ = 0;
    const size_t limit_;
};

}  // namespace catalog
