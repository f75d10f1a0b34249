// Even loudness: measuring a stretch of sound with the ebur128 filter, and the loudnorm
// chain that applies the measured figures.
#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "../FFmpegLoader/AVPtr.h"
#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpeg.h"

namespace engine {

namespace {

constexpr AVRational kMicro{1, AV_TIME_BASE};
// The chain aims this far under the ceiling: going back from 192 kHz to the output's
// rate and a lossy encoder each add a little to the peaks between samples.
constexpr double kTruePeakAim = kTruePeakCeiling - 0.5;
// The range loudnorm keeps as it is; wider sound has its range narrowed to this. Music
// and films seldom span more than 20 LU, and a smaller range would ride the gain of
// most of them instead of turning it once.
constexpr double kRangeKept = 20.0;

std::string LayoutText(const AVChannelLayout &ALayout) {
  if (ALayout.order == AV_CHANNEL_ORDER_UNSPEC) {
    AVChannelLayout plain{};
    ff::util.av_channel_layout_default(&plain, ALayout.nb_channels);
    char buf[128] = {};
    ff::util.av_channel_layout_describe(&plain, buf, sizeof buf);
    ff::util.av_channel_layout_uninit(&plain);
    return buf;
  }
  char buf[128] = {};
  ff::util.av_channel_layout_describe(&ALayout, buf, sizeof buf);
  return buf;
}

// "abuffer → AChain → abuffersink" for frames like AFrame; the graph, or null with AError.
AVFilterGraph *AudioGraph(const AVFrame *AFrame, const std::string &AChain, AVFilterContext *&ASrc,
                          AVFilterContext *&ASink, std::string &AError) {
  if (!FiltersLoaded()) {
    AError = "the filtering library could not be loaded";
    return nullptr;
  }
  AVFilterGraph *graph = ff::filter.avfilter_graph_alloc();
  if (!graph) {
    AError = "avfilter_graph_alloc failed";
    return nullptr;
  }
  auto fail = [&](const std::string &AWhat, int ARet) {
    AError = ErrorToStr(AWhat, ARet);
    ff::filter.avfilter_graph_free(&graph);
    return nullptr;
  };
  const char *fmt = ff::util.av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFrame->format));
  const std::string args =
      Format("time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", AFrame->sample_rate,
             AFrame->sample_rate, fmt ? fmt : "s16", LayoutText(AFrame->ch_layout).c_str());
  int ret = ff::filter.avfilter_graph_create_filter(
      &ASrc, ff::filter.avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr, graph);
  if (ret < 0) return fail("abuffer " + args, ret);
  ret = ff::filter.avfilter_graph_create_filter(
      &ASink, ff::filter.avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph);
  if (ret < 0) return fail("abuffersink", ret);
  AVFilterInOut *outputs = ff::filter.avfilter_inout_alloc();
  AVFilterInOut *inputs = ff::filter.avfilter_inout_alloc();
  if (!outputs || !inputs) {
    ff::filter.avfilter_inout_free(&outputs);
    ff::filter.avfilter_inout_free(&inputs);
    return fail("avfilter_inout_alloc", AVERROR(ENOMEM));
  }
  outputs->name = ff::util.av_strdup("in");
  outputs->filter_ctx = ASrc;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = ff::util.av_strdup("out");
  inputs->filter_ctx = ASink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  ret = ff::filter.avfilter_graph_parse_ptr(graph, AChain.c_str(), &inputs, &outputs, nullptr);
  ff::filter.avfilter_inout_free(&outputs);
  ff::filter.avfilter_inout_free(&inputs);
  if (ret < 0) return fail(AChain, ret);
  ret = ff::filter.avfilter_graph_config(graph, nullptr);
  if (ret < 0) return fail(AChain, ret);
  return graph;
}

double MetadataNumber(const AVFrame *AFrame, const char *AKey, double ADefault) {
  const AVDictionaryEntry *e = ff::util.av_dict_get(AFrame->metadata, AKey, nullptr, 0);
  if (!e || !e->value) return ADefault;
  char *end = nullptr;
  const double v = std::strtod(e->value, &end);
  return end != e->value && std::isfinite(v) ? v : ADefault;
}

}  // namespace

