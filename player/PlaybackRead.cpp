// Opening the file and the read thread: demultiplexing into the packet queues, read-ahead
// limits, the end of input and seeking.
#include <cinttypes>
#include <cstring>

#include "FFmpeg/EngineSupport.h"
#include "FFmpeg/PictureColour.h"
#include "Playback.h"
#include "Player.h"

namespace {

// Reading stops when the three packet queues together hold more than this, whatever each one
// holds.
constexpr int64_t kMaxQueueBytes = 15 * 1024 * 1024;
// QueuesFull counts the audio queue as short while it holds this many bytes or fewer, and reading
// goes on for it.
constexpr int64_t kMinAudioBytes = 320 * 1024;
// Video and subtitle queues count as short while they hold this many packets or fewer.
constexpr int kMinFrames = 5;

// The library's text for an error code, or "error N" when av_strerror cannot name it.
std::string ErrorText(int ACode) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  if (ff::util.av_strerror(ACode, buf, sizeof buf) < 0)
    std::snprintf(buf, sizeof buf, "error %d", ACode);
  return buf;
}

// The text is passed as an argument to "%s" so that a percent sign in a file name is not read as a
// format.
void Log(int ALevel, const std::string &AText) {
  ff::util.av_log(nullptr, ALevel, "%s", AText.c_str());
}

// Used by the read thread to poll while queues are full, input is at its end or a read must be
// retried.
void SleepMs(int AMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

}  // namespace

// Nothing is opened here: Open starts the read thread, which opens the file.
TPlayback::TPlayback(TFFPlayer &AOwner, TPlaybackParams AParams)
    : FOwner(AOwner), FParams(std::move(AParams)) {}

// Close joins every thread and frees the library state, so a playback is never destroyed with
// threads still running.
TPlayback::~TPlayback() {
  Close();
}

// Installed on the format context, so blocking reads, opens and probes give up once FAbort is set.
// This lets Close join a read thread stuck in I/O.
int TPlayback::InterruptCallback(void *AOpaque) {
  return static_cast<TPlayback *>(AOpaque)->FAbort.load() ? 1 : 0;
}

// Wakes Open with 1 for success or -1 for failure. Close also sets -1 when no result was given, so
// Open never waits forever.
void TPlayback::SignalOpen(bool AOk, const std::string &AError) {
  std::lock_guard<std::mutex> lock(FOpenLock);
  FOpenState = AOk ? 1 : -1;
  FOpenError = AError;
  FOpenCond.notify_all();
}

// Clocks are paused before the read thread starts, so nothing advances while opening. The call
// then blocks until the read thread reports through SignalOpen.
bool TPlayback::Open(std::string &AError) {
  FPaused = FParams.StartPaused;
  if (FPaused) {
    FAudClk.SetPaused(true);
    FVidClk.SetPaused(true);
    FExtClk.SetPaused(true);
  }
  try {
    FReadThread = std::thread([this] { ReadThread(); });
  } catch (const std::exception &) {
    AError = "SDL_CreateThread() failed.";
    return false;
  }
  std::unique_lock<std::mutex> lock(FOpenLock);
  // The predicate covers a result that was signalled before the wait began.
  FOpenCond.wait(lock, [this] { return FOpenState != 0; });
  if (FOpenState > 0) return true;
  AError = FOpenError;
  // Close takes FOpenLock and joins the read thread, so the lock is released first to avoid a
  // deadlock.
  lock.unlock();
  Close();
  return false;
}

