// Running the queue's tasks as one batch, and delivering their events.
#include <chrono>
#include <set>

#include "../FFUtils/MainThread.h"
#include "FFmpegQueue.h"

namespace {
// Set in a terminate thread to the queue it serves: such a thread must never wait for
// terminate threads (the newer ones wait for it).
thread_local const TCustomFFmpegQueue *tTerminateThreadOf = nullptr;
}  // namespace

// ---------------------------------------------------------------- control

void TCustomFFmpegQueue::Start(int AThreadCount) {
  CheckNotWorking("StartTask");
  CleanOutputFolders();
  ReapWorkers(false);
  for (int i = 0; i < FTasks.Count(); ++i) FTasks[i]->InWorker = false;
  std::unique_lock<std::recursive_mutex> lock(FTerminateLock);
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
    FinishBatch(lock);
    return;
  }
  if (FThreadMode) {
    // Launch under the lock: tasks that end early wait here before launching more.
    while (FPending > 0) {
      StartNextTask();
      if (--AThreadCount == 0) break;
    }
    return;
  }
  // Direct mode runs every conversion here; their notifications take the lock
  // themselves (and from the engine's own threads when a stop ends unstarted tasks).
  for (;;) {
    if (FPending <= 0) break;
    lock.unlock();
    StartNextTask();
    lock.lock();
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

void TCustomFFmpegQueue::StartNextTask() {
  TFFmpeg *task = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(FTerminateLock);
    if (FThreadMode) {
      LaunchPending();
      return;
    }
    if (FPending <= 0) return;
    --FPending;
    task = FTasks[FCurrent++];
    task->ReportInterval = static_cast<int64_t>(FProgressInterval) * 1000;
  }
  // A task whose set-up fails has ended already.
  if (task->SetUpNow()) task->StartConvert(false);
}

