/*
 * Measures how many terminal columns a UTF-8 string takes and pads strings to a column width.
 * DisplayWidth decodes one character at a time, skips those without width, and looks the others up
 * in a sorted table to count two columns or one. Malformed bytes count one column each, so any
 * input gets a width.
 */
#include "internal/text/width.h"

namespace zarn::text {

namespace {

// Both ends belong to the range.
struct Range {
  char32_t lo, hi;
};

// Wide (W) and full-width (F) blocks of the East Asian Width property.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Binary search, so the ranges must be in ascending order and must not overlap; a new block has to
// go in at its sorted place.
bool InRanges(char32_t c, const Range* r, size_t n) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (c < r[mid].lo) {
      hi = mid;
    } else if (c > r[mid].hi) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

bool IsZeroWidth(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || (c >= 0x20D0 && c <= 0x20FF);
}

}  // namespace

int DisplayWidth(std::string_view s) {
  int w = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the sequence length; a stray continuation byte counts as a
    // sequence of one.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the string is taken byte by byte, which keeps the reads
    // below within it.
    if (i + n > s.size()) n = 1;
    char32_t c = b;
    if (n > 1) {
      // Keeps the lead byte's payload bits. For e4 b8 ad the mask is 0x0F: 4, then 0x138, then
      // 0x4E2D, which is wide and counts 2.
      c = b & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
          // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh.
          n = 1;
          c = b;
          break;
        }
        c = (c << 6) | (cb & 0x3F);
      }
    }
    i += n;
    if (IsZeroWidth(c)) continue;
    w += InRanges(c, kWide, sizeof kWide / sizeof kWide[0]) ? 2 : 1;
  }
  return w;
}

// Pads by columns, not bytes: a single wide character padded to 4 gets two blanks. Text that is
// already wide enough is returned uncut.
std::string PadRight(std::string_view s, int width) {
  std::string out(s);
  int w = DisplayWidth(s);
  if (w < width) out.append(static_cast<size_t>(width - w), ' ');
  return out;
}

}  // namespace zarn::text
