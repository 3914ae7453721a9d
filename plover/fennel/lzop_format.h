// The lzop container, shared by the LZO reader and writer: a magic, one file
// header, then blocks (uncompressed length, compressed length, checksums,
// data), ended by a block of uncompressed length 0. Numbers are big-endian.
#ifndef FENNEL_LZOP_FORMAT_H
#define FENNEL_LZOP_FORMAT_H

#include <cstdint>

namespace fennel::lzop {

constexpr uint8_t kMagic[9] = {0x89, 'L', 'Z', 'O', 0x00, 0x0d, 0x0a, 0x1a, 0x0a};

// Versions: what we claim to be, the oldest header we read, what readers need.
constexpr uint16_t kVersion = 0x1040;
constexpr uint16_t kOldest = 0x0900;
constexpr uint16_t kNeeded = 0x0940;

// Methods (all decompressed by lzo1x_decompress_safe).
constexpr uint8_t kLzo1x1 = 1;
constexpr uint8_t kLzo1x1_15 = 2;
constexpr uint8_t kLzo1x999 = 3;

// Header flags.
constexpr uint32_t kAdler32D = 0x00000001;  // adler32 of each block's data
constexpr uint32_t kAdler32C = 0x00000002;  // ... and of its compressed bytes
constexpr uint32_t kStdin = 0x00000004;
constexpr uint32_t kExtraField = 0x00000040;
constexpr uint32_t kCrc32D = 0x00000100;
constexpr uint32_t kCrc32C = 0x00000200;
constexpr uint32_t kMultipart = 0x00000400;
constexpr uint32_t kFilter = 0x00000800;
constexpr uint32_t kHeaderCrc32 = 0x00001000;  // header checksum is crc32, not adler32
constexpr uint32_t kKnownFlags = 0x00003fff;
constexpr uint32_t kOsMask = 0xff000000;
constexpr uint32_t kCharsetMask = 0x00f00000;
constexpr uint32_t kOsUnix = 0x03000000;

constexpr uint32_t kBlockSize = 256 * 1024;        // what we write
constexpr uint32_t kMaxBlockSize = 64 * 1024 * 1024;  // what any lzop accepts

}  // namespace fennel::lzop

#endif
