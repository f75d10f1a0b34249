/*
 * Runs each worker program as a child process and keeps one listening thread per child. The child
 * takes framed commands on fd 3 and answers on fd 4. The thread polls the answer pipe, hands
 * progress, log and end messages to callbacks, and between reads samples the child through /proc:
 * a stop that runs past its grace, memory over its bound, or no sign of progress ends it with
 * SIGKILL. When the pipe closes, the thread reaps the child. If a task was still active, it makes
 * up that task's end and clears the part files left in the task's output folders. Task state is
 * shared under FLock between the caller's calls (Run, Pause, Resume, RequestStop, Retire) and the
 * thread.
 */
#include "WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "../FFUtils/FFUtils.h"
#include "../FFUtils/MainThread.h"
#include "../FFmpeg/FFmpeg.h"
#include "../FFmpegLoader/FFmpegLoader.h"
#include "../FFmpegLogger/FFmpegLogger.h"

// Passed to posix_spawn so the worker inherits this process's environment.
extern char **environ;

namespace {

// The steady clock keeps the stall and stop bounds unaffected by changes to the wall clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Bytes the process has read and written through any call (files, pipes).
uint64_t ProcessIO(pid_t APid) {
  // rchar and wchar count bytes passed through read and write calls of any kind; an unreadable
  // file gives 0.
  std::ifstream f("/proc/" + std::to_string(APid) + "/io");
  std::string name;
  uint64_t value = 0, total = 0;
  while (f >> name >> value)
    if (name == "rchar:" || name == "wchar:") total += value;
  return total;
}

// The process's state letter and the clock ticks it has used.
bool ProcessState(pid_t APid, char &AState, uint64_t &ACpu) {
  std::ifstream f("/proc/" + std::to_string(APid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Fields after the last ')' start at the state letter, so fields[11] and fields[12] are the
  // fields utime and stime.
  const size_t close = text.rfind(')');  // the name may hold spaces and brackets
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field && fields.size() < 14) fields.push_back(field);
  if (fields.size() < 14) return false;
  AState = fields[0].empty() ? '?' : fields[0][0];
  ACpu = std::stoull(fields[11]) + std::stoull(fields[12]);  // utime, stime
  return true;
}

int64_t ResidentBytes(pid_t APid) {
  std::ifstream f("/proc/" + std::to_string(APid) + "/statm");
  int64_t size = 0, resident = 0;
  if (!(f >> size >> resident)) return 0;
  // statm's second field is in pages, so it is multiplied by the page size; 0 when the file cannot
  // be read.
  return resident * sysconf(_SC_PAGESIZE);
}

bool Executable(const std::string &APath) {
  return !APath.empty() && ::access(APath.c_str(), X_OK) == 0;
}

}  // namespace

std::string SignalName(int ASignal) {
  static const std::pair<int, const char *> kNames[] = {
      {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGKILL, "SIGKILL"}, {SIGBUS, "SIGBUS"},
      {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},   {SIGTERM, "SIGTERM"}, {SIGPIPE, "SIGPIPE"},
      {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},   {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},
      {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGQUIT, "SIGQUIT"},
  };
  for (const auto &n : kNames)
    if (n.first == ASignal) return n.second;
  return "signal " + std::to_string(ASignal);
}

std::string DefaultWorkerProgram() {
  static const char *kName = "quorvel-worker";
  // Tried in order: beside this program, the installed lib folder, then the build path when
  // defined; empty when none is executable.
  const std::string beside = ProgramFolder() + "/" + kName;
  if (Executable(beside)) return beside;
  const std::string installed = ProgramFolder() + "/../lib/quorvel/" + kName;
  if (Executable(installed)) return installed;
#ifdef QUORVEL_WORKER_BUILD_PATH
  if (Executable(QUORVEL_WORKER_BUILD_PATH)) return QUORVEL_WORKER_BUILD_PATH;
#endif
  return {};
}

std::unique_ptr<TWorkerProcess> TWorkerProcess::Start(const std::string &AProgram,
                                                      TCallbacks ACallbacks, std::string &AErrMsg) {
  // Close-on-exec keeps these ends out of every spawned child. Only the dup2 copies on fds 3 and 4
  // survive the exec, since dup2 clears that flag on the new descriptor.
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) {
    AErrMsg = std::string("Cannot start the conversion process: ") + std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    AErrMsg = std::string("Cannot start the conversion process: ") + std::strerror(errno);
    ::close(toChild[0]);
    ::close(toChild[1]);
    return nullptr;
  }
  // The worker reads its commands on fd 3 and answers on fd 4.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 3);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 4);
  // The spawning thread's blocked signals are no business of the worker.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // A signal this process ignores would stay ignored in the child; these five get their default
  // actions there instead.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string libraries = FFLoader().LibraryPath();
  const std::string level = std::to_string(static_cast<int>(GlobalLogger().LogLevel()));
  std::vector<std::string> args = {AProgram, "--libraries", libraries, "--log-level", level};
  std::vector<char *> argv;
  // argv points into args, which must live until posix_spawn returns.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, AProgram.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (rc != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    AErrMsg = "Cannot start the conversion process " + AProgram + ": " + std::strerror(rc);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<TWorkerProcess> w(new TWorkerProcess());
  w->FCallbacks = std::move(ACallbacks);
  w->FPid = pid;
  w->FToChild = toChild[1];
  w->FFromChild = fromChild[0];
  // Started last, once every field is set. The raw pointer stays valid because the destructor
  // joins this thread.
  w->FListener = std::thread([p = w.get()] { p->Listen(); });
  return w;
}

