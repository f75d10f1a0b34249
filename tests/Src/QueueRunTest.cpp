// Running a batch: direct and thread mode, the launch of further tasks, stopping, and
// the terminate notifications.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "FFUtils/MainThread.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "EngineTestSupport.h"
#include "QueueTestSupport.h"

using namespace queuetest;
using namespace std::chrono_literals;

namespace {

// Collects terminate notifications from whatever thread delivers them.
class TTerminateLog {
 public:
  void Attach(TCustomFFmpegQueue &AQueue) {
    AQueue.OnTerminate = [this](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
      std::lock_guard<std::mutex> g(FLock);
      FItems.push_back(AInfo);
      FChanged.notify_all();
    };
  }
  // Waits for the batch end, serving calls for the main thread meanwhile.
  [[nodiscard]] bool WaitForBatchEnd(std::chrono::milliseconds ATimeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    std::unique_lock<std::mutex> g(FLock);
    while (!Ended()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g.unlock();
      PumpMessages();
      g.lock();
      FChanged.wait_for(g, 5ms);
    }
    return true;
  }
  [[nodiscard]] std::vector<TTerminateInfo> Items() {
    std::lock_guard<std::mutex> g(FLock);
    return FItems;
  }
  [[nodiscard]] std::vector<int> Indexes() {
    std::vector<int> r;
    for (const auto &i : Items()) r.push_back(i.TaskIndex);
    return r;
  }

 private:
  bool Ended() const {
    for (const auto &i : FItems)
      if (i.TaskIndex == -1) return true;
    return false;
  }
  std::mutex FLock;  // guards FItems
  std::condition_variable FChanged;
  std::vector<TTerminateInfo> FItems;
};

class QueueRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
    Dir = OutputDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Log.Attach(Queue);
  }
  // Stream-copy tasks; AInput may slow them to real time ("re=1").
  void AddCopyTasks(int ACount, const std::string &AInput = "", double ASeconds = 1.0) {
    const std::string clip = ShortClip(ASeconds);
    for (int i = 0; i < ACount; ++i) {
      const int t = Queue.AddTask(clip, AInput);
      ASSERT_EQ(t, i) << Queue.LastErrMsg();
      ASSERT_TRUE(Queue.SetOutputFile(t, Output(i), "acodec=copy\nvcodec=copy"))
          << Queue.LastErrMsg();
    }
  }
  std::string Output(int AIndex) const { return Dir + std::to_string(AIndex) + ".mkv"; }

  std::string Dir;
  TFFmpegQueue Queue;
  TTerminateLog Log;
};

TEST_F(QueueRun, DirectModeRunsEverythingInsideStart) {
  AddCopyTasks(3);
  std::vector<int> progressTasks;
  Queue.SetProgressInterval(50);
  EXPECT_EQ(Queue.ProgressInterval(), 100);
  Queue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *AInfo) {
    progressTasks.push_back(AInfo->TaskIndex);
  };
  Queue.Start(0);
  EXPECT_EQ(Log.Indexes(), (std::vector<int>{0, 1, 2, -1}));
  for (const TTerminateInfo &i : Log.Items()) {
    EXPECT_TRUE(i.Finished) << i.TaskIndex;
    EXPECT_FALSE(i.Exception) << i.ExceptionMsg;
  }
  EXPECT_EQ(Queue.Task(0)->ReportInterval, 100000);
  EXPECT_TRUE(Queue.Terminated());
  EXPECT_TRUE(Queue.Working());
  // The final report of each task at least.
  EXPECT_EQ(progressTasks.front(), 0);
  EXPECT_EQ(progressTasks.back(), 2);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(StreamCodecs(Output(i)), (std::vector<std::string>{"mpeg4", "aac"}));

  // Ended: set-up and start still refused until the list is cleared.
  try {
    (void)Queue.AddTask(ShortClip(), "");
    ADD_FAILURE() << "AddTask accepted after the batch";
  } catch (const EFFmpegQueueError &e) {
    EXPECT_STREQ(e.what(), "Cannot AddTask while working.");
  }
  EXPECT_THROW(Queue.Start(0), EFFmpegQueueError);
  EXPECT_THROW(Queue.Exchange(0, 1), EFFmpegQueueError);
  Queue.ClearTasks();
  EXPECT_FALSE(Queue.Working());
  EXPECT_FALSE(Queue.Terminated());
  EXPECT_EQ(Queue.AddTask(ShortClip(), ""), 0);
}

