// Audio output path: decoded samples of an input stream to encoded packets of an
// output stream. Keeps the output in step with the input clock (drop, silence or
// resampler compensation), converts layout, rate and sample format through one
// resampler per output stream, and cuts encoder-sized frames from the stream's FIFO.
#include <cmath>
#include <cstring>

#include "../FFmpegLoader/AVPtr.h"
#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpeg.h"

using namespace engine;

namespace {

template <typename T>
void ScaleSamples(uint8_t *AData, size_t ACount, int AVolume, double AMin, double AMax) {
  T *p = reinterpret_cast<T *>(AData);
  for (size_t i = 0; i < ACount; ++i) {
    const double v = static_cast<double>(p[i]) * AVolume / 256.0;
    p[i] = static_cast<T>(std::clamp(v, AMin, AMax));
  }
}

// Encoders that take a last frame shorter than their frame size.
bool TakesShortLastFrame(const AVCodecContext *AEnc) {
  return AEnc->codec && (AEnc->codec->capabilities &
                         (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
}

}  // namespace

namespace engine {
std::string SubstituteEncoder(const std::string &AName, const AVOutputFormat *AFormat) {
  if (AName == "libfaac" && !ff::codec.avcodec_find_encoder_by_name("libfaac")) {
    // The stand-in writes AAC; a container that cannot carry it (an MPEG program stream)
    // would only refuse the stream later with a message that hides the missing encoder.
    if (AFormat && ff::format.avformat_query_codec(AFormat, AV_CODEC_ID_AAC,
                                                   FF_COMPLIANCE_NORMAL) != 1)
      return AName;
    EngineLog(llInfo, "Encoder 'libfaac' is not available, using 'aac' in its place");
    return "aac";
  }
  return AName;
}
}  // namespace engine

bool TCustomFFmpeg::EncodingPathReady(AVMediaType) const {
  return true;
}

void TCustomFFmpeg::ApplyVolume(AVFrame *AFrame) {
  if (Faudio_volume == 256 || AFrame->nb_samples <= 0) return;
  if (ff::util.av_frame_make_writable(AFrame) < 0) throw FFmpegException("av_mallocz fail");
  const auto fmt = static_cast<AVSampleFormat>(AFrame->format);
  const int channels = AFrame->ch_layout.nb_channels;
  const bool planar = ff::util.av_sample_fmt_is_planar(fmt);
  const int planes = planar ? channels : 1;
  const size_t count = static_cast<size_t>(AFrame->nb_samples) * (planar ? 1 : channels);
  for (int p = 0; p < planes; ++p) {
    uint8_t *d = AFrame->extended_data[p];
    switch (ff::util.av_get_packed_sample_fmt(fmt)) {
      case AV_SAMPLE_FMT_S16: {
        // Rounded fixed-point gain, as integer samples have always been scaled.
        int16_t *s = reinterpret_cast<int16_t *>(d);
        for (size_t i = 0; i < count; ++i)
          s[i] = static_cast<int16_t>(std::clamp((s[i] * Faudio_volume + 128) >> 8, -32768, 32767));
        break;
      }
      case AV_SAMPLE_FMT_U8: {
        for (size_t i = 0; i < count; ++i) {
          int v = ((d[i] - 128) * Faudio_volume + 128) >> 8;
          d[i] = static_cast<uint8_t>(std::clamp(v, -128, 127) + 128);
        }
        break;
      }
      case AV_SAMPLE_FMT_S32:
        ScaleSamples<int32_t>(d, count, Faudio_volume, INT32_MIN, INT32_MAX);
        break;
      case AV_SAMPLE_FMT_S64:
        ScaleSamples<int64_t>(d, count, Faudio_volume, -9.2233720368547758e18,
                              9.2233720368547748e18);
        break;
      case AV_SAMPLE_FMT_FLT:
        ScaleSamples<float>(d, count, Faudio_volume, -1.0, 1.0);
        break;
      case AV_SAMPLE_FMT_DBL:
        ScaleSamples<double>(d, count, Faudio_volume, -1.0, 1.0);
        break;
      default:
        break;
    }
  }
}

namespace {

// The work buffer a block of ABlockBytes of decoded sound needs once converted for AEnc,
// with room for a rate change and added silence; raises when it cannot be allocated.
int64_t AudioWorkBytes(const AVCodecContext *AEnc, const AVFrame *AFrame, int64_t ABlockBytes) {
  const int isize =
      ff::util.av_get_bytes_per_sample(static_cast<AVSampleFormat>(AFrame->format));
  const int osize = ff::util.av_get_bytes_per_sample(AEnc->sample_fmt);
  const int decChannels = AFrame->ch_layout.nb_channels;
  const int encChannels = AEnc->ch_layout.nb_channels;
  int64_t buf = (ABlockBytes + isize * decChannels - 1) / (isize * decChannels);
  buf = (buf * AEnc->sample_rate + AFrame->sample_rate) / AFrame->sample_rate;
  buf = 2 * buf + 10000;
  buf = std::max<int64_t>(buf, AEnc->frame_size);
  buf *= static_cast<int64_t>(osize) * encChannels;
  int64_t out =
      std::max<int64_t>(buf, static_cast<int64_t>(AEnc->frame_size) * osize * encChannels);
  const int coded = ff::codec.av_get_bits_per_sample(AEnc->codec_id);
  if (coded > 8 * osize) out = out * coded / (8 * osize);
  out += 16384;
  if (buf > INT32_MAX || out > INT32_MAX)
    throw FFmpegException("Buffer sizes too large in do_audio_out");
  return buf;
}

}  // namespace

void TCustomFFmpeg::do_audio_out(TAVOutputStream &AOst, TAVInputStream &AIst, AVFrame *AFrame,
                                 int64_t AClockUs) {
  if (AFrame->ch_layout.nb_channels <= 0 || AFrame->sample_rate <= 0 || AFrame->nb_samples <= 0)
    return;
  const int64_t blockBytes =
      static_cast<int64_t>(AFrame->nb_samples) *
      ff::util.av_get_bytes_per_sample(static_cast<AVSampleFormat>(AFrame->format)) *
      AFrame->ch_layout.nb_channels;
  (void)AudioWorkBytes(AOst.enc, AFrame, blockBytes);
  PrepareResampler(AOst, AIst, AFrame);
  const int skip = SyncAudioToClock(AOst, AIst, AFrame, AClockUs);
  if (skip < 0) return;
  if (!QueueConvertedAudio(AOst, AFrame, skip)) return;
  EncodeQueuedAudio(AOst);
}

// One resampler per output stream, for layout, rate or format changes. It is built for
// the layout, rate and format of the frame in hand; when the decoder's output changes (a
// broadcast switching between stereo and 5.1, joined streams of another rate), what the
// old one holds goes to the FIFO and a new one is built.
void TCustomFFmpeg::PrepareResampler(TAVOutputStream &AOst, const TAVInputStream &AIst,
                                     const AVFrame *AFrame) {
  AVCodecContext *enc = AOst.enc;
  const auto decFmt = static_cast<AVSampleFormat>(AFrame->format);
  const int decChannels = AFrame->ch_layout.nb_channels;
  const int decRate = AFrame->sample_rate;
  const int encRate = enc->sample_rate;
  AVChannelLayout inLayout{};
  if (AFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    ff::util.av_channel_layout_default(&inLayout, decChannels);
  else
    ff::util.av_channel_layout_copy(&inLayout, &AFrame->ch_layout);
  const bool rateChange = decRate != encRate || Faudio_sync_method > 1;
  AOst.audio_resample = rateChange || ff::util.av_channel_layout_compare(&inLayout, &enc->ch_layout) != 0;
  const bool needed = AOst.audio_resample || decFmt != enc->sample_fmt;
  if (AOst.resample &&
      (!needed || AOst.resample_in_rate != decRate || AOst.resample_in_format != decFmt ||
       ff::util.av_channel_layout_compare(&AOst.resample_in_layout, &inLayout) != 0)) {
    if (Fverbose >= 0)
      EngineLogF(llInfo, "Audio of input stream #%d.%d changed to %d channels @ %d Hz (%s)",
                 AIst.file_index, AIst.index, decChannels, decRate,
                 ff::util.av_get_sample_fmt_name(decFmt) ? ff::util.av_get_sample_fmt_name(decFmt)
                                                         : "?");
    DrainResampler(AOst);
    ff::resample.swr_free(&AOst.resample);
  }
  if (!AOst.resample && needed) {
    int ret = ff::resample.swr_alloc_set_opts2(&AOst.resample, &enc->ch_layout, enc->sample_fmt,
                                               encRate, &inLayout, decFmt, decRate, 0, nullptr);
    if (ret >= 0 && rateChange) {
      ff::util.av_opt_set_int(AOst.resample, "filter_size", 16, 0);
      ff::util.av_opt_set_int(AOst.resample, "phase_shift", 10, 0);
      ff::util.av_opt_set_int(AOst.resample, "linear_interp", 0, 0);
      ff::util.av_opt_set_double(AOst.resample, "cutoff", 0.8, 0);
    }
    if (ret >= 0) ret = ff::resample.swr_init(AOst.resample);
    if (ret < 0) {
      ff::util.av_channel_layout_uninit(&inLayout);
      ff::resample.swr_free(&AOst.resample);
      if (AOst.audio_resample)
        throw FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                     decChannels, decRate, enc->ch_layout.nb_channels, encRate));
      const char *from = ff::util.av_get_sample_fmt_name(decFmt);
      const char *to = ff::util.av_get_sample_fmt_name(enc->sample_fmt);
      throw FFmpegException(Format("Cannot convert %s sample format to %s sample format",
                                   from ? from : "none", to ? to : "none"));
    }
    ff::util.av_channel_layout_uninit(&AOst.resample_in_layout);
    ff::util.av_channel_layout_copy(&AOst.resample_in_layout, &inLayout);
    AOst.resample_in_rate = decRate;
    AOst.resample_in_format = decFmt;
  }
  ff::util.av_channel_layout_uninit(&inLayout);
}

// Keeps the output in step with the input clock: samples dropped from the front of the
// block (their count is returned; -1 drops the whole block), silence added, or the
// resampler told to make up a small drift.
int TCustomFFmpeg::SyncAudioToClock(TAVOutputStream &AOst, TAVInputStream &AIst,
                                    const AVFrame *AFrame, int64_t AClockUs) {
  if (AOst.audio_sync_method == 0) {
    // Joined inputs: the record is the first input's, the clock the current input's.
    const TAVInputStream *sync = AOst.sync_ist && !FJoinMode ? AOst.sync_ist : &AIst;
    const double t = ((AClockUs != AV_NOPTS_VALUE ? AClockUs : sync->pts) - Fstart_time) / 1e6;
    AOst.sync_opts = std::llround(t * AOst.enc->sample_rate) - QueuedAudioSamples(AOst);
    return 0;
  }
  AVCodecContext *enc = AOst.enc;
  const int decChannels = AFrame->ch_layout.nb_channels;
  const int decRate = AFrame->sample_rate;
  const int encChannels = enc->ch_layout.nb_channels;
  const int encRate = enc->sample_rate;
  const int isize =
      ff::util.av_get_bytes_per_sample(static_cast<AVSampleFormat>(AFrame->format));
  const int inSamples = AFrame->nb_samples;
  const int64_t blockBytes = static_cast<int64_t>(inSamples) * isize * decChannels;
  const int64_t bufBytes = AudioWorkBytes(enc, AFrame, blockBytes);
  int skip = 0;
  const TAVInputStream *sync = AOst.sync_ist && !FJoinMode ? AOst.sync_ist : &AIst;
  const double t = ((AClockUs != AV_NOPTS_VALUE ? AClockUs : sync->pts) - Fstart_time) / 1e6;
  const double delta =
      t * encRate - static_cast<double>(AOst.sync_opts) - QueuedAudioSamples(AOst);
  const double idelta = delta * decRate / encRate;
  int64_t sampleDelta = static_cast<int64_t>(idelta);
  if (std::fabs(delta) > 50) {
    if (AIst.is_start || std::fabs(delta) > Faudio_drift_threshold * encRate) {
      if (sampleDelta < 0) {
        sampleDelta = std::max<int64_t>(sampleDelta, -inSamples);
        if (Fverbose > 2)
          EngineLogF(llVerbose, "discarding %d audio samples", static_cast<int>(-delta));
        skip = static_cast<int>(-sampleDelta);
        if (skip >= inSamples) return -1;
        AIst.is_start = 0;
      } else {
        const int64_t grown = blockBytes + sampleDelta * isize * decChannels;
        if (sampleDelta * isize * decChannels > bufBytes - blockBytes)
          (void)AudioWorkBytes(enc, AFrame, grown);
        AIst.is_start = 0;
        if (Fverbose > 2)
          EngineLogF(llVerbose, "adding %d audio samples of silence", static_cast<int>(delta));
        if (AOst.resample) {
          if (ff::resample.swr_inject_silence(AOst.resample, static_cast<int>(sampleDelta)) < 0)
            throw FFmpegException("Audio encoding failed");
        } else {
          const int n = static_cast<int>(sampleDelta);
          uint8_t **silence = nullptr;
          if (ff::util.av_samples_alloc_array_and_samples(&silence, nullptr, encChannels, n,
                                                          enc->sample_fmt, 0) < 0)
            throw FFmpegException("Out of memory in do_audio_out");
          ff::util.av_samples_set_silence(silence, 0, n, encChannels, enc->sample_fmt);
          const int written =
              ff::util.av_audio_fifo_write(AOst.fifo, reinterpret_cast<void **>(silence), n);
          ff::util.av_freep(&silence[0]);
          ff::util.av_freep(&silence);
          if (written < n) throw FFmpegException("av_fifo_realloc2() failed");
        }
      }
    } else if (AOst.audio_sync_method > 1 && AOst.resample) {
      const int comp = static_cast<int>(std::clamp<double>(
          static_cast<int64_t>(delta), -AOst.audio_sync_method, AOst.audio_sync_method));
      if (Fverbose > 2)
        EngineLogF(llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d",
                   delta, comp, encRate);
      ff::resample.swr_set_compensation(AOst.resample, comp, encRate);
    }
  }
  // Only the first block is the start: later drift under the threshold stays as it is.
  AIst.is_start = 0;
  return skip;
}

int64_t TCustomFFmpeg::QueuedAudioSamples(const TAVOutputStream &AOst) const {
  int64_t queued = ff::util.av_audio_fifo_size(AOst.fifo);
  if (AOst.resample) queued += ff::resample.swr_get_delay(AOst.resample, AOst.enc->sample_rate);
  return queued;
}

std::vector<uint8_t *> TCustomFFmpeg::ResamplerOutputPlanes(const TAVOutputStream &AOst,
                                                            int ARoom) {
  const AVCodecContext *enc = AOst.enc;
  const int encChannels = enc->ch_layout.nb_channels;
  const int osize = ff::util.av_get_bytes_per_sample(enc->sample_fmt);
  const int outPlanes = ff::util.av_sample_fmt_is_planar(enc->sample_fmt) ? encChannels : 1;
  // Every plane starts on a 64-byte boundary for the resampler's vector code.
  const size_t planeBytes =
      (static_cast<size_t>(ARoom) * osize * (outPlanes == 1 ? encChannels : 1) + 63) & ~size_t{63};
  uint8_t *buf = Faudio_buf.Reserve(planeBytes * outPlanes);
  if (!buf) throw FFmpegException("Out of memory in do_audio_out");
  std::vector<uint8_t *> out(static_cast<size_t>(outPlanes));
  for (int p = 0; p < outPlanes; ++p) out[p] = buf + planeBytes * p;
  return out;
}

// The block, less ASkip samples at its front, in the encoder's format appended to the
// FIFO; false when the resampler failed and the block is left out.
bool TCustomFFmpeg::QueueConvertedAudio(TAVOutputStream &AOst, const AVFrame *AFrame, int ASkip) {
  const auto decFmt = static_cast<AVSampleFormat>(AFrame->format);
  const int decChannels = AFrame->ch_layout.nb_channels;
  const int isize = ff::util.av_get_bytes_per_sample(decFmt);
  const bool planar = ff::util.av_sample_fmt_is_planar(decFmt);
  const int planes = planar ? decChannels : 1;
  std::vector<const uint8_t *> in(static_cast<size_t>(planes));
  for (int p = 0; p < planes; ++p)
    in[p] =
        AFrame->extended_data[p] + static_cast<size_t>(ASkip) * isize * (planar ? 1 : decChannels);
  const int inSamples = AFrame->nb_samples - ASkip;
  if (AOst.resample) {
    const int room = ff::resample.swr_get_out_samples(AOst.resample, inSamples);
    if (room < 0) throw FFmpegException("Out of memory in do_audio_out");
    std::vector<uint8_t *> out = ResamplerOutputPlanes(AOst, room);
    const int got = ff::resample.swr_convert(AOst.resample, out.data(), room, in.data(), inSamples);
    if (got < 0) {
      if (Fexit_on_error) throw FFmpegException("av_audio_convert() failed");
      EngineLog(llError, "av_audio_convert() failed");
      return false;
    }
    if (got > 0 &&
        ff::util.av_audio_fifo_write(AOst.fifo, reinterpret_cast<void **>(out.data()), got) < got)
      throw FFmpegException("av_fifo_realloc2() failed");
  } else if (ff::util.av_audio_fifo_write(
                 AOst.fifo, reinterpret_cast<void **>(const_cast<uint8_t **>(in.data())),
                 inSamples) < inSamples) {
    throw FFmpegException("av_fifo_realloc2() failed");
  }
  return true;
}

// Encoder-sized frames; sample-based encoders take everything at once.
void TCustomFFmpeg::EncodeQueuedAudio(TAVOutputStream &AOst) {
  const AVCodecContext *enc = AOst.enc;
  const int maxFrames = MaxFrames(AVMEDIA_TYPE_AUDIO);
  if (enc->frame_size > 1) {
    while (ff::util.av_audio_fifo_size(AOst.fifo) >= enc->frame_size &&
           AOst.frame_number < maxFrames)
      EncodeAudioFrame(AOst, enc->frame_size, false);
  } else {
    const int n = ff::util.av_audio_fifo_size(AOst.fifo);
    if (n > 0 && AOst.frame_number < maxFrames) EncodeAudioFrame(AOst, n, false);
  }
}

void TCustomFFmpeg::EncodeAudioFrame(TAVOutputStream &AOst, int ASamples, bool APadToFrameSize) {
  AVCodecContext *enc = AOst.enc;
  const int samples = APadToFrameSize ? std::max(ASamples, enc->frame_size) : ASamples;
  if (!AOst.work_frame) {
    AOst.work_frame = ff::util.av_frame_alloc();
    if (!AOst.work_frame) throw FFmpegException("Out of memory in do_audio_out");
  }
  AVFrame *f = AOst.work_frame;
  // The frame keeps its buffer while it is big enough and the encoder let go of it.
  // A buffer still read elsewhere (the encoder's thread) is left to it.
  if (!f->buf[0] || f->nb_samples < samples || !ff::util.av_frame_is_writable(f)) {
    ff::util.av_frame_unref(f);
    f->format = enc->sample_fmt;
    f->sample_rate = enc->sample_rate;
    ff::util.av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
    f->nb_samples = std::max(samples, enc->frame_size);
    if (ff::util.av_frame_get_buffer(f, 0) < 0)
      throw FFmpegException("Out of memory in do_audio_out");
  }
  f->nb_samples = samples;
  const int got =
      ff::util.av_audio_fifo_read(AOst.fifo, reinterpret_cast<void **>(f->extended_data), ASamples);
  if (got < ASamples) throw FFmpegException("Audio encoding failed");
  if (samples > ASamples)
    ff::util.av_samples_set_silence(f->extended_data, ASamples, samples - ASamples,
                                    enc->ch_layout.nb_channels, enc->sample_fmt);
  f->pts = ff::util.av_rescale_q(AOst.sync_opts, AVRational{1, enc->sample_rate}, enc->time_base);
  SendToEncoder(AOst, f);
  AOst.sync_opts += samples;
  ++AOst.frame_number;  // frames given to the encoder, for the "aframes" limit
}

TEncodeWorker *TCustomFFmpeg::EncodeWorkerOf(const TAVOutputStream &AOst) const {
  const size_t i = static_cast<size_t>(&AOst - Fost_table.data());
  return i < FEncodeWorkers.size() ? FEncodeWorkers[i].get() : nullptr;
}

void TCustomFFmpeg::StartEncodeWorkers() {
  FEncodeWorkers.clear();
  // Join mode hands one encoder from input to input, and the per-picture statistics
  // file reads the conversion thread's counters: both keep encoding here.
  if (EncoderThreads == etOff || FJoinMode || !Fvstats_filename.empty()) return;
  FEncodeWorkers.resize(Fost_table.size());
  for (size_t i = 0; i < Fost_table.size(); ++i) {
    TAVOutputStream &ost = Fost_table[i];
    if (!ost.encoding_needed || !ost.enc) continue;
    const AVMediaType type = ost.enc->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    // A few pictures ahead keep both sides busy. Sound frames are small and many (an
    // encoder takes one in a tenth of a millisecond), so they cross in batches.
    const bool video = type == AVMEDIA_TYPE_VIDEO;
    FEncodeWorkers[i] = std::make_unique<TEncodeWorker>(
        [this, &ost](AVFrame *AFrame) { EncodeNow(ost, AFrame); },
        [this] { return FAbandoned.load(); }, video ? ost.pictures_ahead : 64,
        video ? (ost.pictures_ahead + 1) / 3 : 24);
  }
}

void TCustomFFmpeg::StopEncodeWorkers() {
  for (auto &w : FEncodeWorkers)
    if (w) w->Stop();
  FEncodeWorkers.clear();
}

void TCustomFFmpeg::SendToEncoder(TAVOutputStream &AOst, AVFrame *AFrame) {
  TEncodeWorker *worker = EncodeWorkerOf(AOst);
  if (!worker) return EncodeNow(AOst, AFrame);
  if (EncoderThreads != etAlways && !CoresLeftOver()) {
    // Every core is taken: encoding here costs less. What the encoder's thread still
    // has goes first.
    worker->Drain();
    return EncodeNow(AOst, AFrame);
  }
  ff::FramePtr copy(ff::util.av_frame_clone(AFrame));
  if (!copy) throw FFmpegException("av_mallocz fail");
  worker->Push(std::move(copy));
}

void TCustomFFmpeg::EncodeNow(TAVOutputStream &AOst, const AVFrame *AFrame) {
  if (ff::codec.avcodec_send_frame(AOst.enc, AFrame) < 0)
    throw FFmpegException(AOst.enc->codec_type == AVMEDIA_TYPE_AUDIO ? "Audio encoding failed"
                                                                     : "Video encoding failed");
  ReceivePackets(AOst);
}

void TCustomFFmpeg::ReceivePackets(TAVOutputStream &AOst) {
  AVCodecContext *enc = AOst.enc;
  const bool audio = enc->codec_type == AVMEDIA_TYPE_AUDIO;
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  if (!pkt) throw FFmpegException("av_mallocz fail");
  for (;;) {
    int ret = ff::codec.avcodec_receive_packet(enc, pkt.get());
    // libvpx's first pass gives no packet at all: its statistics come once, when it is
    // drained.
    if (ret == AVERROR_EOF && AOst.logfile && enc->stats_out && AOst.packets_written == 0)
      std::fputs(enc->stats_out, AOst.logfile);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) throw FFmpegException(audio ? "Audio encoding failed" : "Video encoding failed");
    const int size = pkt->size;
    std::unique_lock<std::mutex> mux(FMuxLock);
    if (audio) {
      Faudio_size += size;
    } else {
      Fvideo_size += size;
      size_t sdSize = 0;
      if (const uint8_t *sd =
              ff::codec.av_packet_get_side_data(pkt.get(), AV_PKT_DATA_QUALITY_STATS, &sdSize);
          sd && sdSize >= 5) {
        const int quality =
            static_cast<int>(sd[0] | sd[1] << 8 | sd[2] << 16 | static_cast<uint32_t>(sd[3]) << 24);
        // Some encoders (libx264 while draining) mark the last packets with no quantiser;
        // the last one they did give still stands for the stream.
        if (quality >= 0) AOst.last_quality = quality;
        AOst.last_pict_type = sd[4];
        const int errors = sdSize >= 6 ? sd[5] : 0;
        for (int i = 0; i < 3 && i < errors && 8 + 8 * (i + 1) <= static_cast<int>(sdSize); ++i) {
          int64_t e = 0;
          std::memcpy(&e, sd + 8 + 8 * i, 8);
          AOst.last_error[i] = e;
          AOst.error_sum[i] += e;
        }
      }
      if (AOst.logfile && enc->stats_out) std::fputs(enc->stats_out, AOst.logfile);
    }
    // One picture lasts one tick of the encoder's clock; muxers need it for the last one.
    if (!audio && pkt->duration <= 0) pkt->duration = 1;
    if (pkt->pts != AV_NOPTS_VALUE) AOst.last_pkt_pts = pkt->pts;
    ff::codec.av_packet_rescale_ts(pkt.get(), enc->time_base, AOst.st->time_base);
    pkt->stream_index = AOst.st->index;
    pkt->time_base = AOst.st->time_base;
    WriteOutputPacket(Foutput_files[AOst.file_index]->ctx, pkt.get(), AOst);
    mux.unlock();
    ff::codec.av_packet_unref(pkt.get());
    if (!audio && !Fvstats_filename.empty()) WriteVideoStats(AOst, size);
  }
}

