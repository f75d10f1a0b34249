/*
 * Decides which streams of one source can be copied into an output without encoding them again,
 * and rewrites the output record to copy them. ReadSourceStreams opens the file through the ff::
 * function tables. It records facts about the first video stream that is not an attached picture
 * and about the first audio stream, then test-decodes their first packets. StreamsThatFit compares
 * those facts with the output record and the container guessed for it. ApplyStreamCopy sets the
 * fitting codecs to "copy", and CopyFittingStreams runs read, decision and apply in that order.
 */
#include "StreamCopy.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "FFmpegLoader/AVPtr.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "IniFile.h"

namespace {

bool Loaded() {
  // Every later call goes through these function pointers; when either table is empty, the read
  // returns default facts and the decision copies nothing.
  return ff::format.avformat_open_input != nullptr && ff::codec.avcodec_find_encoder_by_name != nullptr;
}

// The clockwise quarter turns a display matrix asks for, 0 when none.
bool QuarterTurned(const AVStream *AStream) {
  size_t size = 0;
  const uint8_t *m = ff::format.av_stream_get_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // No side data, or fewer bytes than the nine 32-bit entries of a display matrix, counts as not
  // turned.
  if (!m || size < 9 * sizeof(int32_t)) return false;
  int32_t matrix[9];
  // Copying out avoids reading int32 values through a byte pointer that may be unaligned.
  std::memcpy(matrix, m, sizeof matrix);
  // A quarter turn has zeros on the diagonal.
  return matrix[0] == 0 && matrix[4] == 0 && matrix[1] != 0;
}

// Profiles and picture formats that phones, televisions and browsers decode.
bool DevicesPlay(const TSourceStreams &S) {
  // Only 8-bit 4:2:0 pictures, including the full-range JPEG variant, pass; any other pixel format
  // is never copied.
  if (S.PixFmt != AV_PIX_FMT_YUV420P && S.PixFmt != AV_PIX_FMT_YUVJ420P) return false;
  switch (S.VideoCodec) {
    case AV_CODEC_ID_H264:
      return S.VideoProfile == FF_PROFILE_H264_BASELINE ||
             S.VideoProfile == FF_PROFILE_H264_CONSTRAINED_BASELINE ||
             S.VideoProfile == FF_PROFILE_H264_MAIN || S.VideoProfile == FF_PROFILE_H264_HIGH;
    case AV_CODEC_ID_HEVC:
      return S.VideoProfile == FF_PROFILE_HEVC_MAIN;
    case AV_CODEC_ID_MPEG4:
      return S.VideoProfile == FF_PROFILE_MPEG4_SIMPLE ||
             S.VideoProfile == FF_PROFILE_MPEG4_ADVANCED_SIMPLE || S.VideoProfile == FF_PROFILE_UNKNOWN;
    default:
      // Codecs not named here have no profile limit; only the pixel format test above applies to
      // them.
      return true;
  }
}

const AVOutputFormat *OutputFormat(const TOutputOptions &AOutput) {
  // An empty FileFormat lets av_guess_format choose the container from the file name alone.
  const char *format = AOutput.FileFormat.empty() ? nullptr : AOutput.FileFormat.c_str();
  return ff::format.av_guess_format(format, AOutput.FileName.c_str(), nullptr);
}

// The codec the output would be encoded with: the named encoder's, else the container's own.
AVCodecID EncodedAs(const std::string &AEncoder, const AVOutputFormat *AFormat,
                    const std::string &AFileName, AVMediaType AType) {
  if (!AEncoder.empty()) {
    const AVCodec *c = ff::codec.avcodec_find_encoder_by_name(AEncoder.c_str());
    // An encoder name that is not found gives AV_CODEC_ID_NONE, which the callers never accept as
    // a match.
    return c ? c->id : AV_CODEC_ID_NONE;
  }
  return ff::format.av_guess_codec(AFormat, nullptr, AFileName.c_str(), nullptr, AType);
}

bool Carries(const AVOutputFormat *AFormat, int ACodec) {
  // avformat_query_codec answers 1 for yes, 0 for no and a negative value when it cannot tell;
  // only a clear yes counts.
  return ff::format.avformat_query_codec(AFormat, static_cast<AVCodecID>(ACodec),
                                         FF_COMPLIANCE_NORMAL) == 1;
}

// Not above the output's bit rate; an output without one takes any.
bool RateFits(int64_t ASource, int32_t AOutput) {
  if (AOutput <= 0) return true;
  // A source with an unknown rate (-1) never fits a capped output; 900000 fits a cap of 1000000,
  // while 1200000 does not.
  return ASource > 0 && ASource <= AOutput;
}

}  // namespace

