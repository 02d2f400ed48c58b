// Package protocol: helpers that the protocol handlers share: idempotency
// tokens with their UUID text, and the named timestamp formats.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/random.h"

namespace halvex::protocol {

// Format names of timestamp fields.
inline constexpr std::string_view kISO8601TimeFormatName = "iso8601";
inline constexpr std::string_view kUnixTimeFormatName = "unixTime";
inline constexpr std::string_view kRFC822TimeFormatName = "rfc822";

// A fresh random UUID text (upper-case hex, version 4) from 16 bytes of
// `random`. A source that fails leaves the bytes zero.
std::string GetIdempotencyToken(const zarn::RandomSource& random = *zarn::SystemRandom());

// The UUID text of the bytes after setting the version and variant bits
// (the bytes are changed in place).
std::string UUIDVersion4(std::array<uint8_t, 16>& u);

// The instant in UTC in the named format. An unknown name is a defect of a
// record's description and throws std::logic_error.
std::string FormatTime(std::string_view name, std::chrono::system_clock::time_point t);

}  // namespace halvex::protocol