TWorkerProcess::~TWorkerProcess() {
  Retire();
  // An idle worker ends at once; one with a task stops it first, as a stop does.
  const int64_t deadline = NowMs() + std::max<int64_t>(FLimits.StopGraceMs, 1000);
  // Its listening thread hands reports over without waiting for any other thread.
  while (!FGone && NowMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // FGone is checked again under FLock, since the listener may finish between the wait and the
  // lock.
  if (!FGone) {
    std::lock_guard<std::mutex> g(FLock);
    if (!FGone) Kill(TWorkerEnd::StopTimeout, "The conversion process did not end in time and was ended");
  }
  if (FListener.joinable()) FListener.join();
}

bool TWorkerProcess::Send(worker::TMessageKind AKind, const std::string &ABody) {
  // -1 once Retire or EndOfProcess has closed the pipe. Callers hold FLock around this write.
  if (FToChild < 0) return false;
  return worker::WriteMessage(FToChild, AKind, ABody);
}

bool TWorkerProcess::Run(const worker::TWorkerTask &ATask, std::vector<std::string> AOutputFolders,
                         const TWorkerLimits &ALimits) {
  std::lock_guard<std::mutex> g(FLock);
  // One task at a time; a worker that has gone takes none.
  if (FGone || FTaskActive) return false;
  FTaskActive = true;
  FTaskIndex = ATask.TaskIndex;
  // A task asking for 0 codec threads still claims one core.
  FCoresClaimed = std::max(ATask.CodecThreads, 1);
  FOutputFolders = std::move(AOutputFolders);
  FLimits = ALimits;
  FPaused = ATask.Paused;
  FStopAt = -1;
  // Watch's stall and sampling clocks start afresh for the new task, and FLastIO gets a fresh
  // baseline.
  FLastActivity = FLastSample = NowMs();
  FLastIO = ProcessIO(FPid);
  FLastCpu = 0;
  FKilledFor = TWorkerEnd::None;
  if (Send(worker::mkTask, worker::Encode(ATask))) return true;
  // The task is taken back, so no end is reported for it.
  FTaskActive = false;
  FTaskIndex = -1;
  return false;
}

void TWorkerProcess::Pause() {
  std::lock_guard<std::mutex> g(FLock);
  if (!FTaskActive) return;
  // A paused task counts as active in Watch, so a pause never trips the stall bound.
  FPaused = true;
  Send(worker::mkPause);
}

void TWorkerProcess::Resume() {
  std::lock_guard<std::mutex> g(FLock);
  if (!FTaskActive) return;
  FPaused = false;
  FLastActivity = NowMs();  // the bound counts from here again
  Send(worker::mkResume);
}

void TWorkerProcess::RequestStop() {
  std::lock_guard<std::mutex> g(FLock);
  // Only the first request counts, so FStopAt times the grace from the first ask.
  if (!FTaskActive || FStopAt >= 0) return;
  FStopAt = NowMs();
  // Clearing FPaused stops Watch from excusing the stopping worker as paused.
  FPaused = false;
  Send(worker::mkStop);
}

void TWorkerProcess::SetCoresBeside(int ACores) {
  // The body is encoded before FLock is taken; it is sent only while a task is active.
  worker::TWireWriter w;
  w(static_cast<int32_t>(ACores));
  std::lock_guard<std::mutex> g(FLock);
  if (FTaskActive) Send(worker::mkCoresBeside, w.Data());
}

void TWorkerProcess::Retire() {
  std::lock_guard<std::mutex> g(FLock);
  if (FToChild >= 0) {
    ::close(FToChild);
    FToChild = -1;
  }
  // Starting FStopAt holds the running task to StopGraceMs once the command pipe is gone.
  if (FTaskActive && FStopAt < 0) FStopAt = NowMs();  // it stops its task on its own
}

bool TWorkerProcess::Busy() const {
  std::lock_guard<std::mutex> g(FLock);
  return FTaskActive;
}

int TWorkerProcess::TaskIndex() const {
  std::lock_guard<std::mutex> g(FLock);
  return FTaskActive ? FTaskIndex : -1;
}

int TWorkerProcess::CoresClaimed() const {
  std::lock_guard<std::mutex> g(FLock);
  return FTaskActive ? FCoresClaimed : 0;
}

void TWorkerProcess::Listen() {
  worker::TMessageReader reader;
  worker::TMessageKind kind{};
  std::string body;
  for (;;) {
    pollfd p{FFromChild, POLLIN, 0};
    // The 100 ms timeout lets Watch run even while the worker says nothing. A hang-up also makes
    // the descriptor ready, and the read then returns end of file.
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      if (!reader.ReadSome(FFromChild)) break;  // the worker has gone
      while (reader.Next(kind, body)) Dispatch(kind, body);
    }
    Watch();
  }
  int status = 0;
  // Blocks until the child is reaped, retrying after a signal.
  while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
  }
  EndOfProcess(status);
}

