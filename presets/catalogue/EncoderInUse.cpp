/*
 * Maps the encoder names rows carry to the encoders the loaded libraries will run, and to names
 * for display. AudioEncoderInUse replaces a missing libfaac by asking the output muxer, chosen by
 * format name or file name, in this order: AAC support, a ".vob" name, the nearest-audio table,
 * then the muxer's own default audio codec. ContainerVideoEncoder asks the muxer for its default
 * video codec. EncoderDisplayName looks names up in a fixed table.
 */
#include "EncoderInUse.h"

#include <strings.h>

#include <cstring>

#include "FFmpegLoader/FFmpegLoader.h"

namespace {

// For containers that cannot carry AAC: the audio their players expect. A DVD's
// program stream takes AC-3 (the disc standard); a plain MPEG program stream MPEG-1
// Layer II.
struct TNearestAudio {
  const char *Muxer;
  const char *Encoder;
};
// Matched on the muxer's short name, in table order.
constexpr TNearestAudio kNearestAudio[] = {
    {"vob", "ac3"}, {"dvd", "ac3"}, {"mpeg", "mp2"}, {"svcd", "mp2"}, {"vcd", "mp2"},
};

// Callers must first make sure avcodec_find_encoder_by_name is loaded; AudioEncoderInUse checks it
// before any call.
bool HasEncoder(const char *AName) {
  return ff::codec.avcodec_find_encoder_by_name(AName) != nullptr;
}

}  // namespace

std::string AudioEncoderInUse(const std::string &AEncoder, const std::string &AFormat,
                              const std::string &AFileName) {
  // Any encoder other than libfaac, or a libfaac the library does have, is returned unchanged. So
  // is libfaac when the checked functions are not loaded.
  if (AEncoder != "libfaac" || ff::codec.avcodec_find_encoder_by_name == nullptr ||
      ff::format.av_guess_format == nullptr || HasEncoder(AEncoder.c_str()))
    return AEncoder;
  const AVOutputFormat *of = ff::format.av_guess_format(AFormat.empty() ? nullptr : AFormat.c_str(),
                                                        AFileName.c_str(), nullptr);
  if (of == nullptr) return AEncoder;
  // Either an explicit "accepts AAC" answer or AAC being the muxer's default audio codec is
  // enough. If the native "aac" encoder is absent too, libfaac is returned as is.
  if (ff::format.avformat_query_codec(of, AV_CODEC_ID_AAC, FF_COMPLIANCE_NORMAL) == 1 ||
      of->audio_codec == AV_CODEC_ID_AAC)
    return HasEncoder("aac") ? "aac" : AEncoder;
  // The library picks its SVCD writer for a ".vob" name; a VOB is still a DVD's file.
  const std::size_t dot = AFileName.rfind('.');
  // Checked before the table because a ".vob" name gets the svcd muxer, whose table entry would
  // give mp2. strcasecmp also accepts ".VOB".
  if (dot != std::string::npos && ::strcasecmp(AFileName.c_str() + dot, ".vob") == 0 &&
      HasEncoder("ac3"))
    return "ac3";
  for (const TNearestAudio &n : kNearestAudio)
    if (std::strcmp(of->name, n.Muxer) == 0 && HasEncoder(n.Encoder)) return n.Encoder;
  // The last resort is the encoder for the muxer's own default audio codec. Libfaac is returned
  // unchanged when the muxer has no default or no encoder exists for it.
  const AVCodec *own = of->audio_codec != AV_CODEC_ID_NONE
                           ? ff::codec.avcodec_find_encoder(of->audio_codec)
                           : nullptr;
  return own ? own->name : AEncoder;
}

std::string ContainerVideoEncoder(const std::string &AFormat, const std::string &AFileName) {
  if (ff::format.av_guess_format == nullptr || ff::codec.avcodec_find_encoder == nullptr) return "";
  const char *format = AFormat.empty() ? nullptr : AFormat.c_str();
  const AVOutputFormat *of = ff::format.av_guess_format(format, AFileName.c_str(), nullptr);
  if (of == nullptr) return "";
  // av_guess_codec gives the muxer's default video codec for this name. A muxer without video
  // yields AV_CODEC_ID_NONE and so empty text.
  const AVCodecID id =
      ff::format.av_guess_codec(of, nullptr, AFileName.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
  const AVCodec *encoder = id != AV_CODEC_ID_NONE ? ff::codec.avcodec_find_encoder(id) : nullptr;
  return encoder ? encoder->name : "";
}

std::string EncoderDisplayName(const std::string &AEncoder) {
  struct TKnownName {
    const char *Encoder;
    const char *Shown;
  };
  static constexpr TKnownName kNames[] = {
      {"libx264", "H.264"},        {"h264", "H.264"},          {"libx265", "H.265 (HEVC)"},
      {"hevc", "H.265 (HEVC)"},    {"libxvid", "Xvid"},        {"mpeg4", "MPEG-4"},
      {"msmpeg4", "MPEG-4 v3"},    {"msmpeg4v2", "MPEG-4 v2"}, {"wmv1", "WMV 7"},
      {"wmv2", "WMV 8"},           {"mpeg1video", "MPEG-1"},   {"mpeg2video", "MPEG-2"},
      {"h263", "H.263"},           {"h263p", "H.263+"},        {"flv", "FLV (H.263)"},
      {"rv10", "RealVideo 1"},     {"rv20", "RealVideo 2"},    {"mjpeg", "Motion JPEG"},
      {"libvpx", "VP8"},           {"libvpx-vp9", "VP9"},      {"libaom-av1", "AV1"},
      {"libsvtav1", "AV1"},        {"librav1e", "AV1"},        {"aac", "AAC"},
      {"libfaac", "AAC"},          {"libfdk_aac", "AAC"},      {"libmp3lame", "MP3"},
      {"mp3", "MP3"},              {"mp2", "MP2"},             {"ac3", "AC-3"},
      {"eac3", "E-AC-3"},          {"wmav1", "WMA 1"},         {"wmav2", "WMA"},
      {"libopencore_amrnb", "AMR"}, {"amr_nb", "AMR"},         {"libvorbis", "Vorbis"},
      {"vorbis", "Vorbis"},        {"libopus", "Opus"},        {"opus", "Opus"},
      {"flac", "FLAC"},            {"alac", "ALAC"},           {"pcm_s16le", "PCM"},
      {"pcm_s16be", "PCM"},        {"pcm_u8", "PCM"},          {"adpcm_ima_wav", "ADPCM"},
  };
  // The lookup is linear and exact, and several encoders share one shown name: libx264 and h264
  // both give "H.264". An unlisted name such as "libtheora" comes back as itself.
  for (const TKnownName &n : kNames)
    if (AEncoder == n.Encoder) return n.Shown;
  return AEncoder;
}
