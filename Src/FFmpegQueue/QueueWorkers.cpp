// The queue's tasks in worker processes: handing a task over, its reports coming back,
// and the workers' lives (one serves task after task; a gone one is replaced).
#include <algorithm>

#include "../FFmpegLogger/FFmpegLogger.h"
#include "FFmpegQueue.h"

namespace {

// Returns what comes before the last slash, or "." for a bare name: "out/a.mp4" gives "out",
// "a.mp4" gives ".".
std::string FolderOf(const std::string &AFileName) {
  const size_t slash = AFileName.rfind('/');
  return slash == std::string::npos ? "." : AFileName.substr(0, slash);
}

}  // namespace

// A task goes to a worker only in process mode, with no preview wanted in this process, when the
// task does not need this process and its recorded set-up starts with an input call; any other
// task runs in a thread here.
bool TCustomFFmpegQueue::RunsInWorker(const TFFmpeg &ATask) const {
  return FProcessMode && !FPreview && !FPreviewBitmap && !ATask.NeedsThisProcess() &&
         !ATask.SetupCalls.empty() && ATask.SetupCalls.front().Input;
}

// Gone workers move to FOldWorkers, and the first worker that is not busy is returned. Failing
// that, a fresh one is started whose progress and ends come back through DeliverProgress and
// WorkerTaskEnded. Null means no worker could be had, and the caller then runs the task here; the
// flag keeps later failures from logging again.
TWorkerProcess *TCustomFFmpegQueue::IdleWorker() {
  // Gone ones are set aside for a caller's thread to end.
  for (auto it = FWorkers.begin(); it != FWorkers.end();) {
    if ((*it)->Alive()) {
      ++it;
      continue;
    }
    FOldWorkers.push_back(std::move(*it));
    it = FWorkers.erase(it);
  }
  for (auto &w : FWorkers)
    if (!w->Busy()) return w.get();
  const std::string program = WorkerProgram.empty() ? DefaultWorkerProgram() : WorkerProgram;
  std::string error = "The worker program quorvel-worker was not found";
  std::unique_ptr<TWorkerProcess> fresh;
  if (!program.empty()) {
    TWorkerProcess::TCallbacks callbacks;
    callbacks.Progress = [this](TWorkerProcess &, const TProgressInfo &AInfo) {
      DeliverProgress(AInfo);
    };
    callbacks.TaskEnded = [this](TWorkerProcess &, const TTerminateInfo &AInfo) {
      WorkerTaskEnded(AInfo);
    };
    fresh = TWorkerProcess::Start(program, std::move(callbacks), error);
  }
  if (!fresh) {
    if (!FWorkerProgramReported)
      GlobalLogger().Log(this, llWarning, error + "; conversions run in this process");
    FWorkerProgramReported = true;
    return nullptr;
  }
  FWorkers.push_back(std::move(fresh));
  return FWorkers.back().get();
}

// The worker gets the task's recorded set-up calls and settings, not this process's state. Output
// names holding ':' (a stream or a protocol) give no folder.
bool TCustomFFmpegQueue::LaunchInWorker(TFFmpeg &ATask) {
  worker::TWorkerTask t;
  t.TaskIndex = ATask.TaskIndex;
  t.MaxFiles = ATask.MaxFiles();
  t.CodecThreads = ATask.CodecThreads;
  t.EncoderThreads = static_cast<int32_t>(ATask.EncoderThreads);
  t.ReportInterval = ATask.ReportInterval;
  t.Verbose = Verbose;
  t.KeepFailedOutputs = ATask.KeepFailedOutputs;
  t.Priority = FThreadPriority;
  t.Paused = FPaused;
  t.Calls = ATask.SetupCalls;
  std::vector<std::string> folders;
  for (const worker::TSetupCall &c : t.Calls)
    if (!c.Input && c.FileName.find(':') == std::string::npos) folders.push_back(FolderOf(c.FileName));
  // A second attempt covers a worker that died between being picked and Run: the next IdleWorker
  // sets it aside and picks or starts another. False leaves the task to this process.
  for (int attempt = 0; attempt < 2; ++attempt) {
    TWorkerProcess *w = IdleWorker();
    if (!w) return false;
    for (auto &other : FWorkers) t.CoresBeside += other->CoresClaimed();
    if (!w->Run(t, folders, WorkerLimits)) continue;  // it died meanwhile: a fresh one
    ATask.InWorker = true;
    // What this process opened to check the task's set-up goes: the worker opens its own.
    for (int i = 0; i < ATask.MaxFiles(); ++i)
      if (TQueueProbe *probe = ATask.ExistingAVProbe(i)) probe->SetFileHandle(nullptr);
    // The worker now runs the task; its end arrives through WorkerTaskEnded.
    ATask.ResetForTask();
    ShareCoresAmongWorkers();
    return true;
  }
  return false;
}

// Each busy worker is told the cores claimed by the others. With claims of 4, 2 and 2 (total 8), a
// busy worker claiming 4 is told 4.
void TCustomFFmpegQueue::ShareCoresAmongWorkers() {
  int total = 0;
  for (auto &w : FWorkers) total += w->CoresClaimed();
  for (auto &w : FWorkers)
    if (w->Busy()) w->SetCoresBeside(total - w->CoresClaimed());
}

// Runs on a worker's listening thread. Ends outside a live batch, or with an index out of range,
// are dropped. Counting the end may launch the next task or finish the batch.
void TCustomFFmpegQueue::WorkerTaskEnded(const TTerminateInfo &AInfo) {
  {
    std::lock_guard<std::mutex> g(FTerminateLock);
    if (FDestroying || !FWorking || FTerminated) return;
    if (AInfo.TaskIndex < 0 || AInfo.TaskIndex >= FTasks.Count()) return;
    TaskEnded(AInfo);
    if (!FTerminated) ShareCoresAmongWorkers();
  }
  SendNotices();
}

// Reached from FinishBatch under the terminate lock, so workers are only asked to retire and set
// aside; ReapWorkers ends them later without the lock.
void TCustomFFmpegQueue::RetireWorkers() {
  for (auto &w : FWorkers) {
    w->Retire();
    FOldWorkers.push_back(std::move(w));
  }
  FWorkers.clear();
}

// With AAll, live workers are ended too, not only those set aside.
void TCustomFFmpegQueue::ReapWorkers(bool AAll) {
  std::vector<std::unique_ptr<TWorkerProcess>> ending;
  {
    std::lock_guard<std::mutex> g(FTerminateLock);
    ending = std::move(FOldWorkers);
    FOldWorkers.clear();
    if (AAll) {
      for (auto &w : FWorkers) ending.push_back(std::move(w));
      FWorkers.clear();
    }
  }
  // Each one's destructor waits for its listening thread, whose last call may need the
  // terminate lock: it is not held here.
  for (auto &w : ending) w->Retire();
  ending.clear();
}

// Both lists are checked, so Stop's wait also covers set-aside workers still reporting.
bool TCustomFFmpegQueue::AnyWorkerBusy() const {
  std::lock_guard<std::mutex> g(FTerminateLock);
  for (const auto &w : FWorkers)
    if (w->Busy()) return true;
  for (const auto &w : FOldWorkers)
    if (w->Busy()) return true;
  return false;
}

// Returns 0 when no live worker runs the task.
int TCustomFFmpegQueue::WorkerPid(int ATaskIndex) const {
  std::lock_guard<std::mutex> g(FTerminateLock);
  for (const auto &w : FWorkers)
    if (w->TaskIndex() == ATaskIndex && w->Alive()) return w->Pid();
  return 0;
}