void TCustomFFmpegQueue::LaunchPending() {
  // A task that ends inside its own launch (its set-up or start failed) asks for the
  // next one from within this loop: the loop takes the request instead of recursing, so
  // a long run of failing tasks does not deepen the stack.
  ++FLaunchRequests;
  if (FLaunching) return;
  FLaunching = true;
  while (FLaunchRequests > 0 && FPending > 0) {
    --FLaunchRequests;
    --FPending;
    TFFmpeg *task = FTasks[FCurrent++];
    task->ReportInterval = static_cast<int64_t>(FProgressInterval) * 1000;
    if (RunsInWorker(*task) && LaunchInWorker(*task)) continue;
    if (!task->SetUpNow()) continue;
    TConvertThread *thread = task->StartConvert(true);
    if (!thread) continue;
    // StartConvert has given the task its thread, so a Pause from now on reaches it.
    if (FPaused) task->Pause();
    LaunchThread(thread);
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
  std::lock_guard<std::recursive_mutex> g(FTerminateLock);
  for (auto &w : FWorkers) w->Pause();
}

void TCustomFFmpegQueue::Resume() {
  FPaused = false;
  for (int i = 0; i < FTasks.Count(); ++i) FTasks[i]->Resume();
  std::lock_guard<std::recursive_mutex> g(FTerminateLock);
  for (auto &w : FWorkers) w->Resume();
}

void TCustomFFmpegQueue::Stop(bool AWaitFor) {
  {
    std::lock_guard<std::recursive_mutex> g(FTerminateLock);
    if (!FWorking || FTerminated) return;
    FPending = 0;
  }
  // Running tasks stop, unstarted ones get their notification from the engine; each
  // task ends exactly once and the last one ends the batch. A worker gets the request
  // and ends its task itself (or is ended when it does not, see TWorkerLimits).
  {
    std::lock_guard<std::recursive_mutex> g(FTerminateLock);
    for (auto &w : FWorkers) w->RequestStop();
  }
  for (int i = 0; i < FTasks.Count(); ++i)
    if (!FTasks[i]->InWorker) FTasks[i]->EndTask(AWaitFor);
  if (!AWaitFor) return;
  // In the main thread, serve the calls the listening threads may be waiting on.
  while (AnyWorkerBusy()) {
    if (IsMainThread()) PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TCustomFFmpegQueue::ClearTasks() {
  if (FWorking && !FTerminated) throw EFFmpegQueueError("Cannot ClearTasks while working.");
  ReapWorkers(false);
  FTasks.Clear();
  JoinTerminateThreads();
  std::lock_guard<std::recursive_mutex> g(FTerminateLock);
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

void TCustomFFmpegQueue::HandleTerminate(TCustomFFmpeg *ASender) {
  std::unique_lock<std::recursive_mutex> lock(FTerminateLock);
  if (FDestroying) return;
  if (!ASender) {
    FinishBatch(lock);
    return;
  }
  if (!FWorking || FTerminated) return;  // not part of a batch
  const auto *task = static_cast<const TFFmpeg *>(ASender);
  if (!Handler(OnTerminate)) {
    TaskEnded(nullptr, lock);
    return;
  }
  TTerminateInfo info;
  info.TaskIndex = task->TaskIndex;
  info.Finished = task->Finished();
  info.Exception = task->FatalException();
  info.ExceptionMsg = task->FatalMessage();
  info.OutputCheck = task->OutputCheckResult();
  if (!task->OutputEnds().empty()) info.OutputFileName = task->OutputEnds()[0].FinalName;
  info.SourceEndedEarly = task->Finished() && task->SourceEndedEarly();
  info.SourceEndTime = task->SourceReached();
  info.SourceDuration = task->SourceExpected();
  info.Stopped = task->Stopped() && !task->FatalException();
  TaskEnded(&info, lock);
}

void TCustomFFmpegQueue::TaskEnded(const TTerminateInfo *AInfo,
                                   std::unique_lock<std::recursive_mutex> &lock) {
  if (AInfo && Handler(OnTerminate)) {
    FTerminateInfo = *AInfo;
    DeliverTerminate(FTerminateInfo, lock);
  }
  ++FCompleted;
  if (FPending < 1) {
    if (FCompleted >= FTasks.Count()) FinishBatch(lock);
  } else if (FThreadMode) {
    StartNextTask();
  }
}

void TCustomFFmpegQueue::FinishBatch(std::unique_lock<std::recursive_mutex> &ALock) {
  if (FTerminated) return;
  // Ended before the notification goes out, so that its handler may clear the list.
  FTerminated = true;
  if (!KeepWorkers) RetireWorkers();
  if (Handler(OnTerminate)) {
    FTerminateInfo.TaskIndex = -1;
    FTerminateInfo.Finished = true;
    FTerminateInfo.Exception = false;
    FTerminateInfo.ExceptionMsg.clear();
    FTerminateInfo.OutputCheck = TOutputCheck::NotChecked;
    FTerminateInfo.OutputFileName.clear();
    FTerminateInfo.SourceEndedEarly = false;
    FTerminateInfo.SourceEndTime = FTerminateInfo.SourceDuration = -1;
    FTerminateInfo.WorkerEnd = TWorkerEnd::None;
    FTerminateInfo.WorkerSignal = 0;
    FTerminateInfo.Stopped = false;
    DeliverTerminate(FTerminateInfo, ALock);
  }
}

void TCustomFFmpegQueue::DeliverTerminate(const TTerminateInfo &AInfo,
                                          std::unique_lock<std::recursive_mutex> &ALock) {
  TTerminateEvent handler = Handler(OnTerminate);
  if (!handler) return;  // dropped since the caller looked
  TTerminateInfo info = AInfo;
  if (!FThreadMode) {
    // Called without the lock: the handler may stop the batch, whose unstarted tasks
    // notify from other threads.
    ALock.unlock();
    handler(this, info);
    ALock.lock();
    return;
  }
  // A thread of its own with its own copy; it first waits for the previous one so that
  // handlers see the notifications in order and the batch end last.
  std::thread previous = std::move(FTerminateThread);
  ++FLiveTerminateThreads;
  FTerminateThread = std::thread([this, handler = std::move(handler), info = std::move(info),
                                  previous = std::move(previous)]() mutable {
    tTerminateThreadOf = this;
    if (previous.joinable()) previous.join();
    try {
      handler(this, info);
    } catch (...) {
      // A handler's failure must not take the program down from this thread.
    }
    --FLiveTerminateThreads;
  });
}

void TCustomFFmpegQueue::DropHandlers() {
  std::lock_guard<std::mutex> g(FHandlerLock);
  OnCustomHook = nullptr;
  OnPreviewBitmap = nullptr;
  OnProgress = nullptr;
  OnTerminate = nullptr;
}

void TCustomFFmpegQueue::JoinTerminateThreads() {
  if (tTerminateThreadOf == this) return;
  std::thread newest;
  {
    std::lock_guard<std::recursive_mutex> g(FTerminateLock);
    newest = std::move(FTerminateThread);
  }
  if (!newest.joinable()) return;
  // A handler may be waiting for the main thread.
  while (IsMainThread() && FLiveTerminateThreads > 0) {
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  newest.join();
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

void TCustomFFmpegQueue::DeliverProgress(const TProgressInfo &AInfo) {
  if (!Handler(OnProgress)) return;
  std::lock_guard<std::mutex> g(FProgressLock);
  FProgressInfo = AInfo;
  if (TriggerEventInMainThread)
    // The main thread may have dropped the handler meanwhile (a window on its way out
    // drops its handlers, then waits for the batch to stop).
    CallInMainThread([this] {
      if (const TProgressEvent handler = Handler(OnProgress)) handler(this, &FProgressInfo);
    });
  else if (const TProgressEvent handler = Handler(OnProgress))
    handler(this, &FProgressInfo);
}

void TCustomFFmpegQueue::HandlePreviewBitmap(TCustomFFmpeg *ASender, const TBitmap *ABitmap,
                                             int AFrameNumber, int64_t APTS) {
  if (!Handler(OnPreviewBitmap)) return;
  std::lock_guard<std::mutex> g(FPreviewLock);
  FPreviewInfo.TaskIndex = static_cast<const TFFmpeg *>(ASender)->TaskIndex;
  FPreviewInfo.Bitmap = ABitmap;
  FPreviewInfo.FrameNumber = AFrameNumber;
  FPreviewInfo.PTS = APTS;
  if (TriggerEventInMainThread)
    CallInMainThread([this] {
      if (const TPreviewBitmapEvent handler = Handler(OnPreviewBitmap))
        handler(this, FPreviewInfo);
    });
  else if (const TPreviewBitmapEvent handler = Handler(OnPreviewBitmap))
    handler(this, FPreviewInfo);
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
