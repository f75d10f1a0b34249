// The engine's life and run control, and the transcode loop: input choice, packet
// timing, limits, discontinuity correction, join mode, flushing and trailers.
#include <cmath>
#include <thread>

#include "../FFUtils/MainThread.h"
#include "../FFmpegLoader/AVPtr.h"
#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpeg.h"

using namespace engine;

namespace {
constexpr AVRational kMicro{1, AV_TIME_BASE};
// A stamp this far from its stream's clock is no real gap: a wrapped or negative 32-bit
// millisecond counter lands 49 days away.
constexpr int64_t kStampErrorUs = int64_t{24} * 3600 * AV_TIME_BASE;

int CheckedMaxFiles(int AMaxFiles) {
  if (AMaxFiles < 1 || AMaxFiles > 512)
    throw std::invalid_argument("TCustomFFmpeg: the maximum file count must be 1 to 512");
  return AMaxFiles;
}
}  // namespace

// ---------------------------------------------------------------- worker thread

TConvertThread::~TConvertThread() {
  Join();
}

void TConvertThread::Resume() {
  std::lock_guard<std::mutex> g(FLock);
  if (FStarted) {
    FEngine->Resume();
    return;
  }
  FThread = std::thread([this] {
    FId = std::this_thread::get_id();
    FEngine->Run();
  });
  FStarted = true;
}

void TConvertThread::Join() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(FLock);
    t = std::move(FThread);
  }
  if (t.joinable() && t.get_id() != std::this_thread::get_id())
    t.join();
  else if (t.joinable())
    t.detach();
}

// ---------------------------------------------------------------- life

TCustomFFmpeg::TCustomFFmpeg(int AMaxFiles) : FMaxFiles(CheckedMaxFiles(AMaxFiles)) {
  FTotalOutputDuration = -1;
  ResetSettings();
}

TCustomFFmpeg::~TCustomFFmpeg() {
  Abandon();
  if (FThreadObj) FThreadObj->Join();
  ReleaseAll();
  DiscardOutputParts();
  FOptions.Free();
}

void TCustomFFmpeg::ResetForTask() {
  Abandon();
  if (FThreadObj) {
    FThreadObj->Join();
    FThreadObj.reset();
  }
  ReleaseAll();
  DiscardOutputParts();
  FOutputEnds.clear();
  FSourceReached = FSourceExpected = FConvertedEnd = -1;
  FStreamShortfalls.clear();
  FSourceEndedEarly = FOutputCheckFailed = false;
  FStopped = false;
  FStoppedWithMedia = false;
  FAbandoned = false;
  ResetSettings();
  FJoinMode = false;
  FConverting = false;
  FBroken = false;
  FFinished = false;
  FTerminated = false;
  FTotalOutputDuration = -1;
  FProgressFrom = 0;
  FProgressShare = 1;
  (void)FOptions.Allocate(static_cast<int>(Fsws_flags));
}

void TCustomFFmpeg::ReleaseAll() {
  FOptions.Free();
  for (auto &p : FPrivateOptions) p.clear();
  FMuxerOptions.clear();
  ReleaseOutputs();
  ReleaseInputs();
  Fintra_matrix.clear();
  Finter_matrix.clear();
  Fvideo_codec_name.clear();
  Faudio_codec_name.clear();
  Fsubtitle_codec_name.clear();
  Fvideo_standard.clear();
  Fvideo_rc_override_string.clear();
  Fvideo_language.clear();
  Faudio_language.clear();
  Fsubtitle_language.clear();
  Fsubtitle_out.clear();
  Fsubtitle_out.shrink_to_fit();
}

std::string TCustomFFmpeg::FatalMessage() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FFatalMessage;
}

bool TCustomFFmpeg::Paused() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FPaused;
}

// ---------------------------------------------------------------- run control

void TCustomFFmpeg::DoTerminate() {
  // Exactly one notification per conversion.
  if (FTerminated.exchange(true)) return;
  FConverting = false;
  FThread = nullptr;
  if (OnTerminate) OnTerminate(this);
}

void TCustomFFmpeg::Fail(const std::string &AMsg) {
  EngineLog(llQuiet, AMsg);
  {
    std::lock_guard<std::mutex> g(FStateLock);
    FFatalMessage = AMsg;
  }
  FFatalException = true;
}