// Records, at the first termination, whether the third task had been launched.
class TWatchedQueue : public TFFmpegQueue {
 public:
  void HandleTerminate(TCustomFFmpeg *ASender) override {
    if (ASender && !FirstSeen.exchange(true)) {
      ThirdStartedBeforeFirstEnd = Task(2)->Converting() || Task(2)->Finished();
      ThirdStartedOnFirstEnd = false;
      TFFmpegQueue::HandleTerminate(ASender);
      ThirdStartedOnFirstEnd = Task(2)->Converting() || Task(2)->Finished();
      return;
    }
    TFFmpegQueue::HandleTerminate(ASender);
  }
  std::atomic<bool> FirstSeen{false};
  std::atomic<bool> ThirdStartedBeforeFirstEnd{false};
  std::atomic<bool> ThirdStartedOnFirstEnd{false};
};

TEST_F(QueueRun, ThreadModeRunsAtMostNAtOnce) {
  TWatchedQueue queue;
  TTerminateLog log;
  log.Attach(queue);
  const std::string clip = ShortClip();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(queue.AddTask(clip, ""), i);
    ASSERT_TRUE(queue.SetOutputFile(i, Output(i), "acodec=copy\nvcodec=copy"));
  }
  queue.Start(2);
  // Both first tasks are launched before Start returns.
  EXPECT_TRUE(queue.Task(0)->Converting() || queue.Task(0)->Finished());
  EXPECT_TRUE(queue.Task(1)->Converting() || queue.Task(1)->Finished());
  ASSERT_TRUE(log.WaitForBatchEnd());
  EXPECT_FALSE(queue.ThirdStartedBeforeFirstEnd);
  EXPECT_TRUE(queue.ThirdStartedOnFirstEnd);
  const auto items = log.Items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items.back().TaskIndex, -1);
  EXPECT_TRUE(items.back().Finished);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(items[i].Finished) << items[i].TaskIndex;
  queue.ClearTasks();
  EXPECT_FALSE(queue.Working());
}

TEST_F(QueueRun, ClearTasksRefusedWhileRunning) {
  AddCopyTasks(1, "re=1", 0.5);
  Queue.Start(1);
  try {
    Queue.ClearTasks();
    ADD_FAILURE() << "ClearTasks accepted during the run";
  } catch (const EFFmpegQueueError &e) {
    EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
  }
  ASSERT_TRUE(Log.WaitForBatchEnd());
  Queue.ClearTasks();
  EXPECT_FALSE(Queue.Working());
  EXPECT_EQ(Queue.TasksCount(), 0);
}