// Runs on the read thread. It opens the container, finds the streams, opens their decoders and
// fixes the master clock.
bool TPlayback::OpenInput(std::string &AError) {
  FFormatCtx = ff::format.avformat_alloc_context();
  if (!FFormatCtx) {
    AError = "av_mallocz() failed.";
    return false;
  }
  // Set before avformat_open_input so that Close can also break off a slow open.
  FFormatCtx->interrupt_callback.callback = InterruptCallback;
  FFormatCtx->interrupt_callback.opaque = this;
  if (FParams.GenPts) FFormatCtx->flags |= AVFMT_FLAG_GENPTS;
  const AVInputFormat *fmt = nullptr;
  if (!FParams.Format.empty()) {
    fmt = ff::format.av_find_input_format(FParams.Format.c_str());
    if (!fmt) {
      AError = "Unknown input format: " + FParams.Format;
      return false;
    }
  }
  int ret = ff::format.avformat_open_input(&FFormatCtx, FParams.FileName.c_str(), fmt, nullptr);
  if (ret < 0) {
    AError = FParams.FileName + ": " + ErrorText(ret);  // the context is freed on failure
    return false;
  }
  {
    // Probing opens decoders, so it is serialised with the other decoder opens and frees through
    // CodecLock.
    std::lock_guard<std::mutex> lock(CodecLock());
    ret = ff::format.avformat_find_stream_info(FFormatCtx, nullptr);
  }
  if (ret < 0) {
    AError = FParams.FileName + ": could not find codec parameters";
    return false;
  }
  // Probing may have read a short file to its end. The flag is cleared so that the avio_feof check
  // in the read loop does not end input before av_read_frame does.
  if (FFormatCtx->pb) FFormatCtx->pb->eof_reached = 0;
  const char *name = FFormatCtx->iformat->name;
  // A negative setting means automatic: seek by bytes for formats with timestamp jumps, except
  // ogg.
  if (FParams.SeekByBytes < 0)
    FSeekByBytes = (FFormatCtx->iformat->flags & AVFMT_TS_DISCONT) && std::strcmp("ogg", name) != 0;
  else
    FSeekByBytes = FParams.SeekByBytes != 0;
  // Capture sources are marked realtime; VideoRefresh never drops their pictures for being late.
  FRealtime = std::strcmp(name, "video4linux2") == 0 || std::strcmp(name, "x11grab") == 0;
  // Both values are in AV_TIME_BASE units. A missing duration becomes -1, which the position and
  // end checks treat as unknown.
  FStartTimeUs = FFormatCtx->start_time == AV_NOPTS_VALUE ? 0 : FFormatCtx->start_time;
  FDurationUs = FFormatCtx->duration == AV_NOPTS_VALUE ? -1 : FFormatCtx->duration;

  // StartTime is relative to the file's start; INT64_MIN means none. A failed seek is only logged,
  // and playback starts from the beginning.
  if (FParams.StartTime != INT64_MIN) {
    int64_t ts = FParams.StartTime + FStartTimeUs;
    if (ff::format.avformat_seek_file(FFormatCtx, -1, INT64_MIN, ts, INT64_MAX, 0) < 0)
      Log(AV_LOG_WARNING, FParams.FileName + ": could not seek to position " +
                              std::to_string(static_cast<double>(ts) / AV_TIME_BASE) + "\n");
  }

  int video = -1, audio = -1;
  // With display disabled no video stream is opened at all, so the file plays as sound.
  if (!FParams.DisableVideo && !FParams.DisableDisplay) {
    video = ff::format.av_find_best_stream(FFormatCtx, AVMEDIA_TYPE_VIDEO,
                                           FParams.WantedStream[kVideo], -1, nullptr, 0);
    // Cover art is no film: its one picture would hold the position at 0 for the whole
    // song. Another video stream plays instead, or none and the file plays as sound.
    if (video >= 0 && IsCoverPicture(video)) {
      video = -1;
      // Takes the first stream in index order that is video and not cover art.
      for (unsigned i = 0; i < FFormatCtx->nb_streams && video < 0; ++i) {
        if (FFormatCtx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !IsCoverPicture(static_cast<int>(i)))
          video = static_cast<int>(i);
      }
    }
  }
  // The chosen video stream is passed as the related stream, so an audio stream belonging to it is
  // preferred.
  if (!FParams.DisableAudio)
    audio = ff::format.av_find_best_stream(FFormatCtx, AVMEDIA_TYPE_AUDIO,
                                           FParams.WantedStream[kAudio], video, nullptr, 0);
  // A stream whose decoder fails is dropped, and the file may still play with the other one.
  if (video >= 0 && !OpenComponent(video)) video = -1;
  if (audio >= 0 && !OpenComponent(audio)) audio = -1;
  // Subtitles are drawn over the picture: only with video.
  if (video >= 0) {
    // A subtitle stream related to the audio is preferred, or else one related to the video.
    int subtitle = ff::format.av_find_best_stream(FFormatCtx, AVMEDIA_TYPE_SUBTITLE,
                                                  FParams.WantedStream[kSubtitle],
                                                  audio >= 0 ? audio : video, nullptr, 0);
    if (subtitle >= 0) OpenComponent(subtitle);
  }
  // Checked on FStreamIndex rather than the local values, because OpenComponent may have refused a
  // stream.
  if (FStreamIndex[kVideo] < 0 && FStreamIndex[kAudio] < 0) {
    AError = FParams.FileName + ": could not open codecs";
    return false;
  }
  // The master clock falls back to what exists.
  FMaster = FParams.SyncType;
  // For example, an audio-only file asked for the video master gets the audio master. A file with
  // neither audio nor video clock falls back to the external clock.
  if (FMaster == AV_SYNC_VIDEO_MASTER && !HasVideo()) FMaster = AV_SYNC_AUDIO_MASTER;
  if (FMaster == AV_SYNC_AUDIO_MASTER && FStreamIndex[kAudio] < 0)
    FMaster = HasVideo() ? AV_SYNC_VIDEO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
  return true;
}

