// Diskette sources that are not a raw FAT image on the host: images in other
// formats and entries of archives. The media layer knows them and turns each
// into its raw sectors in memory; it registers its openers here at start, so
// the drives take such a source like any image without knowing the formats.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ForeignImage {
    int error = 0;                                    // 0, or a DOS code (154, 157, ...)
    std::string message;                              // why it was refused (one line, English)
    std::shared_ptr<const std::vector<uint8_t>> bytes;   // the raw sectors when error is 0
};

struct ImageOpeners {
    // False when the path is none of the foreign forms (it is then read as a
    // raw image, a device or a folder); else true with the image or the error.
    bool (*open)(const std::string& hostPath, ForeignImage& out) = nullptr;
    // The diskettes a path stands for when it holds several (an archive of a
    // set), as host paths in their order; empty when it is one diskette.
    std::vector<std::string> (*members)(const std::string& hostPath) = nullptr;
};

void SetImageOpeners(const ImageOpeners& openers);
// Why the last opening of a drive's image in another form was refused (the
// opener's message), or "" when the last opening was not refused so.
const std::string& LastImageRefusal();
const ImageOpeners& RegisteredImageOpeners();
