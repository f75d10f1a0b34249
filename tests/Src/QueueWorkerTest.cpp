// The queue in process mode: tasks run in worker processes, and a worker that dies,
// hangs or grows beyond its memory bound costs its own task only.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "FFUtils/MainThread.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegLogger/FFmpegLogger.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "QueueTestSupport.h"
#include "TempDir.h"

using namespace queuetest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What the queue reported, from whatever thread.
class TReports {
 public:
  void Attach(TCustomFFmpegQueue &AQueue) {
    AQueue.TriggerEventInMainThread = false;
    AQueue.OnTerminate = [this](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
      std::lock_guard<std::mutex> g(FLock);
      FEnds.push_back(AInfo);
      FChanged.notify_all();
    };
    AQueue.OnProgress = [this](TCustomFFmpegQueue *, TProgressInfo *AInfo) {
      std::lock_guard<std::mutex> g(FLock);
      FProgress.push_back(*AInfo);
      FChanged.notify_all();
    };
  }
  bool WaitFor(const std::function<bool()> &ACondition, std::chrono::milliseconds ATimeout) {
    std::unique_lock<std::mutex> g(FLock);
    return FChanged.wait_for(g, ATimeout, ACondition);
  }
  bool WaitForBatchEnd(std::chrono::milliseconds ATimeout = 60s) {
    return WaitFor([this] { return EndOf(-1) != nullptr; }, ATimeout);
  }
  bool WaitForProgressOf(int ATask, std::chrono::milliseconds ATimeout = 30s) {
    return WaitFor(
        [&] {
          for (const TProgressInfo &p : FProgress)
            if (p.TaskIndex == ATask && p.CurrentDuration > 0) return true;
          return false;
        },
        ATimeout);
  }
  bool WaitForProgressCount(size_t ACount, std::chrono::milliseconds ATimeout) {
    return WaitFor([&] { return FProgress.size() >= ACount; }, ATimeout);
  }
  // The end of a task (-1: the batch) if it came; call with the lock held or after the end.
  const TTerminateInfo *EndOf(int ATask) const {
    for (const TTerminateInfo &e : FEnds)
      if (e.TaskIndex == ATask) return &e;
    return nullptr;
  }
  std::vector<TTerminateInfo> Ends() {
    std::lock_guard<std::mutex> g(FLock);
    return FEnds;
  }
  std::vector<TProgressInfo> Progress() {
    std::lock_guard<std::mutex> g(FLock);
    return FProgress;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TTerminateInfo> FEnds;
  std::vector<TProgressInfo> FProgress;
};

std::vector<std::string> PartFiles(const std::string &ADir) {
  std::vector<std::string> parts;
  for (const auto &e : fs::directory_iterator(ADir))
    if (e.path().filename().string().find(".quorvel-part-") != std::string::npos)
      parts.push_back(e.path().string());
  return parts;
}

// The nice values of a process's threads.
std::set<int> ThreadNiceValues(pid_t APid) {
  std::set<int> values;
  const std::string dir = "/proc/" + std::to_string(APid) + "/task";
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) {
    std::ifstream f(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 0; i < 17 && rest >> field; ++i) {
    }
    if (rest) values.insert(std::stoi(field));  // field 19: nice
  }
  return values;
}

// Whether a process has a file whose name contains AName mapped (a shared library).
bool Maps(pid_t APid, const std::string &AName) {
  std::ifstream f("/proc/" + std::to_string(APid) + "/maps");
  std::string line;
  while (std::getline(f, line))
    if (line.find(AName) != std::string::npos) return true;
  return false;
}

class QueueWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
    Dir = OutputDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Queue.RunMode = TCustomFFmpegQueue::TRunMode::Processes;
    Reports.Attach(Queue);
  }
  // Tasks that re-encode a clip; "re=1" reads it at its own pace, so that a test can act
  // in the middle of a conversion.
  void AddTasks(int ACount, const std::string &AInput = "", double ASeconds = 1.0) {
    const std::string clip = ShortClip(ASeconds);
    for (int i = 0; i < ACount; ++i) {
      const int t = Queue.AddTask(clip, AInput);
      ASSERT_GE(t, 0) << Queue.LastErrMsg();
      ASSERT_TRUE(Queue.SetOutputFile(t, Output(t), "acodec=mp2\nvcodec=mpeg1video"))
          << Queue.LastErrMsg();
    }
  }
  std::string Output(int AIndex) const { return Dir + std::to_string(AIndex) + ".mpg"; }

  std::string Dir;
  TFFmpegQueue Queue;
  TReports Reports;
};