TConvertThread *TCustomFFmpeg::StartConvert(bool AUseThread) {
  if (FConverting || FTerminated) return nullptr;
  if (Fnb_output_files == 0 || Fnb_input_files == 0) {
    const char *msg = Fnb_output_files == 0 ? "At least one output file must be specified"
                                            : "At least one input file must be specified";
    ReleaseAll();
    Fail(msg);
    DoTerminate();
    return nullptr;
  }
  FConverting = true;
  FBroken = false;
  FAbandoned = false;
  FFinished = false;
  FStopped = false;
  FStoppedWithMedia = false;
  FTerminated = false;
  {
    std::lock_guard<std::mutex> g(FStateLock);
    FRunning = true;
    FPaused = false;
  }
  if (!AUseThread) {
    Run();
    return nullptr;
  }
  FThreadObj = std::make_unique<TConvertThread>(this);
  FThread = FThreadObj.get();
  return FThreadObj.get();
}

void TCustomFFmpeg::Stop(bool AWaitFor) {
  FBroken = true;
  TConvertThread *t = FThread.load();
  {
    std::lock_guard<std::mutex> g(FStateLock);
    FPaused = false;
  }
  FStateCond.notify_all();
  if (t && !t->Started()) t->Resume();
  // The worker cannot wait for itself (a stop from inside its own notification).
  if (!AWaitFor || (FThreadObj && FThreadObj->IsCurrent())) return;
  if (FThreadObj && FThreadObj->Started()) {
    // The conversion's reports are handed over, never waited for: nothing it does waits
    // for this thread.
    std::unique_lock<std::mutex> g(FStateLock);
    FStateCond.wait(g, [this] { return !FRunning; });
  }
}

void TCustomFFmpeg::Abandon() {
  FAbandoned = true;
  Stop(true);
}

void TCustomFFmpeg::Pause() {
  if (!FThread.load()) return;
  std::lock_guard<std::mutex> g(FStateLock);
  FPaused = true;
}

void TCustomFFmpeg::Resume() {
  {
    std::lock_guard<std::mutex> g(FStateLock);
    FPaused = false;
  }
  FStateCond.notify_all();
}

void TCustomFFmpeg::WaitWhilePaused() {
  std::unique_lock<std::mutex> g(FStateLock);
  FStateCond.wait(g, [this] { return !FPaused || FBroken.load(); });
}

void TCustomFFmpeg::EndTask(bool AWaitFor) {
  if (FConverting) {
    Stop(AWaitFor);
    return;
  }
  // Never started: it ends here, once (DoTerminate).
  DoTerminate();
}

void TCustomFFmpeg::Run() {
  FFinished = false;
  auto guard = [this](auto &&AStep) {
    try {
      AStep();
    } catch (const std::exception &e) {
      Fail(e.what());
    } catch (...) {
      Fail("Unknown error");
    }
  };
  guard([this] {
    BeforeTranscode();
    Transcode();
  });
  guard([this] { CloseCodecs(); });
  guard([this] { AfterTranscode(); });
  guard([this] { ReleaseRunTables(); });
  guard([this] { ReleaseAll(); });
  guard([this] { FinishOutputs(); });
  guard([this] { DoTerminate(); });
  {
    std::lock_guard<std::mutex> g(FStateLock);
    FRunning = false;
  }
  FStateCond.notify_all();
}

// ---------------------------------------------------------------- transcode

int64_t TCustomFFmpeg::OutputWritePosition() const {
  if (Fnb_output_files == 0) return 0;
  std::lock_guard<std::mutex> mux(FMuxLock);
  AVIOContext *pb = Foutput_files[0]->ctx->pb;
  return pb ? ff::format.avio_seek(pb, 0, SEEK_CUR) : 0;
}