std::string LoudnormArguments(const TLoudness &M) {
  // loudnorm turns one gain only when it is given every figure; the relative gate of
  // the measurement lies 10 LU under the integrated loudness. A steady tone has a range
  // of 0, which the filter would read as "not measured".
  const double threshold = std::max(M.Integrated - 10.0, -99.0);
  return Format(
      "I=%.1f:TP=%.1f:LRA=%.1f:measured_I=%.2f:measured_LRA=%.2f:measured_TP=%.2f:"
      "measured_thresh=%.2f:offset=0:linear=true",
      kLoudnessTarget, kTruePeakAim, kRangeKept, std::clamp(M.Integrated, -99.0, -0.01),
      std::clamp(M.Range, 0.01, 99.0), std::clamp(M.TruePeak, -99.0, 99.0),
      threshold == -70.0 ? -70.01 : threshold);
}

namespace {

// The one sound stream of a file, opened for decoding with every other stream discarded.
struct TSoundInput {
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> Input{
      nullptr, [](AVFormatContext *p) { ff::format.avformat_close_input(&p); }};
  ff::CodecContextPtr Decoder;
  const AVStream *Stream = nullptr;

  // False with AError when the file, the stream or its decoder cannot be opened.
  bool Open(const std::string &APath, int AStream, const AVCodec *ADecoder,
            const AVInputFormat *AFormat, AVIOInterruptCB AInterrupt, std::string &AError) {
    AVFormatContext *ic = ff::format.avformat_alloc_context();
    if (!ic) {
      AError = "avformat_alloc_context failed";
      return false;
    }
    ic->interrupt_callback = AInterrupt;
    int ret = ff::format.avformat_open_input(&ic, APath.c_str(), AFormat, nullptr);
    if (ret < 0) {
      AError = ErrorToStr(APath, ret);
      return false;  // the library freed the context
    }
    Input.reset(ic);
    if ((ret = ff::format.avformat_find_stream_info(ic, nullptr)) < 0) {
      AError = ErrorToStr(APath, ret);
      return false;
    }
    if (AStream < 0 || AStream >= static_cast<int>(ic->nb_streams) ||
        ic->streams[AStream]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
      AError = Format("%s: stream %d is no sound", APath.c_str(), AStream);
      return false;
    }
    Stream = ic->streams[AStream];
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (static_cast<int>(i) != AStream) ic->streams[i]->discard = AVDISCARD_ALL;

    const AVCodec *codec =
        ADecoder ? ADecoder : ff::codec.avcodec_find_decoder(Stream->codecpar->codec_id);
    Decoder.reset(codec ? ff::codec.avcodec_alloc_context3(codec) : nullptr);
    if (!Decoder || ff::codec.avcodec_parameters_to_context(Decoder.get(), Stream->codecpar) < 0) {
      AError = "no decoder for the sound";
      return false;
    }
    Decoder->pkt_timebase = Stream->time_base;
    if ((ret = ff::codec.avcodec_open2(Decoder.get(), codec, nullptr)) < 0) {
      AError = ErrorToStr("avcodec_open2", ret);
      return false;
    }
    return true;
  }
};

// Two meters: one for the loudness, one for the true peak. The meter gives its peaks as
// plain numbers with three decimals, a decibel off at -50 dBTP, so the second one measures
// the sound 60 dB up (in floating point, where nothing clips). Errors throw.
class TLoudnessMeters {
 public:
  explicit TLoudnessMeters(const AVChannelLayout *ALayout) : FLayout(ALayout) {}
  TLoudnessMeters(const TLoudnessMeters &) = delete;
  TLoudnessMeters &operator=(const TLoudnessMeters &) = delete;