TSourceStreams ReadSourceStreams(const std::string &APath) {
  TSourceStreams s;
  if (!Loaded()) return s;
  AVFormatContext *raw = nullptr;
  // A file that will not open returns the default facts, with HasVideo and HasAudio both false.
  if (ff::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return s;
  ff::FormatInputPtr ic(raw);
  {
    std::lock_guard<std::mutex> g(CodecLock());
    // Stream probing runs under CodecLock, like the decoder opening below.
    if (ff::format.avformat_find_stream_info(ic.get(), nullptr) < 0) return s;
  }
  s.Container = ic->iformat->name ? ic->iformat->name : "";
  // A raw ADTS AAC file is reported by the 'aac' demuxer, and BareAudio later keeps its sound from
  // being copied.
  s.BareAudio = s.Container == "aac";
  int videoIndex = -1, audioIndex = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    const AVCodecParameters *par = st->codecpar;
    // Only the first stream of each kind is taken, and cover art marked ATTACHED_PIC is skipped,
    // so a still image is not taken for the film.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !s.HasVideo &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      videoIndex = static_cast<int>(i);
      s.HasVideo = true;
      s.VideoCodec = par->codec_id;
      s.VideoProfile = par->profile;
      s.PixFmt = par->format;
      s.Width = par->width;
      s.Height = par->height;
      s.Turned = QuarterTurned(st);
      // The average frame rate is preferred; r_frame_rate is used only when no average is known.
      const AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      s.FrameRate = r.num > 0 && r.den > 0 ? static_cast<double>(r.num) / r.den : 0;
      const AVRational n = st->r_frame_rate;
      // The rate counts as constant when the two rates differ by less than 0.5 % of the average:
      // at 25 fps, an r_frame_rate within 0.125 of 25 qualifies.
      s.ConstantRate = n.num > 0 && n.den > 0 && s.FrameRate > 0 &&
                       std::fabs(static_cast<double>(n.num) / n.den - s.FrameRate) < s.FrameRate * 0.005;
      // A zero or missing bit rate becomes -1, which never fits an output that sets a bit rate.
      s.VideoBitRate = par->bit_rate > 0 ? par->bit_rate : -1;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && !s.HasAudio) {
      audioIndex = static_cast<int>(i);
      s.HasAudio = true;
      s.AudioCodec = par->codec_id;
      s.AudioProfile = par->profile;
      s.SampleRate = par->sample_rate;
      s.Channels = par->ch_layout.nb_channels;
      s.AudioBitRate = par->bit_rate > 0 ? par->bit_rate : -1;
    }
  }
  // The first frames must decode: a damaged file is not copied as it is.
  ff::CodecContextPtr decoders[2];
  // These arrays run in parallel: slot 0 is video and slot 1 is audio, so one loop tests both
  // streams.
  const int indices[2] = {videoIndex, audioIndex};
  bool *decodes[2] = {&s.VideoDecodes, &s.AudioDecodes};
  int waiting = 0;
  for (int k = 0; k < 2; ++k) {
    if (indices[k] < 0) continue;
    const AVCodecParameters *par = ic->streams[indices[k]]->codecpar;
    const AVCodec *dec = ff::codec.avcodec_find_decoder(par->codec_id);
    // A stream without a decoder, context, usable parameters or successful open keeps its Decodes
    // flag false and is not waited for.
    if (!dec) continue;
    decoders[k].reset(ff::codec.avcodec_alloc_context3(dec));
    if (!decoders[k] || ff::codec.avcodec_parameters_to_context(decoders[k].get(), par) < 0) continue;
    // One thread, so a frame can come back from the first packets instead of after a
    // frame-threading delay.
    decoders[k]->thread_count = 1;
    int opened = -1;
    {
      std::lock_guard<std::mutex> g(CodecLock());
      opened = ff::codec.avcodec_open2(decoders[k].get(), dec, nullptr);
    }
    if (opened < 0) {
      decoders[k].reset();
      continue;
    }
    // waiting counts the opened decoders that still owe a first frame, and the read loop stops
    // when it reaches zero.
    ++waiting;
  }
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  ff::FramePtr frame(ff::util.av_frame_alloc());
  // At most 300 packets are read; a stream that yields no frame within them stays marked as not
  // decoding.
  for (int read = 0; waiting > 0 && read < 300 && ff::format.av_read_frame(ic.get(), pkt.get()) >= 0; ++read) {
    for (int k = 0; k < 2; ++k) {
      // Packets of other streams, and of streams that have already given a frame, are skipped.
      if (pkt->stream_index != indices[k] || !decoders[k] || *decodes[k]) continue;
      // One receive per packet: a decoder that needs several packets before its first frame
      // succeeds on a later packet.
      if (ff::codec.avcodec_send_packet(decoders[k].get(), pkt.get()) >= 0 &&
          ff::codec.avcodec_receive_frame(decoders[k].get(), frame.get()) >= 0) {
        *decodes[k] = true;
        --waiting;
      }
    }
    // Each packet is unreferenced so that av_read_frame can fill it again.
    ff::codec.av_packet_unref(pkt.get());
  }
  return s;
}

