// Run control in a worker thread: start, pause, resume, stop, and the terminate
// notification exactly once per conversion on every path.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "EngineTestSupport.h"

namespace {

// Fixture counting terminate and progress callbacks. The counters are atomic because both
// callbacks run on the worker thread while the test reads them.
class EngineRunControl : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The callbacks are installed after the base SetUp has created FEngine.
    FEngine->OnTerminate = [this](TCustomFFmpeg *) { ++FTerminations; };
    // Progress reports come from the worker's loop only: they show it is moving.
    FEngine->ReportInterval = 5000;
    FEngine->OnProgress = [this](TCustomFFmpeg *, int, int, int, float, float, int64_t, int64_t,
                                 int64_t) { ++FReports; };
  }
  // A copy task over a clip long enough to still be running when the test acts;
  // "re" reads it at its own speed.
  void PrepareCopy(const std::string &AOutName, double ASeconds = 30.0, bool ARealTime = true) {
    // A small picture with no audio track. "re" must be set before the input opens. An ASSERT
    // failure here returns from this helper only, and the calling test carries on.
    qvtest::TClipParams params;
    params.DurationSec = ASeconds;
    params.Width = 64;
    params.Height = 48;
    params.Audio.clear();
    FOut = OutPath(AOutName);
    if (ARealTime) FEngine->SetOption("re", "");
    ASSERT_TRUE(FEngine->OpenInputFile(qvtest::MakeClip(params))) << FEngine->LastErrMsg();
    FEngine->SetOption("vcodec", "copy");
    ASSERT_EQ(FEngine->OpenOutputFile(FOut), 1) << FEngine->LastErrMsg();
  }
  // Polls every 5 ms, AMs/5 times (2000 for the 10,000 ms default), then checks once more.
  static bool WaitFor(const std::function<bool()> &ACond, int AMs = 10000) {
    for (int i = 0; i < AMs / 5; ++i) {
      if (ACond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ACond();
  }
  // Returns −1 when stat fails; the tests use this to show a file does not exist.
  static int64_t FileSize(const std::string &APath) {
    struct stat sb {};
    return ::stat(APath.c_str(), &sb) == 0 ? sb.st_size : -1;
  }
  std::atomic<int> FTerminations{0};
  std::atomic<int> FReports{0};
  std::string FOut;
};

}  // namespace

