#include "catalog/reading.h"

#include <system_error>
#include <variant>

#include "catalog/catalog.h"
#include "catalog/store.h"
#include "platform/fileio.h"
#include "platform/threads.h"

namespace catalog {

DetailsReading::DetailsReading(std::string source, bool checksums, std::string dataDir)
    : dataDir_(std::move(dataDir)), source_(source), stamp_(platform::StampOf(source)),
      token_(platform::RandomId() | 1) {
    // The store is opened beside the tree's reading (the library's loading
    // and the opening take about as long as a third of it).
    auto open = [this] { store_ = DetailsStore::OpenExisting(Catalog(dataDir_).DbPath()); };
    try {
        opener_ = std::thread(open);
        platform::KeepOffThisProcessor(opener_);
    } catch (const std::system_error&) {
        open();
    }
    try {
        thread_ = std::thread([this, source, checksums] { Run(source, checksums); });
        platform::KeepOffThisProcessor(thread_);
    } catch (const std::system_error&) {
        Run(source, checksums);   // no thread to be had: read it here
    }
}

DetailsReading::~DetailsReading() { Provisional(); }

bool DetailsReading::StillCurrent(const std::string& source) const {
    return stamp_ && source == source_ && stamp_ == platform::StampOf(source);
}

std::unique_ptr<DetailsStore> DetailsReading::TakeStore() {
    Provisional();
    return std::move(store_);
}

void DetailsReading::Run(const std::string& source, bool checksums) {
    std::optional<media::DisketteTree> tree;
    auto read = media::ReadTree(source, checksums);
    if (auto* whole = std::get_if<media::DisketteTree>(&read)) tree = std::move(*whole);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        tree_ = std::move(tree);
        haveTree_ = true;
    }
    treeRead_.notify_all();
    if (opener_.joinable()) opener_.join();
    // From here on tree_ is only read, by this thread and by Tree()'s callers.
    // The store stays open for the commit's step (TakeStore).
    uint32_t next = 0;
    if (!tree_ || !store_ || Catalog(dataDir_).DiskCount(next)) return;
    ProvisionalDetails p{next, token_};
    if (store_->InsertProvisional(p.record, *tree_, p.token)) provisional_ = p;
}

const std::optional<media::DisketteTree>& DetailsReading::Tree() {
    std::unique_lock<std::mutex> hold(mutex_);
    treeRead_.wait(hold, [this] { return haveTree_; });
    return tree_;
}

const std::optional<media::DisketteTree>* DetailsReading::TreeIfRead() {
    std::lock_guard<std::mutex> hold(mutex_);
    return haveTree_ ? &tree_ : nullptr;
}

std::optional<ProvisionalDetails> DetailsReading::Provisional() {
    std::lock_guard<std::mutex> hold(joining_);
    if (thread_.joinable()) thread_.join();
    if (opener_.joinable()) opener_.join();   // when the reading could not start
    return provisional_;
}

}  // namespace catalog