  // The meters are made for the first block's format; a block at another rate is left out.
  void Feed(AVFrame *AFrame) {
    if (!FPeak.Graph) Make(AFrame);
    if (AFrame->sample_rate != FRate) return;
    for (const TGraph *m : {&FLoudness, &FPeak})
      if (const int ret = ff::filter.av_buffersrc_add_frame_flags(m->Src, AFrame,
                                                                  AV_BUFFERSRC_FLAG_KEEP_REF);
          ret < 0)
        throw FFmpegException(ErrorToStr("ebur128", ret));
    FSamples += AFrame->nb_samples;
    Drain();
  }
  // The meters give their last figures when their input ends.
  void Finish() {
    if (!FPeak.Graph) return;
    for (const TGraph *m : {&FLoudness, &FPeak})
      if (ff::filter.av_buffersrc_add_frame_flags(m->Src, nullptr, 0) < 0)
        throw FFmpegException("ebur128: the input does not end");
    Drain();
  }
  [[nodiscard]] int64_t MeasuredUs() const { return FSamples * AV_TIME_BASE / std::max(FRate, 1); }
  void Result(TLoudness &R) const {
    R.Integrated = FIntegrated;
    R.Range = FRange;
    R.TruePeak = FTruePeak > 0 ? 20.0 * std::log10(FTruePeak) - kPeakLift : -99.0;
    R.SampleSeconds = FRate > 0 ? static_cast<double>(FSamples) / FRate : 0;
  }

 private:
  static constexpr double kPeakLift = 60.0;
  struct TGraph {
    AVFilterGraph *Graph = nullptr;
    AVFilterContext *Src = nullptr, *Sink = nullptr;
    ~TGraph() { ff::filter.avfilter_graph_free(&Graph); }
  };

  void Make(const AVFrame *AFrame) {
    const std::string layout =
        FLayout ? "aformat=channel_layouts=" + LayoutText(*FLayout) + "," : std::string();
    std::string error;
    FLoudness.Graph = AudioGraph(AFrame, layout + "ebur128=metadata=1", FLoudness.Src,
                                 FLoudness.Sink, error);
    if (FLoudness.Graph)
      FPeak.Graph = AudioGraph(AFrame,
                               layout + Format("aformat=sample_fmts=flt,volume=%.0fdB:precision="
                                               "float,ebur128=peak=true:metadata=1",
                                               kPeakLift),
                               FPeak.Src, FPeak.Sink, error);
    if (!FPeak.Graph) throw FFmpegException(error);
    FRate = AFrame->sample_rate;
  }
  void Drain() {
    AVFrame *out = FOut.get();
    if (!out) throw FFmpegException("av_mallocz fail");
    while (ff::filter.av_buffersink_get_frame(FLoudness.Sink, out) >= 0) {
      FIntegrated = MetadataNumber(out, "lavfi.r128.I", FIntegrated);
      FRange = MetadataNumber(out, "lavfi.r128.LRA", FRange);
      ff::util.av_frame_unref(out);
    }
    while (ff::filter.av_buffersink_get_frame(FPeak.Sink, out) >= 0) {
      FTruePeak = std::max(FTruePeak, MetadataNumber(out, "lavfi.r128.true_peak", 0));
      ff::util.av_frame_unref(out);
    }
  }

  const AVChannelLayout *FLayout;
  TGraph FLoudness, FPeak;
  ff::FramePtr FOut{ff::util.av_frame_alloc()};
  double FIntegrated = TLoudness{}.Integrated, FRange = TLoudness{}.Range;
  double FTruePeak = 0;  // linear
  int64_t FSamples = 0;
  int FRate = 0;
};

}  // namespace