TEST_F(QueueRun, StopEndsRunningAndUnstartedTasks) {
  for (const int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    TFFmpegQueue queue;
    TTerminateLog log;
    log.Attach(queue);
    const std::string clip = ShortClip(2.0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(queue.AddTask(clip, "re=1"), i);
      ASSERT_TRUE(queue.SetOutputFile(i, Output(i + 10 * threads), "acodec=copy\nvcodec=copy"));
    }
    // In direct mode the stop comes from a progress handler, the only place the caller
    // gets control during the run.
    if (threads == 0)
      queue.OnProgress = [](TCustomFFmpegQueue *AQueue, TProgressInfo *) { AQueue->Stop(true); };
    queue.Start(threads);
    if (threads > 0) {
      std::this_thread::sleep_for(200ms);
      queue.Stop(true);
    }
    ASSERT_TRUE(log.WaitForBatchEnd());
    const auto items = log.Items();
    ASSERT_EQ(items.size(), 4u);
    std::vector<int> seen;
    for (size_t i = 0; i < 3; ++i) {
      const TTerminateInfo &t = items[i];
      EXPECT_FALSE(t.Finished) << t.TaskIndex;
      EXPECT_FALSE(t.Exception) << t.ExceptionMsg;
      // The running task ends cleanly and keeps what it wrote, if anything; the ones
      // that never started have nothing on disk.
      EXPECT_EQ(t.Stopped, t.TaskIndex == 0) << t.TaskIndex;
      const std::string out = Output(t.TaskIndex + 10 * threads);
      EXPECT_EQ(std::filesystem::exists(out), !t.OutputFileName.empty()) << t.TaskIndex;
      if (!t.OutputFileName.empty()) {
        EXPECT_EQ(t.OutputFileName, out);
      }
      EXPECT_EQ(enginetest::PartFilesOf(out), 0) << t.TaskIndex;
      seen.push_back(t.TaskIndex);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(items.back().TaskIndex, -1);
    EXPECT_TRUE(queue.Terminated());
  }
}

TEST_F(QueueRun, FailedTaskReportsAndTheBatchGoesOn) {
  const std::string clip = ShortClip();
  ASSERT_EQ(Queue.AddTask(clip, ""), 0);
  // A video stream copied into a sound-only container cannot be written.
  ASSERT_TRUE(Queue.SetOutputFile(0, Dir + "bad.wav", "acodec=copy\nvcodec=copy"))
      << Queue.LastErrMsg();
  ASSERT_EQ(Queue.AddTask(clip, ""), 1);
  ASSERT_TRUE(Queue.SetOutputFile(1, Output(1), "acodec=copy\nvcodec=copy"));
  Queue.Start(1);
  ASSERT_TRUE(Log.WaitForBatchEnd());
  const auto items = Log.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].TaskIndex, 0);
  EXPECT_TRUE(items[0].Exception);
  EXPECT_FALSE(items[0].ExceptionMsg.empty());
  EXPECT_FALSE(items[0].Finished);
  EXPECT_EQ(items[1].TaskIndex, 1);
  EXPECT_TRUE(items[1].Finished);
}

TEST_F(QueueRun, DestroyingARunningQueueWaitsForItsTasks) {
  std::atomic<int> notified{0};
  {
    TFFmpegQueue queue;
    const std::string clip = ShortClip(2.0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(queue.AddTask(clip, "re=1"), i);
      ASSERT_TRUE(queue.SetOutputFile(i, Output(i), "acodec=copy\nvcodec=copy"));
    }
    queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &) { ++notified; };
    queue.Start(2);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(notified.load(), 0);  // handlers are not called from a queue being destroyed
}

TEST_F(QueueRun, WorkersRunAtTheQueuesPriority) {
  const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  const struct {
    TThreadPriority priority;
    int policy;
    int nice;
  } cases[] = {{tpLowest, SCHED_OTHER, 10},
               {tpIdle, SCHED_IDLE, 19},
               // Normal leaves the worker at the priority of the thread that starts it.
               {tpNormal, SCHED_OTHER, callerNice}};
  const std::string clip = ShortClip(0.5);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.priority);
    TFFmpegQueue queue;
    TTerminateLog log;
    log.Attach(queue);
    ASSERT_EQ(queue.AddTask(clip, ""), 0);
    ASSERT_TRUE(queue.SetOutputFile(0, Output(c.priority), "acodec=copy\nvcodec=copy"));
    queue.SetThreadPriority(c.priority);
    queue.TriggerEventInMainThread = false;  // the handler runs in the worker
    std::atomic<int> policy{-1}, nice{-100};
    queue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *) {
      policy = sched_getscheduler(0);
      nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    };
    queue.Start(1);
    ASSERT_TRUE(log.WaitForBatchEnd());
    EXPECT_EQ(policy.load(), c.policy);
    EXPECT_EQ(nice.load(), c.nice);
  }
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), callerNice);
}

