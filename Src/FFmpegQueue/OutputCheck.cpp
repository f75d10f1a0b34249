// The check of a finished output, run in the task's thread before the output gets its
// final name.
#include <sys/stat.h>

#include <algorithm>

#include "../FFmpeg/EngineSupport.h"
#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue.h"

using engine::Format;

namespace {
// The span of AContext's packets, from the first time to the end of the last, in µs;
// -1 when no packet has a time. Read to the end, packets only (nothing is decoded).
int64_t PacketSpan(AVFormatContext *AContext) {
  constexpr AVRational kMicro{1, AV_TIME_BASE};
  int64_t first = INT64_MAX, end = INT64_MIN;
  AVPacket *pkt = ff::codec.av_packet_alloc();
  if (!pkt) return -1;
  while (ff::format.av_read_frame(AContext, pkt) >= 0) {
    const AVStream *st = AContext->streams[pkt->stream_index];
    const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (t != AV_NOPTS_VALUE) {
      first = std::min(first, ff::util.av_rescale_q(t, st->time_base, kMicro));
      end = std::max(end, ff::util.av_rescale_q(t + std::max<int64_t>(pkt->duration, 0),
                                                st->time_base, kMicro));
    }
    ff::codec.av_packet_unref(pkt);
  }
  ff::codec.av_packet_free(&pkt);
  return end > first ? end - first : -1;
}
}  // namespace

bool TFFmpeg::CheckOutput(const TOutputFileEnd &AOutput, std::string &AReason) {
  FOutputCheck = TOutputCheck::Failed;
  // A size target is a promise: a file above it is no good end.
  if (struct stat sb {}; SizeTarget > 0 && !Stopped() && ::stat(AOutput.PartName.c_str(), &sb) == 0 &&
                         sb.st_size > SizeTarget) {
    AReason = Format("Output check failed: %s has %lld bytes, more than the %lld asked for",
                     AOutput.RequestedName.c_str(), static_cast<long long>(sb.st_size),
                     static_cast<long long>(SizeTarget));
    return false;
  }
  const std::string &shown = AOutput.RequestedName;
  if (!AOutput.StreamShortfall.empty()) {
    AReason = AOutput.StreamShortfall;
    return false;
  }
  AVFormatContext *ic = nullptr;
  int ret = ff::format.avformat_open_input(&ic, AOutput.PartName.c_str(), nullptr, nullptr);
  if (ret < 0) {
    AReason = "Output check failed: " + ErrorToStr(shown, ret);
    return false;
  }
  {
    std::lock_guard<std::mutex> g(CodecLock());
    ret = ff::format.avformat_find_stream_info(ic, nullptr);
  }
  if (ret < 0) {
    ff::format.avformat_close_input(&ic);
    AReason = "Output check failed: " + ErrorToStr(shown, ret);
    return false;
  }
  int video = 0, audio = 0;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      ++video;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++audio;
  }
  // The container's own duration, unless it is only a guess from the bit rate.
  int64_t duration =
      ic->duration > 0 && ic->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE
          ? ic->duration
          : -1;
  // A reading from the times near the end can fall short where few packets carry one:
  // an MPEG program stream packs a still film's tiny pictures several to a time stamp.
  // An output that seems short is measured by all of its packets before it fails.
  int64_t expected = SourceReached();
  if (SourceExpected() > 0 && expected > SourceExpected()) expected = SourceExpected();
  const auto short_of = [&](int64_t ALength) {
    return SourceExpected() > 0 && expected > 0 && ALength > 0 &&
           ALength < expected - engine::OutputShortfallAllowed(expected);
  };
  if (short_of(duration) && ic->duration_estimation_method == AVFMT_DURATION_FROM_PTS)
    duration = std::max(duration, PacketSpan(ic));
  ff::format.avformat_close_input(&ic);
  if (video < AOutput.VideoStreams || audio < AOutput.AudioStreams) {
    AReason = Format(
        "Output check failed: %s has %d video and %d audio streams; %d and %d were written",
        shown.c_str(), video, audio, AOutput.VideoStreams, AOutput.AudioStreams);
    return false;
  }
  // A source of unknown length is checked for its streams only.
  if (short_of(duration)) {
    AReason = Format("Output check failed: %s lasts %.2f s, the converted part %.2f s",
                     shown.c_str(), duration / 1e6, expected / 1e6);
    return false;
  }
  // Sound or pictures placed far beyond the converted part (a wrapped time stamp) make
  // an output that announces hours or days.
  const int64_t converted = ConvertedEnd();
  if (converted > 0 && duration > converted + engine::OutputExcessAllowed(converted)) {
    AReason = Format("Output check failed: %s announces %.2f s, far beyond the converted part %.2f s",
                     shown.c_str(), duration / 1e6, converted / 1e6);
    return false;
  }
  FOutputCheck = TOutputCheck::Passed;
  return true;
}
