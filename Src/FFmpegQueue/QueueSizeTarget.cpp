// A task with a size target runs in two passes inside its one run: the first writes
// nothing (the null muxer), keeps the encoder's statistics in the temporary folder and
// measures what the sound and the container take; the second writes the output at the
// video bit rate that fills the target. The queue, the worker processes and the list
// see one task with one progress from 0 to 100 % and one end.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../FFmpeg/EngineSupport.h"
#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue.h"

using namespace engine;

namespace {

std::atomic<unsigned> gPassSerial{0};

std::string TempFolder() {
  const char *dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

const char *EncoderName(const TOutputStreamSetup &AStream) {
  if (AStream.codec) return AStream.codec->name;
  const AVCodec *c = ff::codec.avcodec_find_encoder(AStream.enc->codec_id);
  return c ? c->name : "";
}

}  // namespace

TSizeTargetFacts TFFmpeg::SizeTargetFacts() const {
  TSizeTargetFacts f;
  f.TargetBytes = SizeTarget;
  if (Fnb_output_files == 0 || Fnb_input_files == 0) return f;
  const TOutputFileSetup &out = *Foutput_files[0];
  f.Format = out.ctx->oformat->name;
  for (const TOutputStreamSetup &s : out.streams) {
    if (!s.enc || s.cover) continue;
    if (s.enc->codec_type == AVMEDIA_TYPE_VIDEO && !s.stream_copy && f.VideoEncoder.empty()) {
      f.VideoEncoder = EncoderName(s);
      f.Width = s.enc->width;
      f.Height = s.enc->height;
      if (s.enc->framerate.num > 0 && s.enc->framerate.den > 0)
        f.FrameRate = static_cast<double>(s.enc->framerate.num) / s.enc->framerate.den;
    }
    if (s.enc->codec_type == AVMEDIA_TYPE_AUDIO && f.AudioBitRate == 0) {
      f.AudioBitRate = s.enc->bit_rate;
      if (s.stream_copy || f.AudioBitRate <= 0) {
        // A copied sound keeps its source's rate; an encoder left to its own choice is
        // counted at a rate common for it (the first pass measures it anyway).
        f.AudioBitRate = 128000;
        const AVFormatContext *ic = Finput_files[0].ctx;
        for (unsigned i = 0; i < ic->nb_streams; ++i)
          if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
              ic->streams[i]->codecpar->bit_rate > 0 && s.stream_copy) {
            f.AudioBitRate = ic->streams[i]->codecpar->bit_rate;
            break;
          }
      }
    }
  }
  // The part converted: from the cut's start (or the source's) to the cut's end (or the
  // source's).
  const TInputFileSetup &in = Finput_files[0];
  const AVFormatContext *ic = in.ctx;
  if (ic->duration > 0) {
    const int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    int64_t part = ic->duration;
    if (in.start_cut != AV_NOPTS_VALUE && in.start_cut > start) part -= in.start_cut - start;
    if (Frecording_time != INT64_MAX) part = std::min(part, Frecording_time);
    f.DurationUs = std::max<int64_t>(part, 0);
  }
  return f;
}

