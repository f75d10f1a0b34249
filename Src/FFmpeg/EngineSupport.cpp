/*
 * Helpers for the conversion engine: printf-style formatting and logging, ranking input streams,
 * turning a stream's display matrix into rotation filters, carrying container tags, building a
 * cover comment for Ogg-family outputs, rounding picture sizes for some encoders, and duration
 * tolerances. The functions keep no changing state; each reads its arguments and the loaded
 * libraries through ff::util, ff::format and ff::codec.
 */
#include "EngineSupport.h"

#include "../FFmpegLoader/FFmpegLoader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <strings.h>
#include <utility>

namespace engine {

namespace {
// Formats into a 1024-byte buffer first; if n characters do not fit, formats again into n+1 bytes
// (room for the terminator) and trims to n. The first pass uses a copy because vsnprintf consumes
// the list, leaving AArgs for the second. A negative n gives an empty string.
std::string VFormat(const char *AFormat, va_list AArgs) {
  va_list copy;
  va_copy(copy, AArgs);
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, AFormat, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, n);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), AFormat, AArgs);
  s.resize(n);
  return s;
}
}  // namespace

bool FiltersLoaded() {
  std::string reason;
  if (LoadOnFirstUse(avFilter, reason)) return true;
  EngineLog(llError, "The filtering library could not be loaded: " + reason);
  return false;
}

std::string Format(const char *AFormat, ...) {
  va_list ap;
  va_start(ap, AFormat);
  std::string s = VFormat(AFormat, ap);
  va_end(ap);
  return s;
}

void EngineLog(TLogLevel ALevel, const std::string &AMsg) {
  GlobalLogger().Log(nullptr, ALevel, AMsg);
}

void EngineLogF(TLogLevel ALevel, const char *AFormat, ...) {
  va_list ap;
  va_start(ap, AFormat);
  std::string s = VFormat(AFormat, ap);
  va_end(ap);
  EngineLog(ALevel, s);
}

std::string LowerText(const std::string &AText) {
  std::string s = AText;
  // Going through unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Packs three keys into one number: 2<<40 for a stream that is not commentary or accessibility,
// 1<<40 for default, and the frame count, clamped below 2^40, beneath. So a main track with 10
// frames beats a default commentary with a million. Discarded streams and attached pictures get
// -1.
int64_t AutoMapRank(const AVStream *AStream) {
  if (AStream->discard == AVDISCARD_ALL || (AStream->disposition & AV_DISPOSITION_ATTACHED_PIC))
    return -1;
  constexpr int kAside = AV_DISPOSITION_COMMENT | AV_DISPOSITION_HEARING_IMPAIRED |
                         AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_DESCRIPTIONS;
  int64_t rank = std::clamp<int64_t>(AStream->nb_frames, 0, (int64_t{1} << 40) - 1);
  if (!(AStream->disposition & kAside)) rank += int64_t{2} << 40;
  if (AStream->disposition & AV_DISPOSITION_DEFAULT) rank += int64_t{1} << 40;
  return rank;
}

int BestStreamOf(const AVFormatContext *AFile, AVMediaType AType) {
  // Starting at -1 with a strict > never picks a -1 stream, keeps the earlier index on ties, and
  // returns -1 when nothing ranks.
  int best = -1;
  int64_t bestRank = -1;
  for (unsigned i = 0; i < AFile->nb_streams; ++i) {
    const AVStream *st = AFile->streams[i];
    if (st->codecpar->codec_type != AType) continue;
    const int64_t rank = AutoMapRank(st);
    if (rank > bestRank) {
      bestRank = rank;
      best = static_cast<int>(i);
    }
  }
  return best;
}

bool SoundKeepsNoTimesBesidePictures(const AVFormatContext *AOutput) {
  if (!AOutput || !AOutput->oformat || std::strcmp(AOutput->oformat->name, "avi") != 0)
    return false;
  for (unsigned i = 0; i < AOutput->nb_streams; ++i)
    if (AOutput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return true;
  return false;
}

// Accepts 8-bit formats, not RGB or paletted, with at least three components and chroma halved
// both ways, as in yuv420p; 4:2:2 fails on log2_chroma_h.
bool PlainPictureFormat(AVPixelFormat AFormat) {
  const AVPixFmtDescriptor *d = ff::util.av_pix_fmt_desc_get(AFormat);
  return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) &&
         d->nb_components >= 3 && d->comp[0].depth == 8 && d->log2_chroma_w == 1 &&
         d->log2_chroma_h == 1;
}

int DisplayRotation(const AVStream *AStream) {
  size_t size = 0;
  const uint8_t *data =
      ff::format.av_stream_get_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return 0;
  int32_t matrix[9];
  std::memcpy(matrix, data, sizeof(matrix));
  // A mirror flips the picture as well; only plain turns are followed.
  const double determinant =
      static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3];
  if (determinant <= 0) return 0;
  // The library gives the counterclockwise angle.
  const double angle = -ff::util.av_display_rotation_get(matrix);
  if (!std::isfinite(angle)) return 0;
  // The angle must lie within one degree of a multiple of 90, else 0. Example: a library angle of
  // 90 becomes -90, quarters -1, turn -90, returned as 270; 45 is off by 45 and gives 0.
  const double quarters = std::round(angle / 90.0);
  if (std::fabs(angle - quarters * 90.0) > 1.0) return 0;
  const int turn = static_cast<int>(quarters) % 4 * 90;
  return turn < 0 ? turn + 360 : turn;
}