int TCustomFFmpeg::ChooseInputFile(int ACurrentFile) {
  if (FJoinMode) {
    for (const TAVOutputStream &ost : Fost_table)
      if (ost.file_index == ACurrentFile &&
          ost.frame_number >= MaxFrames(ost.st->codecpar->codec_type))
        return -1;
    return ACurrentFile;
  }
  std::lock_guard<std::mutex> mux(FMuxLock);
  int chosen = -1;
  double smallestOut = 1e300;
  int64_t smallestIn = INT64_MAX;
  for (const TAVOutputStream &ost : Fost_table) {
    const TAVInputStream &ist = Fist_table[ost.source_index];
    if (ist.is_past_recording_time || Fno_packet[ist.file_index]) continue;
    const double opts =
        ost.last_mux_dts == AV_NOPTS_VALUE
            ? 0.0
            : ost.last_mux_dts * (double(ost.st->time_base.num) / ost.st->time_base.den);
    const int64_t ipts = ist.pts;
    if (!Ffile_table[ist.file_index].eof_reached) {
      if (Finput_sync ? ipts < smallestIn : opts < smallestOut) {
        smallestIn = ipts;
        smallestOut = opts;
        chosen = ist.file_index;
      }
    }
    if (ost.frame_number >= MaxFrames(ost.st->codecpar->codec_type)) return -1;
  }
  return chosen;
}

bool TCustomFFmpeg::JoinStep(int &ACurrentFile) {
  const int file = ACurrentFile;
  for (int i = 0; i < static_cast<int>(Fist_table.size()); ++i) {
    TAVInputStream &ist = Fist_table[i];
    if (ist.file_index != file || !ist.decoding_needed) continue;
    // Drain this input's decoder into the running encoders; the encoders themselves
    // continue across inputs, so the joined output has one continuous stream.
    ProcessInputPacket(ist, i, nullptr, false);
    ff::codec.avcodec_flush_buffers(ist.dec);
    ist.decoder_flushed = 1;
  }
  double t = 0;
  for (TAVOutputStream &ost : Fost_table) {
    if (ost.file_index != file) continue;
    const TAVOutputStream &first = Fost_table[ost.index];
    const double d = first.last_mux_dts == AV_NOPTS_VALUE
                         ? 0.0
                         : (first.last_mux_dts + std::max<int64_t>(0, first.last_mux_duration)) *
                               (double(ost.st->time_base.num) / ost.st->time_base.den);
    t = std::max(t, d);
    ost.show_fps = 0;
  }
  for (TAVOutputStream &ost : Fost_table)
    if (ost.file_index > file) {
      const TAVOutputStream &prev = Fost_table[(ost.file_index - 1) * Fjoin_set_size + ost.index];
      ost.sync_opts = prev.sync_opts;
      ost.frame_number = prev.frame_number;
    }
  if (file + 1 >= Fnb_input_files) return false;
  Finput_files_ts_offset[file + 1] += std::llround(t * 1000000.0);
  ACurrentFile = file + 1;
  return true;
}

void TCustomFFmpeg::CheckSomethingWritten() {
  for (const TAVOutputStream &ost : Fost_table) {
    const TAVOutputStream &owner = FJoinMode ? Fost_table[ost.index] : ost;
    const AVMediaType type = ost.st->codecpar->codec_type;
    // Subtitles may have nothing to show in the converted part; pictures and sound may not.
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || owner.packets_written > 0)
      continue;
    if (FJoinMode && ost.file_index > 0) continue;
    // The first of two passes may give statistics only (libvpx writes no picture then).
    if (ost.encoding_needed && (ost.enc->flags & AV_CODEC_FLAG_PASS1)) continue;
    // A limit of no frames at all asks for no frames.
    if (MaxFrames(type) <= 0) continue;
    // Cut to nothing: the start lies beyond the source, or the length before its first packet.
    int64_t read = 0, decoded = 0;
    bool cut = false;
    // In join mode every input's stream feeds the first set's encoder.
    for (const TAVOutputStream &o : Fost_table)
      if (FJoinMode ? o.index == ost.index : &o == &ost) {
        const TAVInputStream &ist = Fist_table[o.source_index];
        read += ist.packets_read;
        decoded += ist.frames_decoded;
        cut = cut || ist.is_past_recording_time;
      }
    if (cut && read == 0) continue;
    const TAVInputStream &src = Fist_table[ost.source_index];
    const std::string kind = MediaTypeToStr(type);
    if (read == 0)
      throw FFmpegException(Format("No packet was read from input stream #%d.%d (%s)",
                                   src.file_index, src.index, kind.c_str()));
    if (ost.encoding_needed && decoded == 0)
      throw FFmpegException(Format("Nothing could be decoded from input stream #%d.%d (%s)",
                                   src.file_index, src.index, kind.c_str()));
    throw FFmpegException(Format("Nothing was written to output stream #%d.%d (%s)",
                                 ost.file_index, ost.index, kind.c_str()));
  }
}