TFFmpeg::TMeasuredPass TFFmpeg::MeasurePass(const TFirstPass &APass, int64_t ARate, int APassNo,
                                            double AFrom, double AShare) {
  auto sub = std::make_unique<TFFmpeg>(MaxFiles());
  sub->ResetForTask();
  sub->SetVerbose(Fverbose);
  sub->CodecThreads = CodecThreads;
  sub->EncoderThreads = EncoderThreads;
  sub->ReportInterval = ReportInterval;
  std::string error;
  if (!SetUpFirstPass(*sub, APass, error)) throw FFmpegException(error);
  // The pass keeps the frame clock of the real output, not the null muxer's (which takes
  // any timing): a film of varying rate going to MP4 has its pictures repeated or dropped
  // to the output's rate in every pass, or the encoder's statistics count other pictures
  // than the last pass sends it (x264 then fails it).
  const bool variable = Foutput_files[0]->ctx->oformat->flags & AVFMT_VARIABLE_FPS;
  sub->SetVideoSyncMethod(Fvideo_sync_method >= 0 ? Fvideo_sync_method : variable ? 2 : 1);
  (void)sub->AimVideoAtBitRate(ARate, APassNo, APass.PassLogPrefix);
  TMeasuredPass m;
  TFFmpeg *self = sub.get();
  sub->OnProgress = [this, self, &m, AFrom, AShare](TCustomFFmpeg *, int AFile, int AFrame,
                                                    int AFps, float AQuality, float ABitRate,
                                                    int64_t, int64_t ACur, int64_t) {
    // The task's pause and stop reach the pass here.
    WaitWhilePaused();
    if (FBroken) self->Stop(false);
    m.Pictures = std::max<int64_t>(m.Pictures, AFrame);
    if (OnProgress && FTotalOutputDuration > 0) {
      const double done = static_cast<double>(std::clamp<int64_t>(ACur, 0, FTotalOutputDuration));
      OnProgress(this, AFile, AFrame, AFps, AQuality, ABitRate, 0,
                 static_cast<int64_t>(FTotalOutputDuration * AFrom + done * AShare),
                 FTotalOutputDuration);
    }
  };
  EngineLogF(llInfo, "Size target %lld bytes: a pass of %s at %lld bit/s",
             static_cast<long long>(SizeTarget), APass.VideoEncoder.c_str(),
             static_cast<long long>(ARate));
  (void)sub->StartConvert(false);
  if (sub->FatalException()) throw FFmpegException(sub->FatalMessage());
  m.VideoBytes = sub->Fvideo_size;
  m.AudioBytes = sub->Faudio_size;
  return m;
}

void TFFmpeg::BeforeTranscode() {
  FPassLogPrefix.clear();
  if (SizeTarget <= 0 || !SetUpFirstPass || Fnb_output_files == 0) return;
  TSizeTargetFacts facts = SizeTargetFacts();
  if (facts.VideoEncoder.empty()) return;  // no pictures encoded: nothing to fit
  if (facts.DurationUs <= 0)
    throw FFmpegException("The size target needs the length of the source, which it does not say");

  if (facts.TargetBytes < SmallestSizeTarget(facts))
    throw FFmpegException(SizeTargetRefusal(facts));

  TFirstPass pass;
  pass.VideoEncoder = facts.VideoEncoder;
  for (const TOutputStreamSetup &s : Foutput_files[0]->streams)
    if (s.enc && !s.cover && s.enc->codec_type == AVMEDIA_TYPE_AUDIO && pass.AudioEncoder.empty())
      pass.AudioEncoder = s.stream_copy ? "copy" : EncoderName(s);
  const bool twoPass = EncoderHasTwoPass(facts.VideoEncoder);
  pass.VideoBitRate = SizeTargetVideoBitRate(facts);
  if (pass.VideoBitRate <= 0)
    throw FFmpegException(Format("The size target of %lld bytes leaves nothing for the pictures",
                                 static_cast<long long>(SizeTarget)));
  pass.PassLogPrefix = TempFolder() + "/quorvel-pass-" + std::to_string(::getpid()) + "-" +
                       std::to_string(++gPassSerial);
  FPassLogPrefix = pass.PassLogPrefix;

  const TMeasuredPass first = MeasurePass(pass, pass.VideoBitRate, twoPass ? 1 : 0, 0.0, 0.5);
  if (FBroken) return;  // stopped during the first pass: the run ends at once

  const int64_t audioBytes = first.AudioBytes;
  const int64_t packets =
      first.Pictures + (facts.AudioBitRate > 0 ? facts.DurationUs * 50 / 1000000 : 0);
  int64_t rate = SizeTargetVideoBitRate(facts, audioBytes, packets);
  double lastShare = 0.5;
  if (!twoPass && first.VideoBytes > 0) {
    // No statistics to share: the last pass is aimed by what the measured ones gave for
    // the rates they were asked.
    const auto givenRate = [&](const TMeasuredPass &AM) {
      return AM.VideoBytes * 8e6 / static_cast<double>(facts.DurationUs);
    };
    const double given = givenRate(first);
    // Far above it, the encoder was at its coarsest already: less cannot be had from it.
    const int64_t budget = rate * facts.DurationUs / 8000000;
    if (given > 1.3 * pass.VideoBitRate && first.VideoBytes > budget) {
      TSizeTargetFacts least = facts;
      const int64_t media = first.VideoBytes + audioBytes;
      least.TargetBytes = static_cast<int64_t>(
          (media + MuxOverheadBytes(facts.Format, media, packets)) / kSizeTargetAim);
      throw FFmpegException("目标大小 " + MegabytesText(SizeTarget) + kSizeTargetRefusalMark +
                            "这个视频的画面用 " + facts.VideoEncoder +
                            " 编码器无法压缩到这么小，至少需要 " +
                            MegabytesText(least.TargetBytes) + "。");
    }
    const double wanted = static_cast<double>(rate);
    const double second = pass.VideoBitRate * std::clamp(wanted / given, 0.5, 2.0);
    rate = static_cast<int64_t>(second);
    // An encoder that missed by more than a few per cent is not proportional at these
    // rates (SVT-AV1 on a short film missed by 16 % and then by 10 % the other way when
    // corrected in proportion; its threads also make each run differ by a per cent or
    // two): one more measured pass, and the last is aimed along the curve through both.
    if (std::abs(given / pass.VideoBitRate - 1.0) > kSizeTargetMeasuredSlack) {
      const TMeasuredPass again = MeasurePass(pass, rate, 0, 0.5, 0.25);
      if (FBroken) return;
      lastShare = 0.25;
      const double given2 = givenRate(again);
      if (given2 > 0) {
        // given = g2 * (asked / r2)^k, k from the two passes; kept sane for a noisy pair.
        double k = 1.0;
        const double rates = std::log(second / pass.VideoBitRate);
        if (std::abs(rates) > 0.01) k = std::log(given2 / given) / rates;
        k = std::isfinite(k) ? std::clamp(k, 0.5, 2.0) : 1.0;
        rate = static_cast<int64_t>(
            second * std::clamp(std::pow(wanted / given2, 1.0 / k), 0.5, 2.0));
      }
    }
  }
  EngineLogF(llInfo, "Size target %lld bytes: sound %lld bytes, video %lld bit/s in the last pass",
             static_cast<long long>(SizeTarget), static_cast<long long>(audioBytes),
             static_cast<long long>(rate));
  (void)AimVideoAtBitRate(rate, twoPass ? 2 : 0, pass.PassLogPrefix);
  SetProgressSpan(1.0 - lastShare, lastShare);
}

