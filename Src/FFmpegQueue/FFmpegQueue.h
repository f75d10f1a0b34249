// The task queue: an ordered list of conversion tasks, each one engine instance set up
// from option records, run as one batch in the calling thread or in worker threads,
// with progress, preview, hook and terminate events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../FFUtils/Streams.h"
#include "../FFmpeg/FFmpeg.h"
#include "OptionRecords.h"
#include "QueueEvents.h"
#include "QueueProbe.h"
#include "SizeTarget.h"
#include "WorkerProcess.h"
#include "WorkerProtocol.h"

// Misuse of the queue: an operation while a batch is under way, or a bad index.
class EFFmpegQueueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomFFmpegQueue;

// One conversion task: an engine that owns copies of its option records and one probe
// per opened input.
class TFFmpeg : public TCustomFFmpeg {
 public:
  explicit TFFmpeg(int AMaxFiles);
  ~TFFmpeg() override;

  [[nodiscard]] int MaxFiles() const { return FMaxFiles; }
  // Owned copies of the records given per file index (null when none was given).
  [[nodiscard]] const TInputOptions *InputOptions(int AIndex) const;
  [[nodiscard]] const TOutputOptions *OutputOptions(int AIndex) const;
  void StoreInputOptions(int AIndex, const TInputOptions *AOptions);
  void StoreOutputOptions(int AIndex, const TOutputOptions *AOptions);
  // The probe of an input, created on first use.
  TQueueProbe &AVProbe(int AIndex, const TQueueProbeFactory &AFactory);
  [[nodiscard]] TQueueProbe *ExistingAVProbe(int AIndex) const;

  // Adds or drops one post hook (preview window, preview bitmap), under the engine's
  // post-hook lock; safe while the task runs.
  void SetPostHook(TPostHook AHook, bool AOn);

  // Lets the task open AFileName through AStream (the stream forms' names).
  void AddStream(const std::string &AFileName, TStream *AStream);
  void RemoveStream(const std::string &AFileName);

  // Position in the queue's list; kept current by the queue while it is idle.
  int TaskIndex = -1;
  // The result of the last output check (at the end of the last run).
  [[nodiscard]] TOutputCheck OutputCheckResult() const { return FOutputCheck; }

  // Set-up kept for the launch (the queue's DeferSetup): each step opens one input or
  // output and returns false with the reason when it cannot.
  using TSetupStep = std::function<bool(std::string &AErrMsg)>;
  void DeferSetup(TSetupStep AStep, bool AInput);
  [[nodiscard]] int DeferredInputs() const { return FDeferredInputs; }
  [[nodiscard]] int DeferredOutputs() const { return FDeferredOutputs; }
  // The file names of outputs whose set-up waits for the launch.
  [[nodiscard]] const std::vector<std::string> &DeferredOutputNames() const {
    return FDeferredOutputNames;
  }
  void NoteDeferredOutputName(const std::string &AFileName) {
    FDeferredOutputNames.push_back(AFileName);
  }
  // Runs the kept set-up. On a failure the task ends at once, unstarted, with that
  // reason as its fatal message (its notification is raised from here); false then.
  bool SetUpNow();

  // The set-up calls made for this task, as they were made: what a worker process
  // repeats to set the same task up there.
  std::vector<worker::TSetupCall> SetupCalls;
  // A task that reads or writes a caller's stream or hands its pictures to a hook runs
  // in this process: neither can cross to a worker.
  [[nodiscard]] bool NeedsThisProcess() const { return !FStreams.empty() || FHasCustomHook; }
  // Handed to a worker process in the running batch: its end comes from there.
  bool InWorker = false;

