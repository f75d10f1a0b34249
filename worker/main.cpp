// quorvel-worker: converts the tasks the queue of its parent hands it, one after another,
// with the same engine and queue as in the parent's own process. Commands arrive on fd 3
// and reports leave on fd 4 (Src/FFmpegQueue/WorkerProtocol.h). When the parent goes
// (its pipe ends), the worker ends; a running task ends with it unless a stop was asked.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "FFmpeg/EncodeWorker.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegLogger/FFmpegLogger.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "FFmpegQueue/WorkerProtocol.h"

namespace {

constexpr int kCommands = 3;
constexpr int kReports = 4;

std::mutex gReportLock;  // one message at a time on the report pipe

void Report(worker::TMessageKind AKind, const std::string &ABody) {
  std::lock_guard<std::mutex> g(gReportLock);
  worker::WriteMessage(kReports, AKind, ABody);
}

// One task at a time, in a queue of its own (thread mode: pause and the priority work
// as they do in the parent).
class TRunner {
 public:
  explicit TRunner(std::string ALoadError) : FLoadError(std::move(ALoadError)) {}
  ~TRunner() { SetCoresBeside(0); }

  void Run(worker::TWorkerTask &ATask) {
    WaitForEnd();
    FQueue.reset();
    FParentIndex = ATask.TaskIndex;
    FStopRequested = false;
    if (!FLoadError.empty()) {
      Fail(FLoadError);
      return;
    }
    FQueue = std::make_unique<TFFmpegQueue>();
    TFFmpegQueue &q = *FQueue;
    q.TriggerEventInMainThread = false;
    q.DeferSetup = true;  // set-up failures end the task with their reason
    q.CustomMaxFiles = ATask.MaxFiles;
    q.Verbose = ATask.Verbose;
    q.SetThreadPriority(ATask.Priority);
    q.SetProgressInterval(static_cast<int>(ATask.ReportInterval / 1000));
    for (const worker::TSetupCall &c : ATask.Calls) {
      bool ok = true;
      if (c.Input && q.TasksCount() == 0)
        ok = q.AddTask(c.FileName, c.HasOptions ? &c.InputOptions : nullptr) == 0;
      else if (c.Input)
        ok = q.AddInputFile(0, c.FileName, c.HasOptions ? &c.InputOptions : nullptr);
      else if (q.TasksCount() > 0)
        ok = q.SetOutputFile(0, c.FileName, c.HasOptions ? &c.OutputOptions : nullptr);
      else
        ok = false;
      if (!ok) {
        Fail(q.LastErrMsg().empty() ? "Task set-up failed" : q.LastErrMsg());
        FQueue.reset();
        return;
      }
    }
    q.SetCodecThreads(0, ATask.CodecThreads);
    TFFmpeg *task = q.Task(0);
    task->KeepFailedOutputs = ATask.KeepFailedOutputs;
    task->EncoderThreads = static_cast<TCustomFFmpeg::TEncoderThreads>(ATask.EncoderThreads);
    SetCoresBeside(ATask.CoresBeside);
    q.OnProgress = [this](TCustomFFmpegQueue *, TProgressInfo *AInfo) {
      TProgressInfo info = *AInfo;
      info.TaskIndex = FParentIndex;
      Report(worker::mkProgress, worker::Encode(info));
    };
    q.OnTerminate = [this](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
      if (AInfo.TaskIndex >= 0) {
        TTerminateInfo info = AInfo;
        info.TaskIndex = FParentIndex;
        Report(worker::mkEnd, worker::Encode(info));
        return;
      }
      std::lock_guard<std::mutex> g(FLock);
      FEnded = true;
      FCond.notify_all();
    };
    {
      std::lock_guard<std::mutex> g(FLock);
      FEnded = false;
    }
    q.Start(1);
    if (ATask.Paused) q.Pause();
  }