bool TCustomFFmpeg::AnyMediaWritten() const {
  for (const TAVOutputStream &ost : Fost_table) {
    const AVMediaType type = ost.st->codecpar->codec_type;
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && ost.packets_written > 0)
      return true;
  }
  return false;
}

void TCustomFFmpeg::FinishEncoders() {
  for (TAVOutputStream &ost : Fost_table) {
    if (!ost.encoding_needed || !ost.enc || ost.encoder_flushed) continue;
    if (FJoinMode && ost.file_index > 0) continue;  // the first set owns the encoders
    if (ost.enc->codec_type != AVMEDIA_TYPE_VIDEO && ost.enc->codec_type != AVMEDIA_TYPE_AUDIO)
      continue;
    FlushEncoder(ost);
  }
  StopEncodeWorkers();
}

void TCustomFFmpeg::NoteConvertedEnds() {
  FStreamShortfalls.assign(static_cast<size_t>(std::max(Fnb_output_files, 0)), std::string());
  if (FJoinMode) return;
  bool limited = Flimit_filesize != 0 || Fopt_shortest;
  for (int m : Fmax_frames) limited = limited || m != INT32_MAX;
  for (const TAVOutputStream &ost : Fost_table) {
    const TAVInputStream &src = Fist_table[ost.source_index];
    if (!ost.encoding_needed && src.copy_first != AV_NOPTS_VALUE) {
      const int64_t end = src.copy_first + src.copy_length;
      FConvertedEnd = std::max(FConvertedEnd, end - Fstart_time);
      // The stamps of what was read, unless one of them lies far beyond what was copied.
      if (src.file_index == 0 && src.copy_length > 0 &&
          FSourceReached > end + static_cast<int64_t>(Fdts_delta_threshold * 1000000.0))
        FSourceReached = end;
    }
    if (!ost.encoding_needed || !ost.enc) continue;
    const AVMediaType type = ost.enc->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    // What was given to the encoder, from the output's start: its frame clock.
    const int64_t given =
        type == AVMEDIA_TYPE_AUDIO
            ? (ost.enc->sample_rate > 0 ? ff::util.av_rescale(ost.sync_opts, AV_TIME_BASE,
                                                              ost.enc->sample_rate)
                                        : 0)
            : ff::util.av_rescale_q(ost.sync_opts, ost.enc->time_base, kMicro);
    if (given <= 0) continue;
    // Decoded times follow the samples and the pictures' clock, so a wrong stamp read
    // (wrapped, standing still, starting late) does not move the end.
    if (src.file_index == 0) FSourceReached = std::max(FSourceReached, given + Fstart_time);
    FConvertedEnd = std::max(FConvertedEnd, given);
    if (FBroken || limited || ost.mux_end == AV_NOPTS_VALUE) continue;
    // Both from the output's start: sound that starts late starts late in both.
    const int64_t written = ff::util.av_rescale_q(ost.mux_end, ost.st->time_base, kMicro);
    std::string &shortfall = FStreamShortfalls[ost.file_index];
    if (shortfall.empty() && written < given - StreamShortfallAllowed(given)) {
      shortfall = Format(
          "Output check failed: %s: its %s stream lasts %.2f s of the %.2f s converted (written "
          "from %.2f s)",
          Foutput_files[ost.file_index]->final_name.c_str(), MediaTypeToStr(type).c_str(),
          written / 1e6, given / 1e6,
          ff::util.av_rescale_q(ost.mux_first, ost.st->time_base, kMicro) / 1e6);
    }
  }
}