TEST_F(EngineRunControl, StartingTwiceIgnoresTheSecondCall) {
  PrepareCopy("twice.mkv", 2.0, false);
  // StartConvert(true) returns a thread that runs only after Resume. While it exists, both kinds
  // of second start return null.
  TConvertThread *t = FEngine->StartConvert(true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(FEngine->StartConvert(true), nullptr);
  EXPECT_EQ(FEngine->StartConvert(false), nullptr);
  t->Resume();
  ASSERT_TRUE(WaitFor([this] { return FTerminations.load() == 1; }));
  // The run already ended, so Stop only waits; the count stays at 1.
  FEngine->Stop(true);
  EXPECT_TRUE(FEngine->Finished());
  EXPECT_FALSE(FEngine->FatalException());
  // A terminated engine refuses to start until ResetForTask.
  EXPECT_EQ(FEngine->StartConvert(true), nullptr);  // terminated: needs a reset first
  EXPECT_EQ(FTerminations.load(), 1);
}

TEST_F(EngineRunControl, StartWithoutOutputTerminatesBeforeReturning) {
  qvtest::TClipParams params;
  ASSERT_TRUE(FEngine->OpenInputFile(qvtest::MakeClip(params)));
  // With no output, StartConvert notifies termination, records the fatal error and closes the
  // inputs before it returns.
  EXPECT_EQ(FEngine->StartConvert(true), nullptr);
  EXPECT_EQ(FTerminations.load(), 1);
  EXPECT_TRUE(FEngine->FatalException());
  EXPECT_EQ(FEngine->FatalMessage(), "At least one output file must be specified");
  EXPECT_TRUE(Logged("At least one output file must be specified"));
  EXPECT_EQ(FEngine->nb_input_files(), 0);

  // The mirror case: an output but no input.
  TCustomFFmpeg noInput(20);
  int count = 0;
  noInput.OnTerminate = [&count](TCustomFFmpeg *) { ++count; };
  noInput.SetOption("vcodec", "copy");
  ASSERT_EQ(noInput.OpenOutputFile(OutPath("no_input.mkv")), 1) << noInput.LastErrMsg();
  EXPECT_EQ(noInput.StartConvert(false), nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(noInput.FatalMessage(), "At least one input file must be specified");
}

TEST_F(EngineRunControl, PauseHoldsTheWorkerAndResumeLetsItFinish) {
  PrepareCopy("pause.mkv", 3.0);
  TConvertThread *t = FEngine->StartConvert(true);
  ASSERT_NE(t, nullptr);
  t->Resume();
  // The first report shows the worker is inside its loop before the pause.
  ASSERT_TRUE(WaitFor([this] { return FReports.load() > 0; }));
  FEngine->Pause();
  EXPECT_TRUE(FEngine->Paused());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it reach the wait
  const int held = FReports.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // No report during 300 ms shows the worker is held.
  EXPECT_EQ(FReports.load(), held);
  EXPECT_EQ(FTerminations.load(), 0);
  // Others can still take the codec lock while the worker is held.
  { std::lock_guard<std::mutex> g(CodecLock()); }
  FEngine->Resume();
  ASSERT_TRUE(WaitFor([this] { return FTerminations.load() == 1; }));
  FEngine->Stop(true);
  EXPECT_TRUE(FEngine->Finished());
  // After Resume, the whole 3 s clip is written.
  EXPECT_NEAR(enginetest::Summarize(FOut).Duration, 3.0, 0.1);
}

TEST_F(EngineRunControl, AStopKeepsWhatWasConvertedUnderTheFinalName) {
  // Running or paused, a stop ends the conversion like the end of its source: the
  // trailer is written and the file gets its final name, as long as the part read.
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    // ResetForTask clears the previous run so StartConvert accepts this one.
    FEngine->ResetForTask();
    FReports = 0;
    FTerminations = 0;
    PrepareCopy(paused ? "stop_paused.mkv" : "stop_running.mkv");
    TConvertThread *t = FEngine->StartConvert(true);
    ASSERT_NE(t, nullptr);
    t->Resume();
    // About a second of the clip read at its own speed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_GT(FReports.load(), 0);
    if (paused) {
      FEngine->Pause();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FEngine->Stop(true);
    EXPECT_FALSE(FEngine->Converting());
    EXPECT_FALSE(FEngine->Finished());
    EXPECT_TRUE(FEngine->Stopped());
    EXPECT_FALSE(FEngine->FatalException()) << FEngine->FatalMessage();
    EXPECT_EQ(FTerminations.load(), 1);
    EXPECT_EQ(enginetest::PartFilesOf(FOut), 0);
    ASSERT_EQ(FEngine->OutputEnds().size(), 1u);
    EXPECT_EQ(FEngine->OutputEnds()[0].FinalName, FOut);
    // SourceReached is in µs. The output's duration must match it within 0.25 s.
    const double reached = FEngine->SourceReached() / 1e6;
    EXPECT_GT(reached, 0.5);
    EXPECT_LT(reached, 5.0);
    const enginetest::TFileSummary out = enginetest::Summarize(FOut);
    ASSERT_TRUE(out.Opened);
    EXPECT_NEAR(out.Duration, reached, 0.25);
    // Ending the task afterwards adds no second notification.
    FEngine->EndTask(true);
    EXPECT_EQ(FTerminations.load(), 1);
  }
}

TEST_F(EngineRunControl, AStopBeforeAnythingWasWrittenKeepsNothing) {
  PrepareCopy("stop_at_once.mkv");
  TConvertThread *t = FEngine->StartConvert(true);
  ASSERT_NE(t, nullptr);
  // Stopped before its thread runs: the output is created and gets its header only.
  FEngine->Stop(true);
  EXPECT_TRUE(FEngine->Stopped());
  EXPECT_FALSE(FEngine->Finished());
  EXPECT_FALSE(FEngine->FatalException()) << FEngine->FatalMessage();
  EXPECT_EQ(FTerminations.load(), 1);
  EXPECT_EQ(FileSize(FOut), -1);
  EXPECT_EQ(enginetest::PartFilesOf(FOut), 0);
  ASSERT_EQ(FEngine->OutputEnds().size(), 1u);
  EXPECT_TRUE(FEngine->OutputEnds()[0].FinalName.empty());
}

TEST_F(EngineRunControl, EndTaskOnANeverStartedEngineNotifiesOnce) {
  // Even without a run, EndTask notifies once, and a repeat adds nothing.
  FEngine->EndTask(true);
  EXPECT_EQ(FTerminations.load(), 1);
  FEngine->EndTask(true);
  EXPECT_EQ(FTerminations.load(), 1);
  EXPECT_FALSE(FEngine->Finished());
}

TEST_F(EngineRunControl, DestroyingARunningEngineStopsItFirst) {
  PrepareCopy("destroyed.mkv");
  TConvertThread *t = FEngine->StartConvert(true);
  ASSERT_NE(t, nullptr);
  t->Resume();
  ASSERT_TRUE(WaitFor([this] { return FReports.load() > 0; }));
  // Destroying the engine stops the worker and notifies once. Unlike Stop, no output file remains.
  FEngine.reset();
  EXPECT_EQ(FTerminations.load(), 1);
  // Going away is no stop: nothing of the conversion stays.
  EXPECT_EQ(FileSize(FOut), -1);
  EXPECT_EQ(enginetest::PartFilesOf(FOut), 0);
}

TEST_F(EngineRunControl, MissingInputFolderAndUnwritableOutputFolderFailCleanly) {
  EXPECT_FALSE(FEngine->OpenInputFile("/nonexistent-folder/clip.mp4"));
  // File errors read "path: " followed by the system error text.
  EXPECT_EQ(FEngine->LastErrMsg(), "/nonexistent-folder/clip.mp4: No such file or directory");
  EXPECT_EQ(FEngine->nb_input_files(), 0);

  ASSERT_TRUE(FEngine->OpenInputFile(qvtest::Fixture(qvtest::TFixture::Mp4)));
  FEngine->SetOption("vcodec", "copy");
  EXPECT_EQ(FEngine->OpenOutputFile("/nonexistent-folder/out.mkv"), -1);
  EXPECT_EQ(FEngine->LastErrMsg(), "/nonexistent-folder/out.mkv: No such file or directory");
  EXPECT_EQ(FEngine->nb_output_files(), 0);
  // Root ignores directory permissions, so the read-only case runs only for other users. The
  // permissions are restored afterwards.
  if (geteuid() != 0) {
    const std::string dir = qvtest::FixtureDir() + "/readonly";
    ::mkdir(dir.c_str(), 0555);
    ::chmod(dir.c_str(), 0555);
    EXPECT_EQ(FEngine->OpenOutputFile(dir + "/out.mkv"), -1);
    EXPECT_EQ(FEngine->LastErrMsg(), dir + "/out.mkv: Permission denied");
    ::chmod(dir.c_str(), 0755);
  }
  // Neither failed output was registered, so the run has no output.
  EXPECT_EQ(FEngine->StartConvert(false), nullptr);
  EXPECT_EQ(FEngine->FatalMessage(), "At least one output file must be specified");
}

TEST_F(EngineRunControl, AFailedRunLeavesNoEmptyOutputBehind) {
  ASSERT_TRUE(FEngine->OpenInputFile(qvtest::Fixture(qvtest::TFixture::Mp4)));
  FEngine->SetOption("vcodec", "copy");
  FEngine->SetOption("acodec", "copy");
  // The clip has no stream 5. The error appears only when the run is set up.
  FEngine->SetOption("map", "0:5");
  FEngine->SetOption("map", "0:0");
  const std::string out = OutPath("failed.mkv");
  ASSERT_EQ(FEngine->OpenOutputFile(out), 1);
  EXPECT_EQ(FileSize(out), -1);  // set-up creates nothing
  EXPECT_EQ(FEngine->StartConvert(false), nullptr);
  EXPECT_TRUE(FEngine->FatalException());
  EXPECT_EQ(FEngine->FatalMessage(), "Could not find input stream #0.5");
  EXPECT_EQ(FTerminations.load(), 1);
  EXPECT_EQ(FileSize(out), -1);
}

TEST_F(EngineRunControl, StoppingFromInsideTheNotificationDoesNotWaitForItself) {
  PrepareCopy("inside.mkv", 1.0, false);
  // The callback stops and ends the task on its own engine. These calls come from inside the
  // notification and must return without waiting for it.
  FEngine->OnTerminate = [this](TCustomFFmpeg *AEngine) {
    AEngine->EndTask(true);
    AEngine->Stop(true);
    ++FTerminations;
  };
  TConvertThread *t = FEngine->StartConvert(true);
  ASSERT_NE(t, nullptr);
  t->Resume();
  // Still one termination.
  t->Resume();  // a second resume starts nothing new
  ASSERT_TRUE(WaitFor([this] { return FTerminations.load() == 1; }));
  FEngine->Stop(true);
  EXPECT_TRUE(FEngine->Finished());
  EXPECT_EQ(FTerminations.load(), 1);
}
