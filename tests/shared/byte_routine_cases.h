// The copies and fills a compiler emits memcpy and memset calls for: the
// lengths below, from and to every offset of 0 to 7 bytes past a 64-byte
// alignment. A call must write exactly its bytes with the right values,
// leave the bytes around them and its source alone, and return its
// destination. The DLL's own two functions are checked against these cases
// on Linux (built there under other names) and, where the DLL keeps them,
// inside the real DLL under Wine.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace byte_routine_cases {

using CopyFunction = void* (*)(void* to, const void* from, std::size_t count);
using FillFunction = void* (*)(void* to, int value, std::size_t count);

inline constexpr std::size_t kLengths[] = {0,  1,  2,  3,  4,   7,   8,   15,  16,
                                           17, 31, 32, 33, 64, 100, 255, 256, 4096};
inline constexpr std::size_t kMaxLength = 4096;
inline constexpr std::size_t kMaxOffset = 7;
// Bytes before and after the widest destination that no call may touch.
inline constexpr std::size_t kGuard = 64;
inline constexpr unsigned char kGuardByte = 0xEE;

struct alignas(64) Block {
    unsigned char bytes[kGuard + kMaxOffset + kMaxLength + kGuard];
};

// Source bytes that differ from their neighbours and never equal the guard
// byte, so that a byte left out, or taken from the wrong place, shows.
inline unsigned char SourceByte(std::size_t i) {
    return static_cast<unsigned char>(1 + (i * 7) % 200);
}

// "" when the blocks are equal; else the first byte that differs.
inline std::string Difference(const Block& actual, const Block& expected) {
    for (std::size_t i = 0; i < sizeof actual.bytes; ++i) {
        if (actual.bytes[i] == expected.bytes[i]) continue;
        const long fromStart = static_cast<long>(i) - static_cast<long>(kGuard);
        return "byte " + std::to_string(fromStart) + " from the first byte a call may write is " +
               std::to_string(actual.bytes[i]) + ", not " + std::to_string(expected.bytes[i]);
    }
    return "";
}

// "" when every copy of `length` bytes is right; else the first wrong one.
inline std::string CheckCopies(CopyFunction copy, std::size_t length) {
    std::vector<Block> blocks(4);  // too large for some stacks
    Block& source = blocks[0];
    Block& sourceBefore = blocks[1];
    Block& destination = blocks[2];
    Block& expected = blocks[3];
    for (std::size_t i = 0; i < sizeof source.bytes; ++i) source.bytes[i] = SourceByte(i);
    sourceBefore = source;

    for (std::size_t from = 0; from <= kMaxOffset; ++from) {
        for (std::size_t to = 0; to <= kMaxOffset; ++to) {
            for (auto& byte : destination.bytes) byte = kGuardByte;
            expected = destination;
            unsigned char* const out = destination.bytes + kGuard + to;
            const unsigned char* const in = source.bytes + kGuard + from;
            for (std::size_t i = 0; i < length; ++i) expected.bytes[kGuard + to + i] = in[i];

            void* const result = copy(out, in, length);

            const std::string call = "memcpy of " + std::to_string(length) +
                                     " bytes, source offset " + std::to_string(from) +
                                     ", destination offset " + std::to_string(to) + ": ";
            if (result != out) return call + "the result is not the destination";
            const std::string wrong = Difference(destination, expected);
            if (!wrong.empty()) return call + wrong;
            if (!Difference(source, sourceBefore).empty()) return call + "the source changed";
        }
    }
    return "";
}

// "" when every fill of `length` bytes is right; else the first wrong one.
// 0x1A5 stands for any int above 255: only its low byte, 0xA5, is written.
inline std::string CheckFills(FillFunction fill, std::size_t length) {
    const struct {
        int value;
        unsigned char written;
    } fills[] = {{0, 0x00}, {0x5A, 0x5A}, {0xFF, 0xFF}, {0x1A5, 0xA5}};
    std::vector<Block> blocks(2);
    Block& destination = blocks[0];
    Block& expected = blocks[1];

    for (const auto& f : fills) {
        for (std::size_t to = 0; to <= kMaxOffset; ++to) {
            for (auto& byte : destination.bytes) byte = kGuardByte;
            expected = destination;
            unsigned char* const out = destination.bytes + kGuard + to;
            for (std::size_t i = 0; i < length; ++i) expected.bytes[kGuard + to + i] = f.written;

            void* const result = fill(out, f.value, length);

            const std::string call = "memset of " + std::to_string(length) + " bytes with " +
                                     std::to_string(f.value) + ", destination offset " +
                                     std::to_string(to) + ": ";
            if (result != out) return call + "the result is not the destination";
            const std::string wrong = Difference(destination, expected);
            if (!wrong.empty()) return call + wrong;
        }
    }
    return "";
}

}  // namespace byte_routine_cases
