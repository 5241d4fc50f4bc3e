// KryoFlux stream files: a set of files, one per track side, named
// "<prefix>NN.S.raw" (cylinder NN, side S), each a raw stream of blocks.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "media/flux/capture.h"

namespace media::flux {

struct StreamFile {
    std::string name;   // for messages
    unsigned cylinder = 0, head = 0;
    std::vector<uint8_t> bytes;
};

// Cylinder and side from a stream file's name; false when it is no such name.
bool StreamName(const std::string& name, unsigned& cylinder, unsigned& head);
// Whether the first bytes of a file (give at least 512, or the whole file) open like a stream.
bool LooksLikeStream(const uint8_t* data, size_t size);
// The capture of a set of streams; two files for one track side are an error.
std::unique_ptr<Capture> OpenStreams(std::vector<StreamFile> files, Failure& why);

}  // namespace media::flux
