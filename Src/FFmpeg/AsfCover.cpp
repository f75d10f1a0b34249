// WM/Picture for WMA files (see AsfCover.h). The ASF header is a list of objects, each a
// GUID and a 64-bit size; the extended content description object holds a 16-bit count
// of descriptors, each a name (UTF-16, with its length), a value type and a 16-bit value
// length. A picture's value: its type (3, the front cover), its length (32 bits), its MIME
// type and description (UTF-16, each ended by a 0), then its bytes.
#include "AsfCover.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "../FFmpegLoader/AVPtr.h"
#include "../FFmpegLoader/FFmpegLoader.h"
#include "EngineSupport.h"

namespace engine {
namespace {

using TGuid = std::array<uint8_t, 16>;
// 75B22630-668E-11CF-A6D9-00AA0062CE6C, as stored (the first three fields little-endian).
constexpr TGuid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 8CABDCA1-A947-11CF-8EE4-00C00C205365
constexpr TGuid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// D2D0A440-E307-11D2-97F0-00A0C95EA850
constexpr TGuid kExtendedContent = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                    0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr size_t kObjectHead = 24;        // GUID and size
constexpr size_t kHeaderHead = 30;        // ... and a count and two reserved bytes
constexpr size_t kFileSizeField = 40;     // in the file properties: after the file's id
// A header larger than this is reported as damaged and is never read.
constexpr uint64_t kLargestHeader = 64u << 20;
constexpr int kByteArray = 1;
constexpr int kFrontCover = 3;
constexpr int kLargestSide = 600;

// Reads ABytes bytes as a little-endian number: the bytes 34 12 read with 2 give 0x1234.
uint64_t Get(const uint8_t *AAt, int ABytes) {
  uint64_t v = 0;
  for (int i = ABytes - 1; i >= 0; --i) v = (v << 8) | AAt[i];
  return v;
}
// Writes the low ABytes bytes of AValue, lowest first; higher bits are dropped.
void Set(uint8_t *AAt, uint64_t AValue, int ABytes) {
  for (int i = 0; i < ABytes; ++i, AValue >>= 8) AAt[i] = static_cast<uint8_t>(AValue & 0xff);
}
void Append(std::vector<uint8_t> &AOut, uint64_t AValue, int ABytes) {
  AOut.resize(AOut.size() + ABytes);
  Set(AOut.data() + AOut.size() - ABytes, AValue, ABytes);
}
// Each character becomes a 16-bit unit with a zero high byte, then a 16-bit zero ends the text: ab
// gives the six bytes 61 00 62 00 00 00.
void AppendText(std::vector<uint8_t> &AOut, const std::string &AAscii) {
  for (char c : AAscii) Append(AOut, static_cast<uint8_t>(c), 2);
  Append(AOut, 0, 2);
}

// The descriptor "WM/Picture" = APicture.
std::vector<uint8_t> PictureDescriptor(const TAsfPicture &APicture) {
  // The value is the picture type, its 32-bit length, the MIME type, an empty description and the
  // bytes. With a 10-character MIME type that comes to 29 bytes plus the picture, so a picture of
  // kAsfPictureLimit bytes gives 65500, which the 16-bit length below still holds.
  std::vector<uint8_t> value;
  Append(value, kFrontCover, 1);
  Append(value, APicture.Data.size(), 4);
  AppendText(value, APicture.Mime);
  AppendText(value, "");
  value.insert(value.end(), APicture.Data.begin(), APicture.Data.end());
  std::vector<uint8_t> name;
  AppendText(name, "WM/Picture");
  // The descriptor is the name's byte length, the name, value type 1 and the value's length (each
  // number 16 bits), followed by the value.
  std::vector<uint8_t> out;
  Append(out, name.size(), 2);
  out.insert(out.end(), name.begin(), name.end());
  Append(out, kByteArray, 2);
  Append(out, value.size(), 2);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Loops until every byte is read, retrying on EINTR. End of file returns false with errno left as
// it was, which is why callers fall back to EIO.
bool ReadAt(int AFd, uint8_t *AData, size_t ASize, off_t AOffset) {
  while (ASize > 0) {
    const ssize_t n = ::pread(AFd, AData, ASize, AOffset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData += n, ASize -= static_cast<size_t>(n), AOffset += n;
  }
  return true;
}
bool WriteAt(int AFd, const uint8_t *AData, size_t ASize, off_t AOffset) {
  while (ASize > 0) {
    const ssize_t n = ::pwrite(AFd, AData, ASize, AOffset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData += n, ASize -= static_cast<size_t>(n), AOffset += n;
  }
  return true;
}

// The picture decoded and encoded again as a JPEG no wider or higher than ASide.
std::vector<uint8_t> SmallerJpeg(const AVFrame *APicture, int ASide) {
  // The scale is capped at 1, so a picture already within ASide keeps its size. Sides are rounded
  // down to even, at least 2, for 4:2:0 chroma: 1200x802 with ASide 600 gives 600x400.
  const double scale =
      std::min(1.0, static_cast<double>(ASide) / std::max(APicture->width, APicture->height));
  const int w = std::max(2, static_cast<int>(APicture->width * scale) & ~1);
  const int h = std::max(2, static_cast<int>(APicture->height * scale) & ~1);
  const AVCodec *codec = ff::codec.avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return {};
  ff::CodecContextPtr enc(ff::codec.avcodec_alloc_context3(codec));
  ff::FramePtr frame(ff::util.av_frame_alloc());
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  if (!enc || !frame || !pkt) return {};
  enc->width = w;
  enc->height = h;
  enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
  enc->time_base = {1, 1};
  // A fixed quantiser of 4 sets the quality instead of a bit rate; the frame carries the same
  // value.
  enc->flags |= AV_CODEC_FLAG_QSCALE;
  enc->global_quality = 4 * FF_QP2LAMBDA;
  if (ff::codec.avcodec_open2(enc.get(), codec, nullptr) < 0) return {};
  frame->width = w;
  frame->height = h;
  frame->format = AV_PIX_FMT_YUVJ420P;
  frame->quality = enc->global_quality;
  if (ff::util.av_frame_get_buffer(frame.get(), 0) < 0) return {};
  ff::SwsPtr sws(ff::scale.sws_getContext(
      APicture->width, APicture->height, static_cast<AVPixelFormat>(APicture->format), w, h,
      AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws) return {};
  ff::scale.sws_scale(sws.get(), APicture->data, APicture->linesize, 0, APicture->height,
                      frame->data, frame->linesize);
  // One frame goes in and one packet comes out; any failure gives an empty vector, which
  // AsfPictureOf takes as failure.
  if (ff::codec.avcodec_send_frame(enc.get(), frame.get()) < 0 ||
      ff::codec.avcodec_receive_packet(enc.get(), pkt.get()) < 0)
    return {};
  return std::vector<uint8_t>(pkt->data, pkt->data + pkt->size);
}

}  // namespace

TAsfPicture AsfPictureOf(const uint8_t *AData, size_t ASize, AVCodecID ACodec) {
  const char *mime = CoverMimeType(ACodec);
  if (!mime || !AData || ASize == 0) return {};
  TAsfPicture out;
  out.Mime = mime;
  // A picture that fits is kept byte for byte with its own MIME type.
  if (ASize <= kAsfPictureLimit) {
    out.Data.assign(AData, AData + ASize);
    return out;
  }
  const AVCodec *codec = ff::codec.avcodec_find_decoder(ACodec);
  if (!codec) return {};
  ff::CodecContextPtr dec(ff::codec.avcodec_alloc_context3(codec));
  ff::FramePtr picture(ff::util.av_frame_alloc());
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  // The whole picture is sent as one packet and must decode to one frame with a positive size.
  if (!dec || !picture || !pkt || ff::codec.avcodec_open2(dec.get(), codec, nullptr) < 0 ||
      ff::codec.av_new_packet(pkt.get(), static_cast<int>(ASize)) < 0)
    return {};
  std::memcpy(pkt->data, AData, ASize);
  if (ff::codec.avcodec_send_packet(dec.get(), pkt.get()) < 0 ||
      ff::codec.avcodec_receive_frame(dec.get(), picture.get()) < 0 || picture->width <= 0 ||
      picture->height <= 0)
    return {};
  out.Mime = "image/jpeg";
  // Each try shrinks the side by a quarter, rounded down: 600, 450, 337, 252 and so on down to 18,
  // after which 13 ends the loop with no fitting JPEG.
  for (int side = kLargestSide; side >= 16; side = side * 3 / 4) {
    out.Data = SmallerJpeg(picture.get(), side);
    if (out.Data.empty()) return {};
    if (out.Data.size() <= kAsfPictureLimit) return out;
  }
  return {};
}

bool InsertAsfCover(const std::string &APath, const TAsfPicture &APicture, std::string &AError) {
  AError.clear();
  if (APicture.Data.empty() || APicture.Data.size() > kAsfPictureLimit) {
    AError = "the cover does not fit into WM/Picture";
    return false;
  }
  const int fd = ::open(APath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    AError = std::strerror(errno);
    return false;
  }
  // Closes the file on every return below.
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  // A failed lseek gives -1, which the size check below rejects; pread and pwrite ignore the file
  // offset it leaves.
  const off_t fileSize = ::lseek(fd, 0, SEEK_END);
  uint8_t head[kHeaderHead];
  if (fileSize < static_cast<off_t>(kHeaderHead) || !ReadAt(fd, head, kHeaderHead, 0) ||
      std::memcmp(head, kHeaderObject.data(), 16) != 0) {
    AError = "not an ASF file";
    return false;
  }
  // The header object's size, at offset 16, covers all of the objects within the header.
  const uint64_t headerSize = Get(head + 16, 8);
  if (headerSize < kHeaderHead || headerSize > kLargestHeader ||
      headerSize > static_cast<uint64_t>(fileSize)) {
    AError = "the ASF header is damaged";
    return false;
  }
  std::vector<uint8_t> header(headerSize);
  if (!ReadAt(fd, header.data(), header.size(), 0)) {
    AError = std::strerror(errno ? errno : EIO);
    return false;
  }
  // Where the file properties and the extended content description lie.
  size_t properties = 0, content = 0;
  // Child objects start after the header's 30 bytes. Each must be at least 24 bytes long and end
  // within the header, or the walk would leave the buffer. When a GUID repeats, the last match
  // counts.
  for (size_t at = kHeaderHead; at + kObjectHead <= header.size();) {
    const uint64_t size = Get(&header[at + 16], 8);
    if (size < kObjectHead || size > header.size() - at) {
      AError = "the ASF header is damaged";
      return false;
    }
    if (std::memcmp(&header[at], kFileProperties.data(), 16) == 0) properties = at;
    if (std::memcmp(&header[at], kExtendedContent.data(), 16) == 0) content = at;
    at += size;
  }
  // Offset 0 is the header object itself, so 0 means not found; the 8-byte file size at offset 40
  // must also lie within the header.
  if (properties == 0 || properties + kFileSizeField + 8 > header.size()) {
    AError = "the ASF header has no file properties";
    return false;
  }
  const std::vector<uint8_t> descriptor = PictureDescriptor(APicture);
  std::vector<uint8_t> grown;
  if (content != 0) {
    // One more descriptor at the end of the existing object.
    const size_t size = Get(&header[content + 16], 8);
    // The object must be large enough to hold its 16-bit descriptor count, and a count of 0xffff
    // is refused because one more would not fit.
    if (size < kObjectHead + 2 || Get(&header[content + kObjectHead], 2) == 0xffff) {
      AError = "the ASF header is damaged";
      return false;
    }
    // The object's size and count are raised in place before the copy, so the copied object
    // already carries them; the descriptor goes right after the object's old end.
    Set(&header[content + 16], size + descriptor.size(), 8);
    Set(&header[content + kObjectHead], Get(&header[content + kObjectHead], 2) + 1, 2);
    grown.assign(header.begin(), header.begin() + static_cast<long>(content + size));
    grown.insert(grown.end(), descriptor.begin(), descriptor.end());
    grown.insert(grown.end(), header.begin() + static_cast<long>(content + size), header.end());
  } else {
    // A file without other tags: an object of its own, the last of the header.
    grown = header;
    // The new object is the GUID, a 64-bit size of 26 plus the descriptor, a count of 1 and the
    // descriptor.
    grown.insert(grown.end(), kExtendedContent.begin(), kExtendedContent.end());
    Append(grown, kObjectHead + 2 + descriptor.size(), 8);
    Append(grown, 1, 2);
    grown.insert(grown.end(), descriptor.begin(), descriptor.end());
    // The header's own 32-bit object count at offset 24 grows by one; appending to an existing
    // object leaves that count as it is.
    Set(&grown[24], Get(&grown[24], 4) + 1, 4);
  }
  // This is the descriptor's size, or 26 bytes more when a new object was made.
  const uint64_t growth = grown.size() - header.size();
  // File properties that lie after the grown object have moved back by the descriptor's size.
  if (content != 0 && properties > content) properties += descriptor.size();
  Set(&grown[16], grown.size(), 8);
  // The file properties' file size is set to what the file will be after the move.
  Set(&grown[properties + kFileSizeField], static_cast<uint64_t>(fileSize) + growth, 8);
  // The rest moves back from its end, so that nothing is overwritten before it is read.
  std::vector<uint8_t> chunk(1 << 20);
  // Data moves back by growth, so chunks are copied starting from the end; copying from the front
  // would overwrite bytes not yet read. With a 3 MiB file and 1 MiB chunks, the first chunk read
  // starts at 2 MiB.
  for (off_t end = fileSize; end > static_cast<off_t>(headerSize);) {
    const size_t n = static_cast<size_t>(
        std::min<off_t>(static_cast<off_t>(chunk.size()), end - static_cast<off_t>(headerSize)));
    end -= static_cast<off_t>(n);
    if (!ReadAt(fd, chunk.data(), n, end) ||
        !WriteAt(fd, chunk.data(), n, end + static_cast<off_t>(growth))) {
      AError = std::strerror(errno ? errno : EIO);
      return false;
    }
  }
  // The new header is written last, once all data after it has moved.
  if (!WriteAt(fd, grown.data(), grown.size(), 0)) {
    AError = std::strerror(errno ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace engine