TEST_F(QueueWorker, TasksConvertInWorkersWithTheirEventsAndLogLines) {
  std::mutex logLock;
  std::vector<std::string> lines;
  GlobalLogger().SetTriggerEventInMainThread(false);
  GlobalLogger().SetOnLog([&](const void *, uint32_t, TLogLevel, const std::string &AMsg) {
    std::lock_guard<std::mutex> g(logLock);
    lines.push_back(AMsg);
  });
  AddTasks(3);
  // Set-up kept for the launch travels as well.
  Queue.DeferSetup = true;
  const int deferred = Queue.AddTask(ShortClip(), "");
  ASSERT_TRUE(Queue.SetOutputFile(deferred, Output(deferred), "acodec=mp2\nvcodec=mpeg1video"));
  // So does one the worker cannot set up: it fails with the reason.
  const int missing = Queue.AddTask(Dir + "missing.mp4", "");
  ASSERT_TRUE(Queue.SetOutputFile(missing, Output(missing), ""));
  Queue.DeferSetup = false;
  std::set<int> pids;
  Queue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *AInfo) {
    if (const int pid = Queue.WorkerPid(AInfo->TaskIndex)) {
      std::lock_guard<std::mutex> g(logLock);
      pids.insert(pid);
    }
  };
  Queue.Start(2);
  ASSERT_TRUE(Reports.WaitForBatchEnd());
  GlobalLogger().SetOnLog(nullptr);
  GlobalLogger().SetTriggerEventInMainThread(true);

  const auto ends = Reports.Ends();
  ASSERT_EQ(ends.size(), 6u);
  EXPECT_EQ(ends.back().TaskIndex, -1);
  std::set<int> seen;
  for (const TTerminateInfo &e : ends) {
    if (e.TaskIndex < 0) continue;
    seen.insert(e.TaskIndex);
    EXPECT_EQ(e.WorkerEnd, TWorkerEnd::None) << e.TaskIndex;
    if (e.TaskIndex == missing) {
      EXPECT_FALSE(e.Finished);
      EXPECT_NE(e.ExceptionMsg.find("missing.mp4"), std::string::npos) << e.ExceptionMsg;
      continue;
    }
    EXPECT_TRUE(e.Finished) << e.TaskIndex << ": " << e.ExceptionMsg;
    EXPECT_EQ(e.OutputCheck, TOutputCheck::Passed);
    EXPECT_EQ(e.OutputFileName, Output(e.TaskIndex));
    EXPECT_GT(e.SourceEndTime, 900000);
    EXPECT_EQ(StreamCodecs(Output(e.TaskIndex)), (std::vector<std::string>{"mpeg1video", "mp2"}));
  }
  EXPECT_EQ(seen.size(), 5u);
  // Two at a time, each worker serving task after task.
  EXPECT_GE(pids.size(), 1u);
  EXPECT_LE(pids.size(), 2u);
  EXPECT_TRUE(PartFiles(Dir).empty());
  std::lock_guard<std::mutex> g(logLock);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
    return l.find("missing.mp4") != std::string::npos;
  })) << "the worker's log lines reach this process's logger";
}

class QueueWorkerKilled : public QueueWorker, public ::testing::WithParamInterface<int> {};

TEST_P(QueueWorkerKilled, FailsOnlyItsTaskAndTheNextRunsInAFreshWorker) {
  const int signal = GetParam();
  AddTasks(3, "re=1", 1.5);
  std::atomic<int> firstPid{0}, lastPid{0};
  Queue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *AInfo) {
    const int pid = Queue.WorkerPid(AInfo->TaskIndex);
    if (AInfo->TaskIndex == 0 && pid) firstPid = pid;
    if (AInfo->TaskIndex == 2 && pid) lastPid = pid;
    if (AInfo->TaskIndex == 1 && AInfo->CurrentDuration > 300000 && pid) ::kill(pid, signal);
  };
  Queue.Start(1);
  ASSERT_TRUE(Reports.WaitForBatchEnd());
  const auto ends = Reports.Ends();
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_TRUE(ends[0].Finished) << ends[0].ExceptionMsg;
  const TTerminateInfo &killed = ends[1];
  EXPECT_EQ(killed.TaskIndex, 1);
  EXPECT_FALSE(killed.Finished);
  EXPECT_TRUE(killed.Exception);
  EXPECT_EQ(killed.WorkerEnd, TWorkerEnd::Died);
  // Under the address checker a SIGSEGV is caught by its handler, which reports and aborts.
#if defined(__SANITIZE_ADDRESS__)
  const int seen = signal == SIGSEGV ? SIGABRT : signal;
#else
  const int seen = signal;
