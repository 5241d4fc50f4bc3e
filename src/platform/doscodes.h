// The DOS error numbers and directory attributes that every floor of the
// program speaks in: the host wrappers report their failures as DOS error
// numbers, the diskette readers their entries with DOS attributes.
//
// Error codes are DOS's: 2 file not found, 3 path not found, 5 access denied,
// 18 no more entries, 100 read error, 101 write error, 150 write-protected,
// 152 drive not ready, 154 data error (unreadable sector), 157 unknown medium.
#pragma once
#include <cstdint>

namespace DosError {
constexpr int Ok = 0;
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int AccessDenied = 5;
constexpr int NoMoreFiles = 18;
constexpr int ReadFault = 100;
constexpr int WriteFault = 101;
constexpr int FileNotOpen = 103;
constexpr int WriteProtected = 150;
constexpr int DriveNotReady = 152;
constexpr int DataError = 154;
constexpr int UnknownMedium = 157;
constexpr int HeapOverflow = 203;
}  // namespace DosError

// Directory search attributes.
constexpr uint8_t faReadOnly = 0x01, faHidden = 0x02, faSysFile = 0x04, faVolumeId = 0x08,
                  faDirectory = 0x10, faArchive = 0x20;