  void Pause() {
    if (FQueue) FQueue->Pause();
  }
  void Resume() {
    if (FQueue) FQueue->Resume();
  }
  void Stop() {
    FStopRequested = true;
    if (FQueue) FQueue->Stop(false);
  }
  [[nodiscard]] bool StopRequested() const { return FStopRequested; }
  [[nodiscard]] bool Running() {
    std::lock_guard<std::mutex> g(FLock);
    return FQueue && !FEnded;
  }
  // The engine uses encoder threads while the conversions of the machine leave a core
  // over; those of the other workers are counted in as if they ran here.
  void SetCoresBeside(int ACores) {
    engine::ReleaseCores(FCoresBeside);
    FCoresBeside = ACores;
    engine::ClaimCores(FCoresBeside);
  }
  void WaitForEnd() {
    if (!FQueue) return;
    std::unique_lock<std::mutex> g(FLock);
    FCond.wait(g, [this] { return FEnded; });
    g.unlock();
    FQueue->ClearTasks();
  }

 private:
  void Fail(const std::string &AMsg) {
    TTerminateInfo info;
    info.TaskIndex = FParentIndex;
    info.Exception = true;
    info.ExceptionMsg = AMsg;
    Report(worker::mkEnd, worker::Encode(info));
  }

  std::string FLoadError;
  std::unique_ptr<TFFmpegQueue> FQueue;
  int FParentIndex = -1;
  int FCoresBeside = 0;
  bool FStopRequested = false;
  std::mutex FLock;  // guards FEnded
  std::condition_variable FCond;
  bool FEnded = true;
};

}  // namespace

int main(int argc, char **argv) {
  // Memory a task freed goes back to the system before the next task. Left to itself the
  // allocator raises its bounds for returning memory as a task frees large blocks, and a
  // worker serving task after task grew by about 0.2 MiB a task (short sound files).
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  // Ctrl+C in a terminal reaches the whole group: the parent decides what a stop is.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::string libraries;
  int level = llInfo;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--libraries") == 0) libraries = argv[i + 1];
    if (std::strcmp(argv[i], "--log-level") == 0) level = std::atoi(argv[i + 1]);
  }
  if (::fcntl(kCommands, F_GETFD) < 0 || ::fcntl(kReports, F_GETFD) < 0) {
    const char msg[] = "quorvel-worker is started by Quorvel's conversion queue only\n";
    (void)!::write(2, msg, sizeof msg - 1);
    return 2;
  }

  TFFLogger &logger = GlobalLogger();
  logger.SetTriggerEventInMainThread(false);
  logger.SetLogLevel(static_cast<TLogLevel>(level));
  logger.SetOnLog([](const void *, uint32_t, TLogLevel ALevel, const std::string &AMsg) {
    worker::TWorkerLog log{static_cast<int32_t>(ALevel), AMsg};
    Report(worker::mkLog, worker::Encode(log));
  });
  std::string loadError;
  // The filtering library comes with the first task that filters: a worker converting
  // sound does without it and the dozens of libraries it pulls in (about 11 MiB resident).
  if (!LoadAVLib(kConvertLibraries, libraries, loadError) && loadError.empty())
    loadError = "The media libraries could not be loaded";

  TRunner runner(loadError);
  worker::TMessageReader reader;
  worker::TMessageKind kind{};
  std::string body;
  for (;;) {
    if (!reader.ReadSome(kCommands)) break;  // the parent has gone or retired us
    while (reader.Next(kind, body)) {
      switch (kind) {
        case worker::mkTask: {
          worker::TWorkerTask task;
          if (worker::Decode(body, task)) runner.Run(task);
          break;
        }
        case worker::mkPause:
          runner.Pause();
          break;
        case worker::mkResume:
          runner.Resume();
          break;
        case worker::mkStop:
          runner.Stop();
          break;
        case worker::mkCoresBeside: {
          int32_t cores = 0;
          worker::TWireReader r(body.data(), body.size());
          r(cores);
          if (r.Ok()) runner.SetCoresBeside(cores);
          break;
        }
        default:
          break;
      }
    }
  }
  // Retired with a stop asked for (the queue going away mid-batch): the task ends as a
  // stop does. Without one the parent has died (killed, crashed): nobody is left to take
  // the result, and the task ends as the parent did, its part file left for the next
  // batch into that folder to remove.
  if (runner.Running() && !runner.StopRequested()) _exit(0);
  runner.Stop();
  runner.WaitForEnd();
  return 0;
}
