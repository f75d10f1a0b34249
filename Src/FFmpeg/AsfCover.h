// A song's cover in a WMA file. ASF keeps it in the "WM/Picture" attribute of the header's
// extended content description, a byte array the libraries' ASF writer cannot write; it
// is put there once the file is written. The attribute's length field has 16 bits, so a
// cover must come to less than 64 KiB: a larger one is made a smaller JPEG first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../FFmpegLoader/MediaHeaders.h"

namespace engine {

// A picture ready for WM/Picture: its bytes and MIME type.
struct TAsfPicture {
  std::vector<uint8_t> Data;
  std::string Mime;
};

// The largest picture (in bytes, with a MIME type of "image/jpeg") WM/Picture holds.
inline constexpr size_t kAsfPictureLimit = 65535 - 64;

// The cover (its bytes as stored, codec AV_CODEC_ID_MJPEG, _PNG or _BMP) as it goes into
// WM/Picture: as it is when it fits, else decoded and encoded again as a JPEG of a size
// that fits (at most 600 pixels a side, smaller until it fits). Empty Data when the
// codec is none of those or the picture cannot be read.
[[nodiscard]] TAsfPicture AsfPictureOf(const uint8_t *AData, size_t ASize, AVCodecID ACodec);

// Adds APicture to the ASF file APath as its front cover, in place: the header grows by
// the attribute, the rest of the file moves back by as much (the file keeps its inode,
// and so the lock a conversion holds on it). Returns false with AError (the file left as
// it was, or, after a failed write, unusable) when the file is not ASF or cannot be
// written.
bool InsertAsfCover(const std::string &APath, const TAsfPicture &APicture, std::string &AError);

}  // namespace engine