TLoudness MeasureLoudness(const std::string &APath, int AStream, int64_t AFromUs, int64_t AToUs,
                          const AVChannelLayout *ALayout, const AVCodec *ADecoder,
                          const AVInputFormat *AFormat, const std::function<bool(int64_t)> &AGoOn,
                          AVIOInterruptCB AInterrupt) {
  TLoudness r;
  TSoundInput in;
  if (!in.Open(APath, AStream, ADecoder, AFormat, AInterrupt, r.Error)) return r;
  AVFormatContext *ic = in.Input.get();
  const AVStream *st = in.Stream;
  const int64_t fileStart = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  const int64_t from = AFromUs != AV_NOPTS_VALUE ? AFromUs : fileStart;
  if (from > fileStart) (void)ff::format.av_seek_frame(ic, -1, from, AVSEEK_FLAG_BACKWARD);

  ff::FramePtr frame(ff::util.av_frame_alloc());
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  if (!frame || !pkt) {
    r.Error = "av_mallocz fail";
    return r;
  }
  // Each decoded block inside the stretch goes to the meters; false at the stretch's end.
  auto measure = [&](TLoudnessMeters &AMeters) -> bool {
    const int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE
                              ? frame->best_effort_timestamp
                              : frame->pts;
    const int64_t t =
        stamp != AV_NOPTS_VALUE ? ff::util.av_rescale_q(stamp, st->time_base, kMicro) : -1;
    if (t >= 0 && AToUs != INT64_MAX && t >= AToUs) return false;
    const int64_t length =
        frame->sample_rate > 0 ? int64_t{AV_TIME_BASE} * frame->nb_samples / frame->sample_rate : 0;
    if (t >= 0 && t + length <= from) return true;
    AMeters.Feed(frame.get());
    return !AGoOn || AGoOn(AMeters.MeasuredUs());
  };
  auto receive = [&](TLoudnessMeters &AMeters) -> bool {
    while (ff::codec.avcodec_receive_frame(in.Decoder.get(), frame.get()) >= 0) {
      const bool goOn = measure(AMeters);
      ff::util.av_frame_unref(frame.get());
      if (!goOn) return false;
    }
    return true;
  };
  try {
    TLoudnessMeters meters(ALayout);
    bool ended = false;
    while (!ended) {
      const int ret = ff::format.av_read_frame(ic, pkt.get());
      if (ret == AVERROR(EAGAIN)) continue;
      if (ret < 0) break;  // the end, or a read error: what was read is measured
      if (pkt->stream_index == AStream &&
          ff::codec.avcodec_send_packet(in.Decoder.get(), pkt.get()) >= 0)
        ended = !receive(meters);
      ff::codec.av_packet_unref(pkt.get());
    }
    if (!ended && ff::codec.avcodec_send_packet(in.Decoder.get(), nullptr) >= 0)
      ended = !receive(meters);
    if (ended && AGoOn && !AGoOn(meters.MeasuredUs())) {
      r.Error = "stopped";
      return r;
    }
    meters.Finish();
    meters.Result(r);
  } catch (const FFmpegException &e) {
    r.Error = e.what();
    return r;
  }
  r.Valid = true;
  return r;
}

// ---------------------------------------------------------------- TLoudnessFilter

TLoudnessFilter::TLoudnessFilter(const TLoudness &AMeasured, const AVChannelLayout &ALayout,
                                 int ARate)
    : FArguments(LoudnormArguments(AMeasured)), FRate(ARate) {
  ff::util.av_channel_layout_copy(&FLayout, &ALayout);
}

TLoudnessFilter::~TLoudnessFilter() {
  Release();
  ff::util.av_channel_layout_uninit(&FLayout);
}

void TLoudnessFilter::Release() {
  if (FGraph) ff::filter.avfilter_graph_free(&FGraph);
  FSrc = FSink = nullptr;
  ff::util.av_channel_layout_uninit(&FInLayout);
}

bool TLoudnessFilter::Matches(const AVFrame *AFrame) const {
  return !FGraph || FClosed ||
         (AFrame->sample_rate == FInRate && AFrame->format == FInFormat &&
          ff::util.av_channel_layout_compare(&AFrame->ch_layout, &FInLayout) == 0);
}