void TFFmpeg::AfterTranscode() {
  if (FPassLogPrefix.empty()) return;
  // Every file of the passes: the statistics and the encoders' own beside them
  // (".mbtree", ".cutree", ".temp").
  const std::size_t slash = FPassLogPrefix.rfind('/');
  const std::string folder = FPassLogPrefix.substr(0, slash);
  const std::string stem = FPassLogPrefix.substr(slash + 1) + "-";
  if (DIR *dir = ::opendir(folder.c_str())) {
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(dir))
      if (std::strncmp(e->d_name, stem.c_str(), stem.size()) == 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string &name : names) ::unlink((folder + "/" + name).c_str());
  }
  FPassLogPrefix.clear();
}

bool TCustomFFmpegQueue::SetUpFirstPass(const TFFmpeg &ATask, TFFmpeg &ASub,
                                        const TFFmpeg::TFirstPass &APass, std::string &AErrMsg) {
  bool outputDone = false;
  for (const worker::TSetupCall &c : ATask.SetupCalls) {
    if (c.Input) {
      if (!SetUpInput(ASub, c.FileName, c.HasOptions ? &c.InputOptions : nullptr, AErrMsg))
        return false;
      continue;
    }
    if (outputDone) continue;
    outputDone = true;
    TOutputOptions o;
    InitOutputOptions(o);
    if (c.HasOptions) o = c.OutputOptions;
    o.FileName = APass.PassLogPrefix + ".null";
    o.FileFormat = "null";
    o.VideoCodec = APass.VideoEncoder;
    if (APass.AudioEncoder.empty())
      o.DisableAudio = true;
    else
      o.AudioCodec = APass.AudioEncoder;
    o.DisableSubtitle = true;
    o.TargetSize = 0;
    o.Info = TStreamInfo{};
    o.CustomHook = false;
    o.Join = false;
    if (!SetUpOutput(ASub, o.FileName, &o, AErrMsg)) return false;
  }
  return outputDone;
}