void TCustomFFmpeg::PrepareRun() {
  FStreamShortfalls.clear();
  Fno_packet.assign(Fnb_input_files, false);
  Fno_packet_count = 0;
  Fvideo_size = Faudio_size = Fextra_size = 0;
  Fnb_frames_dup = Fnb_frames_drop = 0;
  FShowDupOrDrop = false;
  FHookFrameNumber = 0;
  Fqp_histogram.fill(0);
  try {
    BuildInputTables();
    BuildOutputTables();
    OpenEncoders();
    OpenDecoders();
    InitInputClocks();
    ApplyMetadataMaps();
    CopyChapters();
    OpenOutputFiles();
    WriteHeaders();
    ReportStreamMapping();
    StartEncodeWorkers();
  } catch (...) {
    CloseCodecs();
    ReleaseRunTables();
    throw;
  }
}

// A source without an announced length that decodes to far more than a file of its
// size can hold (hours of sound from a few hundred kilobytes after a misread header)
// is stopped instead of writing an hour-long file. The bound is a bit rate below any
// real coding of speech: AMR at 4.75 kbit/s, Opus at 6 kbit/s, Speex at 2.15 kbit/s,
// even Codec2 at 0.7 kbit/s, with room for the container's share of the bytes.
int64_t TCustomFFmpeg::SourceBytesForLengthBound() const {
  return FJoinMode || Fnb_input_files != 1 || FSourceExpected > 0 || !Finput_files[0].ctx->pb
             ? -1
             : ff::format.avio_size(Finput_files[0].ctx->pb);
}

void TCustomFFmpeg::CheckPlausibleLength(int64_t ASourceBytes) const {
  if (ASourceBytes <= 0) return;
  constexpr int64_t kLowestBitsPerSecond = 500;
  constexpr int64_t kShortest = 60 * int64_t{AV_TIME_BASE};
  const int64_t longest =
      std::max(kShortest, ASourceBytes * 8 / kLowestBitsPerSecond * AV_TIME_BASE);
  int64_t converted = 0;
  for (const TAVOutputStream &ost : Fost_table) {
    if (!ost.encoding_needed || !ost.enc) continue;
    if (ost.enc->codec_type == AVMEDIA_TYPE_AUDIO && ost.enc->sample_rate > 0)
      converted = std::max(converted, ff::util.av_rescale(ost.sync_opts, AV_TIME_BASE,
                                                          ost.enc->sample_rate));
    else if (ost.enc->codec_type == AVMEDIA_TYPE_VIDEO)
      converted =
          std::max(converted, ff::util.av_rescale_q(ost.sync_opts, ost.enc->time_base, kMicro));
  }
  if (converted > longest)
    throw FFmpegException(Format(
        "The source decodes to more than %.0f s from %lld bytes, far more than a file of its "
        "size can hold (a damaged header); the conversion was stopped",
        longest / 1e6, static_cast<long long>(ASourceBytes)));
}

void TCustomFFmpeg::AdjustInputStamps(TAVInputStream &AIst, int AFileIndex, AVPacket *APkt) {
  const AVFormatContext *ic = Finput_files[AFileIndex].ctx;
  const AVRational tb = AIst.st->time_base;
  const int64_t offset = ff::util.av_rescale_q(Finput_files_ts_offset[AFileIndex], kMicro, tb);
  if (APkt->dts != AV_NOPTS_VALUE) APkt->dts += offset;
  if (APkt->pts != AV_NOPTS_VALUE) APkt->pts += offset;
  if (APkt->stream_index < MAX_STREAMS) {
    const double scale = Finput_files_ts_scale[AFileIndex][APkt->stream_index];
    if (scale != 0) {
      if (APkt->dts != AV_NOPTS_VALUE) APkt->dts = std::llround(APkt->dts * scale);
      if (APkt->pts != AV_NOPTS_VALUE) APkt->pts = std::llround(APkt->pts * scale);
    }
  }
  // In a container whose times never jump, a stamp more than a day off the stream's
  // clock is a wrapped or negative counter (near 2^32 ms): it is dropped, and the
  // packet takes its time from the decoder and the stream's clock, so nothing is
  // placed hours or days into the output.
  if (AIst.next_pts != AV_NOPTS_VALUE && !(ic->iformat->flags & AVFMT_TS_DISCONT) &&
      !Fcopy_ts) {
    bool dropped = false;
    for (int64_t *ts : {&APkt->dts, &APkt->pts})
      if (*ts != AV_NOPTS_VALUE &&
          std::llabs(ff::util.av_rescale_q(*ts, tb, kMicro) - AIst.next_pts) > kStampErrorUs) {
        *ts = AV_NOPTS_VALUE;
        dropped = true;
      }
    if (dropped && AIst.dropped_stamps++ == 0)
      EngineLogF(llWarning,
                 "Input stream #%d.%d: a time stamp more than a day off the stream's %.3f s "
                 "is ignored",
                 AIst.file_index, AIst.index, AIst.next_pts / 1e6);
  }
  if (APkt->dts != AV_NOPTS_VALUE && AIst.next_pts != AV_NOPTS_VALUE &&
      (ic->iformat->flags & AVFMT_TS_DISCONT) && !Fcopy_ts) {
    const int64_t dtsUs = ff::util.av_rescale_q(APkt->dts, tb, kMicro);
    const int64_t delta = dtsUs - AIst.next_pts;
    if (std::llabs(delta) > static_cast<int64_t>(Fdts_delta_threshold * 1000000.0) ||
        dtsUs + 1 < AIst.pts) {
      Finput_files_ts_offset[AFileIndex] -= delta;
      if (Fverbose >= 3)
        EngineLogF(llVerbose, "timestamp discontinuity %lld, new offset= %lld",
                   static_cast<long long>(delta),
                   static_cast<long long>(Finput_files_ts_offset[AFileIndex]));
      const int64_t d = ff::util.av_rescale_q(delta, kMicro, tb);
      APkt->dts -= d;
      if (APkt->pts != AV_NOPTS_VALUE) APkt->pts -= d;
    }
  }
}

