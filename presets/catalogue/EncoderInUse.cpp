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
constexpr TNearestAudio kNearestAudio[] = {
    {"vob", "ac3"}, {"dvd", "ac3"}, {"mpeg", "mp2"}, {"svcd", "mp2"}, {"vcd", "mp2"},
};

bool HasEncoder(const char *AName) {
  return ff::codec.avcodec_find_encoder_by_name(AName) != nullptr;
}

}  // namespace

std::string AudioEncoderInUse(const std::string &AEncoder, const std::string &AFormat,
                              const std::string &AFileName) {
  if (AEncoder != "libfaac" || ff::codec.avcodec_find_encoder_by_name == nullptr ||
      ff::format.av_guess_format == nullptr || HasEncoder(AEncoder.c_str()))
    return AEncoder;
  const AVOutputFormat *of = ff::format.av_guess_format(AFormat.empty() ? nullptr : AFormat.c_str(),
                                                        AFileName.c_str(), nullptr);
  if (of == nullptr) return AEncoder;
  if (ff::format.avformat_query_codec(of, AV_CODEC_ID_AAC, FF_COMPLIANCE_NORMAL) == 1 ||
      of->audio_codec == AV_CODEC_ID_AAC)
    return HasEncoder("aac") ? "aac" : AEncoder;
  // The library picks its SVCD writer for a ".vob" name; a VOB is still a DVD's file.
  const std::size_t dot = AFileName.rfind('.');
  if (dot != std::string::npos && ::strcasecmp(AFileName.c_str() + dot, ".vob") == 0 &&
      HasEncoder("ac3"))
    return "ac3";
  for (const TNearestAudio &n : kNearestAudio)
    if (std::strcmp(of->name, n.Muxer) == 0 && HasEncoder(n.Encoder)) return n.Encoder;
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
  const AVCodecID id =
      ff::format.av_guess_codec(of, nullptr, AFileName.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
  const AVCodec *encoder = id != AV_CODEC_ID_NONE ? ff::codec.avcodec_find_encoder(id) : nullptr;
  return encoder ? encoder->name : "";
}