#endif
  EXPECT_EQ(killed.WorkerSignal, seen);
  EXPECT_NE(killed.ExceptionMsg.find(SignalName(seen)), std::string::npos) << killed.ExceptionMsg;
  EXPECT_TRUE(killed.OutputFileName.empty());
  EXPECT_FALSE(fs::exists(Output(1)));
  EXPECT_TRUE(ends[2].Finished) << ends[2].ExceptionMsg;
  EXPECT_TRUE(fs::exists(Output(2)));
  EXPECT_TRUE(PartFiles(Dir).empty());
  EXPECT_NE(firstPid.load(), 0);
  EXPECT_NE(lastPid.load(), 0);
  EXPECT_NE(firstPid.load(), lastPid.load()) << "the next task runs in a fresh worker";
}

INSTANTIATE_TEST_SUITE_P(Signals, QueueWorkerKilled, ::testing::Values(SIGSEGV, SIGKILL, SIGABRT),
                         [](const auto &AInfo) { return SignalName(AInfo.param).substr(3); });

TEST_F(QueueWorker, AWorkerLoadsTheFilteringLibraryWithItsFirstTaskThatFilters) {
  // Pictures scaled and sound re-encoded, then sound brought to an even loudness, in one
  // worker: the filtering library (and the dozens it pulls in) is not there for the
  // first and comes with the loudness filter.
  const std::string clip = ShortClip();
  ASSERT_EQ(Queue.AddTask(clip, "re=1"), 0);
  ASSERT_TRUE(Queue.SetOutputFile(0, Output(0), "acodec=mp2\nvcodec=mpeg1video\ns=320x240"));
  ASSERT_EQ(Queue.AddTask(clip, "re=1"), 1);
  ASSERT_TRUE(Queue.SetOutputFile(1, Dir + "even.mp2", "vn=1\nacodec=mp2\nloudnorm=1"));
  std::mutex lock;
  std::map<int, std::pair<int, bool>> seen;  // task: its worker, the library mapped
  Queue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *AInfo) {
    const int pid = Queue.WorkerPid(AInfo->TaskIndex);
    if (pid == 0 || AInfo->CurrentDuration <= 0) return;
    std::lock_guard<std::mutex> g(lock);
    if (!seen.count(AInfo->TaskIndex))
      seen[AInfo->TaskIndex] = {pid, Maps(pid, "libavfilter.so")};
  };
  Queue.Start(1);
  ASSERT_TRUE(Reports.WaitForBatchEnd());
  const auto ends = Reports.Ends();
  ASSERT_EQ(ends.size(), 3u);
  for (int t = 0; t < 2; ++t) EXPECT_TRUE(ends[t].Finished) << t << ": " << ends[t].ExceptionMsg;
  EXPECT_EQ(StreamCodecs(Output(0)), (std::vector<std::string>{"mpeg1video", "mp2"}));
  EXPECT_EQ(StreamCodecs(Dir + "even.mp2"), std::vector<std::string>{"mp2"});
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(seen.size(), 2u) << "no progress seen of each task";
  EXPECT_EQ(seen[0].first, seen[1].first) << "one worker serves both";
  EXPECT_FALSE(seen[0].second) << "the filtering library is mapped for a task without filters";
  EXPECT_TRUE(seen[1].second);
}

TEST_F(QueueWorker, WithoutItsWorkerProgramATaskConvertsHereWithTheLibrariesItNeeds) {
  // A caller that hands its tasks to workers loads only what probing needs (quorvel-cli
  // does); when no worker can start, the task runs here and loads the rest itself, the
  // filtering library when its loudness filter is built.
  const std::string clip = ShortClip();
  FFLoader().Unload(avFilter);
  ASSERT_FALSE(FFLoader().Loaded(kQueueLibraries));
  Queue.WorkerProgram = Dir + "no-such-worker";
  Queue.DeferSetup = true;
  ASSERT_EQ(Queue.AddTask(clip, ""), 0);
  ASSERT_TRUE(Queue.SetOutputFile(0, Output(0), "acodec=mp2\nvcodec=mpeg1video\nloudnorm=1"));
  Queue.DeferSetup = false;
  Queue.Start(1);
  const bool ended = Reports.WaitForBatchEnd();
  const bool loaded = FFLoader().Loaded(kQueueLibraries);
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries));
  ASSERT_TRUE(ended);
  EXPECT_TRUE(loaded);
  const TTerminateInfo *end = Reports.EndOf(0);
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(end->Finished) << end->ExceptionMsg;
  EXPECT_EQ(end->WorkerEnd, TWorkerEnd::None);
  EXPECT_TRUE(fs::exists(Output(0)));
}