void TLoudnessFilter::Build(const AVFrame *AFrame) {
  Release();
  const std::string chain = "aformat=channel_layouts=" + LayoutText(FLayout) + ",loudnorm=" +
                            FArguments + Format(",aresample=%d", FRate);
  std::string error;
  FGraph = AudioGraph(AFrame, chain, FSrc, FSink, error);
  if (!FGraph) throw FFmpegException("Cannot set up the loudness filter: " + error);
  FInRate = AFrame->sample_rate;
  FInFormat = AFrame->format;
  ff::util.av_channel_layout_copy(&FInLayout, &AFrame->ch_layout);
  FClosed = false;
}

void TLoudnessFilter::Push(const AVFrame *AFrame) {
  if (!FGraph || FClosed) Build(AFrame);
  // The filter takes its own reference; the caller's frame stays as it is.
  const int ret = ff::filter.av_buffersrc_add_frame_flags(FSrc, const_cast<AVFrame *>(AFrame),
                                                          AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0) throw FFmpegException(ErrorToStr("loudnorm", ret));
}

void TLoudnessFilter::Close() {
  if (!FGraph || FClosed) return;
  FClosed = true;
  // Only an input already ended refuses; what the chain holds comes out all the same.
  [[maybe_unused]] const int ret = ff::filter.av_buffersrc_add_frame_flags(FSrc, nullptr, 0);
}

bool TLoudnessFilter::Pull(AVFrame *AOut) {
  return FGraph && ff::filter.av_buffersink_get_frame(FSink, AOut) >= 0;
}

}  // namespace engine

// ---------------------------------------------------------------- the engine's passes

using namespace engine;

void TCustomFFmpeg::MeasureLoudnessPass() {
  FLoudnessShare = 0;
  if (!Faudio_loudnorm) return;
  std::vector<TAVOutputStream *> sound;
  bool pictures = false;
  for (TAVOutputStream &ost : Fost_table) {
    const AVMediaType type = ost.st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO && !ost.encoding_needed)
      EngineLogF(llWarning, "Output stream #%d.%d is copied; its loudness stays as it is",
                 ost.file_index, ost.index);
    if (!ost.encoding_needed || !ost.enc) continue;
    if (type == AVMEDIA_TYPE_VIDEO) pictures = true;
    if (type == AVMEDIA_TYPE_AUDIO) sound.push_back(&ost);
  }
  if (sound.empty()) return;
  if (FJoinMode) {
    EngineLog(llWarning, "Joined inputs keep their own loudness");
    return;
  }
  // The measured level is the source's own: a volume change on top would move every
  // output off the target by as much.
  if (Faudio_volume != 256) {
    EngineLog(llInfo, "Even loudness sets the level; the volume option is not applied");
    Faudio_volume = 256;
  }
  // Decoding the sound alone costs little beside encoding pictures; beside encoding
  // sound it is a good part of the work.
  FLoudnessShare = pictures ? 0.1 : 0.3;
  const int64_t total = FTotalOutputDuration;
  int64_t lastReport = ff::util.av_gettime_relative();
  for (size_t k = 0; k < sound.size() && !FBroken; ++k) {
    TAVOutputStream &ost = *sound[k];
    const TAVInputStream &ist = Fist_table[ost.source_index];
    const TInputFileSetup &in = Finput_files[ist.file_index];
    if (in.io || !in.ctx || !in.ctx->url) {
      EngineLogF(llWarning, "Input stream #%d.%d cannot be read twice; its loudness stays as it is",
                 ist.file_index, ist.index);
      continue;
    }
    // The stretch the conversion takes, on the file's own clock.
    const int64_t offset = Finput_files_ts_offset[ist.file_index];
    int64_t from = Fstart_time - offset;
    if (in.start_cut != AV_NOPTS_VALUE) from = std::max(from, in.start_cut);
    const int64_t to =
        Frecording_time == INT64_MAX ? INT64_MAX : Fstart_time + Frecording_time - offset;
    int64_t span = to != INT64_MAX ? to - from : total;
    if (to == INT64_MAX && in.ctx->duration > 0) {
      const int64_t fileStart = in.ctx->start_time != AV_NOPTS_VALUE ? in.ctx->start_time : 0;
      span = in.ctx->duration + fileStart - from;
    }
    auto goOn = [&](int64_t ADoneUs) {
      WaitWhilePaused();
      if (FBroken) return false;
      const int64_t now = ff::util.av_gettime_relative();
      if (OnProgress && total > 0 && span > 0 && now - lastReport > ReportInterval) {
        lastReport = now;
        const double part = (k + std::min(1.0, static_cast<double>(ADoneUs) / span)) / sound.size();
        OnProgress(this, ist.file_index, 0, 0, -1.0f, 0.0f, 0,
                   static_cast<int64_t>(FLoudnessShare * part * total), total);
      }
      return true;
    };
    const AVCodecContext *dec = in.decoders.size() > static_cast<size_t>(ist.index)
                                    ? in.decoders[ist.index]
                                    : nullptr;
    const TLoudness m = MeasureLoudness(in.ctx->url, ist.index, from, to, &ost.enc->ch_layout,
                                        dec ? dec->codec : nullptr, in.ctx->iformat, goOn,
                                        AVIOInterruptCB{&TCustomFFmpeg::InterruptCallback, this});
    if (FBroken) break;
    if (!m.Valid) {
      EngineLogF(llWarning,
                 "The loudness of input stream #%d.%d could not be measured (%s); it stays as it is",
                 ist.file_index, ist.index, m.Error.c_str());
      continue;
    }
    if (IsSilent(m)) {
      EngineLogF(llInfo, "Input stream #%d.%d is silent (%.1f LUFS); its loudness stays as it is",
                 ist.file_index, ist.index, m.Integrated);
      continue;
    }
    ost.loudness = std::make_shared<TLoudnessFilter>(m, ost.enc->ch_layout, ost.enc->sample_rate);
    ost.loudness_start = AV_NOPTS_VALUE;
    ost.loudness_samples = 0;
    EngineLogF(llInfo,
               "Input stream #%d.%d: %.1f LUFS, range %.1f LU, true peak %.1f dBTP over %.1f s; "
               "brought to %.0f LUFS (loudnorm=%s)",
               ist.file_index, ist.index, m.Integrated, m.Range, m.TruePeak, m.SampleSeconds,
               kLoudnessTarget, ost.loudness->Arguments().c_str());
  }
}