// Only 90, 180 and 270 give steps; a horizontal plus a vertical flip equals a half turn.
std::vector<TTurnFilter> TurnFilters(int ATurn) {
  switch (ATurn) {
    case 90:
      return {{"transpose", "dir=clock"}};
    case 180:
      return {{"hflip", nullptr}, {"vflip", nullptr}};
    case 270:
      return {{"transpose", "dir=cclock"}};
    default:
      return {};
  }
}

// Example: 180 gives hflip,vflip and 90 gives transpose=dir=clock.
std::string TurnFilterText(int ATurn) {
  std::string text;
  for (const TTurnFilter &f : TurnFilters(ATurn)) {
    if (!text.empty()) text += ',';
    text += f.Name;
    if (f.Args) text += std::string("=") + f.Args;
  }
  return text;
}

// Needs a decoder for AFrom and a shared text or bitmap property, so a text-only source cannot
// become a bitmap-only output.
bool SubtitleConvertible(AVCodecID AFrom, AVCodecID AInto) {
  const AVCodecDescriptor *from = ff::codec.avcodec_descriptor_get(AFrom);
  const AVCodecDescriptor *into = ff::codec.avcodec_descriptor_get(AInto);
  if (!from || !into || !ff::codec.avcodec_find_decoder(AFrom)) return false;
  constexpr int kKinds = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
  return (from->props & into->props & kKinds) != 0;
}

namespace {

// Tags that describe the source file rather than what it holds: written anew (or not at
// all) by the muxer of the output.
bool SourceFileTag(const char *AKey) {
  static const char *const kKeys[] = {"major_brand", "minor_version", "compatible_brands",
                                      "encoder",     "duration",      "software",
                                      "creation_tool", "iTunSMPB",   "iTunNORM"};
  for (const char *k : kKeys)
    if (strcasecmp(AKey, k) == 0) return true;
  return false;
}

}  // namespace

