// The visual object header's colour fields of MPEG-4 Part 2 (see Mpeg4Headers.h).
//
//   visual_object_start_code       00 00 01 B5
//   is_visual_object_identifier    1    then visual_object_verid 4, priority 3
//   visual_object_type             4    1: video, 2: still texture (both carry colour)
//   video_signal_type              1    then video_format 3, video_range 1,
//                                       colour_description 1, then primaries 8,
//                                       transfer 8, matrix 8
//   next_start_code()                   one 0, then 1s up to the byte's end
#include "Mpeg4Headers.h"

#include <algorithm>
#include <cstring>

namespace engine {
namespace {

constexpr uint8_t kVisualObjectCode = 0xB5;
constexpr uint8_t kPictureCode = 0xB6;
constexpr unsigned kVideoObject = 1, kStillTexture = 2;
constexpr unsigned kFormatUnspecified = 5;
constexpr unsigned kUnspecified = 2;

class TBitReader {
 public:
  TBitReader(const uint8_t *AData, size_t ASize) : FData(AData), FBits(ASize * 8) {}
  // The next ACount bits (at most 32); false when the data ends first.
  bool Read(int ACount, unsigned &AValue) {
    if (FPos + ACount > FBits) return false;
    AValue = 0;
    for (int i = 0; i < ACount; ++i, ++FPos)
      AValue = (AValue << 1) | ((FData[FPos >> 3] >> (7 - (FPos & 7))) & 1u);
    return true;
  }
  [[nodiscard]] size_t Position() const { return FPos; }

 private:
  const uint8_t *FData;
  size_t FBits;
  size_t FPos = 0;
};

class TBitWriter {
 public:
  explicit TBitWriter(std::vector<uint8_t> &AOut) : FOut(AOut) {}
  void Put(unsigned AValue, int ACount) {
    for (int i = ACount - 1; i >= 0; --i) {
      if (FUsed == 8) {
        FOut.push_back(0);
        FUsed = 0;
      }
      FOut.back() |= static_cast<uint8_t>(((AValue >> i) & 1u) << (7 - FUsed));
      ++FUsed;
    }
  }
  // next_start_code(): a 0, then 1s to the byte's end (a whole 0x7F when aligned).
  void Stuff() {
    Put(0, 1);
    while (FUsed != 8) Put(1, 1);
  }

 private:
  std::vector<uint8_t> &FOut;
  int FUsed = 8;  // bits used of the last byte; 8: a new byte is due
};

// The start code at or after AFrom (the offset of its 00 00 01), or ASize.
size_t NextStartCode(const uint8_t *AData, size_t ASize, size_t AFrom) {
  for (size_t i = AFrom; i + 3 < ASize; ++i)
    if (AData[i] == 0 && AData[i + 1] == 0 && AData[i + 2] == 1) return i;
  return ASize;
}

// The libraries' codes are those of ITU-T H.273; MPEG-4 Part 2 defines the first eight
// of primaries and transfer, and of the matrix 1 and 4 to 7. Others are "unspecified".
unsigned Code(int AValue, bool AMatrix) {
  const bool defined = AMatrix ? AValue == 1 || (AValue >= 4 && AValue <= 7)
                               : AValue == 1 || (AValue >= 4 && AValue <= 8);
  return defined ? static_cast<unsigned>(AValue) : kUnspecified;
}

// Writes the header whose fields start at AData (after its start code) with AColour into
// AWriter; returns the bytes of AData it replaces, or 0 when it is not a video object's
// or is cut.
size_t RewriteHeader(const uint8_t *AData, size_t ASize, const TPictureColour &AColour,
                     TBitWriter &AWriter) {
  TBitReader in(AData, ASize);
  unsigned identified = 0, identity = 0, type = 0, signal = 0;
  if (!in.Read(1, identified) || (identified && !in.Read(7, identity)) || !in.Read(4, type))
    return 0;
  if (type != kVideoObject && type != kStillTexture) return 0;
  unsigned format = kFormatUnspecified, range = 0, described = 0, stated = 0;
  if (!in.Read(1, signal)) return 0;
  if (signal && (!in.Read(3, format) || !in.Read(1, range) || !in.Read(1, described) ||
                 (described && !in.Read(24, stated))))
    return 0;
  // The stuffing ends the header: its byte's end, where the next start code begins.
  const size_t end = NextStartCode(AData, ASize, in.Position() / 8);

  const unsigned primaries = Code(AColour.Primaries, false);
  const unsigned transfer = Code(AColour.Transfer, false);
  const unsigned matrix = Code(AColour.Matrix, true);
  const bool describe =
      primaries != kUnspecified || transfer != kUnspecified || matrix != kUnspecified;
  AWriter.Put(identified, 1);
  if (identified) AWriter.Put(identity, 7);
  AWriter.Put(type, 4);
  AWriter.Put(1, 1);
  AWriter.Put(format, 3);
  AWriter.Put(AColour.Range == AVCOL_RANGE_JPEG ? 1 : 0, 1);
  AWriter.Put(describe ? 1 : 0, 1);
  if (describe) {
    AWriter.Put(primaries, 8);
    AWriter.Put(transfer, 8);
    AWriter.Put(matrix, 8);
  }
  AWriter.Stuff();
  return end;
}

}  // namespace

bool StateMpeg4Colour(const uint8_t *AData, size_t ASize, const TPictureColour &AColour,
                      std::vector<uint8_t> &AOut) {
  std::vector<uint8_t> out;
  bool changed = false;
  size_t copied = 0;  // AData before this offset is in out
  for (size_t at = NextStartCode(AData, ASize, 0); at < ASize;
       at = NextStartCode(AData, ASize, at + 3)) {
    const uint8_t code = AData[at + 3];
    if (code == kPictureCode) break;
    if (code != kVisualObjectCode) continue;
    const size_t fields = at + 4;
    std::vector<uint8_t> header;
    TBitWriter writer(header);
    const size_t used = RewriteHeader(AData + fields, ASize - fields, AColour, writer);
    if (used == 0) continue;
    if (!changed) out.reserve(ASize + 8);
    out.insert(out.end(), AData + copied, AData + fields);
    out.insert(out.end(), header.begin(), header.end());
    copied = fields + used;
    changed = true;
    at = copied - 3;  // the search goes on from the start code that ends the header
  }
  if (!changed) return false;
  out.insert(out.end(), AData + copied, AData + ASize);
  AOut = std::move(out);
  return true;
}

}  // namespace engine