TEST_F(QueueWorker, AWorkerThatStopsReadingIsEndedAfterTheBound) {
  // A source that delivers its first bytes and then nothing: a FIFO whose writer falls
  // silent, as a stalled network share does.
  const std::string fifo = Dir + "stalled.mpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string head = ReadFileBytes(ShortClip()).substr(0, 4096);
  std::atomic<bool> release{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, head.data(), head.size());
    while (!release) std::this_thread::sleep_for(10ms);
    ::close(fd);
  });
  Queue.WorkerLimits.StallMs = 1500;
  Queue.DeferSetup = true;  // this process never opens it
  ASSERT_EQ(Queue.AddTask(fifo, ""), 0);
  ASSERT_TRUE(Queue.SetOutputFile(0, Output(0), "acodec=mp2\nvcodec=mpeg1video"));
  Queue.DeferSetup = false;
  AddTasks(1);
  const auto start = std::chrono::steady_clock::now();
  Queue.Start(2);
  const bool ended = Reports.WaitForBatchEnd(30s);
  const auto took = std::chrono::steady_clock::now() - start;
  release = true;
  writer.join();
  ASSERT_TRUE(ended);
  const auto ends = Reports.Ends();
  ASSERT_EQ(ends.size(), 3u);
  const TTerminateInfo *stalled = ends[0].TaskIndex == 0 ? &ends[0] : &ends[1];
  const TTerminateInfo *other = ends[0].TaskIndex == 0 ? &ends[1] : &ends[0];
  EXPECT_FALSE(stalled->Finished);
  EXPECT_EQ(stalled->WorkerEnd, TWorkerEnd::Stalled);
  EXPECT_NE(stalled->ExceptionMsg.find("no progress"), std::string::npos) << stalled->ExceptionMsg;
  EXPECT_TRUE(other->Finished) << other->ExceptionMsg;
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 15s);
}

TEST_F(QueueWorker, PauseHoldsTheBoundAndPriorityStopAndMemoryReachTheWorker) {
  AddTasks(1, "re=1", 3.0);
  Queue.WorkerLimits.StallMs = 500;
  Queue.SetThreadPriority(tpLowest);
  Queue.Start(1);
  ASSERT_TRUE(Reports.WaitForProgressOf(0));
  const int pid = Queue.WorkerPid(0);
  ASSERT_GT(pid, 0);
  // The conversion thread (and its encoders) run at the chosen priority.
  EXPECT_TRUE(ThreadNiceValues(pid).count(10)) << "no thread of the worker at nice 10";
  Queue.Pause();
  // The request crosses a pipe and a busy machine may leave the worker a while before it
  // reads it: the pause counts from the moment reports stop coming.
  size_t reports = Reports.Progress().size();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(250ms);
    const size_t now = Reports.Progress().size();
    if (now == reports) break;
    reports = now;
  }
  // Paused longer than the bound: not a hang.
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(Reports.Progress().size(), reports + 1);
  EXPECT_TRUE(Reports.Ends().empty());
  Queue.Resume();
  EXPECT_TRUE(Reports.WaitForProgressCount(reports + 2, 10s));
  // A stop is a request the worker's engine answers by ending the task itself.
  Queue.Stop(true);
  auto ends = Reports.Ends();
  ASSERT_FALSE(ends.empty()) << "Stop(true) returned before the task's end";
  EXPECT_EQ(ends[0].WorkerEnd, TWorkerEnd::None);
  EXPECT_FALSE(ends[0].Finished);
  // It kept what it had converted, and says so across the pipe.
  EXPECT_TRUE(ends[0].Stopped);
  EXPECT_FALSE(ends[0].OutputFileName.empty());
  EXPECT_TRUE(fs::exists(ends[0].OutputFileName)) << ends[0].OutputFileName;
  EXPECT_GT(ends[0].SourceEndTime, 0);
  ASSERT_TRUE(Reports.WaitForBatchEnd(10s));
  EXPECT_TRUE(PartFiles(Dir).empty());

  // A worker far beyond its memory bound is ended.
  TFFmpegQueue second;
  TReports secondReports;
  second.RunMode = TCustomFFmpegQueue::TRunMode::Processes;
  secondReports.Attach(second);
  second.WorkerLimits.MemoryBytes = 4 << 20;
  ASSERT_EQ(second.AddTask(ShortClip(), "re=1"), 0);
  ASSERT_TRUE(second.SetOutputFile(0, Dir + "memory.mpg", "acodec=mp2\nvcodec=mpeg1video"));
  second.Start(1);
  ASSERT_TRUE(secondReports.WaitForBatchEnd());
  ends = secondReports.Ends();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].WorkerEnd, TWorkerEnd::OutOfMemory);
  EXPECT_NE(ends[0].ExceptionMsg.find("memory"), std::string::npos) << ends[0].ExceptionMsg;
  EXPECT_FALSE(fs::exists(Dir + "memory.mpg"));
  EXPECT_TRUE(PartFiles(Dir).empty());
}

}  // namespace