void CarryContainerTags(AVDictionary **AInto, const AVDictionary *AFrom) {
  // The QuickTime keys of phones (Apple's "mdta" space) under the names every muxer knows.
  static const std::pair<const char *, const char *> kPhoneKeys[] = {
      {"com.apple.quicktime.location.ISO6709", "location"},
      {"com.apple.quicktime.make", "make"},
      {"com.apple.quicktime.model", "model"},
      {"com.apple.quicktime.title", "title"},
      {"com.apple.quicktime.author", "artist"},
      {"com.apple.quicktime.description", "comment"},
      {"location-eng", "location"},
  };
  const AVDictionaryEntry *e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so passing the previous entry
  // walks the whole dictionary.
  while ((e = ff::util.av_dict_get(AFrom, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (SourceFileTag(e->key) || !e->value || !*e->value) continue;
    const char *key = e->key;
    for (const auto &[from, to] : kPhoneKeys)
      if (strcasecmp(key, from) == 0) key = to;
    // Other keys of that space are the phone's own (software version, content ids).
    if (strncasecmp(key, "com.apple.quicktime.", 20) == 0 || strncasecmp(key, "com.android.", 12) == 0)
      continue;
    // AV_DICT_DONT_OVERWRITE keeps values already in AInto and the first source entry mapped to a
    // name, so when two keys both become location, the earlier one wins.
    ff::util.av_dict_set(AInto, key, e->value, AV_DICT_DONT_OVERWRITE);
  }
}

bool HoldsCoverPicture(const AVOutputFormat *AFormat) {
  if (!AFormat || !AFormat->name) return false;
  for (const char *name : {"mp3", "ipod", "flac"})
    if (std::strcmp(AFormat->name, name) == 0) return true;
  return false;
}

bool IsAsfFormat(const AVOutputFormat *AFormat) {
  return AFormat && AFormat->name &&
         (std::strcmp(AFormat->name, "asf") == 0 || std::strcmp(AFormat->name, "asf_stream") == 0);
}

bool HoldsVorbisComments(const AVOutputFormat *AFormat) {
  if (!AFormat || !AFormat->name) return false;
  for (const char *name : {"ogg", "oga", "opus", "spx"})
    if (std::strcmp(AFormat->name, name) == 0) return true;
  return false;
}

const char *CoverMimeType(AVCodecID ACodec) {
  return ACodec == AV_CODEC_ID_MJPEG ? "image/jpeg"
         : ACodec == AV_CODEC_ID_PNG ? "image/png"
         : ACodec == AV_CODEC_ID_BMP ? "image/bmp"
                                     : nullptr;
}

// Writes big-endian 32-bit fields (type, MIME length and text, description length, width, height,
// depth, colour count, data length), then the picture bytes, and base64-encodes the block. An
// unknown codec, no data or a non-positive size gives an empty string.
std::string VorbisCoverComment(const uint8_t *AData, int ASize, AVCodecID ACodec, int AWidth,
                               int AHeight) {
  const char *mime = CoverMimeType(ACodec);
  if (!mime || !AData || ASize <= 0) return {};
  std::string block;
  auto be32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  be32(3);  // front cover
  be32(static_cast<uint32_t>(std::strlen(mime)));
  block += mime;
  be32(0);  // no description
  be32(static_cast<uint32_t>(std::max(AWidth, 0)));
  be32(static_cast<uint32_t>(std::max(AHeight, 0)));
  be32(24);  // colour depth
  be32(0);   // not indexed
  be32(static_cast<uint32_t>(ASize));
  block.append(reinterpret_cast<const char *>(AData), static_cast<size_t>(ASize));
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((block.size() + 2) / 3 * 4);
  // Every three bytes become four characters; a final one or two bytes are padded with =. Example:
  // a 13-byte block gives 20 characters ending in ==.
  for (size_t i = 0; i < block.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(block[i]) << 16;
    if (i + 1 < block.size()) v |= static_cast<uint8_t>(block[i + 1]) << 8;
    if (i + 2 < block.size()) v |= static_cast<uint8_t>(block[i + 2]);
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(i + 1 < block.size() ? kDigits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < block.size() ? kDigits[v & 63] : '=');
  }
  return out;
}

// Returns true only when the size changes. h263p needs multiples of 4; the listed x264, x265, xvid
// and wmv encoders need AFormat's chroma subsampling, wmv at least 2 across; other encoders use 1
// and never change.
bool RoundToEncoderSize(const char *AEncoder, AVPixelFormat AFormat, int &AWidth, int &AHeight) {
  if (!AEncoder || AWidth <= 0 || AHeight <= 0) return false;
  const std::string name = AEncoder;
  int mw = 1, mh = 1;
  if (name == "h263p") {
    mw = mh = 4;
  } else if (name == "libx264" || name == "libx265" || name == "libxvid" || name == "wmv1" ||
             name == "wmv2") {
    if (const AVPixFmtDescriptor *d = ff::util.av_pix_fmt_desc_get(AFormat)) {
      mw = 1 << d->log2_chroma_w;
      mh = 1 << d->log2_chroma_h;
    }
    if (name == "wmv1" || name == "wmv2") mw = std::max(mw, 2);
  }
  // Nearest multiple, ties going down, never 0. With 4: 6 gives 4, 7 gives 8, 3 gives 4.
  auto nearest = [](int AValue, int AMultiple) {
    const int down = AValue / AMultiple * AMultiple;
    return down > 0 && AValue - down <= AMultiple - (AValue - down) ? down : down + AMultiple;
  };
  const int w = nearest(AWidth, mw), h = nearest(AHeight, mh);
  if (w == AWidth && h == AHeight) return false;
  AWidth = w;
  AHeight = h;
  return true;
}

// Largest of 100000, a quarter of AConverted capped at 1500000, and a tenth: 2000000 allows
// 500000, 60000000 allows 6000000.
int64_t OutputShortfallAllowed(int64_t AConverted) {
  return std::max({int64_t{100000}, std::min<int64_t>(1500000, AConverted / 4), AConverted / 10});
}

int64_t OutputExcessAllowed(int64_t AConverted) {
  return std::max<int64_t>(10 * int64_t{AV_TIME_BASE}, AConverted);
}

// Example: 2000000 allows 500000 and 10000000 allows 1000000, which the AV_TIME_BASE cap bounds;
// 100000000 allows 5000000 from the twentieth.
int64_t SourceShortfallAllowed(int64_t AAnnounced) {
  return std::max<int64_t>(std::min<int64_t>(AV_TIME_BASE, AAnnounced / 4), AAnnounced / 20);
}

int64_t StreamShortfallAllowed(int64_t AGiven) {
  return std::max<int64_t>(250000, AGiven / 20);
}

}  // namespace engine
