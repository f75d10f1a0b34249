#include "Player.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "FFUtils/MainThread.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "Playback.h"

namespace {

void Log(int ALevel, const std::string &AText) {
  if (FFLoader().Loaded(avUtil)) ff::util.av_log(nullptr, ALevel, "%s", AText.c_str());
}

// The player whose event handler (or frame hook) this thread is running, so that calls
// from inside them know not to wait for the thread that waits for them.
thread_local const TFFPlayer *tHandlerOf = nullptr;
thread_local const TFFPlayer *tHookOf = nullptr;

// Runs its step when the scope ends, unless dismissed first.
template <class TStep>
class TScopeGuard {
 public:
  explicit TScopeGuard(TStep AStep) : FStep(std::move(AStep)) {}
  ~TScopeGuard() {
    if (FArmed) FStep();
  }
  TScopeGuard(const TScopeGuard &) = delete;
  TScopeGuard &operator=(const TScopeGuard &) = delete;
  void Dismiss() { FArmed = false; }

 private:
  TStep FStep;
  bool FArmed = true;
};

struct TThreadMark {
  TThreadMark(const TFFPlayer *&AMark, const TFFPlayer *APlayer) : Mark(AMark), Saved(AMark) {
    Mark = APlayer;
  }
  ~TThreadMark() { Mark = Saved; }
  const TFFPlayer *&Mark;
  const TFFPlayer *Saved;
};

// The lock within AMs milliseconds, or an unowned lock. Polls instead of a timed lock:
// the thread checker cannot follow timed locks.
std::unique_lock<std::mutex> LockFor(std::mutex &AMutex, int AMs) {
  std::unique_lock<std::mutex> lock(AMutex, std::defer_lock);
  for (int i = 0; i <= AMs && !lock.try_lock(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return lock;
}

}  // namespace

TFFPlayer::TFFPlayer() = default;

bool TFFPlayer::InHandler() const {
  return tHandlerOf == this;
}

bool TFFPlayer::InHook() const {
  return tHookOf == this;
}

std::unique_lock<std::mutex> TFFPlayer::LockData() const {
  // The hook runs in the video thread, which closing or switching the video joins while
  // holding the lock: from there the lock is only tried for a while.
  if (InHook()) return LockFor(FDataLock, 500);
  return std::unique_lock<std::mutex>(FDataLock);
}

TFFPlayer::~TFFPlayer() {
  OnFileOpen = nullptr;
  OnPosition = nullptr;
  OnState = nullptr;
  FStateHandler = false;
  Stop(true);
  JoinThreads();
  OnHook = nullptr;
}

// What the player cannot play without; SDL only brings the sound.
constexpr TLibraries kMediaLibraries{avCodec, avFilter, avFormat, avUtil, swScale, swResample};

bool TFFPlayer::AVLibLoaded() const {
  return ::AVLibLoaded(kMediaLibraries);
}

bool TFFPlayer::SoundLibLoaded() {
  return FFLoader().Loaded(lbSDL);
}

std::string TFFPlayer::LastErrMsg() const {
  std::lock_guard<std::mutex> lock(FErrLock);
  return FLastErrMsg;
}

std::string TFFPlayer::SoundLibErrMsg() const {
  std::lock_guard<std::mutex> lock(FErrLock);
  return FSoundErrMsg;
}

bool TFFPlayer::LoadAVLib(const std::string &ALibraryPath) {
  std::string error;
  if (!::LoadAVLib(kMediaLibraries, ALibraryPath, error)) {
    std::lock_guard<std::mutex> lock(FErrLock);
    FLastErrMsg = error;
    return false;
  }
  if (!FFLoader().Loaded(lbSDL) && !FFLoader().Load(lbSDL)) {
    error = FFLoader().LastErrMsg();
    Log(AV_LOG_WARNING, error + " (playing without sound)\n");
    std::lock_guard<std::mutex> lock(FErrLock);
    FSoundErrMsg = error;
    return true;
  }
  std::lock_guard<std::mutex> lock(FErrLock);
  FSoundErrMsg.clear();
  return true;
}

void TFFPlayer::UnloadAVLib() {
  Stop(true);
  JoinThreads();
  FFLoader().Unload(TLibraries{lbSDL});
}

void TFFPlayer::SetFormat(const std::string &AValue) {
  if (!AValue.empty()) {
    if (!AVLibLoaded()) {
      Fail("libav or libsdl not loaded.");
      return;
    }
    if (!ff::format.av_find_input_format(AValue.c_str()))
      throw std::invalid_argument("Unknown input format: " + AValue);
  }
  FFormat = AValue;
}

void TFFPlayer::SetLastErrMsg(const std::string &AMessage) {
  std::lock_guard<std::mutex> lock(FErrLock);
  FLastErrMsg = AMessage;
}

void TFFPlayer::Fail(const std::string &AMessage) {
  {
    std::lock_guard<std::mutex> lock(FErrLock);
    FLastErrMsg = AMessage;
  }
  Log(AV_LOG_ERROR, AMessage + "\n");
}

bool TFFPlayer::Paused() const {
  std::unique_lock<std::mutex> lock(FDataLock);
  return !FPlayback || FPlayback->Paused();
}

bool TFFPlayer::Seeking() const {
  std::unique_lock<std::mutex> lock(FDataLock);
  return FPlayback && FPlayback->Seeking();
}

int TFFPlayer::AudioStreamIndex() const {
  std::unique_lock<std::mutex> lock(FDataLock);
  return FPlayback ? FPlayback->StreamIndex(TPlayback::kAudio) : -1;
}

int TFFPlayer::VideoStreamIndex() const {
  std::unique_lock<std::mutex> lock(FDataLock);
  return FPlayback ? FPlayback->StreamIndex(TPlayback::kVideo) : -1;
}

int TFFPlayer::SubtitleStreamIndex() const {
  std::unique_lock<std::mutex> lock(FDataLock);
  return FPlayback ? FPlayback->StreamIndex(TPlayback::kSubtitle) : -1;
}

bool TFFPlayer::SetAudioStreamIndex(int AIndex) {
  return SwitchStream(TPlayback::kAudio, AIndex);
}

bool TFFPlayer::SetVideoStreamIndex(int AIndex) {
  return SwitchStream(TPlayback::kVideo, AIndex);
}

bool TFFPlayer::SetSubtitleStreamIndex(int AIndex) {
  return SwitchStream(TPlayback::kSubtitle, AIndex);
}

bool TFFPlayer::SwitchStream(int AKind, int AIndex) {
  if (InHook() || FOpening) {
    // Switching joins the decoding threads, and reading waits for OnFileOpen.
    Fail(std::string("Stream switch refused: called from ") + (FOpening ? "OnFileOpen" : "OnHook"));
    return false;
  }
  std::lock_guard<std::mutex> lock(FDataLock);
  if (!FPlayback) return false;
  // The new stream's packets would start where reading is, ahead of what is heard and
  // seen: playback goes back to the current position so that it starts in step.
  int flags = AVSEEK_FLAG_BACKWARD;
  int64_t pos = FCurrentPTS.load() + FPlayback->StartTimeUs();
  if (FPlayback->PositionStale()) {
    pos = FPlayback->SeekTarget();  // a time, or a byte position after a seek by bytes
    flags |= FPlayback->SeekFlags() & AVSEEK_FLAG_BYTE;
  }
  if (!(flags & AVSEEK_FLAG_BYTE) && pos < FPlayback->StartTimeUs()) pos = FPlayback->StartTimeUs();
  const int old = FPlayback->StreamIndex(AKind);
  if (!FPlayback->SwitchStream(AKind, AIndex, pos, flags)) return false;
  if (old != AIndex && AIndex >= 0) FEndRaised = false;
  return true;
}

int64_t TFFPlayer::Duration() const {
  std::unique_lock<std::mutex> lock(FDataLock);
  return FPlayback ? FPlayback->DurationUs() : -1;
}

void TFFPlayer::ResetAfterStop() {
  wanted_audio_stream = -1;
  wanted_video_stream = -1;
  wanted_subtitle_stream = -1;
  seek_by_bytes = -1;
  start_time = kUnset;
  PlayTime = kUnset;
  RepeatType = rtStop;
  VerticalFlip = false;
}

void TFFPlayer::SetState(TPlayState AState) {
  FPlayState = AState;
  if (FStateHandler)
    FEvents.Add(TPlayerEventQueue::ekState, AState);
  else if (AState == psStop)
    FEvents.Add(TPlayerEventQueue::ekEnd, 0);  // lets the event thread end
}

void TFFPlayer::ReportPosition(int64_t APosition) {
  FCurrentPTS = APosition;
  int64_t last = FLastReported;
  if (IsPositionChange(last, APosition)) {
    FLastReported = APosition;
    FEvents.Add(TPlayerEventQueue::ekPosition, APosition);
  }
}

void TFFPlayer::RaiseEnd() {
  if (FEndRaised.exchange(true)) return;
  // The host sees where playback ended, also when that is within 10 ms of the last report.
  const int64_t last = FCurrentPTS;
  if (last >= 0 && FLastReported.exchange(last) != last)
    FEvents.Add(TPlayerEventQueue::ekPosition, last);
  SetState(psEnd);
}

void TFFPlayer::RequestQuit() {
  std::lock_guard<std::mutex> lock(FCmdLock);
  FQuit = true;
  FCmdCond.notify_all();
}

void TFFPlayer::DeliverInMainThread(const std::function<void()> &AProc) {
  if (TriggerEventInMainThread)
    CallInMainThread(AProc);
  else
    AProc();
}

bool TFFPlayer::Open(const std::string &AFileName, IVideoSurface *ASurface, bool APaused) {
  if (!MayOpen()) return false;
  Stop(true);
  JoinThreads();
  {
    std::lock_guard<std::mutex> lock(FCmdLock);
    FQuitOnStart = false;  // asked of a file whose opening failed
  }
  SetLastErrMsg("");

  // Each step below is undone when a later one fails, in the reverse order.
  StartSound();
  TScopeGuard quitSound([this] { QuitSDLAudio(); });

  // Playing from here on: the decoder may report the paused first picture at once.
  FEvents.Clear();
  FStateHandler = static_cast<bool>(OnState);
  FEndRaised = false;
  SetState(psPlay);
  TScopeGuard backToStop([this] {
    FEvents.Clear();
    // An event thread still delivering (Open from inside a handler) ends with it.
    if (FEventThread.joinable()) FEvents.Add(TPlayerEventQueue::ekEnd, 0);
    FPlayState = psStop;
  });

  auto playback =
      std::make_unique<TPlayback>(*this, PlaybackParams(AFileName, ASurface, APaused));
  std::string error;
  if (!playback->Open(error)) {
    SetLastErrMsg(error.empty() ? "Could not open " + AFileName : error);
    return false;
  }
  TPlayback &opened = Install(std::move(playback), AFileName, ASurface);
  TScopeGuard closeFile([this] {
    std::unique_ptr<TPlayback> closing;
    {
      std::lock_guard<std::mutex> lock(FDataLock);
      closing = TakePlaybackLocked();
    }
  });

  int drawWidth = ScreenWidth, drawHeight = ScreenHeight;
  if (!AnnounceFile(opened, drawWidth, drawHeight)) {
    Fail("Stopped from OnFileOpen: " + AFileName + " was closed again");
    return false;
  }
  // 0 × 0 follows the surface's client size as it changes.
  opened.SetDrawSize(drawWidth, drawHeight);
  opened.ReleaseReading();
  if (!StartThreads()) return false;

  closeFile.Dismiss();
  backToStop.Dismiss();
  quitSound.Dismiss();
  return true;
}

bool TFFPlayer::MayOpen() {
  if (!AVLibLoaded()) {
    Fail("libav or libsdl not loaded.");
    return false;
  }
  if (FOpening) {
    Fail("Open refused: a file is being opened (called from OnFileOpen)");
    return false;
  }
  if (InHook()) {
    Fail("Open refused: OnHook runs in the player's decoding thread");
    return false;
  }
  return true;
}

void TFFPlayer::StartSound() {
  // Sound output: the default driver leaves SDL's own choice (and the environment) alone.
  // Without SDL the sound is decoded for the clock but not heard.
  const bool sdl = SoundLibLoaded();
  if (sdl && AudioDriver == adDirectSound)
    ff::sdl.SDL_setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  else if (sdl && AudioDriver == adWaveOut)
    ff::sdl.SDL_setenv("SDL_AUDIODRIVER", "alsa", 1);
  FSDLAudio = false;
  if (DisableAudio || !sdl) return;
  if (ff::sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    FSDLAudio = true;
    const char *driver = ff::sdl.SDL_GetCurrentAudioDriver();
    Log(AV_LOG_INFO, std::string("using audio driver: ") + (driver ? driver : "") + "\n");
  } else {
    // No sound device: the picture still plays, timed by the wall clock.
    Log(AV_LOG_WARNING,
        std::string("Could not initialize SDL audio: ") + ff::sdl.SDL_GetError() + "\n");
  }
}

TPlaybackParams TFFPlayer::PlaybackParams(const std::string &AFileName,
                                          IVideoSurface *ASurface, bool APaused) {
  TPlaybackParams p;
  p.FileName = AFileName;
  p.Format = FFormat;
  p.Surface = ASurface;
  p.StartPaused = APaused;
  p.DisableAudio = DisableAudio;
  p.DisableVideo = DisableVideo || DisableDisplay;
  p.DisableDisplay = DisableDisplay;
  p.AudioAvailable = FSDLAudio;
  p.FrameWidth = FrameWidth;
  p.FrameHeight = FrameHeight;
  p.VerticalFlip = VerticalFlip;
  p.StartTime = start_time;
  p.PlayTime = PlayTime;
  p.RepeatType = RepeatType;
  p.VideoFilters = VideoFilters;
  p.WantedStream[TPlayback::kAudio] = wanted_audio_stream;
  p.WantedStream[TPlayback::kVideo] = wanted_video_stream;
  p.WantedStream[TPlayback::kSubtitle] = wanted_subtitle_stream;
  p.SeekByBytes = seek_by_bytes;
  p.WorkaroundBugs = workaround_bugs;
  p.Fast = fast;
  p.GenPts = genpts;
  p.Lowres = lowres;
  p.IdctAlgo = idct_algo;
  p.DebugMv = debug_mv;
  p.ErrorRecognition = error_recognition;
  p.ErrorConcealment = error_concealment;
  p.DecoderReorderPts = decoder_reorder_pts;
  p.FrameDrop = framedrop;
  p.RdftSpeed = rdftspeed;
  p.SyncType = av_sync_type;
  if (OnHook) {
    THookEvent hook = OnHook;
    p.Hook = [this, hook](TPlayerBitmap &ABitmap, int64_t APts) {
      TThreadMark mark(tHookOf, this);
      hook(this, ABitmap, APts);
    };
  }
  return p;
}

TPlayback &TFFPlayer::Install(std::unique_ptr<TPlayback> APlayback, const std::string &AFileName,
                              IVideoSurface *ASurface) {
  FFileName = AFileName;
  FSurface = ASurface;
  FProbe.SetFileHandle(APlayback->FormatContext());
  FCurrentPTS = -1;
  FLastReported = kUnset;
  FResetClaimed = false;
  FResetPending = false;
  TPlayback &opened = *APlayback;
  std::lock_guard<std::mutex> lock(FDataLock);
  FPlayback = std::move(APlayback);
  return opened;
}

bool TFFPlayer::AnnounceFile(TPlayback &AOpened, int &ADrawWidth, int &ADrawHeight) {
  if (!OnFileOpen) return true;
  // The file-open notification; the handler may choose the drawing size, and pause,
  // seek or stop the file it is told about (reading waits until it returns).
  int64_t duration = AOpened.DurationUs();
  int fw = AOpened.HasVideo() ? AOpened.FrameWidth() : -1;
  int fh = AOpened.HasVideo() ? AOpened.FrameHeight() : -1;
  FOpening = true;
  FOpenCancelled = false;
  DeliverInMainThread([&] {
    TThreadMark mark(tHandlerOf, this);
    if (OnFileOpen) OnFileOpen(this, duration, fw, fh, ADrawWidth, ADrawHeight);
  });
  FOpening = false;
  return !FOpenCancelled;
}

bool TFFPlayer::StartThreads() {
  {
    std::lock_guard<std::mutex> lock(FCmdLock);
    FQuit = FQuitOnStart;
    FQuitOnStart = false;
    FStopped = false;
  }
  try {
    // Open from inside a handler: the event thread delivering it goes on with this file.
    ++FOpenGeneration;
    if (!FEventThread.joinable()) {
      FEventDone = false;
      FEventThread = std::thread([this] { EventThread(); });
    }
    FPlayThread = std::thread([this] { PlayThread(); });
    return true;
  } catch (const std::exception &) {
    Fail("SDL_CreateThread() failed.");
    if (FEventThread.joinable()) {
      FEvents.Add(TPlayerEventQueue::ekEnd, 0);
      FEventThread.join();
    }
    return false;
  }
}

std::unique_ptr<TPlayback> TFFPlayer::TakePlaybackLocked() {
  if (FPlayback) FProbe.CloseFile();  // only forgets the borrowed container
  return std::move(FPlayback);
}

void TFFPlayer::QuitSDLAudio() {
  if (FSDLAudio.exchange(false)) ff::sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void TFFPlayer::PlayThread() {
  for (;;) {
    double remaining = 0.01;
    {
      std::lock_guard<std::mutex> lock(FCmdLock);
      if (FQuit) break;
    }
    {
      std::unique_lock<std::mutex> lock(FDataLock);
      if (!FPlayback) break;  // closed by a Stop that gave up waiting
      try {
        remaining = FPlayback->Refresh();
      } catch (const std::exception &e) {
        Log(AV_LOG_FATAL, std::string("PlayThread Exception: ") + e.what() + "\n");
        break;
      }
    }
    std::unique_lock<std::mutex> lock(FCmdLock);
    FCmdCond.wait_for(lock, std::chrono::duration<double>(remaining), [this] { return FQuit; });
  }
  // Closed outside the lock: closing joins the decoding threads, and a frame hook there
  // may be waiting for the lock.
  std::unique_ptr<TPlayback> closing;
  {
    std::lock_guard<std::mutex> lock(FDataLock);
    closing = TakePlaybackLocked();
  }
  closing.reset();
  QuitSDLAudio();
  if (!FResetClaimed.exchange(true)) FResetPending = true;
  SetState(psStop);
  std::lock_guard<std::mutex> lock(FCmdLock);
  FStopped = true;
  FCmdCond.notify_all();
}

void TFFPlayer::EventThread() {
  for (;;) {
    TPlayerEventQueue::TEntry entry;
    if (!FEvents.Take(entry, std::chrono::milliseconds(100))) continue;
    if (entry.Kind == TPlayerEventQueue::ekEnd) break;
    if (entry.Kind == TPlayerEventQueue::ekPosition) {
      DeliverInMainThread([this, &entry] {
        TThreadMark mark(tHandlerOf, this);
        if (OnPosition) OnPosition(this, entry.Value);
      });
      continue;
    }
    auto state = static_cast<TPlayState>(entry.Value);
    const int generation = FOpenGeneration;
    DeliverInMainThread([this, state] {
      TThreadMark mark(tHandlerOf, this);
      if (state == psStop && FResetPending.exchange(false)) ResetAfterStop();
      if (OnState) OnState(this, state);
    });
    // The last entry of a file ends the thread, unless its handler opened the next file:
    // that file's events follow on this thread (Open dropped what was left of the last).
    if (state == psStop && FOpenGeneration == generation) break;
  }
  FEventDone = true;
}

void TFFPlayer::JoinThreads() {
  if (FPlayThread.joinable()) {
    bool stopped = false;
    {
      std::lock_guard<std::mutex> lock(FCmdLock);
      stopped = FStopped;
    }
    if (stopped) FPlayThread.join();
  }
  // Not from inside a handler: the event thread is waiting for it to return.
  if (FEventThread.joinable() && !InHandler()) {
    // The event thread may wait for the main thread: keep serving it meanwhile.
    const bool inMain = IsMainThread();
    while (!FEventDone) {
      if (inMain) PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FEventThread.join();
  }
}

void TFFPlayer::Stop(bool AWaitForStop) {
  if (FOpening) {
    FOpenCancelled = true;  // Open closes the file once OnFileOpen returns
    return;
  }
  // The hook's thread is one that stopping waits for: from there stopping is only asked.
  if (InHook()) AWaitForStop = false;
  if (!FPlayThread.joinable()) {
    if (!InHook()) {
      JoinThreads();
      return;
    }
    // The hook of a file still opening: the decoding runs before the play thread starts.
    std::lock_guard<std::mutex> lock(FCmdLock);
    FQuitOnStart = FQuit = true;
    FCmdCond.notify_all();
    return;
  }
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(FCmdLock);
    running = !FStopped;
  }
  if (running) {
    {
      std::unique_lock<std::mutex> lock = LockFor(FDataLock, 100);
      if (lock.owns_lock() && FPlayback) {
        if (FPlayback->Paused() && !InHook()) FPlayback->TogglePause();
        FPlayback->CancelStep();
      }
    }
    if (!FResetClaimed.exchange(true)) ResetAfterStop();
    RequestQuit();
  }
  if (!AWaitForStop) return;

  const bool inMain = IsMainThread();
  for (int tries = 0;;) {
    {
      std::unique_lock<std::mutex> lock(FCmdLock);
      if (FCmdCond.wait_for(lock, std::chrono::milliseconds(100), [this] { return FStopped; }))
        break;
    }
    if (inMain) PumpMessages();
    // Still running: ask again, and in the end close the stream from here.
    std::unique_ptr<TPlayback> closing;
    {
      std::unique_lock<std::mutex> lock = LockFor(FDataLock, 100);
      RequestQuit();
      ++tries;
      bool readEnded = lock.owns_lock() && FPlayback && FPlayback->ReadThreadEnded();
      if (lock.owns_lock() && (tries >= 20 || (readEnded && tries >= 10)))
        closing = TakePlaybackLocked();
    }
    if (closing) {
      closing.reset();
      QuitSDLAudio();
    }
  }
  if (FResetPending.exchange(false)) ResetAfterStop();
  JoinThreads();
}

void TFFPlayer::Pause() {
  std::unique_lock<std::mutex> lock = LockData();
  if (!lock.owns_lock() || !FPlayback || FPlayback->Paused()) return;
  FPlayback->TogglePause();
  FPlayback->CancelStep();
  SetState(psPause);
}

void TFFPlayer::Resume() {
  std::unique_lock<std::mutex> lock = LockData();
  if (!lock.owns_lock() || !FPlayback || !FPlayback->Paused()) return;
  FPlayback->TogglePause();
  FPlayback->CancelStep();
  SetState(psResume);
}

void TFFPlayer::TogglePause() {
  std::unique_lock<std::mutex> lock = LockData();
  if (!lock.owns_lock() || !FPlayback) return;
  FPlayback->TogglePause();
  FPlayback->CancelStep();
  SetState(FPlayback->Paused() ? psPause : psResume);
}

void TFFPlayer::StepToNextFrame() {
  std::unique_lock<std::mutex> lock = LockData();
  if (!lock.owns_lock() || !FPlayback) return;
  bool first = !FStepping.exchange(true);
  FPlayback->StepToNextFrame();
  if (first) SetState(psStep);
}

void TFFPlayer::ToggleAudioDisplay() {
  FShowAudio = static_cast<TShowAudio>((FShowAudio.load() + 1) % 3);
  std::unique_lock<std::mutex> lock = LockData();
  if (lock.owns_lock() && FPlayback) FPlayback->ClearDrawing();
}

void TFFPlayer::Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  {
    std::unique_lock<std::mutex> lock = LockData();
    if (!lock.owns_lock() || !FPlayback) return;
    int64_t target = APTS;
    if (!(ASeekFlags & sfByte)) {
      int64_t duration = FPlayback->DurationUs();
      if (target < 0) target = 0;
      if (duration > 0 && target > duration) target = duration;
      target += FPlayback->StartTimeUs();
    }
    FPlayback->RequestSeek(target, 0, static_cast<int>(ASeekFlags));
    FEndRaised = false;
    FStepping = false;
  }
  if (AWaitForSeekEnd) WaitSeek();
}

void TFFPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  {
    std::unique_lock<std::mutex> lock = LockData();
    if (!lock.owns_lock() || !FPlayback) return;
    if ((ASeekFlags & sfByte) || FPlayback->SeekByBytes()) {
      int64_t pos = FPlayback->LastBytePos();
      if (pos < 0) pos = 0;
      int64_t delta = static_cast<int64_t>(ADelta);
      FPlayback->RequestSeek(pos + delta, delta, static_cast<int>(ASeekFlags | sfByte));
    } else {
      double now = FPlayback->MasterClock();
      if (std::isnan(now))
        now = static_cast<double>(FCurrentPTS.load() + FPlayback->StartTimeUs()) / 1e6;
      now += ADelta;
      double start = static_cast<double>(FPlayback->StartTimeUs()) / 1e6;
      if (now < start) now = start;
      auto target = static_cast<int64_t>(now * 1e6);
      auto delta = static_cast<int64_t>(ADelta * 1e6);
      FPlayback->RequestSeek(target, delta, static_cast<int>(ASeekFlags));
    }
    FEndRaised = false;
    FStepping = false;
  }
  if (AWaitForSeekEnd) WaitSeek();
}

void TFFPlayer::WaitSeek() {
  // Reading waits for OnFileOpen to return, and the hook's thread for the display: the
  // seek is done after the call, not within it.
  if (FOpening || InHook()) return;
  for (int i = 0; i < 50; ++i) {
    {
      std::lock_guard<std::mutex> lock(FDataLock);
      if (!FPlayback || FPlayback->WaitSeekDone(100)) return;
    }
    if (IsMainThread()) PumpMessages();
  }
}

const TPlayerBitmap &TFFPlayer::CurrentFrame(int64_t *APTS) {
  int64_t pts = -1;
  {
    std::unique_lock<std::mutex> lock = LockData();
    if (lock.owns_lock() && FPlayback)
      FPlayback->GrabCurrentFrame(FCurrentFrame, pts);
    else
      FCurrentFrame.Resize(0, 0);
  }
  if (APTS) *APTS = pts;
  return FCurrentFrame;
}
