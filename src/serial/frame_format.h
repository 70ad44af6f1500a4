// The frame of the serial link, both directions: the tag "MORVA", the payload
// length as four upper-case hexadecimal digits, the payload. Pure functions
// over bytes, called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace serial {

inline constexpr char kFrameTag[] = "MORVA";
inline constexpr std::size_t kTagLength = 5;
inline constexpr std::size_t kHeaderLength = 9;
// QueueFrame refuses payloads above this; the length field holds no more.
inline constexpr std::size_t kMaxPayload = 65535;

// "MORVA" and the four upper-case hex digits of length modulo 65,536.
std::string FrameHeader(std::size_t length);

// Header and payload, ready to write.
std::vector<char> BuildFrame(const std::string& payload);

// The value of the four length characters: 0-9, a-f and A-F are digits of
// weights 4,096, 256, 16 and 1; a space or any other character counts 0.
std::int32_t LengthFieldValue(const char* field);

// Offset of the first "MORVA" among the `count` bytes (zero bytes included),
// or `count` when there is none.
std::size_t FindTag(const char* bytes, std::size_t count);

// How many of the last bytes (at most 4) are the beginning of a tag, so that a
// tag split between two reads survives a discard.
std::size_t PartialTagAtEnd(const char* bytes, std::size_t count);

}  // namespace serial
