// One worker process of the queue, seen from the queue: the child running our worker
// program, the pipes to it, and the thread that listens to it and watches it (a task
// with no progress for too long, memory far beyond its bound, a stop that does not end).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QueueEvents.h"
#include "WorkerProtocol.h"

// Bounds a worker's task is held to.
struct TWorkerLimits {
  // A task whose worker reads nothing, writes nothing and reports no progress for this
  // long, while it is neither paused nor waiting for a processor, is ended.
  int64_t StallMs = 60000;
  // A worker whose resident memory passes this is ended; 0: no bound.
  int64_t MemoryBytes = 0;
  // A worker asked to stop that has not ended its task after this long is ended.
  int64_t StopGraceMs = 10000;
};

class TWorkerProcess {
 public:
  struct TCallbacks {
    std::function<void(TWorkerProcess &, const TProgressInfo &)> Progress;
    // Exactly once per task handed over: its end as the engine reported it, or as made
    // up here when the worker died or was ended. Called in the listening thread, which
    // may hand this worker its next task from inside the call.
    std::function<void(TWorkerProcess &, const TTerminateInfo &)> TaskEnded;
  };

  // Starts AProgram; nullptr and the reason when it cannot be started.
  static std::unique_ptr<TWorkerProcess> Start(const std::string &AProgram, TCallbacks ACallbacks,
                                               std::string &AErrMsg);
  // Asks the worker to end (its command pipe closes), kills it when it has not ended
  // within a bound, and waits for its listening thread. A task still running gets its end.
  ~TWorkerProcess();
  TWorkerProcess(const TWorkerProcess &) = delete;
  TWorkerProcess &operator=(const TWorkerProcess &) = delete;

  // Hands the worker a task; AOutputFolders are where its part files may be left when
  // the worker dies. False when the worker has gone (no end will come for that task).
  bool Run(const worker::TWorkerTask &ATask, std::vector<std::string> AOutputFolders,
           const TWorkerLimits &ALimits);
  void Pause();
  void Resume();
  // A request: the worker's engine ends the task as a stop does in this process.
  void RequestStop();
  void SetCoresBeside(int ACores);
  // No more tasks: the worker ends once its current one has.
  void Retire();

  [[nodiscard]] pid_t Pid() const { return FPid; }
  [[nodiscard]] bool Alive() const { return !FGone; }
  [[nodiscard]] bool Busy() const;
  // The caller's index of the task it runs, -1 when idle.
  [[nodiscard]] int TaskIndex() const;
  // What the task claims of the cores while it runs.
  [[nodiscard]] int CoresClaimed() const;

 private:
  TWorkerProcess() = default;
  void Listen();
  void Dispatch(worker::TMessageKind AKind, const std::string &ABody);
  void Watch();
  void Kill(TWorkerEnd AWhy, const std::string &AText);
  void EndOfProcess(int AStatus);
  bool Send(worker::TMessageKind AKind, const std::string &ABody = {});

  TCallbacks FCallbacks;
  pid_t FPid = -1;
  int FToChild = -1;
  int FFromChild = -1;
  std::thread FListener;
  std::atomic<bool> FGone{false};

  mutable std::mutex FLock;  // guards everything below and the writes to FToChild
  bool FTaskActive = false;
  int FTaskIndex = -1;
  int FCoresClaimed = 0;
  std::vector<std::string> FOutputFolders;
  TWorkerLimits FLimits;
  bool FPaused = false;
  int64_t FStopAt = -1;         // ms, when a stop was asked for
  int64_t FLastActivity = 0;    // ms
  int64_t FLastSample = 0;      // ms
  uint64_t FLastIO = 0;         // bytes read and written so far
  uint64_t FLastCpu = 0;        // clock ticks used so far
  TWorkerEnd FKilledFor = TWorkerEnd::None;
  std::string FKillText;
};

// Where the worker program is: beside the running program, in <prefix>/lib/quorvel for
// an installed one, or where this build wrote it.
[[nodiscard]] std::string DefaultWorkerProgram();
// "SIGSEGV" for 11 and so on; "signal N" for one without a name here.
[[nodiscard]] std::string SignalName(int ASignal);