// Reports are posted to the main thread, never waited for: a window on its way out drops
// its handlers and stops the batch without serving the main thread meanwhile, and what
// was posted before finds no handler when it is served.
TEST_F(QueueRun, AReportPostedToTheMainThreadIsDroppedWithItsHandler) {
  struct TCountingCaller final : TMainThreadCaller {
    TQueuedMainThreadCaller Inner;
    std::atomic<int> Posted{0}, Waited{0};
    void Synchronize(const std::function<void()> &AProc) override {
      ++Waited;
      Inner.Synchronize(AProc);
    }
    void Post(std::function<void()> AProc) override {
      ++Posted;
      Inner.Post(std::move(AProc));
    }
    void PumpMessages() override { Inner.PumpMessages(); }
  } mainThread;
  SetMainThreadCaller(&mainThread);
  struct TRestore {
    ~TRestore() { SetMainThreadCaller(nullptr); }
  } restore;

  AddCopyTasks(2, "re=1", 2.0);
  int reports = 0;
  Queue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *) { ++reports; };
  Queue.Start(1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (mainThread.Posted == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_GT(mainThread.Posted, 0) << "no report came";
  Queue.DropHandlers();
  Queue.Stop(true);  // returns with nobody serving the main thread
  EXPECT_TRUE(Queue.Terminated());
  EXPECT_NO_THROW(mainThread.PumpMessages());
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(mainThread.Waited, 0);
  EXPECT_TRUE(Log.Items().empty());  // the terminate handler went with the others
}

// Frames of a running task reach the queue's handlers: preview bitmaps through the main
// thread, custom-hook bitmaps in the conversion thread until the handler stops them.
TEST_F(QueueRun, PreviewAndHookFramesReachTheHandlers) {
  TQueuedMainThreadCaller mainThread;
  SetMainThreadCaller(&mainThread);
  struct TRestore {
    ~TRestore() { SetMainThreadCaller(nullptr); }
  } restore;

  ASSERT_EQ(Queue.AddTask(ShortClip(), ""), 0) << Queue.LastErrMsg();
  ASSERT_TRUE(Queue.SetOutputFile(0, Output(0), "Hook=1\nvcodec=mpeg4\nacodec=copy"))
      << Queue.LastErrMsg();
  Queue.SetPreviewBitmap(true);  // switched on after the task was queued

  std::mutex lock;  // guards the vectors
  std::vector<int> previewFrames, hookFrames;
  std::atomic<bool> previewOutsideMain{false}, hookInMain{false}, badBitmap{false};
  Queue.OnPreviewBitmap = [&](TCustomFFmpegQueue *, const TPreviewInfo &AInfo) {
    if (!IsMainThread()) previewOutsideMain = true;
    if (AInfo.TaskIndex != 0 || !AInfo.Bitmap || AInfo.Bitmap->Width != 160 ||
        AInfo.Bitmap->Height != 120)
      badBitmap = true;
    std::lock_guard<std::mutex> g(lock);
    previewFrames.push_back(AInfo.FrameNumber);
  };
  Queue.OnCustomHook = [&](TCustomFFmpegQueue *, THookInfo *AInfo) {
    if (IsMainThread()) hookInMain = true;
    if (AInfo->TaskIndex != 0 || !AInfo->Bitmap || AInfo->Bitmap->Width != 160 || !AInfo->Update ||
        AInfo->StopHook)
      badBitmap = true;
    std::lock_guard<std::mutex> g(lock);
    hookFrames.push_back(AInfo->FrameNumber);
    AInfo->StopHook = hookFrames.size() == 3;
  };
  Queue.Start(1);
  ASSERT_TRUE(Log.WaitForBatchEnd());
  ASSERT_TRUE(Log.Items().front().Finished) << Log.Items().front().ExceptionMsg;

  std::lock_guard<std::mutex> g(lock);
  EXPECT_FALSE(badBitmap);
  EXPECT_FALSE(previewOutsideMain);
  EXPECT_FALSE(hookInMain);
  EXPECT_FALSE(previewFrames.empty());
  EXPECT_EQ(hookFrames, (std::vector<int>{1, 2, 3}));
}

int OpenDescriptors() {
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// The most descriptors the process held while it ran, sampled from a thread of its own.
class TDescriptorPeak {
 public:
  TDescriptorPeak()
      : FThread([this] {
          while (!FStop) {
            FPeak = std::max(FPeak.load(), OpenDescriptors());
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~TDescriptorPeak() { Stop(); }
  int Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    return FPeak;
  }

 private:
  std::atomic<bool> FStop{false};
  std::atomic<int> FPeak{0};
  std::thread FThread;
};

// A long list set up at launch holds the files of its running tasks only; a task that
// cannot be set up ends with the reason, once, and the others go on.
TEST_F(QueueRun, DeferredSetupHoldsFilesOfRunningTasksOnly) {
  constexpr int kTasks = 40;
  const std::string clip = ShortClip(0.5);
  const std::string gone = Dir + "gone.mkv";
  std::filesystem::copy_file(clip, gone);
  const int before = OpenDescriptors();
  Queue.DeferSetup = true;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(Queue.AddTask(i == 3 ? gone : clip, ""), i);
    ASSERT_TRUE(Queue.SetOutputFile(i, i == 7 ? Dir + "7.unknownformat" : Output(i),
                                    "acodec=copy\nvcodec=copy"));
  }
  std::filesystem::remove(gone);  // after the add: only the launch finds out
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(Queue.Task(0)->nb_input_files(), 0);
  EXPECT_EQ(Queue.Task(0)->InputOptions(0), nullptr);

  TDescriptorPeak peak;
  Queue.Start(2);
  ASSERT_TRUE(Log.WaitForBatchEnd(60s));
  // Two tasks' inputs and outputs, and the sampler's own directory handle.
  EXPECT_LE(peak.Stop() - before, 8);

  const auto items = Log.Items();
  ASSERT_EQ(items.size(), kTasks + 1u);
  std::vector<int> ends(kTasks, 0);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const TTerminateInfo &t = items[i];
    ASSERT_GE(t.TaskIndex, 0);
    ++ends[static_cast<std::size_t>(t.TaskIndex)];
    if (t.TaskIndex == 3 || t.TaskIndex == 7) {
      EXPECT_TRUE(t.Exception) << t.TaskIndex;
      EXPECT_FALSE(t.Finished) << t.TaskIndex;
      EXPECT_NE(t.ExceptionMsg.find(t.TaskIndex == 3 ? "gone.mkv" : "7.unknownformat"),
                std::string::npos)
          << t.ExceptionMsg;
    } else {
      EXPECT_TRUE(t.Finished) << t.TaskIndex << " " << t.ExceptionMsg;
    }
  }
  EXPECT_EQ(ends, std::vector<int>(kTasks, 1));
  EXPECT_EQ(items.back().TaskIndex, -1);
  EXPECT_EQ(StreamCodecs(Output(kTasks - 1)), (std::vector<std::string>{"mpeg4", "aac"}));
  EXPECT_FALSE(std::filesystem::exists(Output(3)));
  EXPECT_EQ(Queue.Task(0)->InputOptions(0)->FileName, clip);
  Queue.ClearTasks();
  EXPECT_EQ(OpenDescriptors(), before);
}

// Deferred tasks pause and stop like the others, and each ends once whether it failed
// at its launch, was running or never started.
TEST_F(QueueRun, DeferredTasksStopAndPauseLikeOthers) {
  Queue.DeferSetup = true;
  const std::string clip = ShortClip(2.0);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(Queue.AddTask(i == 0 ? Dir + "missing.mkv" : clip, "re=1"), i);
    ASSERT_TRUE(Queue.SetOutputFile(i, Output(i), "acodec=copy\nvcodec=copy"));
  }
  std::atomic<int> reports{0};
  Queue.TriggerEventInMainThread = false;
  Queue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *) { ++reports; };
  Queue.Start(2);
  // Task 0 failed inside Start and task 1 and 2 took its place and the second one.
  EXPECT_TRUE(Queue.Task(1)->Converting());
  EXPECT_TRUE(Queue.Task(2)->Converting());
  EXPECT_FALSE(Queue.Task(3)->Converting());
  Queue.Pause();
  std::this_thread::sleep_for(300ms);
  const int paused = reports;
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(reports.load(), paused);
  Queue.Stop(true);
  ASSERT_TRUE(Log.WaitForBatchEnd());
  const auto items = Log.Items();
  ASSERT_EQ(items.size(), 7u);
  std::vector<int> seen;
  for (std::size_t i = 0; i < 6; ++i) {
    seen.push_back(items[i].TaskIndex);
    EXPECT_FALSE(items[i].Finished);
    EXPECT_EQ(items[i].Exception, items[i].TaskIndex == 0) << items[i].ExceptionMsg;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(std::filesystem::exists(Output(4)));
}

TEST_F(QueueRun, EmptyListEndsTheBatchAtOnce) {
  for (const int threads : {0, 3}) {
    TFFmpegQueue queue;
    TTerminateLog log;
    log.Attach(queue);
    queue.Start(threads);
    ASSERT_TRUE(log.WaitForBatchEnd());
    EXPECT_EQ(log.Indexes(), std::vector<int>{-1});
    EXPECT_TRUE(queue.Terminated());
    queue.ClearTasks();
  }
}

}  // namespace
