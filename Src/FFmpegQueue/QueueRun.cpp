// Running the queue's tasks as one batch, and delivering their events.
#include <chrono>
#include <set>

#include "../FFUtils/MainThread.h"
#include "FFmpegQueue.h"

namespace {
// Set while this thread launches a task of the queue, holding its lock: an end raised
// inside that launch (a set-up that fails) is left to the launch to count.
thread_local const TCustomFFmpegQueue *tLaunchingIn = nullptr;
}  // namespace

// ---------------------------------------------------------------- control

void TCustomFFmpegQueue::Start(int AThreadCount) {
  CheckNotWorking("StartTask");
  CleanOutputFolders();
  ReapWorkers(false);
  for (int i = 0; i < FTasks.Count(); ++i) FTasks[i]->InWorker = false;
  {
    std::unique_lock<std::mutex> lock(FTerminateLock);
    FCompleted = 0;
    FCurrent = 0;
    FPending = FTasks.Count();
    FTerminated = false;
    FThreadMode = AThreadCount > 0;
    FProcessMode = FThreadMode && RunMode == TRunMode::Processes;
    FWorking = true;
    FPaused = false;
    FLaunchRequests = 0;
    if (FTasks.Count() == 0) {
      FinishBatch();
    } else if (FThreadMode) {
      // Launch under the lock: tasks that end early wait here before launching more.
      while (FPending > 0) {
        LaunchPending();
        if (--AThreadCount == 0) break;
      }
    }
  }
  SendNotices();
  if (FThreadMode) return;
  // Direct mode runs every conversion here, one after another; each one's end is
  // counted and sent from here too (HandleTerminate).
  for (;;) {
    TFFmpeg *task = nullptr;
    {
      std::lock_guard<std::mutex> g(FTerminateLock);
      if (FPending <= 0) break;
      --FPending;
      task = FTasks[FCurrent++];
      task->ReportInterval = static_cast<int64_t>(FProgressInterval) * 1000;
    }
    // A task whose set-up fails has ended already.
    if (task->SetUpNow()) task->StartConvert(false);
  }
}

void TCustomFFmpegQueue::CleanOutputFolders() {
  // Unfinished outputs a killed earlier run left in the folders this batch writes to.
  std::set<std::string> folders;
  auto addFolder = [&folders](const std::string &AFileName) {
    const std::size_t slash = AFileName.rfind('/');
    folders.insert(slash == std::string::npos ? "." : AFileName.substr(0, slash));
  };
  for (int i = 0; i < FTasks.Count(); ++i) {
    for (const auto &out : FTasks[i]->FOwnedOutputs)
      if (out->uses_part) addFolder(out->final_name);
    // Outputs set up at their launch; a caller's stream is no file of a folder.
    for (const std::string &name : FTasks[i]->DeferredOutputNames())
      if (name.rfind("stream:", 0) != 0) addFolder(name);
  }
  for (const std::string &folder : folders) CleanAbandonedOutputParts(folder);
}

void TCustomFFmpegQueue::LaunchPending() {
  // A task that ends where a launch ends it (a failed set-up or start, a worker that
  // refuses it) asks for the next one: the loop takes the request instead of recursing,
  // so a long run of failing tasks does not deepen the stack.
  ++FLaunchRequests;
  if (FLaunching) return;
  FLaunching = true;
  while (FLaunchRequests > 0 && FPending > 0) {
    --FLaunchRequests;
    --FPending;
    TFFmpeg *task = FTasks[FCurrent++];
    task->ReportInterval = static_cast<int64_t>(FProgressInterval) * 1000;
    if (RunsInWorker(*task) && LaunchInWorker(*task)) continue;
    tLaunchingIn = this;
    TConvertThread *thread = task->SetUpNow() ? task->StartConvert(true) : nullptr;
    tLaunchingIn = nullptr;
    if (thread) {
      // StartConvert has given the task its thread, so a Pause from now on reaches it.
      if (FPaused) task->Pause();
      LaunchThread(thread);
    }
    // The ends raised inside the launch, counted now that it is over.
    std::vector<TTerminateInfo> ended = std::move(FEndsInLaunch);
    FEndsInLaunch.clear();
    for (const TTerminateInfo &info : ended)
      if (!FDestroying && FWorking && !FTerminated) TaskEnded(info);
  }
  FLaunchRequests = 0;
  FLaunching = false;
}

void TCustomFFmpegQueue::LaunchThread(TConvertThread *AThread) {
  const TThreadPriority priority = FThreadPriority;
  if (priority == tpNormal) {
    AThread->Resume();
    return;
  }
  // A new thread inherits its creator's scheduling, so the worker is created from a
  // helper that first takes the wanted priority; the caller's own stays as it is.
  std::thread helper([AThread, priority] {
    SetCurrentThreadPriority(priority);
    AThread->Resume();
  });
  helper.join();
}