void TWorkerProcess::Dispatch(worker::TMessageKind AKind, const std::string &ABody) {
  switch (AKind) {
    case worker::mkProgress: {
      TProgressInfo info;
      if (!worker::Decode(ABody, info)) return;
      {
        std::lock_guard<std::mutex> g(FLock);
        // Reports arriving after the task's end are dropped. The index is always the one this side
        // holds.
        if (!FTaskActive) return;
        info.TaskIndex = FTaskIndex;
        FLastActivity = NowMs();
      }
      // Callbacks run outside FLock, so they may call Run and the other locking methods without
      // deadlock.
      if (FCallbacks.Progress) FCallbacks.Progress(*this, info);
      return;
    }
    case worker::mkLog: {
      worker::TWorkerLog log;
      if (worker::Decode(ABody, log)) GlobalLogger().Log(this, static_cast<TLogLevel>(log.Level), log.Text);
      return;
    }
    case worker::mkEnd: {
      TTerminateInfo info;
      if (!worker::Decode(ABody, info)) return;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (!FTaskActive) return;
        // FTaskActive is cleared before the callback so the callback can hand over the next task.
        // A later EndOfProcess then finds no active task and reports nothing more, so each task
        // ends once.
        FTaskActive = false;
        info.TaskIndex = FTaskIndex;
        FTaskIndex = -1;
      }
      if (FCallbacks.TaskEnded) FCallbacks.TaskEnded(*this, info);
      return;
    }
    default:
      return;
  }
}