TStreamCopy StreamsThatFit(const TSourceStreams &S, const TOutputOptions &O) {
  TStreamCopy copy;
  // Disc targets, joined inputs and custom hooks are always encoded, so nothing is copied for
  // them.
  if (!Loaded() || O.TargetType != ttIgnore || O.Join || O.CustomHook) return copy;
  const AVOutputFormat *of = OutputFormat(O);
  // When no container can be guessed, nothing is copied.
  if (!of) return copy;
  // A cut would start at the key picture before it: only encoding starts where asked.
  const bool cut = O.TimeStart != NOPTS && O.TimeStart > 0;

  // Any filter, crop or forced tag changes the pictures or how they are labelled, so such video is
  // always encoded.
  if (S.HasVideo && !O.DisableVideo && !cut && O.VideoFilters.empty() && O.CropTop <= 0 &&
      O.CropBottom <= 0 && O.CropLeft <= 0 && O.CropRight <= 0 && O.VideoTag.empty()) {
    // Only the MP4 family says how a stored picture is turned to be shown.
    const std::string name = of->name ? of->name : "";
    const bool showsTurn = name == "mp4" || name == "mov" || name == "ipod" || name == "3gp" ||
                           name == "3g2";
    // Every test must hold: the first frames decode, the rate is constant, any turn can be stated,
    // the codec matches the one that would be encoded, devices play it, the container carries it
    // and the bit rate is within the cap.
    bool fits = S.VideoDecodes && S.ConstantRate && (!S.Turned || showsTurn) &&
                EncodedAs(O.VideoCodec, of, O.FileName, AVMEDIA_TYPE_VIDEO) == S.VideoCodec &&
                S.VideoCodec != AV_CODEC_ID_NONE && DevicesPlay(S) && Carries(of, S.VideoCodec) &&
                RateFits(S.VideoBitRate, O.VideoBitrate);
    // The size as shown (a phone's portrait film is stored lying on its side).
    const int shownW = S.Turned ? S.Height : S.Width, shownH = S.Turned ? S.Width : S.Height;
    // FrameSize takes 'x', '*' or 'X' between its numbers and is compared with the shown size:
    // '1080x1920' fits a turned source stored as 1920x1080.
    if (fits && !O.FrameSize.empty()) {
      int w = 0, h = 0;
      fits = std::sscanf(O.FrameSize.c_str(), "%d%*[x*X]%d", &w, &h) == 2 && w == shownW &&
             h == shownH;
    }
    if (fits && !O.FrameRate.empty())
      fits = S.FrameRate > 0 && std::fabs(std::strtod(O.FrameRate.c_str(), nullptr) - S.FrameRate) < 0.01;
    if (fits && !O.FrameAspectRatio.empty() && shownH > 0) {
      double a = 0, b = 1;
      const int n = std::sscanf(O.FrameAspectRatio.c_str(), "%lf:%lf", &a, &b);
      // '16:9' gives 1.7778, a single number such as '1.7778' is used as it is, and a zero
      // denominator falls back to the first number alone.
      const double asked = n == 2 && b > 0 ? a / b : a;
      // A 1920x1080 source shows at 1.7778, so '16:9' fits and '4:3' does not.
      fits = std::fabs(asked - static_cast<double>(shownW) / shownH) < 0.01;
    }
    copy.Video = fits;
  }

  // A volume of 256, or a negative one, leaves the sound unchanged; any other volume, or loudness
  // normalization, makes it encoded.
  if (S.HasAudio && !O.DisableAudio && !cut && (O.AudioVolume < 0 || O.AudioVolume == 256) &&
      !O.LoudnessNormalize && O.AudioTag.empty()) {
    // Only AAC is limited by profile: LC, HE and HE v2 pass, and any other codec passes this test.
    const bool profileFits = S.AudioCodec != AV_CODEC_ID_AAC || S.AudioProfile == FF_PROFILE_AAC_LOW ||
                             S.AudioProfile == FF_PROFILE_AAC_HE || S.AudioProfile == FF_PROFILE_AAC_HE_V2;
    // Sample rate and channels fit when the output keeps them (0 or less) or asks for exactly the
    // source's values.
    copy.Audio = S.AudioDecodes && !S.BareAudio && S.AudioCodec != AV_CODEC_ID_NONE &&
                 EncodedAs(O.AudioCodec, of, O.FileName, AVMEDIA_TYPE_AUDIO) == S.AudioCodec &&
                 profileFits && Carries(of, S.AudioCodec) &&
                 (O.AudioSampleRate <= 0 || O.AudioSampleRate == S.SampleRate) &&
                 (O.AudioChannels <= 0 || O.AudioChannels == S.Channels) &&
                 RateFits(S.AudioBitRate, O.AudioBitrate);
  }
  return copy;
}