  // A size target of the first output (bytes; 0: none). Such a run is two passes of one
  // task (QueueSizeTarget.cpp): a first one that writes nothing, measured, and the real
  // one at the video bit rate that fills the target.
  int64_t SizeTarget = 0;
  // What the first pass is set up with: the encoders of the real output, the video bit
  // rate, the statistics file's prefix.
  struct TFirstPass {
    std::string VideoEncoder;
    std::string AudioEncoder;  // "copy" for a copied sound, empty without sound
    int64_t VideoBitRate = 0;
    std::string PassLogPrefix;
  };
  // Set by the queue with the size target: sets ASub up as this task's first pass.
  std::function<bool(TFFmpeg &ASub, const TFirstPass &APass, std::string &AErrMsg)>
      SetUpFirstPass;
  // The sizes of the set-up output a size target is planned from (QueueSizeTarget.cpp).
  [[nodiscard]] TSizeTargetFacts SizeTargetFacts() const;

 protected:
  // A finished output is reopened: it must open, carry the video and audio streams it
  // was set to write and last about as long as the part of the source that was read.
  bool CheckOutput(const TOutputFileEnd &AOutput, std::string &AReason) override;
  // The first pass of a size target, and the removal of its statistics.
  void BeforeTranscode() override;
  void AfterTranscode() override;

 private:
  std::vector<TSetupStep> FDeferredSetup;
  int FDeferredInputs = 0;
  int FDeferredOutputs = 0;
  std::vector<std::string> FDeferredOutputNames;
  // The caller's streams by the file names formed for them; the caller keeps them alive
  // as long as the task.
  std::vector<std::pair<std::string, TStream *>> FStreams;
  std::vector<std::unique_ptr<TQueueProbe>> FAVProbes;
  std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
  std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
  TOutputCheck FOutputCheck = TOutputCheck::NotChecked;
  std::string FPassLogPrefix;  // the statistics of the running two-pass run
  // What one pass of a size target that writes nothing gave.
  struct TMeasuredPass {
    int64_t VideoBytes = 0, AudioBytes = 0, Pictures = 0;
  };
  // Runs such a pass at ARate (APassNo: 1 keeps the encoder's statistics, 0 none),
  // reported as the share [AFrom, AFrom + AShare) of the task's progress.
  TMeasuredPass MeasurePass(const TFirstPass &APass, int64_t ARate, int APassNo, double AFrom,
                            double AShare);
};

// Owning, ordered list of tasks.
class TFFmpegList {
 public:
  [[nodiscard]] int Count() const { return static_cast<int>(FItems.size()); }
  [[nodiscard]] TFFmpeg *operator[](int AIndex) const { return FItems[AIndex].get(); }
  int Add(std::unique_ptr<TFFmpeg> ATask);
  void Delete(int AIndex);
  void Exchange(int AIndex1, int AIndex2);
  void Clear();

 private:
  void Renumber();
  std::vector<std::unique_ptr<TFFmpeg>> FItems;
};

class TCustomFFmpegQueue {
 public:
  using TCustomHookEvent = std::function<void(TCustomFFmpegQueue *ASender, THookInfo *AHookInfo)>;
  using TPreviewBitmapEvent =
      std::function<void(TCustomFFmpegQueue *ASender, const TPreviewInfo &APreviewInfo)>;
  using TProgressEvent =
      std::function<void(TCustomFFmpegQueue *ASender, TProgressInfo *AProgressInfo)>;
  using TTerminateEvent =
      std::function<void(TCustomFFmpegQueue *ASender, const TTerminateInfo &ATerminateInfo)>;

  // Without a factory, tasks and AVProbe use probes that only hold the container.
  explicit TCustomFFmpegQueue(TQueueProbeFactory AProbeFactory = {});
  virtual ~TCustomFFmpegQueue();
  TCustomFFmpegQueue(const TCustomFFmpegQueue &) = delete;
  TCustomFFmpegQueue &operator=(const TCustomFFmpegQueue &) = delete;

  // --- libraries ---
  [[nodiscard]] bool AVLibLoaded() const;
  [[nodiscard]] bool LoadAVLib(const std::string &APath);
  void UnloadAVLib();

