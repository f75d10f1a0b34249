// Encoders fed from threads of their own: the same files as encoding in the conversion
// thread, also when a conversion moves between both ways in its middle; failures in
// the encoder's thread fail the conversion honestly; a stop ends it cleanly.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "EngineTestSupport.h"

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

std::string ReadAll(const std::string &APath) {
  std::ifstream f(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string &APath) {
  struct stat sb {};
  return ::stat(APath.c_str(), &sb) == 0;
}

// 3 s of 320x240 at 25 fps with 48 kHz stereo AAC: scaled and resampled on the way.
std::string Source() {
  qvtest::TClipParams params;
  params.Container = "matroska";
  params.Extension = "mkv";
  params.DurationSec = 3.0;
  params.Width = 320;
  params.Height = 240;
  params.Audio = {qvtest::Track("aac", 48000, 2)};
  return qvtest::MakeClip(params);
}

class EncoderThreads : public enginetest::EngineTest {
 protected:
  void TearDown() override {
    engine::SetMachineCoresForTest(0);
    EngineTest::TearDown();
  }
  // One conversion in the calling thread, with a fresh engine.
  void Convert(TCustomFFmpeg::TEncoderThreads AMode, const TOptions &AOpts,
               const std::string &AOutput, const std::function<void(TCustomFFmpeg &)> &ASetUp = {},
               const std::string &ASource = Source()) {
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    TCustomFFmpeg &e = *FEngine;
    e.EncoderThreads = AMode;
    e.CodecThreads = 1;  // the codecs' own threads would make the files differ
    if (ASetUp) ASetUp(e);
    ASSERT_TRUE(e.OpenInputFile(ASource)) << e.LastErrMsg();
    for (const auto &[n, v] : AOpts) e.SetOption(n, v);
    ASSERT_EQ(e.OpenOutputFile(AOutput), 1) << e.LastErrMsg();
    e.StartConvert(false);
  }
};

}  // namespace

TEST_F(EncoderThreads, TheFilesAreTheSameWhereverTheEncodersRun) {
  struct TCase {
    std::string Name;
    TOptions Opts;
  };
  const std::vector<TCase> cases = {
      {"mpeg4.avi",
       {{"vcodec", "mpeg4"}, {"s", "176x144"}, {"acodec", "libmp3lame"}, {"ar", "44100"}}},
      {"x264.mp4", {{"vcodec", "libx264"},
        {"vpre", "libx264-default"},
        {"s", "240x176"},
        {"acodec", "aac"},
        {"ab", "96k"}}},
      // Pictures at the source's size go to the encoder as the decoder gave them.
      {"same-size.avi", {{"vcodec", "mpeg4"}, {"acodec", "ac3"}}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string inHere = OutPath("here-" + c.Name);
    Convert(TCustomFFmpeg::etOff, c.Opts, inHere);
    ASSERT_TRUE(FEngine->Finished()) << FEngine->FatalMessage();
    const std::string expected = ReadAll(inHere);
    ASSERT_GT(expected.size(), 10000u);

    const std::string own = OutPath("own-" + c.Name);
    Convert(TCustomFFmpeg::etAlways, c.Opts, own);
    ASSERT_TRUE(FEngine->Finished()) << FEngine->FatalMessage();
    EXPECT_TRUE(ReadAll(own) == expected) << "encoded in their own threads";

    // Other conversions take and give back the cores at every report: the encoders
    // move between both ways many times.
    engine::SetMachineCoresForTest(2);
    std::atomic<int> reports{0};
    const std::string moving = OutPath("moving-" + c.Name);
    Convert(TCustomFFmpeg::etWhenCoresLeftOver, c.Opts, moving, [&](TCustomFFmpeg &e) {
      e.ReportInterval = 0;
      e.OnProgress = [&](TCustomFFmpeg *, int, int, int, float, float, int64_t, int64_t, int64_t) {
        if (reports++ % 2 == 0)
          engine::ClaimCores(1);
        else
          engine::ReleaseCores(1);
      };
    });
    if (reports % 2 == 1) engine::ReleaseCores(1);
    engine::SetMachineCoresForTest(0);
    ASSERT_TRUE(FEngine->Finished()) << FEngine->FatalMessage();
    EXPECT_GT(reports.load(), 20);
    EXPECT_TRUE(ReadAll(moving) == expected) << "moving between both ways";
  }
}

TEST_F(EncoderThreads, AWriteFailureInTheEncodersThreadFailsTheConversionAndLeavesNoFile) {
  // Made before the limit; its pictures kept nearly as they are fill several of the
  // writer's buffers.
  qvtest::TClipParams params;
  params.DurationSec = 2.0;
  params.Width = 640;
  params.Height = 480;
  params.Audio = {qvtest::Track("aac", 48000, 2)};
  const std::string src = qvtest::MakeClip(params);
  const std::string out = OutPath("full.avi");
  // A disk that fills up: writes beyond 8 KiB fail (EFBIG) instead of killing the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 8 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Convert(TCustomFFmpeg::etAlways,
          {{"vcodec", "ffvhuff"}, {"acodec", "libmp3lame"}, {"ar", "44100"}}, out,
          {}, src);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &before, nullptr);

  EXPECT_FALSE(FEngine->Finished());
  ASSERT_TRUE(FEngine->FatalException());
  // Said when the write failed, not at the end, and as what it is.
  EXPECT_EQ(FEngine->FatalMessage(), "av_interleaved_write_frame(): File too large");
  EXPECT_FALSE(Exists(out));
  EXPECT_EQ(enginetest::PartFilesOf(out), 0);
}

