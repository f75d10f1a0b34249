/*
 * Measures and cuts UTF-8 text in terminal columns. Decode reads one character at a time, Columns
 * gives its width from two code point tables, and DisplayWidth, CutToWidth and FitToWidth walk the
 * text with them. Every walk advances by the byte length Decode reports, so cuts fall between
 * whole characters.
 */
#include "TextWidth.h"

#include <cstdint>

namespace cli {
namespace {

// The character at AText[AAt]: its bytes in ALength and its code point; a byte that does
// not start a well-formed UTF-8 sequence is a character of its own.
uint32_t Decode(const std::string &AText, std::size_t AAt, std::size_t &ALength) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(AText[i]); };
  const unsigned char c = byte(AAt);
  ALength = 1;
  std::size_t n = 0;
  uint32_t cp = 0;
  if (c < 0x80) return c;
  // These are the lead bytes of two-, three- and four-byte sequences; other bytes, including stray
  // continuation bytes, count as one character each.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, cp = c & 0x07;
  else
    return c;
  if (AAt + n > AText.size()) return c;
  for (std::size_t k = 1; k < n; ++k) {
    // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 in two bytes; a truncated or broken
    // sequence yields its first byte alone.
    if ((byte(AAt + k) & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (byte(AAt + k) & 0x3F);
  }
  ALength = n;
  return cp;
}

// kZero is checked first. Anything in neither table, including a lone byte that Decode returned,
// takes one column.
int Columns(uint32_t ACp) {
  struct TRange {
    uint32_t First, Last;
  };
  static const TRange kZero[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
                                 {0x0610, 0x061A}, {0x064B, 0x065F}, {0x1AB0, 0x1AFF},
                                 {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
                                 {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}};
  static const TRange kWide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                                 {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                                 {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
                                 {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                                 {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  for (const TRange &r : kZero)
    if (ACp >= r.First && ACp <= r.Last) return 0;
  for (const TRange &r : kWide)
    if (ACp >= r.First && ACp <= r.Last) return 2;
  return 1;
}

}  // namespace

std::size_t DisplayWidth(const std::string &AText) {
  std::size_t width = 0;
  for (std::size_t i = 0, n = 0; i < AText.size(); i += n) width += Columns(Decode(AText, i, n));
  return width;
}

std::string CutToWidth(const std::string &AText, std::size_t AColumns) {
  std::size_t width = 0, i = 0;
  for (std::size_t n = 0; i < AText.size(); i += n) {
    const int w = Columns(Decode(AText, i, n));
    // Stops before the first character that would overflow, so the result may be a column short:
    // "漢字" in 3 columns gives "漢". Zero-width characters right after the last fitting one are
    // kept.
    if (width + w > AColumns) break;
    width += w;
  }
  return AText.substr(0, i);
}

std::string FitToWidth(const std::string &AText, std::size_t AColumns) {
  if (DisplayWidth(AText) <= AColumns) return AText;
  if (AColumns <= 3) return CutToWidth(AText, AColumns);
  // The dots take three of AColumns: "abcdefgh" in 6 gives "abc...". With 3 or fewer columns there
  // is no room for them.
  return CutToWidth(AText, AColumns - 3) + "...";
}

}  // namespace cli