void TCustomFFmpeg::RouteInputPacket(int AFileIndex, AVPacket *APkt) {
  const TAVInputFile &file = Ffile_table[AFileIndex];
  if (APkt->stream_index >= file.nb_streams ||
      Fist_table[file.ist_index + APkt->stream_index].discard)
    return;
  const int istIndex = file.ist_index + APkt->stream_index;
  TAVInputStream &ist = Fist_table[istIndex];
  const AVRational tb = ist.st->time_base;
  AdjustInputStamps(ist, AFileIndex, APkt);
  // Decoded streams count what their decoders give (NoteConvertedEnds).
  if (!ist.decoding_needed) NoteSourceReached(AFileIndex, *APkt, tb);
  // A decoded stream goes on until its decoding time passes the limit: pictures
  // shown before the limit may come after one shown behind it (B-frames). What is
  // decoded beyond the limit is dropped after decoding.
  const int64_t ptsForLimit = APkt->pts != AV_NOPTS_VALUE ? APkt->pts : APkt->dts;
  const int64_t tsForLimit =
      ist.decoding_needed && APkt->dts != AV_NOPTS_VALUE ? APkt->dts : ptsForLimit;
  if (Frecording_time != INT64_MAX && tsForLimit != AV_NOPTS_VALUE &&
      ff::util.av_compare_ts(tsForLimit, tb, Frecording_time + Fstart_time, kMicro) >= 0) {
    ist.is_past_recording_time = 1;
  } else if (++ist.packets_read, ProcessInputPacket(ist, istIndex, APkt) < 0) {
    std::string msg = Format("Error while decoding stream #%d.%d (%s)", ist.file_index,
                             ist.index, MediaTypeToStr(ist.st->codecpar->codec_type).c_str());
    if (Fexit_on_error) throw FFmpegException(msg);
    if (Fverbose >= 0) EngineLog(llVerbose, msg);
  }
}