void TWorkerProcess::Watch() {
  std::lock_guard<std::mutex> g(FLock);
  const int64_t now = NowMs();
  // Nothing is watched while idle, and a kill that is already under way is not replaced by another
  // reason.
  if (!FTaskActive || FKilledFor != TWorkerEnd::None) return;
  // The stop bound is checked before the 200 ms sampling limit so it is never delayed by it.
  // StopGraceMs of 10000 reads "10 s".
  if (FStopAt >= 0 && now - FStopAt > FLimits.StopGraceMs) {
    Kill(TWorkerEnd::StopTimeout, "The conversion process did not stop within " +
                                      std::to_string(FLimits.StopGraceMs / 1000) +
                                      " s and was ended");
    return;
  }
  if (now - FLastSample < 200) return;
  FLastSample = now;
  if (FLimits.MemoryBytes > 0) {
    const int64_t rss = ResidentBytes(FPid);
    if (rss > FLimits.MemoryBytes) {
      // Shifting by 20 gives MiB.
      Kill(TWorkerEnd::OutOfMemory, "The conversion process used " + std::to_string(rss >> 20) +
                                        " MiB of memory, beyond its bound of " +
                                        std::to_string(FLimits.MemoryBytes >> 20) +
                                        " MiB, and was ended");
      return;
    }
  }
  const uint64_t io = ProcessIO(FPid);
  char state = '?';
  uint64_t cpu = 0;
  const bool known = ProcessState(FPid, state, cpu);
  // Reading or writing anything is progress; so is waiting for a processor (a worker at
  // idle priority on a busy machine gets none for a while, and is not hung).
  const bool starved = known && state == 'R' && cpu == FLastCpu;
  if (io != FLastIO || starved || FPaused) FLastActivity = now;
  FLastIO = io;
  FLastCpu = cpu;
  if (FLimits.StallMs > 0 && now - FLastActivity > FLimits.StallMs) {
    // A StallMs of 1500 reads "1 s", one of 500 reads "500 ms".
    const int64_t seconds = FLimits.StallMs / 1000;
    Kill(TWorkerEnd::Stalled,
         "The conversion made no progress for " +
             (seconds > 0 ? std::to_string(seconds) + " s"
                          : std::to_string(FLimits.StallMs) + " ms") +
             " and was ended");
  }
}

// The caller holds FLock. The reason is stored before the signal so that EndOfProcess reports it
// instead of an unexpected death.
void TWorkerProcess::Kill(TWorkerEnd AWhy, const std::string &AText) {
  // Under FLock.
  FKilledFor = AWhy;
  FKillText = AText;
  ::kill(FPid, SIGKILL);
}

void TWorkerProcess::EndOfProcess(int AStatus) {
  TTerminateInfo info;
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FToChild >= 0) {
      ::close(FToChild);
      FToChild = -1;
    }
    ::close(FFromChild);
    FFromChild = -1;
    // Without an active task the worker just ends, and no end is made up for it.
    const bool active = FTaskActive;
    FTaskActive = false;
    info.TaskIndex = FTaskIndex;
    FTaskIndex = -1;
    folders = FOutputFolders;
    if (!active) {
      FGone = true;
      return;
    }
    info.Finished = false;
    info.Exception = true;
    info.WorkerSignal = WIFSIGNALED(AStatus) ? WTERMSIG(AStatus) : 0;
    if (FKilledFor != TWorkerEnd::None) {
      info.WorkerEnd = FKilledFor;
      info.ExceptionMsg = FKillText;
    } else {
      info.WorkerEnd = TWorkerEnd::Died;
      info.ExceptionMsg =
          WIFSIGNALED(AStatus)
              ? "The conversion process ended unexpectedly (" + SignalName(WTERMSIG(AStatus)) + ")"
              : "The conversion process ended unexpectedly (exit code " +
                    std::to_string(WIFEXITED(AStatus) ? WEXITSTATUS(AStatus) : -1) + ")";
    }
  }
  GlobalLogger().Log(this, llError, info.ExceptionMsg);
  // Its part files are unlocked now that it has gone; live ones of other workers stay.
  for (const std::string &folder : std::set<std::string>(folders.begin(), folders.end()))
    CleanAbandonedOutputParts(folder);
  // Set before the callback, so a Run from inside it returns false.
  FGone = true;
  if (FCallbacks.TaskEnded) FCallbacks.TaskEnded(*this, info);
}
