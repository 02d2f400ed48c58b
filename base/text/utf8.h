// UTF-8 decoding and encoding shared by the JSON reader and writer, quoting,
// width measurement and every reader of outside text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::text {

// Decodes the sequence that starts at s[i]. Returns its length and sets
// *cp, or returns 0 for an invalid or truncated sequence (overlong forms and
// surrogates included). A caller that replaces bad input with U+FFFD skips
// one byte per 0, as the decoders of the platform's tools do.
size_t DecodeRune(std::string_view s, size_t i, char32_t* cp);

// U+FFFD, written for every byte that does not start a valid sequence.
inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr std::string_view kReplacementUTF8 = "\xEF\xBF\xBD";

// Appends the UTF-8 form of `cp`; surrogates and values past U+10FFFF are
// written as U+FFFD.
void AppendRune(std::string& out, char32_t cp);

// The number of runes in the text, each byte of an invalid sequence counting
// as one (what converting it to runes yields).
size_t RuneCount(std::string_view s);

// The length a sequence announces by its first byte: 1 for ASCII and for
// bytes that cannot start one, else 2, 3 or 4.
size_t SequenceLength(unsigned char b0);

// True when the whole text is valid UTF-8.
bool ValidUTF8(std::string_view s);

// The text with every byte that does not start a valid sequence replaced by
// U+FFFD.
std::string ToValidUTF8(std::string_view s);

// The characters of `s` in order; an invalid byte stands alone, so joining
// the pieces gives `s` back and no multi-byte character is ever cut.
std::vector<std::string_view> SplitRunes(std::string_view s);

// The text with every letter in lower case by the Unicode simple case
// mapping ("ÄB" -> "äb", "ΣΑ" -> "σα"); bytes of invalid sequences are kept.
std::string ToLower(std::string_view s);

// What a peer's text may take up in an error: a message kept in an error
// envelope or error text, and the piece of an answer quoted when it does not
// parse.
inline constexpr size_t kMaxErrorTextBytes = 4096;
inline constexpr size_t kAnswerQuoteBytes = 256;

// `s` when it has at most `max` bytes; else its start, never cut inside a
// character, followed by "...(truncated)", the whole at most `max` bytes.
std::string CutText(std::string_view s, size_t max);

}  // namespace zarn::text