void TCustomFFmpeg::ReadAndConvert() {
  const int64_t sourceBytes = SourceBytesForLengthBound();
  // Even loudness is measured over the part converted before any of it is written.
  MeasureLoudnessPass();
  Ftimer_start = ff::util.av_gettime_relative();
  int64_t lastReport = Ftimer_start;
  int current = 0;
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  if (!pkt) throw FFmpegException("av_mallocz fail");

  while (!FBroken) {
    WaitWhilePaused();
    if (FBroken) break;
    const int fileIndex = ChooseInputFile(current);
    if (fileIndex < 0) {
      if (FJoinMode || Fno_packet_count == 0) break;
      std::fill(Fno_packet.begin(), Fno_packet.end(), false);
      Fno_packet_count = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (Flimit_filesize != 0 && OutputWritePosition() > Flimit_filesize) break;

    AVFormatContext *ic = Finput_files[fileIndex].ctx;
    int ret = ff::format.av_read_frame(ic, pkt.get());
    if (ret == AVERROR(EAGAIN)) {
      Fno_packet[fileIndex] = true;
      ++Fno_packet_count;
      continue;
    }
    if (ret < 0) {
      if (FBroken) break;
      // A file cut short (a broken download, a failing disc) keeps what was read.
      if (ret != AVERROR_EOF)
        EngineLog(llError, ErrorToStr(Format("Read error in input file #%d (%s); the output keeps "
                                             "what was read",
                                             fileIndex, ic->url ? ic->url : ""),
                                      ret));
      Ffile_table[fileIndex].eof_reached = 1;
      if (Fopt_shortest && !FJoinMode) break;
      if (FJoinMode) {
        if (!JoinStep(current)) break;
      }
      continue;
    }
    std::fill(Fno_packet.begin(), Fno_packet.end(), false);
    Fno_packet_count = 0;
    if (Fdo_pkt_dump)
      ff::format.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt.get(), Fdo_hex_dump,
                                  ic->streams[pkt->stream_index]);
    RouteInputPacket(fileIndex, pkt.get());
    ff::codec.av_packet_unref(pkt.get());
    CheckPlausibleLength(sourceBytes);
    const int64_t now = ff::util.av_gettime_relative();
    if (now - lastReport > ReportInterval) {
      ReportProgress(false, fileIndex);
      lastReport = now;
    }
  }
}

void TCustomFFmpeg::DrainAndWriteTrailers() {
  for (int i = 0; i < static_cast<int>(Fist_table.size()); ++i) {
    TAVInputStream &ist = Fist_table[i];
    if (ist.decoding_needed && !(FJoinMode && ist.decoder_flushed))
      ProcessInputPacket(ist, i, nullptr);
  }
  if (FJoinMode) {
    // The encoders ran across every input; drain them once, at the very end.
    for (TAVInputStream &ist : Fist_table) FlushVideoFilter(ist);
    for (TAVOutputStream &ost : Fost_table)
      if (ost.file_index == 0 && ost.encoding_needed &&
          ost.enc->codec_type != AVMEDIA_TYPE_SUBTITLE)
        FlushEncoder(ost);
  }
  for (const TAVInputStream &ist : Fist_table)
    if (ist.dropped_stamps > 1)
      EngineLogF(llWarning, "Input stream #%d.%d: %d time stamps ignored", ist.file_index,
                 ist.index, ist.dropped_stamps);
  for (const TAVInputStream &ist : Fist_table)
    if (ist.repaired_stamps > 0)
      EngineLogF(llWarning, "Input stream #%d.%d: %d audio time stamps repaired", ist.file_index,
                 ist.index, ist.repaired_stamps);
  FinishEncoders();
  if (!FBroken) CheckSomethingWritten();
  for (TAVOutputStream &ost : Fost_table)
    if (!(FJoinMode && ost.file_index > 0)) DrainBitstreamFilters(ost);
  const int outputs = FJoinMode ? std::min(1, Fnb_output_files) : Fnb_output_files;
  for (int i = 0; i < outputs; ++i) {
    std::lock_guard<std::mutex> mux(FMuxLock);
    int ret = ff::format.av_write_trailer(Foutput_files[i]->ctx);
    if (ret < 0) throw FFmpegException(ErrorToStr("av_write_trailer()", ret));
  }
}

void TCustomFFmpeg::Transcode() {
  PrepareRun();
  // This conversion's share of the cores, while it runs.
  struct TClaim {
    int cores;
    explicit TClaim(int ACores) : cores(ACores) { ClaimCores(cores); }
    ~TClaim() { ReleaseCores(cores); }
  } claim(std::max(CodecThreads, 1));

  ReadAndConvert();
  DrainAndWriteTrailers();
  NoteConvertedEnds();
  ReportProgress(true, -1);
  CloseCodecs();
  FFinished = !FBroken;
  // A stop ends here like the end of the source: the decoders and encoders were drained
  // above and the trailer is written, so what was converted is a whole file.
  FStoppedWithMedia = FBroken && AnyMediaWritten();
  FStopped = FBroken && !FAbandoned;
  ReleaseRunTables();
}
