/*
 * Tests the convert command. SetUpConvertTask reads an ffmpeg-style argument list into an engine
 * and returns a TConvertExit with an error text. ProgressLine formats one progress line.
 * RunConvertCommand runs a whole conversion and returns the process exit code: 0 finished, 1
 * failed, 2 usage, 130 interrupted.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "AVProbe.h"
#include "ConvertCommand.h"
#include "FFmpeg/FFmpeg.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"

namespace {

// Removes any earlier file of that name, so Exists sees only what this run wrote.
std::string Out(const std::string &AName) {
  std::string p = qvtest::FixtureDir() + "/" + AName;
  std::remove(p.c_str());
  return p;
}

bool Exists(const std::string &APath) {
  struct stat sb {};
  return ::stat(APath.c_str(), &sb) == 0;
}

}  // namespace

TEST(ConvertCommand, ArgumentsFollowTheEngineOrder) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries));
  const std::string in = qvtest::Fixture(qvtest::TFixture::Mp4);
  struct TCase {
    std::vector<std::string> Args;
    TConvertExit Exit;
    std::string Error;
  };
  // Options apply in the order given: "-ss" before "-i" belongs to that input. Each case expects
  // its exit kind and the exact error text.
  const std::vector<TCase> cases = {
      {{"-ss", "1", "-i", in, "-vcodec", "copy", "-an", Out("ok.mkv")}, ceFinished, ""},
      {{"-i", in, "-s", "abc", Out("bad.mkv")}, ceUsage, "Incorrect frame size"},
      {{"-i"}, ceUsage, "-i needs a file name"},
      {{"-i", in, "-vcodec"}, ceUsage, "-vcodec needs a value"},
      {{"-i", in}, ceUsage, "At least one output file must be specified"},
      {{Out("x.mkv")}, ceUsage, "At least one input file must be specified"},
      {{"-i", "/nonexistent-folder/a.mp4", Out("y.mkv")},
       ceFailed,
       "/nonexistent-folder/a.mp4: No such file or directory"},
  };
  for (const TCase &c : cases) {
    TCustomFFmpeg engine(20);
    std::string error;
    // The argument count is printed to tell which case failed.
    EXPECT_EQ(SetUpConvertTask(engine, c.Args, error), c.Exit) << c.Args.size();
    EXPECT_EQ(error, c.Error);
  }
  TCustomFFmpeg engine(20);
  std::string error;
  ASSERT_EQ(SetUpConvertTask(engine, {"-i", in, "-vn", "-acodec", "copy", Out("audio.mkv")}, error),
            ceFinished);
  EXPECT_EQ(engine.nb_output_files(), 1);
  // "-vn" dropped the video of the output that follows it, leaving only the copied audio stream.
  ASSERT_EQ(engine.Foutput_files[0]->ctx->nb_streams,
            1u);  // "-vn" applied to the output it preceded
  EXPECT_EQ(engine.Foutput_files[0]->ctx->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
}

TEST(ConvertCommand, ProgressLineShowsTimeSizeAndShare) {
  // 1500000 µs reads as 00:00:01.500 of 00:00:06.000. 2048 bytes reads as 2.00 KB. 1.5 s of 6 s
  // gives 25.0%.
  EXPECT_EQ(ProgressLine(1500000, 6000000, 2048, 128.0f),
            "time=00:00:01.500 / 00:00:06.000 size=2.00 KB bitrate=128.0kbits/s  25.0%");
  // An unknown duration (-1) leaves out the total and the share. A size under a kilobyte is shown
  // in bytes.
  EXPECT_EQ(ProgressLine(1500000, -1, 10, 0.0f),
            "time=00:00:01.500 size=10 Byte bitrate=0.0kbits/s");
}

TEST(ConvertCommand, ExitCodesOfFinishedFailedAndUsage) {
  const std::string in = qvtest::Fixture(qvtest::TFixture::Mp4);
  const std::string ok = Out("cli_ok.mkv");
  EXPECT_EQ(RunConvertCommand({"-i", in, "-vcodec", "copy", "-acodec", "copy", ok}), 0);
  EXPECT_TRUE(Exists(ok));
  EXPECT_EQ(RunConvertCommand({}), 2);
  // "-threads" is expected to be a usage error, like an empty argument list.
  EXPECT_EQ(RunConvertCommand({"-i", in, "-threads", "2", Out("u.mkv")}), 2);
  // A run that fails before writing anything leaves no file behind.
  const std::string failed = Out("cli_failed.mkv");
  // Stream 0:7 is mapped; the run is expected to fail with 1 before any file is written.
  EXPECT_EQ(RunConvertCommand({"-i", in, "-map", "0:7", "-map", "0:0", "-vcodec", "copy", "-acodec",
                               "copy", failed}),
            1);
  EXPECT_FALSE(Exists(failed));
}

TEST(ConvertCommand, InterruptStopsAndKeepsWhatWasConverted) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries));
  qvtest::TClipParams params;
  params.DurationSec = 20;
  params.Width = 64;
  params.Height = 48;
  const std::string in = qvtest::MakeClip(params);
  const std::string out = Out("cli_interrupted.mp4");
  // "-re" reads the 20 s clip at its own rate, so the SIGINT sent to this process after 1.2 s
  // lands mid-conversion.
  std::thread killer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ::kill(::getpid(), SIGINT);
  });
  const int code = RunConvertCommand({"-re", "-i", in, "-vcodec", "copy", "-acodec", "copy", out});
  killer.join();
  // 130 is 128 plus SIGINT's number, 2.
  EXPECT_EQ(code, 130);  // as every command after Ctrl+C
  // The stop closes the file properly under its own name: about the 1.2 s read.
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(out)) << probe.LastErrMsg();
  EXPECT_EQ(probe.VideoStreamCount(), 1);
  EXPECT_EQ(probe.AudioStreamCount(), 1);
  // Up to 0.5 s either side of the 1.2 s read is allowed.
  EXPECT_NEAR(probe.FileStreamInfo().Duration / 1e6, 1.2, 0.5);
  // No abandoned output parts are left in the fixture folder after the stop.
  EXPECT_EQ(CleanAbandonedOutputParts(qvtest::FixtureDir()), 0);
}
