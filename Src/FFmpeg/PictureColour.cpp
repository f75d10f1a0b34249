#include "PictureColour.h"

#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>

#include <cstdio>
#include <cstring>

#include "../FFmpegLoader/FFmpegLoader.h"
#include "EngineSupport.h"

namespace engine {

namespace {

// Names zscale knows, for the inputs an HDR picture comes with; others are taken as
// BT.2020, the colours HLG and PQ are defined in.
const char *ZscalePrimaries(AVColorPrimaries AValue) {
  switch (AValue) {
    case AVCOL_PRI_BT709:
      return "bt709";
    case AVCOL_PRI_SMPTE432:
      return "smpte432";
    default:
      return "bt2020";
  }
}

const char *ZscaleMatrix(AVColorSpace AValue) {
  switch (AValue) {
    case AVCOL_SPC_BT709:
      return "bt709";
    case AVCOL_SPC_BT2020_CL:
      return "bt2020c";
    default:
      return "bt2020nc";
  }
}

bool Unstated(AVColorPrimaries AValue) {
  return AValue == AVCOL_PRI_UNSPECIFIED || AValue == AVCOL_PRI_RESERVED ||
         AValue == AVCOL_PRI_RESERVED0;
}
bool Unstated(AVColorTransferCharacteristic AValue) {
  return AValue == AVCOL_TRC_UNSPECIFIED || AValue == AVCOL_TRC_RESERVED ||
         AValue == AVCOL_TRC_RESERVED0;
}
bool Unstated(AVColorSpace AValue) {
  return AValue == AVCOL_SPC_UNSPECIFIED || AValue == AVCOL_SPC_RESERVED;
}
bool Unstated(AVColorRange AValue) {
  return AValue == AVCOL_RANGE_UNSPECIFIED;
}

// The code in AField when the enumeration has it (below ACount), else AUnstated; the
// field is read as the int the libraries' C code stores.
template <typename TCode>
TCode KnownCode(const TCode &AField, int ACount, TCode AUnstated) {
  static_assert(sizeof(TCode) == sizeof(int));
  int code = 0;
  std::memcpy(&code, &AField, sizeof code);
  return code >= 0 && code < ACount ? static_cast<TCode>(code) : AUnstated;
}

TPictureColour Known(const AVColorPrimaries &APrimaries, const AVColorTransferCharacteristic &ATrc,
                     const AVColorSpace &AMatrix, const AVColorRange &ARange) {
  return {KnownCode(APrimaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED),
          KnownCode(ATrc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED),
          KnownCode(AMatrix, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED),
          KnownCode(ARange, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED)};
}

bool PlausibleNits(double ANits) {
  return ANits >= 100 && ANits <= 10000;
}

}  // namespace

TPictureColour StatedColour(const AVCodecParameters *APar) {
  if (!APar) return {};
  return Known(APar->color_primaries, APar->color_trc, APar->color_space, APar->color_range);
}

TPictureColour StatedColour(const AVFrame *AFrame) {
  if (!AFrame) return {};
  return Known(AFrame->color_primaries, AFrame->color_trc, AFrame->colorspace, AFrame->color_range);
}

TPictureColour SourceColour(const AVStream *AStream) {
  if (!AStream || !AStream->codecpar) return {};
  TPictureColour c = StatedColour(AStream->codecpar);
  size_t size = 0;
  const uint8_t *data = ff::format.av_stream_get_side_data(AStream, AV_PKT_DATA_DOVI_CONF, &size);
  if (data && size >= sizeof(AVDOVIDecoderConfigurationRecord) &&
      HdrTransferOf(c) == THdrTransfer::None) {
    const auto *dovi = reinterpret_cast<const AVDOVIDecoderConfigurationRecord *>(data);
    // The base layer's signal: 4 is HLG (phones), 1 and 6 are HDR10; 2 is SDR and 0
    // (profile 5) has no base layer a player without Dolby Vision can show right.
    const int base = dovi->bl_present_flag ? dovi->dv_bl_signal_compatibility_id : 0;
    if (base == 4 || base == 1 || base == 6) {
      c.Transfer = base == 4 ? AVCOL_TRC_ARIB_STD_B67 : AVCOL_TRC_SMPTE2084;
      c.Primaries = AVCOL_PRI_BT2020;
      c.Matrix = AVCOL_SPC_BT2020_NCL;
    }
  }
  return c;
}

THdrTransfer HdrTransferOf(const TPictureColour &AColour) {
  if (AColour.Transfer == AVCOL_TRC_ARIB_STD_B67) return THdrTransfer::Hlg;
  if (AColour.Transfer == AVCOL_TRC_SMPTE2084) return THdrTransfer::Pq;
  return THdrTransfer::None;
}

double HdrPeakNits(const AVStream *AStream) {
  constexpr double kNominal = 1000;
  if (!AStream) return kNominal;
  size_t size = 0;
  if (const uint8_t *d =
          ff::format.av_stream_get_side_data(AStream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
      d && size >= sizeof(AVContentLightMetadata)) {
    const double cll = reinterpret_cast<const AVContentLightMetadata *>(d)->MaxCLL;
    if (PlausibleNits(cll)) return cll;
  }
  if (const uint8_t *d = ff::format.av_stream_get_side_data(
          AStream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
      d && size >= sizeof(AVMasteringDisplayMetadata)) {
    const auto *m = reinterpret_cast<const AVMasteringDisplayMetadata *>(d);
    const double peak = m->has_luminance && m->max_luminance.den
                            ? static_cast<double>(m->max_luminance.num) / m->max_luminance.den
                            : 0;
    if (PlausibleNits(peak)) return peak;
  }
  return kNominal;
}

std::vector<TFilterStep> ToneMapFilters(const TPictureColour &AColour, double APeakNits,
                                        AVPixelFormat AOutput) {
  const THdrTransfer hdr = HdrTransferOf(AColour);
  if (hdr == THdrTransfer::None) return {};
  // Linear light is counted in units of SDR's reference white (100 cd/m²), the unit the
  // tone curve's peak is given in.
  constexpr double kReferenceWhite = 100;
  const double peak = (PlausibleNits(APeakNits) ? APeakNits : 1000) / kReferenceWhite;
  // What comes in is stated, and what goes out but the transfer is the same: pictures
  // without tags (a Dolby Vision film's base layer) leave zscale nothing to go by.
  const char *primaries = ZscalePrimaries(AColour.Primaries);
  const char *matrix = ZscaleMatrix(AColour.Matrix);
  const char *range = AColour.Range == AVCOL_RANGE_JPEG ? "full" : "limited";
  char linear[256];
  std::snprintf(linear, sizeof linear, "tin=%s:pin=%s:min=%s:rin=%s:t=linear:p=%s:m=%s:r=%s:npl=%g",
                hdr == THdrTransfer::Hlg ? "arib-std-b67" : "smpte2084", primaries, matrix, range,
                primaries, matrix, range, kReferenceWhite);
  // Mobius: straight up to its knee and a smooth roll-off above it. A phone's HLG or PQ
  // film keeps most of its picture within what SDR shows (faces, skies, rooms at the
  // reference white of BT.2408); the mobius curve leaves those tones and their colours
  // as they are and squeezes only the highlights above into the last part of the range.
  // Hable (a film curve) would darken the whole picture by about a third and Reinhard
  // flattens the mid-tones. No desaturation: the filter's own greys bright colours
  // (a sunset, a lamp) far more than a display does.
  const char *name = ff::util.av_get_pix_fmt_name(AOutput);
  char curve[128];
  std::snprintf(curve, sizeof curve, "tonemap=mobius:peak=%g:desat=0", peak);
  return {
      {"zscale", linear},
      {"format", "gbrpf32le"},
      {"zscale", "p=bt709"},
      {"tonemap", curve},
      {"zscale",
       std::string("t=bt709:m=bt709:r=") + (FullRangeFormat(AOutput) ? "full" : "limited")},
      // The last zscale writes the format itself, with the BT.709 matrix: a later scaler
      // (size filters of the options) would take RGB to YUV with its own, BT.601.
      {"format", name ? name : "yuv420p"},
  };
}

std::string ToneMapFilterText(const TPictureColour &AColour, double APeakNits,
                              AVPixelFormat AOutput) {
  std::string text;
  for (const TFilterStep &f : ToneMapFilters(AColour, APeakNits, AOutput))
    text += (text.empty() ? "" : ",") + f.Name + (f.Args.empty() ? "" : "=" + f.Args);
  return text;
}

bool ToneMapAvailable() {
  return FiltersLoaded() && ff::filter.avfilter_get_by_name("zscale") &&
         ff::filter.avfilter_get_by_name("tonemap");
}

bool EightBitFormat(AVPixelFormat AFormat) {
  const AVPixFmtDescriptor *d = ff::util.av_pix_fmt_desc_get(AFormat);
  return d && d->nb_components > 0 && d->comp[0].depth <= 8;
}

bool FullRangeFormat(AVPixelFormat AFormat) {
  const AVPixFmtDescriptor *d = ff::util.av_pix_fmt_desc_get(AFormat);
  if (!d) return false;
  if (d->flags & AV_PIX_FMT_FLAG_RGB) return true;
  return AFormat == AV_PIX_FMT_YUVJ420P || AFormat == AV_PIX_FMT_YUVJ422P ||
         AFormat == AV_PIX_FMT_YUVJ444P || AFormat == AV_PIX_FMT_YUVJ440P ||
         AFormat == AV_PIX_FMT_YUVJ411P;
}

TPictureColour OutputColour(const TPictureColour &ASource, AVPixelFormat ASourceFormat,
                            bool AToneMapped, AVPixelFormat AOutput, int AWidth, int AHeight) {
  const bool full = FullRangeFormat(AOutput);
  const AVPixFmtDescriptor *d = ff::util.av_pix_fmt_desc_get(AOutput);
  const bool rgb = d && (d->flags & AV_PIX_FMT_FLAG_RGB);
  TPictureColour c;
  if (AToneMapped) {
    c = {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  } else {
    c = ASource;
    const bool hd = AHeight >= 720 || AWidth >= 1280;
    const bool pal = AHeight == 576 || AHeight == 288;
    if (Unstated(c.Primaries))
      c.Primaries = hd ? AVCOL_PRI_BT709 : pal ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
    if (Unstated(c.Transfer)) c.Transfer = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    // Pictures converted from RGB get the scaler's matrix, BT.601.
    if (c.Matrix == AVCOL_SPC_RGB && !rgb) c.Matrix = AVCOL_SPC_SMPTE170M;
    if (Unstated(c.Matrix))
      c.Matrix = hd ? AVCOL_SPC_BT709 : pal ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
    // Full-range values stay full unless the scaler brings them down: it does from the
    // JPEG-range formats, and only from those.
    if (c.Range != AVCOL_RANGE_JPEG || FullRangeFormat(ASourceFormat)) c.Range = AVCOL_RANGE_MPEG;
  }
  if (full) c.Range = AVCOL_RANGE_JPEG;
  if (rgb) c.Matrix = AVCOL_SPC_RGB;
  return c;
}

TPictureColour CopiedColour(const TPictureColour &ASource, AVPixelFormat AFormat, int AWidth,
                            int AHeight) {
  const TPictureColour guess = OutputColour(ASource, AFormat, false, AFormat, AWidth, AHeight);
  TPictureColour c = ASource;
  if (Unstated(c.Primaries)) c.Primaries = guess.Primaries;
  if (Unstated(c.Transfer)) c.Transfer = guess.Transfer;
  if (Unstated(c.Matrix)) c.Matrix = guess.Matrix;
  if (Unstated(c.Range)) c.Range = guess.Range;
  return c;
}

bool ContainerHoldsColour(const AVOutputFormat *AFormat) {
  if (!AFormat || !AFormat->name) return false;
  for (const char *name : {"mp4", "mov", "matroska", "webm"})
    if (std::strcmp(AFormat->name, name) == 0) return true;
  return false;
}

std::string ColourBitstreamFilter(AVCodecID ACodec, const TPictureColour &AColour) {
  const char *name = ACodec == AV_CODEC_ID_H264         ? "h264_metadata"
                     : ACodec == AV_CODEC_ID_HEVC       ? "hevc_metadata"
                     : ACodec == AV_CODEC_ID_MPEG2VIDEO ? "mpeg2_metadata"
                                                        : nullptr;
  if (!name) return {};
  // The libraries' values are the codes of ITU-T H.273, which all three codecs use.
  std::string options;
  auto add = [&options](const char *AKey, int AValue) {
    options += (options.empty() ? "" : ":") + std::string(AKey) + "=" + std::to_string(AValue);
  };
  // MPEG-2 forbids the code 0 (RGB's identity matrix) in all three.
  const bool mpeg2 = ACodec == AV_CODEC_ID_MPEG2VIDEO;
  if (!Unstated(AColour.Primaries) && !(mpeg2 && AColour.Primaries == 0))
    add("colour_primaries", AColour.Primaries);
  if (!Unstated(AColour.Transfer) && !(mpeg2 && AColour.Transfer == 0))
    add("transfer_characteristics", AColour.Transfer);
  if (!Unstated(AColour.Matrix) && !(mpeg2 && AColour.Matrix == 0))
    add("matrix_coefficients", AColour.Matrix);
  if (!Unstated(AColour.Range) && !mpeg2)
    add("video_full_range_flag", AColour.Range == AVCOL_RANGE_JPEG ? 1 : 0);
  if (options.empty()) return {};
  return std::string(name) + "=" + options;
}

}  // namespace engine