TEST_F(EncoderThreads, StopWhileFramesWaitEndsTheConversionOnce) {
  std::atomic<int> terminations{0}, reports{0};
  const std::string out = OutPath("stopped.mp4");
  FEngine = std::make_unique<TCustomFFmpeg>(20);
  TCustomFFmpeg &e = *FEngine;
  e.EncoderThreads = TCustomFFmpeg::etAlways;
  e.OnTerminate = [&](TCustomFFmpeg *) { ++terminations; };
  e.ReportInterval = 0;
  e.OnProgress = [&](TCustomFFmpeg *, int, int, int, float, float, int64_t, int64_t, int64_t) {
    ++reports;
  };
  qvtest::TClipParams params;
  params.DurationSec = 20.0;
  params.Width = 640;
  params.Height = 480;
  ASSERT_TRUE(e.OpenInputFile(qvtest::MakeClip(params))) << e.LastErrMsg();
  e.SetOption("vcodec", "libx264");
  e.SetOption("vpre", "libx264-default");
  e.SetOption("acodec", "aac");
  ASSERT_EQ(e.OpenOutputFile(out), 1) << e.LastErrMsg();
  TConvertThread *thread = e.StartConvert(true);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  for (int i = 0; i < 2000 && reports < 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(reports.load(), 10);
  e.Pause();
  e.Stop(true);
  EXPECT_FALSE(e.Finished());
  EXPECT_TRUE(e.Stopped());
  EXPECT_FALSE(e.FatalException()) << e.FatalMessage();
  EXPECT_EQ(terminations.load(), 1);
  EXPECT_EQ(enginetest::PartFilesOf(out), 0);
  // What waited for the encoders' threads and what the encoders held was written: the
  // pictures and the sound last as long as the part that was read.
  const double reached = e.SourceReached() / 1e6;
  const enginetest::TFileSummary s = enginetest::Summarize(out);
  ASSERT_TRUE(s.Opened);
  ASSERT_EQ(s.Streams.size(), 2u);
  for (const enginetest::TStreamSummary &st : s.Streams)
    EXPECT_NEAR(st.LastEnd, reached, 0.1) << st.Type;
}

// The hand-over itself: batches, the end, failures and a stop.
TEST_F(EncoderThreads, TheWorkerEncodesInOrderRaisesItsFailureAndDropsWhatWaitsAtAStop) {
  std::mutex lock;
  std::vector<int64_t> seen;
  std::atomic<bool> hold{false}, entered{false};
  auto frame = [](int64_t APts) {
    ff::FramePtr f(ff::util.av_frame_alloc());
    f->pts = APts;
    return f;
  };
  {
    // Fewer frames than a batch still reach the encoder at the end.
    engine::TEncodeWorker w(
        [&](AVFrame *F) {
          if (F->pts == 7) throw FFmpegException("Video encoding failed");
          std::lock_guard<std::mutex> g(lock);
          seen.push_back(F->pts);
        },
        [] { return false; }, 4, 3);
    for (int64_t i = 0; i < 2; ++i) w.Push(frame(i));
    w.Drain();
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1}));
    for (int64_t i = 2; i < 7; ++i) w.Push(frame(i));
    w.Drain();
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
    // A failure comes back at the next hand-over, and stays.
    w.Push(frame(7));
    EXPECT_THROW(
        {
          for (int64_t i = 8; i < 100; ++i) w.Push(frame(i));
          w.Drain();
        },
        FFmpegException);
    EXPECT_THROW(w.Drain(), FFmpegException);
    EXPECT_EQ(seen.size(), 7u);
  }
  seen.clear();
  {
    // A stop drops what waits; the frame being encoded is finished.
    engine::TEncodeWorker w(
        [&](AVFrame *F) {
          entered = true;
          while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::lock_guard<std::mutex> g(lock);
          seen.push_back(F->pts);
        },
        [] { return false; }, 8, 1);
    hold = true;
    for (int64_t i = 0; i < 6; ++i) w.Push(frame(i));
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      hold = false;
    });
    w.Stop();
    release.join();
    EXPECT_EQ(seen, (std::vector<int64_t>{0}));
  }
}

// Pictures waiting for an encoder's thread stay within about 24 MiB: a 4K film alone
// does not hold dozens of its pictures.
TEST_F(EncoderThreads, FewerLargePicturesWait) {
  const struct {
    int W, H;
    AVPixelFormat Format;
    size_t Ahead;
  } cases[] = {
      {1280, 720, AV_PIX_FMT_YUV420P, 8},
      {1920, 1080, AV_PIX_FMT_YUV420P, 8},
      {2560, 1440, AV_PIX_FMT_YUV420P, 4},
      {1920, 1080, AV_PIX_FMT_YUV422P10LE, 3},
      {3840, 2160, AV_PIX_FMT_YUV420P, 2},
      {0, 0, AV_PIX_FMT_NONE, 2},
  };
  for (const auto &c : cases)
    EXPECT_EQ(engine::PicturesAhead(c.W, c.H, c.Format), c.Ahead) << c.W << "x" << c.H;
}