void TCustomFFmpeg::NormaliseLoudness(TAVOutputStream &AOst, TAVInputStream &AIst, AVFrame *AFrame) {
  TLoudnessFilter &f = *AOst.loudness;
  // The decoder's format changed (a broadcast switching between stereo and 5.1): what
  // the chain holds goes out first, then a chain for the new format takes over.
  if (!f.Matches(AFrame)) DrainLoudnessFilter(AOst);
  if (AOst.loudness_start == AV_NOPTS_VALUE) {
    AOst.loudness_start = AIst.pts;
    AOst.loudness_samples = 0;
  }
  f.Push(AFrame);
  SendLoudnessOutput(AOst, AIst);
}

// What the chain gives out goes to the encoder, timed by the samples that came out so far
// (the chain holds sound back, so the input's stamps do not fit it).
void TCustomFFmpeg::SendLoudnessOutput(TAVOutputStream &AOst, TAVInputStream &AIst) {
  ff::FramePtr out(ff::util.av_frame_alloc());
  if (!out) throw FFmpegException("av_mallocz fail");
  while (AOst.loudness->Pull(out.get())) {
    const int64_t clock = AOst.loudness_start + ff::util.av_rescale(AOst.loudness_samples,
                                                                    AV_TIME_BASE, out->sample_rate);
    AOst.loudness_samples += out->nb_samples;
    do_audio_out(AOst, AIst, out.get(), clock);
    ff::util.av_frame_unref(out.get());
  }
}

void TCustomFFmpeg::DrainLoudnessFilter(TAVOutputStream &AOst) {
  if (!AOst.loudness || AOst.loudness_start == AV_NOPTS_VALUE) return;
  AOst.loudness->Close();
  SendLoudnessOutput(AOst, Fist_table[AOst.source_index]);
}