  // --- set-up (main thread, never while working) ---
  int AddTask(const std::string &AFileName, const TInputOptions *AOptions = nullptr);
  int AddTask(const std::string &AFileName, const std::string &AExtOptions);
  // The task reads its first input from AStream, which must outlive the task; the input
  // is named "stream:<address>:<APrivateData>".
  int AddTask(TStream *AStream, const std::string &APrivateData,
              const TInputOptions *AOptions = nullptr);
  bool AddInputFile(int ATaskIndex, const std::string &AFileName,
                    const TInputOptions *AOptions = nullptr);
  bool AddInputFile(int ATaskIndex, const std::string &AFileName, const std::string &AExtOptions);
  // Threads of each decoder and encoder of the task (0: the libraries' choice), for a task
  // that will run beside others; taken when its conversion opens them.
  void SetCodecThreads(int ATaskIndex, int AThreads);
  bool SetOutputFile(int ATaskIndex, const std::string &AFileName,
                     const TOutputOptions *AOptions = nullptr);
  bool SetOutputFile(int ATaskIndex, const std::string &AFileName, const std::string &AExtOptions);
  // An output written to AStream, which must outlive the task. The output format comes
  // from the "f" option or from the extension of APrivateData.
  bool SetOutputStream(int ATaskIndex, TStream *AStream, const std::string &APrivateData,
                       const TOutputOptions *AOptions = nullptr);
  void ClearTasks();
  void Exchange(int ATaskIndex1, int ATaskIndex2);
  void RemoveTask(int ATaskIndex);
  // The opened container of an input of a task (its duration is in µs).
  [[nodiscard]] AVFormatContext *InputFileContext(int ATaskIndex, int AFileIndex) const;
  [[nodiscard]] TFFmpeg *Task(int ATaskIndex) const;

  // --- run control ---
  // AThreadCount <= 0 runs every task inside Start, one after another; N > 0 runs at
  // most N tasks at once in worker threads (or processes, see RunMode) and returns at
  // once.
  void Start(int AThreadCount);
  void Pause();
  void Resume();
  void Stop(bool AWaitFor);