void TCustomFFmpeg::DrainResampler(TAVOutputStream &AOst) {
  if (!AOst.resample) return;
  const int room = std::max(ff::resample.swr_get_out_samples(AOst.resample, 0), 0) + 256;
  std::vector<uint8_t *> out = ResamplerOutputPlanes(AOst, room);
  const int got = ff::resample.swr_convert(AOst.resample, out.data(), room, nullptr, 0);
  if (got > 0 &&
      ff::util.av_audio_fifo_write(AOst.fifo, reinterpret_cast<void **>(out.data()), got) < got)
    throw FFmpegException("av_fifo_realloc2() failed");
}

void TCustomFFmpeg::FlushEncoder(TAVOutputStream &AOst) {
  if (AOst.encoder_flushed) return;
  AVCodecContext *enc = AOst.enc;
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
    // What the loudness chain and the resampler still hold, then the rest of the FIFO:
    // whole frames, and a last frame that is short when the encoder takes it so, else
    // padded with silence.
    DrainLoudnessFilter(AOst);
    DrainResampler(AOst);
    const int maxFrames = MaxFrames(AVMEDIA_TYPE_AUDIO);
    if (enc->frame_size > 1) {
      while (ff::util.av_audio_fifo_size(AOst.fifo) >= enc->frame_size &&
             AOst.frame_number < maxFrames)
        EncodeAudioFrame(AOst, enc->frame_size, false);
    }
    const int rest = ff::util.av_audio_fifo_size(AOst.fifo);
    if (rest > 0 && AOst.frame_number < maxFrames)
      EncodeAudioFrame(AOst, rest, enc->frame_size > 1 && !TakesShortLastFrame(enc));
  }
  // What the encoder's thread still has goes first; from here on this thread alone
  // uses the encoder.
  if (TEncodeWorker *worker = EncodeWorkerOf(AOst)) worker->Drain();
  AOst.encoder_flushed = 1;
  int ret = ff::codec.avcodec_send_frame(enc, nullptr);
  if (ret < 0 && ret != AVERROR_EOF)
    throw FFmpegException(enc->codec_type == AVMEDIA_TYPE_AUDIO ? "Audio encoding failed"
                                                                : "Video encoding failed");
  ReceivePackets(AOst);
}
