// The check of a finished output, run in the task's thread before the output gets its
// final name.
#include <sys/stat.h>

#include <algorithm>

#include "../FFmpeg/EngineSupport.h"
#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue.h"

using engine::Format;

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
  const int64_t duration =
      ic->duration > 0 && ic->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE
          ? ic->duration
          : -1;
  ff::format.avformat_close_input(&ic);
  if (video < AOutput.VideoStreams || audio < AOutput.AudioStreams) {
    AReason = Format(
        "Output check failed: %s has %d video and %d audio streams; %d and %d were written",
        shown.c_str(), video, audio, AOutput.VideoStreams, AOutput.AudioStreams);
    return false;
  }
  // A source of unknown length is checked for its streams only.
  int64_t expected = SourceReached();
  if (SourceExpected() > 0 && expected > SourceExpected()) expected = SourceExpected();
  if (SourceExpected() > 0 && expected > 0 && duration > 0 &&
      duration < expected - engine::OutputShortfallAllowed(expected)) {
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
