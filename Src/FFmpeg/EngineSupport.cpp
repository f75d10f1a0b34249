#include "EngineSupport.h"

#include "../FFmpegLoader/FFmpegLoader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace engine {

namespace {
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
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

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
  const double quarters = std::round(angle / 90.0);
  if (std::fabs(angle - quarters * 90.0) > 1.0) return 0;
  const int turn = static_cast<int>(quarters) % 4 * 90;
  return turn < 0 ? turn + 360 : turn;
}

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

std::string TurnFilterText(int ATurn) {
  std::string text;
  for (const TTurnFilter &f : TurnFilters(ATurn)) {
    if (!text.empty()) text += ',';
    text += f.Name;
    if (f.Args) text += std::string("=") + f.Args;
  }
  return text;
}

bool SubtitleConvertible(AVCodecID AFrom, AVCodecID AInto) {
  const AVCodecDescriptor *from = ff::codec.avcodec_descriptor_get(AFrom);
  const AVCodecDescriptor *into = ff::codec.avcodec_descriptor_get(AInto);
  if (!from || !into || !ff::codec.avcodec_find_decoder(AFrom)) return false;
  constexpr int kKinds = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
  return (from->props & into->props & kKinds) != 0;
}

}  // namespace engine
