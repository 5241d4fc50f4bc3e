/*
 * Computes SHA-1, CRC-32 and byte count together: every piece goes through Summer::Add, and
 * Finish, called once at the end, turns the sums into a FileHashes.
 */
#include "media/filehash.h"

#include <nettle/sha1.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "media/crc32.h"
#include "media/source.h"

namespace media {

namespace {

class Summer {
public:
    Summer() { sha1_init(&sha_); }
    void Add(const uint8_t* data, size_t size) {
        sha1_update(&sha_, size, data);
        // The CRC so far is passed in, so the pieces chain into the CRC of the whole.
        crc_ = Crc32(data, size, crc_);
        total_ += size;
    }
    FileHashes Finish() {
        uint8_t digest[SHA1_DIGEST_SIZE];
        sha1_digest(&sha_, SHA1_DIGEST_SIZE, digest);
        FileHashes out;
        out.sha1 = Hex(digest, sizeof digest);
        out.crc32 = crc_;
        out.size = total_;
        return out;
    }

private:
    sha1_ctx sha_;
    uint32_t crc_ = 0;
    uint64_t total_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::variant<FileHashes, std::string> HashFile(const std::string& path) {
    // The deleter closes the file on every return; when fopen fails the pointer is empty and
    // nothing is closed.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::string("cannot be opened");
    std::vector<uint8_t> buffer(1 << 16);
    Summer sum;
    for (;;) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0) sum.Add(buffer.data(), got);
        // A short read means end of file or an error; ferror tells them apart, and a partly read
        // file gives no hashes.
        if (got < buffer.size()) {
            if (std::ferror(file.get())) return std::string("read error");
            break;
        }
    }
    return sum.Finish();
}

FileHashes HashBytes(const void* data, size_t size) {
    Summer sum;
    sum.Add(static_cast<const uint8_t*>(data), size);
    return sum.Finish();
}

}  // namespace media
