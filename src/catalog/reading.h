// Reading a diskette's tree for the details store while the diskette is
// still being read in, so that its commit has little left to do.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "media/tree.h"
#include "platform/fileio.h"

namespace catalog {

class DetailsStore;

// Where a tree was entered into the details store ahead of its commit.
struct ProvisionalDetails {
    uint32_t record = 0;   // the record it was expected to get
    uint64_t token = 0;    // names the rows (DetailsStore::InsertProvisional)
};

// On a thread of its own: reads the whole tree of a source (media::ReadTree)
// and, once read, enters it into the details store of dataDir at the record
// after the catalogue's last one, when that store exists and is usable.
// Its threads are kept off the processor of the thread that starts it.
// Nothing here takes the writer lock or changes the record files; the
// commit decides (DetailsStore::InsertMany) whether the rows it finds are
// still this tree's. The destructor waits for the thread.
class DetailsReading {
public:
    DetailsReading(std::string source, bool checksums, std::string dataDir);
    ~DetailsReading();
    DetailsReading(const DetailsReading&) = delete;
    DetailsReading& operator=(const DetailsReading&) = delete;

    // Waits for the tree only: none when the source could not be read whole.
    const std::optional<media::DisketteTree>& Tree();
    // The tree when it has been read already (null while it is being read).
    const std::optional<media::DisketteTree>* TreeIfRead();
    // Names the rows this reading enters into the store (never 0).
    uint64_t Token() const { return token_; }
    // Waits for the whole job: where the tree was entered, if it was.
    std::optional<ProvisionalDetails> Provisional();
    // Waits for the whole job; then the store the tree was entered into, still
    // open, for the commit's step to go on with (once; null when none).
    std::unique_ptr<DetailsStore> TakeStore();
    const std::string& DataDir() const { return dataDir_; }
    // Whether this reading is still one of `source` as it is now: the same
    // image file, neither changed nor replaced since the reading started (a
    // reading started ahead of its scan is only used then). Never for a
    // folder or a drive, whose contents no stamp tells.
    bool StillCurrent(const std::string& source) const;

private:
    void Run(const std::string& source, bool checksums);

    std::mutex joining_;   // Provisional may be asked from more than one thread
    std::mutex mutex_;
    std::condition_variable treeRead_;
    bool haveTree_ = false;
    std::optional<media::DisketteTree> tree_;
    std::optional<ProvisionalDetails> provisional_;
    std::string dataDir_;
    std::string source_;
    std::optional<platform::FileStamp> stamp_;   // the image file's, taken before it was read
    uint64_t token_;
    std::unique_ptr<DetailsStore> store_;
    std::thread opener_;   // opens store_
    std::thread thread_;   // reads tree_, then enters it into store_
};

}  // namespace catalog