  // --- properties ---
  [[nodiscard]] TQueueProbe *AVProbe() const { return FAVProbe.get(); }
  [[nodiscard]] std::string LastErrMsg() const { return FLastErrMsg; }
  [[nodiscard]] int TasksCount() const { return FTasks.Count(); }
  [[nodiscard]] bool Terminated() const { return FTerminated; }
  [[nodiscard]] bool Working() const { return FWorking; }
  [[nodiscard]] static std::string Version() { return "3.3"; }
  [[nodiscard]] int ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int AValue) { FProgressInterval = AValue < 100 ? 100 : AValue; }
  [[nodiscard]] bool Preview() const { return FPreview; }
  void SetPreview(bool AValue);
  [[nodiscard]] bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool AValue);
  [[nodiscard]] TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority AValue) { FThreadPriority = AValue; }

  // Where Start(N > 0) runs each task. Threads: in a thread of this process. Processes:
  // in a worker process of ours that runs the same engine, fed the task's records;
  // progress, log lines and the end come back as they would from a thread, and pause,
  // resume, stop and the priority reach it. A worker that dies or hangs ends its task as
  // failed (TTerminateInfo::WorkerEnd says how) and the batch goes on in a fresh one. A
  // worker serves one task after another. Tasks that need this process (a caller's
  // stream, a custom hook) and batches with preview or preview bitmaps on run in
  // threads; so does every task when the worker program cannot be found or started.
  enum class TRunMode { Threads, Processes };
  TRunMode RunMode = TRunMode::Threads;
  // The worker program; empty: DefaultWorkerProgram().
  std::string WorkerProgram;
  // The bounds a worker's task is held to (set before Start).
  TWorkerLimits WorkerLimits;
  // Workers stay for the next batch instead of ending with this one (a caller that runs
  // a long list as several batches saves their start-up); they end with the queue.
  bool KeepWorkers = false;
  // The process id of the worker running a task; 0 when no worker runs it.
  [[nodiscard]] int WorkerPid(int ATaskIndex) const;

  std::string About;
  void *UserData = nullptr;
  int CustomMaxFiles = 20;  // capacity of each new task for inputs and for outputs
  // On: progress, preview and terminate events are posted to the main-thread caller,
  // each with its own copy of its record, and run there later; the queue never waits
  // for the main thread. Off: handlers run in the queue's threads (never two of a kind
  // at once), where they must not clear or destroy the queue.
  bool TriggerEventInMainThread = true;
  int Verbose = 1;
  // When set, AddTask, AddInputFile and SetOutputFile only keep the names and records
  // (their results then report nothing about the files) and every task opens its files
  // when it is launched; a set-up failure ends that task with the reason as its fatal
  // message. A batch of any length then holds files for its running tasks only.
  bool DeferSetup = false;

  // Set while no batch runs; DropHandlers clears them at any time.
  TCustomHookEvent OnCustomHook;
  TPreviewBitmapEvent OnPreviewBitmap;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;
  // Drops every handler, also while a batch runs (a window on its way out): from then on
  // no notification reaches them, not even one already waiting for the main thread. A
  // handler that is running finishes its call.
  void DropHandlers();

  // Event entry points of the tasks' engines; HandleTerminate without a sender ends the
  // batch.
  virtual void HandleCustomHook(TCustomFFmpeg *ASender, TBitmap *ABitmap, int AFrameNumber,
                                int64_t APTS, bool &AUpdate, bool &AStopHook);
  virtual void HandlePreviewBitmap(TCustomFFmpeg *ASender, const TBitmap *ABitmap, int AFrameNumber,
                                   int64_t APTS);
  virtual void HandleProgress(TCustomFFmpeg *ASender, int AFileIndex, int AFrameNumber, int AFPS,
                              float AQuality, float ABitRate, int64_t ACurrentSize,
                              int64_t ACurrentDuration, int64_t ATotalDuration);
  virtual void HandleTerminate(TCustomFFmpeg *ASender);

 protected:
  void CheckNotWorking(const std::string &AOperation) const;
  // Dispatches ExtOptions lines to a task; names that only the output set-up consumes
  // are skipped, codec names are taken only for inputs.
  static void ApplyExtOptions(TFFmpeg &ATask, const std::string &AExtOptions, bool AInput);

 private:
  TFFmpeg &CheckedTask(int ATaskIndex) const;
  void ApplyInputOptions(TFFmpeg &ATask, int AIndex, const TInputOptions &AOptions);
  void AttachProbe(TFFmpeg &ATask, int AIndex);
  void ConnectTask(TFFmpeg &ATask);
  int AddTask(const std::string &AFileName, const TInputOptions *AOptions, TStream *AStream);
  // The set-up work of AddTask / AddInputFile and SetOutputFile on a task, now or at
  // its launch; false with the reason in AErrMsg.
  bool SetUpInput(TFFmpeg &ATask, const std::string &AFileName, const TInputOptions *AOptions,
                  std::string &AErrMsg);
  bool SetUpOutput(TFFmpeg &ATask, const std::string &AFileName, const TOutputOptions *AOptions,
                   std::string &AErrMsg);
  // Sets ASub up from ATask's set-up calls as the first pass of its size target: the
  // same inputs, the first output without a file (the null muxer), the given encoders
  // (QueueSizeTarget.cpp).
  bool SetUpFirstPass(const TFFmpeg &ATask, TFFmpeg &ASub, const TFFmpeg::TFirstPass &APass,
                      std::string &AErrMsg);
  void LaunchPending();
  static TInputOptions InputOptionsFromText(const std::string &AText);
  static TOutputOptions OutputOptionsFromText(const std::string &AText);
  void CleanOutputFolders();
  void LaunchThread(TConvertThread *AThread);
  // The end of a task as its notification tells it.
  [[nodiscard]] static TTerminateInfo EndOf(const TFFmpeg &ATask);
  // Counts one task's end, queues its notification and launches the next task or ends
  // the batch. Under FTerminateLock.
  void TaskEnded(const TTerminateInfo &AInfo);
  // Ends the batch once and queues its notification. Under FTerminateLock.
  void FinishBatch();
  // Queues a notification (under FTerminateLock, so that they queue in the order the
  // ends were counted); SendNotices sends what waits, never under FTerminateLock.
  void PostNotice(const TTerminateInfo &AInfo);
  void SendNotices();
  // Returns when no thread is sending notifications (at once inside a handler).
  void WaitForNotices();
  void DeliverProgress(const TProgressInfo &AInfo);
  // A report to AHandler: posted to the main thread with its own copy of AInfo, or
  // called here under ALock (TriggerEventInMainThread off).
  template <class THandler, class TInfo, class TCall>
  void Notify(const THandler &AHandler, std::mutex &ALock, TInfo AInfo, TCall ACall);
  // Worker processes (QueueWorkers.cpp). Under FTerminateLock.
  [[nodiscard]] bool RunsInWorker(const TFFmpeg &ATask) const;
  bool LaunchInWorker(TFFmpeg &ATask);
  TWorkerProcess *IdleWorker();
  void WorkerTaskEnded(const TTerminateInfo &AInfo);
  void ShareCoresAmongWorkers();
  void RetireWorkers();
  // Ends the workers that have gone or were retired (never from a listening thread).
  void ReapWorkers(bool AAll);
  bool AnyWorkerBusy() const;

  TQueueProbeFactory FProbeFactory;
  std::unique_ptr<TQueueProbe> FAVProbe;
  TFFmpegList FTasks;
  std::string FLastErrMsg;
  int FProgressInterval = 500;  // ms
  bool FPreview = false;
  bool FPreviewBitmap = false;
  std::atomic<TThreadPriority> FThreadPriority{tpNormal};

  // The handler as it stands now; the copy may be called after a DropHandlers.
  template <class THandler>
  [[nodiscard]] THandler Handler(const THandler &AHandler) const {
    std::lock_guard<std::mutex> g(FHandlerLock);
    return AHandler;
  }
  mutable std::mutex FHandlerLock;  // guards the On* handlers against DropHandlers

  // Handlers called outside the main thread are called one at a time per event kind.
  std::mutex FHookLock;  // guards FHookInfo
  THookInfo FHookInfo;
  std::mutex FPreviewLock;
  std::mutex FProgressLock;
  // Guards the batch counters, the launch and the workers. Taken before FNoticeLock and
  // FHandlerLock, never while a handler runs. A task that ends inside its own launch
  // (held under this lock) is counted by the launch (FEndsInLaunch).
  mutable std::mutex FTerminateLock;
  std::vector<TTerminateInfo> FEndsInLaunch;
  int FCompleted = 0;
  int FCurrent = -1;
  int FPending = 0;
  int FLaunchRequests = 0;  // launches asked for while one is under way
  bool FLaunching = false;
  bool FDestroying = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FThreadMode{false};
  std::atomic<bool> FProcessMode{false};  // this batch hands its tasks to workers
  // The workers; guarded by FTerminateLock. Retired or gone ones wait in FOldWorkers
  // until a caller's thread ends them.
  std::vector<std::unique_ptr<TWorkerProcess>> FWorkers;
  std::vector<std::unique_ptr<TWorkerProcess>> FOldWorkers;
  bool FWorkerProgramReported = false;
  std::atomic<bool> FWorking{false};
  // Between Pause and Resume: a task launched meanwhile starts paused.
  std::atomic<bool> FPaused{false};
  // Task and batch ends waiting to be sent, in the order they were counted; one thread
  // at a time (FSender) sends them, so handlers see them in that order, the batch end
  // last.
  std::mutex FNoticeLock;  // guards the four below
  std::condition_variable FNoticesSent;
  std::deque<TTerminateInfo> FNotices;
  bool FSending = false;
  std::thread::id FSender;
  // False once the queue is gone: what it posted to the main thread then does nothing.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

class TFFmpegQueue : public TCustomFFmpegQueue {
 public:
  using TCustomFFmpegQueue::TCustomFFmpegQueue;
};