// Attached pictures (cover art) carry this disposition flag.
bool TPlayback::IsCoverPicture(int AStreamIndex) const {
  return (FFormatCtx->streams[AStreamIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// Builds and opens a decoder context, then records the stream in the per-kind arrays and starts
// its queue. The decoder thread is started separately by StartDecoder.
bool TPlayback::OpenComponent(int AStreamIndex) {
  AVStream *st = FFormatCtx->streams[AStreamIndex];
  const AVCodec *codec = ff::codec.avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    Log(AV_LOG_ERROR, "No decoder for stream #" + std::to_string(AStreamIndex) + "\n");
    return false;
  }
  ff::CodecContextPtr ctx(ff::codec.avcodec_alloc_context3(codec));
  if (!ctx || ff::codec.avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return false;
  ctx->pkt_timebase = st->time_base;
  ctx->workaround_bugs = FParams.WorkaroundBugs;
  // The requested lowres is capped at what the codec supports.
  ctx->lowres = std::min(FParams.Lowres, static_cast<int>(codec->max_lowres));
  ctx->idct_algo = FParams.IdctAlgo;
  ctx->error_concealment = FParams.ErrorConcealment;
  ctx->err_recognition = FParams.ErrorRecognition;
  if (FParams.Fast) ctx->flags2 |= AV_CODEC_FLAG2_FAST;
  ctx->thread_count = 0;  // as many as the library finds useful
  int ret = 0;
  {
    std::lock_guard<std::mutex> lock(CodecLock());
    ret = ff::codec.avcodec_open2(ctx.get(), codec, nullptr);
  }
  if (ret < 0) {
    Log(AV_LOG_ERROR, "avcodec_open() failed.\n");
    // Freed under CodecLock, like every other decoder open or free.
    std::lock_guard<std::mutex> lock(CodecLock());
    ctx.reset();
    return false;
  }
  // Only audio, video and subtitle decoders have a slot; data or attachment streams are refused.
  int kind = ctx->codec_type == AVMEDIA_TYPE_AUDIO      ? kAudio
             : ctx->codec_type == AVMEDIA_TYPE_VIDEO    ? kVideo
             : ctx->codec_type == AVMEDIA_TYPE_SUBTITLE ? kSubtitle
                                                        : -1;
  if (kind < 0) {
    std::lock_guard<std::mutex> lock(CodecLock());
    ctx.reset();
    return false;
  }
  // The demuxer must deliver this stream's packets again. CloseComponent sets AVDISCARD_ALL when a
  // stream is closed.
  st->discard = AVDISCARD_DEFAULT;
  FStreams[kind] = st;
  FStreamIndex[kind] = AStreamIndex;
  FCodecs[kind] = std::move(ctx);
  if (kind == kAudio) {
    // If the output device cannot open, the registration is undone, so FStreamIndex[kAudio] stays
    // -1 and the file plays without sound.
    if (!OpenAudioDevice()) {
      std::lock_guard<std::mutex> lock(CodecLock());
      FCodecs[kind].reset();
      FStreams[kind] = nullptr;
      FStreamIndex[kind] = -1;
      return false;
    }
    FQueues[kAudio].Start();
  } else if (kind == kSubtitle) {
    FSubtitles.Reset();
    FQueues[kSubtitle].Start();
  } else {
    // Sizes are those of the picture as shown.
    const int turn = engine::DisplayRotation(st);
    const bool sideways = turn == 90 || turn == 270;
    FFrameWidth = sideways ? FCodecs[kind]->height : FCodecs[kind]->width;
    FFrameHeight = sideways ? FCodecs[kind]->width : FCodecs[kind]->height;
    // The filter chain is built in order: the turn, then tone mapping, then the user's filters,
    // joined by commas.
    FFilterText = engine::TurnFilterText(turn);
    // HDR pictures are shown tone-mapped to BT.709 as a conversion to 8 bits makes them.
    if (engine::ToneMapAvailable()) {
      const std::string toneMap = engine::ToneMapFilterText(
          engine::SourceColour(st), engine::HdrPeakNits(st), AV_PIX_FMT_YUV420P);
      // An empty string means the stream needs no tone mapping.
      if (!toneMap.empty()) FFilterText += (FFilterText.empty() ? "" : ",") + toneMap;
    }
    if (!FParams.VideoFilters.empty())
      FFilterText += (FFilterText.empty() ? "" : ",") + FParams.VideoFilters;
    FQueues[kVideo].Start();
  }
  return true;
}

// True when the total passes kMaxQueueBytes. Otherwise true only when no open stream is short. For
// example, a video queue of 3 packets keeps reading going even when audio holds megabytes. A
// stream that is not open never counts as short.
bool TPlayback::QueuesFull() const {
  int64_t total = FQueues[kAudio].Bytes() + FQueues[kVideo].Bytes() + FQueues[kSubtitle].Bytes();
  if (total > kMaxQueueBytes) return true;
  bool audioShort = FStreamIndex[kAudio] >= 0 && FQueues[kAudio].Bytes() <= kMinAudioBytes;
  bool videoShort = FStreamIndex[kVideo] >= 0 && FQueues[kVideo].Packets() <= kMinFrames;
  bool subShort = FStreamIndex[kSubtitle] >= 0 && FQueues[kSubtitle].Packets() <= kMinFrames;
  return !(audioShort || videoShort || subShort);
}

// Runs on the read thread and carries out what RequestSeek stored. It then flushes the queues,
// resets the end state and signals waiters.
void TPlayback::DoSeek() {
  int64_t target = FSeekPos;
  int64_t rel = FSeekRel;
  const int requested = FSeekFlags;
  // Only the library's seek flags are passed on; sfKeyFrame is tested separately.
  int flags =
      requested & (AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY | AVSEEK_FLAG_FRAME);
  // A time seek lands on the exact picture: reading starts at the key frame at or before
  // the target and the decoders drop what comes before it. A key-frame seek takes the
  // nearest key frame within the allowed range and shows it.
  const bool exact = !(flags & AVSEEK_FLAG_BYTE) && !(requested & sfKeyFrame);
  // A relative seek keeps to its own side of where it started. A +5 s request (rel 5000000) cannot
  // land before target-4999998, and a backward one cannot land after target+|rel|-2.
  int64_t seekMin = rel > 0 ? target - rel + 2 : INT64_MIN;
  int64_t seekMax = rel < 0 ? target - rel - 2 : INT64_MAX;
  bool after = false;
  // Key-frame time seeks with a usable index replace those bounds with an open range on the side
  // of the nearest key frame.
  if (!exact && !(flags & AVSEEK_FLAG_BYTE) && NearestKeyFrame(target, after)) {
    // The key frame at or before the target, or the first one after it when that is
    // nearer (the index may hold decoding times: only the direction is taken from it).
    flags &= ~AVSEEK_FLAG_BACKWARD;
    seekMin = after ? target : INT64_MIN;
    seekMax = after ? INT64_MAX : target;
    if (!after) flags |= AVSEEK_FLAG_BACKWARD;
  } else if (exact) {
    seekMin = INT64_MIN;
    seekMax = target;
    flags |= AVSEEK_FLAG_BACKWARD;
  }
  // If the ranged seek fails, av_seek_frame is tried with the same flags, then in the other
  // direction.
  int ret = ff::format.avformat_seek_file(FFormatCtx, -1, seekMin, target, seekMax, flags);
  if (ret < 0) ret = ff::format.av_seek_frame(FFormatCtx, -1, target, flags);
  if (ret < 0) ret = ff::format.av_seek_frame(FFormatCtx, -1, target, flags ^ AVSEEK_FLAG_BACKWARD);
  if (ret < 0) {
    Log(AV_LOG_ERROR, FParams.FileName + ": error while seeking\n");
  } else {
    // Each open stream gets a flush marker. Audio and video also get the exact target, with a
    // serial of -1 when the seek is not exact, so their decoders trim nothing.
    for (int k = 0; k < 3; ++k) {
      if (FStreamIndex[k] < 0) continue;
      if (k != kSubtitle) {
        // Told before the marker goes in: the decoder reads it when it takes the marker.
        FExactTarget[k] = target;
        FExactSerial[k] = exact ? FQueues[k].Serial() + 1 : -1;
      }
      FQueues[k].PutFlush();
    }
    if (!(flags & AVSEEK_FLAG_BYTE)) {
      // Until the decoders catch up the external clock shows the target.
      FExtClk.Set(static_cast<double>(target) / AV_TIME_BASE, 0);
    }
    // Only with video: VideoRefresh drops pictures unseen while this is set.
    FSeekPending = HasVideo();
  }
  // Done whether or not the seek worked. This clears the request, restarts end detection, and
  // wakes WaitSeekDone and TogglePause.
  FEof = false;
  FEndReached = false;
  FSeekReq = false;
  SetSeekDone();
}

// Looks up the index entries at or before and at or after the target. It keeps the key frame whose
// presentation time is nearer, and AAfter tells which side it lies on. Returns false without a
// video stream or a key-frame entry.
bool TPlayback::NearestKeyFrame(int64_t ATarget, bool &AAfter) const {
  AVStream *st = FStreams[kVideo];
  if (!st) return false;
  // Some demuxers index decoding times (MP4) while seeking goes by the time a picture is
  // shown: a key frame's picture comes out later than it is decoded by the reordering
  // delay, which is how far the first entry lies before the stream's start.
  int64_t delay = 0;
  const AVIndexEntry *first = ff::format.avformat_index_get_entry(st, 0);
  // For example, with a 1/90000 time base and a first entry 3003 ticks before the start, the delay
  // is about 33 ms. Anything over one second is not taken as a delay.
  if (first && st->start_time != AV_NOPTS_VALUE && first->timestamp < st->start_time) {
    delay = st->start_time - first->timestamp;
    if (av_q2d(st->time_base) * static_cast<double>(delay) > 1.0) delay = 0;  // not a delay
  }
  const AVRational us{1, AV_TIME_BASE};
  // The microsecond target in the stream's own time base.
  const int64_t ts = ff::util.av_rescale_q(ATarget, us, st->time_base);
  int64_t best = 0;
  bool found = false;
  // The backward entry is tried first, so on an exact tie it is kept, because only a strictly
  // nearer entry replaces it.
  for (int flags : {AVSEEK_FLAG_BACKWARD, 0}) {
    const int i = ff::format.av_index_search_timestamp(st, ts - delay, flags);
    const AVIndexEntry *e = i >= 0 ? ff::format.avformat_index_get_entry(st, i) : nullptr;
    if (!e || !(e->flags & AVINDEX_KEYFRAME)) continue;
    const int64_t shown = e->timestamp + delay;
    if (!found || std::llabs(shown - ts) < std::llabs(best - ts)) {
      best = shown;
      AAfter = shown > ts;
    }
    found = true;
  }
  return found;
}

// Opens the input, starts the decoders, reports to Open, then feeds packets to the queues until
// FAbort. Seeks, holds, pauses and the end of input are all handled inside the loop.
void TPlayback::ReadThread() {
  std::string error;
  if (!OpenInput(error)) {
    Log(AV_LOG_ERROR, error + "\n");
    FReadEnded = true;
    SignalOpen(false, error);
    return;
  }
  // Decoders run from here on; the display thread creates its pictures as they come.
  for (int k : {kVideo, kAudio, kSubtitle}) {
    // On failure, decoders already started are left to Close, which Open calls after the failed
    // signal.
    if (FStreamIndex[k] >= 0 && !StartDecoder(k)) {
      FReadEnded = true;
      SignalOpen(false, "SDL_CreateThread() failed.");
      return;
    }
  }
  SignalOpen(true, "");

  // One packet is reused for every read. Packets of unopened streams are unreferenced so it can be
  // read into again.
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  bool lastPaused = false;
  bool errorReported = false;
  bool nullQueued = false;
  while (!FAbort) {
    {
      std::unique_lock<std::mutex> lock(FOpenLock);
      // Handshake with HoldReading: FHeld tells the holder the thread is parked. The thread waits
      // for ReleaseReading or abort, then restarts the loop to check both again.
      if (FHoldReq) {
        FHeld = true;
        FOpenCond.notify_all();
        FOpenCond.wait(lock, [this] { return !FHoldReq || FAbort; });
        FHeld = false;
        continue;
      }
    }
    // Network inputs are told about pause changes only when the state flips.
    if (FPaused != lastPaused) {
      lastPaused = FPaused;
      if (lastPaused)
        ff::format.av_read_pause(FFormatCtx);
      else
        ff::format.av_read_play(FFormatCtx);
    }
    // A seek comes before the full and end checks. The reset flags let a new end be reported and
    // new null packets be queued after it.
    if (FSeekReq) {
      DoSeek();
      errorReported = false;
      nullQueued = false;
      continue;
    }
    if (QueuesFull()) {
      SleepMs(10);
      continue;
    }
    // At the end, null packets are queued once. Then, every 10 ms, FEndReached is set once all
    // queues are empty. UpdatePosition also waits for drained decoders and the end of the sound.
    if (FEof) {
      if (!nullQueued) {
        // An empty packet makes the decoders give out what they still hold.
        if (HasVideo()) FQueues[kVideo].PutNull(FStreamIndex[kVideo]);
        if (FStreamIndex[kAudio] >= 0) FQueues[kAudio].PutNull(FStreamIndex[kAudio]);
        nullQueued = true;
      }
      SleepMs(10);
      if (FQueues[kAudio].Empty() && FQueues[kVideo].Empty() && FQueues[kSubtitle].Empty())
        FEndReached = true;
      continue;
    }
    int ret = ff::format.av_read_frame(FFormatCtx, pkt.get());
    if (ret < 0) {
      // No data yet: retried after 10 ms without logging.
      if (ret == AVERROR(EAGAIN)) {
        SleepMs(10);
        continue;
      }
      if (ret == AVERROR_EOF || (FFormatCtx->pb && ff::format.avio_feof(FFormatCtx->pb)))
        FEof = true;
      // Logged once, until the next seek clears the flag.
      if (!errorReported) {
        errorReported = true;
        if (ret == AVERROR_EOF)
          Log(AV_LOG_INFO, "reach end of file: " + FParams.FileName + "\n");
        else
          Log(AV_LOG_ERROR,
              "error #" + std::to_string(ret) + " while reading file: " + FParams.FileName + "\n");
      }
      // A failed byte stream ends input, so the decoders get their null packets instead of reads
      // being retried forever.
      if (FFormatCtx->pb && FFormatCtx->pb->error && ret != AVERROR_EOF && !FAbort) {
        FEof = true;  // the byte stream failed: treat what was read as all there is
      }
      // Other errors are retried every 100 ms.
      if (!FEof) SleepMs(100);
      continue;
    }
    if (pkt->pos >= 0) FLastPos = pkt->pos;
    int kind = -1;
    // Packets are routed by stream index. Unopened kinds hold -1, which no packet carries.
    for (int k = 0; k < 3; ++k) {
      if (pkt->stream_index == FStreamIndex[k]) kind = k;
    }
    if (kind >= 0)
      FQueues[kind].Put(pkt.get());
    else
      ff::codec.av_packet_unref(pkt.get());
  }
  // Lets HoldReading stop waiting for a thread that will never park.
  FReadEnded = true;
}

// The abort flags and queue aborts wake every blocked thread before any join. The read thread is
// joined first. The audio device is closed before the audio threads are joined, and freeing comes
// last. Handles and pointers are zeroed, so a second call (destructor after a failed Open) finds
// little left to do.
void TPlayback::Close() {
  FAbort = true;
  for (TPacketQueue &q : FQueues) q.Abort();
  FPictures.Abort();
  FSubtitles.Abort();
  FRing.Abort();
  SetSeekDone();
  SetPictureReady();
  {
    std::lock_guard<std::mutex> lock(FOpenLock);
    // An Open still waiting is told the open failed.
    if (FOpenState == 0) FOpenState = -1;
    FOpenCond.notify_all();
  }
  if (FReadThread.joinable()) FReadThread.join();
  if (FAudioDev) {
    ff::sdl.SDL_CloseAudioDevice(FAudioDev);  // no callback runs after this
    FAudioDev = 0;
  }
  if (FSilentThread.joinable()) FSilentThread.join();
  if (FVideoThread.joinable()) FVideoThread.join();
  if (FAudioThread.joinable()) FAudioThread.join();
  if (FSubThread.joinable()) FSubThread.join();
  FGraph.reset();
  {
    // The decoders are freed under CodecLock, after all decoder threads have been joined.
    std::lock_guard<std::mutex> lock(CodecLock());
    for (auto &c : FCodecs) c.reset();
  }
  if (FFormatCtx) ff::format.avformat_close_input(&FFormatCtx);
  for (SwsContext **s : {&FToRGB, &FFromRGB, &FDisplaySws, &FGrabSws}) {
    if (*s) ff::scale.sws_freeContext(*s);
    *s = nullptr;
  }
  if (FRdft) ff::codec.av_rdft_end(FRdft);
  FRdft = nullptr;
  FRdftData.Release();
  FSwr.reset();
  FAudioOut.Release();
  if (FSwrLayout.nb_channels) ff::util.av_channel_layout_uninit(&FSwrLayout);
  for (TPacketQueue &q : FQueues) q.Flush();
}

// std::thread throws when a thread cannot be created, and that becomes a false return.
bool TPlayback::StartDecoder(int AKind) {
  try {
    if (AKind == kVideo)
      FVideoThread = std::thread([this] { VideoThread(); });
    else if (AKind == kAudio)
      FAudioThread = std::thread([this] { AudioThread(); });
    else
      FSubThread = std::thread([this] { SubtitleThread(); });
  } catch (const std::exception &) {
    return false;
  }
  return true;
}

// Undoes OpenComponent and StartDecoder for one kind. Aborting the queue first wakes the decoder
// so it can be joined. SwitchStream calls this with reading held.
void TPlayback::CloseComponent(int AKind) {
  FQueues[AKind].Abort();
  if (AKind == kAudio) {
    FAudioStop = true;
    FRing.Abort();
    if (FAudioDev) {
      ff::sdl.SDL_CloseAudioDevice(FAudioDev);  // no callback runs after this
      FAudioDev = 0;
    }
    if (FSilentThread.joinable()) FSilentThread.join();
    if (FAudioThread.joinable()) FAudioThread.join();
    FAudioReady = false;
    FSilentOutput = false;
    FSwr.reset();
    if (FSwrLayout.nb_channels) ff::util.av_channel_layout_uninit(&FSwrLayout);
    FSwrFormat = AV_SAMPLE_FMT_NONE;
    FSwrRate = 0;
    FDiffCum = 0;
    FDiffCount = 0;
  } else if (AKind == kVideo) {
    FPictures.Abort();
    if (FVideoThread.joinable()) FVideoThread.join();
    FPictures.Reset();
    FGraph.reset();
    FFilterIn = FFilterOut = nullptr;
    FGraphW = FGraphH = 0;
    FGraphFormat = -1;
    FSkipCount = 0;
  } else {
    FSubtitles.Abort();
    if (FSubThread.joinable()) FSubThread.join();
    FSubtitles.Reset();
  }
  FQueues[AKind].Flush();
  {
    std::lock_guard<std::mutex> lock(CodecLock());
    FCodecs[AKind].reset();
  }
  // The demuxer then drops this stream's packets instead of reading them for nothing.
  if (FStreams[AKind]) FStreams[AKind]->discard = AVDISCARD_ALL;
  FStreams[AKind] = nullptr;
  FStreamIndex[AKind] = -1;
}

// The timed wait also catches FReadEnded and FAbort, which are set without a notification on
// FOpenCond.
void TPlayback::HoldReading() {
  std::unique_lock<std::mutex> lock(FOpenLock);
  FHoldReq = true;
  // The read thread parks at its next turn; one that has ended never will.
  while (!FHeld && !FReadEnded && !FAbort) FOpenCond.wait_for(lock, std::chrono::milliseconds(10));
}

void TPlayback::ReleaseReading() {
  std::lock_guard<std::mutex> lock(FOpenLock);
  FHoldReq = false;
  FOpenCond.notify_all();
}

// Returns true at once when the stream is already current. On failure the old stream is reopened
// if possible. Reading stays held for the whole change, so no packet reaches a queue being
// rebuilt.
bool TPlayback::SwitchStream(int AKind, int AStreamIndex, int64_t ASeekTo, int ASeekFlags) {
  // Indexed by kind to check the new stream's media type.
  static const AVMediaType kTypes[3] = {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO,
                                        AVMEDIA_TYPE_SUBTITLE};
  if (!FFormatCtx || FAbort) return false;
  const int old = FStreamIndex[AKind];
  if (AStreamIndex == old) return true;
  if (AStreamIndex < 0) {
    if (AKind != kSubtitle) return false;  // only subtitles can be switched off
  } else {
    if (AStreamIndex >= static_cast<int>(FFormatCtx->nb_streams) ||
        FFormatCtx->streams[AStreamIndex]->codecpar->codec_type != kTypes[AKind])
      return false;
    if (AKind == kAudio && FParams.DisableAudio) return false;
    // Video and subtitle streams are refused when video or display is disabled, as at open.
    if (AKind != kAudio && (FParams.DisableVideo || FParams.DisableDisplay)) return false;
    if (AKind == kVideo && IsCoverPicture(AStreamIndex)) return false;
    // Subtitles need video, as in OpenInput.
    if (AKind == kSubtitle && !HasVideo()) return false;
  }
  HoldReading();
  if (old >= 0) CloseComponent(AKind);
  bool ok = AStreamIndex < 0 || OpenComponent(AStreamIndex);
  if (ok && AStreamIndex >= 0 && !StartDecoder(AKind)) {
    CloseComponent(AKind);
    ok = false;
  }
  // If the old stream reopens but its decoder will not start, the kind is left closed.
  if (!ok && old >= 0 && OpenComponent(old) && !StartDecoder(AKind)) CloseComponent(AKind);
  // A reopened stream needs its packets from where playback is, as a new one does (and
  // its decoder the end of input again to give out its last frames).
  if (FStreamIndex[AKind] >= 0) RequestSeek(ASeekTo, 0, ASeekFlags);
  ReleaseReading();
  return ok;
}

// Set under FEventLock so that waiters in WaitSeekDone and TogglePause cannot miss the change.
void TPlayback::SetSeekDone() {
  std::lock_guard<std::mutex> lock(FEventLock);
  FSeekDone = true;
  FEventCond.notify_all();
}

void TPlayback::SetPictureReady() {
  std::lock_guard<std::mutex> lock(FEventLock);
  FPictureReady = true;
  FEventCond.notify_all();
}

// The done flags are cleared first, so a waiter never takes the previous seek's completion for
// this one. FSeekReq is set last, after the values DoSeek reads. FPositionStale stays set until
// UpdatePosition gets a clock from after the seek.
void TPlayback::RequestSeek(int64_t ATarget, int64_t ARelative, int AFlags) {
  {
    std::lock_guard<std::mutex> lock(FEventLock);
    FSeekDone = false;
    FPictureReady = false;
  }
  FSeekPos = ATarget;
  FPositionStale = true;
  FSeekRel = ARelative;
  FSeekFlags = AFlags;
  FSeekReq = true;
}

// Returns false if the seek is not done within the given time.
bool TPlayback::WaitSeekDone(int AMilliseconds) {
  std::unique_lock<std::mutex> lock(FEventLock);
  return FEventCond.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                             [this] { return FSeekDone; });
}

// FMaster is fixed in OpenInput to a clock whose stream exists, or to the external clock.
double TPlayback::MasterClock() const {
  switch (FMaster) {
    case AV_SYNC_VIDEO_MASTER:
      return FVidClk.Get();
    case AV_SYNC_AUDIO_MASTER:
      return FAudClk.Get();
    default:
      return FExtClk.Get();
  }
}

void TPlayback::TogglePause() {
  // Let a seek under way and its first picture land first, so the paused picture is
  // the one after the seek.
  {
    std::unique_lock<std::mutex> lock(FEventLock);
    auto ready = [this] { return FSeekDone && (!HasVideo() || FPictureReady || FAbort); };
    // After 250 ms the flags are forced, so a seek that never completes does not delay every later
    // toggle.
    if (!FEventCond.wait_for(lock, std::chrono::milliseconds(250), ready)) {
      FSeekDone = true;
      FPictureReady = true;
    }
  }
  bool pause = !FPaused;
  if (!pause) {
    // Resume the frame timer where the pause left it.
    FFrameTimer += TPlayerClock::Now() - FVidClk.LastUpdated();
  }
  // All three clocks are paused together, so the master clock and the clocks compared with it stop
  // at the same moment.
  FAudClk.SetPaused(pause);
  FVidClk.SetPaused(pause);
  FExtClk.SetPaused(pause);
  FPaused = pause;
}

// Unpauses if needed. VideoRefresh shows one picture, then clears FStep and pauses again.
void TPlayback::StepToNextFrame() {
  if (FPaused) TogglePause();
  FStep = true;
}