void ApplyStreamCopy(TOutputOptions &AOutput, TStreamCopy ACopy) {
  if (ACopy.Video) {
    AOutput.VideoCodec = "copy";
    // The encoder preset is dropped because nothing is encoded for this stream.
    AOutput.VideoPreset.clear();
  }
  if (ACopy.Audio) {
    AOutput.AudioCodec = "copy";
    AOutput.AudioPreset.clear();
  }
}

TStreamCopy CopyFittingStreams(const std::string &ASource, TOutputOptions &AOutput) {
  // The source is probed again on every call; nothing is cached.
  const TStreamCopy copy = StreamsThatFit(ReadSourceStreams(ASource), AOutput);
  ApplyStreamCopy(AOutput, copy);
  return copy;
}

std::string StreamCopyTip(const TOutputOptions &AOutput) {
  std::string tip;
  // Each copied stream adds one line, video first, and a newline is added only in front of a
  // second line.
  if (AOutput.VideoCodec == "copy") tip += std::string("视频：") + kStreamCopyText;
  if (AOutput.AudioCodec == "copy")
    tip += std::string(tip.empty() ? "" : "\n") + "音频：" + kStreamCopyText;
  return tip;
}

bool ReadCopyFittingStreams(TIniFile &AIni) {
  // An absent key reads as '1', so copying is on unless the file holds exactly '0'; any other text
  // counts as on.
  return AIni.ReadString("Convert", "CopyFittingStreams", "1") != "0";
}

void WriteCopyFittingStreams(TIniFile &AIni, bool AOn) {
  AIni.WriteString("Convert", "CopyFittingStreams", AOn ? "1" : "0");
}