void TCustomFFmpegQueue::Pause() {
  FPaused = true;
  for (int i = 0; i < FTasks.Count(); ++i) FTasks[i]->Pause();
  std::lock_guard<std::mutex> g(FTerminateLock);
  for (auto &w : FWorkers) w->Pause();
}

void TCustomFFmpegQueue::Resume() {
  FPaused = false;
  for (int i = 0; i < FTasks.Count(); ++i) FTasks[i]->Resume();
  std::lock_guard<std::mutex> g(FTerminateLock);
  for (auto &w : FWorkers) w->Resume();
}

void TCustomFFmpegQueue::Stop(bool AWaitFor) {
  {
    std::lock_guard<std::mutex> g(FTerminateLock);
    if (!FWorking || FTerminated) return;
    FPending = 0;
    // A worker gets the request and ends its task itself (or is ended when it does
    // not, see TWorkerLimits).
    for (auto &w : FWorkers) w->RequestStop();
  }
  // Running tasks stop, unstarted ones end here; each task ends exactly once and the
  // last one ends the batch.
  for (int i = 0; i < FTasks.Count(); ++i)
    if (!FTasks[i]->InWorker) FTasks[i]->EndTask(AWaitFor);
  if (!AWaitFor) return;
  // No worker's thread waits for this one: their reports are handed over, not waited for.
  while (AnyWorkerBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TCustomFFmpegQueue::ClearTasks() {
  if (FWorking && !FTerminated) throw EFFmpegQueueError("Cannot ClearTasks while working.");
  ReapWorkers(false);
  FTasks.Clear();
  // The last batch's notices are out before the next batch counts.
  WaitForNotices();
  std::lock_guard<std::mutex> g(FTerminateLock);
  FLastErrMsg.clear();
  FCompleted = 0;
  FCurrent = -1;
  FPending = 0;
  FTerminated = false;
  FThreadMode = false;
  FWorking = false;
  FPaused = false;
}

// ---------------------------------------------------------------- termination

TTerminateInfo TCustomFFmpegQueue::EndOf(const TFFmpeg &ATask) {
  TTerminateInfo info;
  info.TaskIndex = ATask.TaskIndex;
  info.Finished = ATask.Finished();
  info.Exception = ATask.FatalException();
  info.ExceptionMsg = ATask.FatalMessage();
  info.OutputCheck = ATask.OutputCheckResult();
  if (!ATask.OutputEnds().empty()) info.OutputFileName = ATask.OutputEnds()[0].FinalName;
  info.SourceEndedEarly = ATask.Finished() && ATask.SourceEndedEarly();
  info.SourceEndTime = ATask.SourceReached();
  info.SourceDuration = ATask.SourceExpected();
  info.Stopped = ATask.Stopped() && !ATask.FatalException();
  return info;
}

void TCustomFFmpegQueue::HandleTerminate(TCustomFFmpeg *ASender) {
  if (!ASender) {
    {
      std::unique_lock<std::mutex> lock(FTerminateLock);
      if (FDestroying) return;
      FinishBatch();
    }
    SendNotices();
    return;
  }
  const TTerminateInfo info = EndOf(*static_cast<const TFFmpeg *>(ASender));
  if (tLaunchingIn == this) {
    // Ended inside its own launch, which holds the lock: the launch counts it.
    FEndsInLaunch.push_back(info);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(FTerminateLock);
    if (FDestroying || !FWorking || FTerminated) return;  // not part of a batch
    TaskEnded(info);
  }
  SendNotices();
}

void TCustomFFmpegQueue::TaskEnded(const TTerminateInfo &AInfo) {
  if (Handler(OnTerminate)) PostNotice(AInfo);
  ++FCompleted;
  if (FPending < 1) {
    if (FCompleted >= FTasks.Count()) FinishBatch();
  } else if (FThreadMode) {
    LaunchPending();
  }
}

void TCustomFFmpegQueue::FinishBatch() {
  if (FTerminated) return;
  // Ended before the notification goes out, so that its handler may clear the list.
  FTerminated = true;
  if (!KeepWorkers) RetireWorkers();
  if (!Handler(OnTerminate)) return;
  TTerminateInfo end;
  end.TaskIndex = -1;
  end.Finished = true;
  PostNotice(end);
}

void TCustomFFmpegQueue::PostNotice(const TTerminateInfo &AInfo) {
  std::lock_guard<std::mutex> g(FNoticeLock);
  FNotices.push_back(AInfo);
}

void TCustomFFmpegQueue::SendNotices() {
  std::unique_lock<std::mutex> g(FNoticeLock);
  // One thread sends at a time, so that handlers see the ends in the order they were
  // counted and the batch end last; a thread that finds another sending leaves its
  // notices to it.
  if (FSending) return;
  FSending = true;
  FSender = std::this_thread::get_id();
  while (!FNotices.empty()) {
    const TTerminateInfo info = std::move(FNotices.front());
    FNotices.pop_front();
    g.unlock();
    if (TriggerEventInMainThread) {
      // Handed over, not waited for: the main thread runs it when it comes round, after
      // the progress reports sent before it.
      MainThreadCaller().Post([this, alive = FAlive, info] {
        if (!*alive) return;
        if (const TTerminateEvent handler = Handler(OnTerminate)) handler(this, info);
      });
    } else if (const TTerminateEvent handler = Handler(OnTerminate)) {
      try {
        handler(this, info);
      } catch (...) {
        // A handler's failure must not take a conversion thread down.
      }
    }
    g.lock();
  }
  FSending = false;
  FSender = std::thread::id();
  FNoticesSent.notify_all();
}

void TCustomFFmpegQueue::WaitForNotices() {
  std::unique_lock<std::mutex> g(FNoticeLock);
  if (FSender == std::this_thread::get_id()) return;  // inside a handler: it is the sender
  FNoticesSent.wait(g, [this] { return !FSending; });
}

void TCustomFFmpegQueue::DropHandlers() {
  std::lock_guard<std::mutex> g(FHandlerLock);
  OnCustomHook = nullptr;
  OnPreviewBitmap = nullptr;
  OnProgress = nullptr;
  OnTerminate = nullptr;
}

// ---------------------------------------------------------------- progress, preview, hook

void TCustomFFmpegQueue::HandleProgress(TCustomFFmpeg *ASender, int AFileIndex, int AFrameNumber,
                                        int AFPS, float AQuality, float ABitRate,
                                        int64_t ACurrentSize, int64_t ACurrentDuration,
                                        int64_t ATotalDuration) {
  if (!Handler(OnProgress)) return;
  TProgressInfo info;
  info.TaskIndex = static_cast<const TFFmpeg *>(ASender)->TaskIndex;
  info.FileIndex = AFileIndex;
  info.FrameNumber = AFrameNumber;
  info.FPS = AFPS;
  info.Quality = AQuality;
  info.BitRate = ABitRate;
  info.CurrentSize = ACurrentSize;
  info.CurrentDuration = ACurrentDuration;
  info.TotalDuration = ATotalDuration;
  DeliverProgress(info);
}

template <class THandler, class TInfo, class TCall>
void TCustomFFmpegQueue::Notify(const THandler &AHandler, std::mutex &ALock, TInfo AInfo,
                                TCall ACall) {
  if (!Handler(AHandler)) return;
  if (TriggerEventInMainThread) {
    // The main thread may have dropped the handler meanwhile (a window on its way out
    // drops its handlers, then waits for the batch to stop), or the queue may be gone.
    MainThreadCaller().Post([this, alive = FAlive, &AHandler, info = std::move(AInfo), ACall]() mutable {
      if (!*alive) return;
      if (const THandler handler = Handler(AHandler)) ACall(handler, info);
    });
    return;
  }
  std::lock_guard<std::mutex> g(ALock);
  if (const THandler handler = Handler(AHandler)) ACall(handler, AInfo);
}

void TCustomFFmpegQueue::DeliverProgress(const TProgressInfo &AInfo) {
  Notify(OnProgress, FProgressLock, AInfo, [this](const TProgressEvent &AHandler, TProgressInfo &AI) {
    AHandler(this, &AI);
  });
}

void TCustomFFmpegQueue::HandlePreviewBitmap(TCustomFFmpeg *ASender, const TBitmap *ABitmap,
                                             int AFrameNumber, int64_t APTS) {
  if (!Handler(OnPreviewBitmap) || !ABitmap) return;
  // The engine's picture is its own again when this returns: the handler gets a copy.
  struct TPreview {
    std::shared_ptr<const TBitmap> Bitmap;
    TPreviewInfo Info;
  } preview{std::make_shared<const TBitmap>(*ABitmap), {}};
  preview.Info.TaskIndex = static_cast<const TFFmpeg *>(ASender)->TaskIndex;
  preview.Info.Bitmap = preview.Bitmap.get();
  preview.Info.FrameNumber = AFrameNumber;
  preview.Info.PTS = APTS;
  Notify(OnPreviewBitmap, FPreviewLock, std::move(preview),
         [this](const TPreviewBitmapEvent &AHandler, TPreview &AP) { AHandler(this, AP.Info); });
}

void TCustomFFmpegQueue::HandleCustomHook(TCustomFFmpeg *ASender, TBitmap *ABitmap,
                                          int AFrameNumber, int64_t APTS, bool &AUpdate,
                                          bool &AStopHook) {
  const TCustomHookEvent handler = Handler(OnCustomHook);
  if (!handler) return;
  std::lock_guard<std::mutex> g(FHookLock);
  FHookInfo.TaskIndex = static_cast<const TFFmpeg *>(ASender)->TaskIndex;
  FHookInfo.Bitmap = ABitmap;
  FHookInfo.FrameNumber = AFrameNumber;
  FHookInfo.PTS = APTS;
  FHookInfo.Update = AUpdate;
  FHookInfo.StopHook = AStopHook;
  // In the conversion thread: the handler changes the picture before it is encoded.
  handler(this, &FHookInfo);
  AUpdate = FHookInfo.Update;
  AStopHook = FHookInfo.StopHook;
}
