// "压缩到指定大小" (quorvel-cli --size MB): the output lands within 90-100 % of the size
// asked for, whatever the encoder (two passes with statistics for H.264, HEVC and VP9,
// measured passes for AV1 and MPEG-4) and however hard the pictures; a copying preset
// encodes the film to make it fit; one run is one task whose progress goes forward from
// 0 to 100 % and whose statistics files are gone at its end. A size too small for a
// watchable picture is refused with the least size that works.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <filesystem>

#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue/SizeTarget.h"
#include "MediaFixtures.h"
#include "PresetConvertArgs.h"
#include "QueuedConversion.h"
#include "TempDir.h"

namespace {

int64_t FileSize(const std::string &APath) {
  struct stat sb {};
  return ::stat(APath.c_str(), &sb) == 0 ? static_cast<int64_t>(sb.st_size) : -1;
}

std::string VideoCodecOf(const std::string &AFile) {
  const std::string cmd =
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name "
      "-of default=nw=1:nk=1 '" +
      AFile + "' 2>/dev/null";
  std::string out;
  if (FILE *pipe = ::popen(cmd.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) out += line;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// 8 s at 480x270 with sound: light grain (6) is easy for any encoder, 60 as hard as it gets.
// A phone's film of varying rate (timed in 1/600 s, in a .mov) with AVariable.
std::string Source(int ANoise, const std::string &AVideoCodec = "libx264", bool AVariable = false) {
  qvtest::TClipParams p;
  p.VariableFrameRate = AVariable;
  p.DurationSec = 8;
  p.Width = 480;
  p.Height = 270;
  p.VideoCodec = AVideoCodec;
  p.VideoBitRate = ANoise > 0 ? 20000000 : 2000000;
  p.Noise = ANoise;
  p.Container = AVariable ? "mov" : "matroska";
  p.Extension = AVariable ? "mov" : "mkv";
  return qvtest::MakeClip(p);
}

class SizeTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
    // The passes' statistics go to the temporary folder: one of this test program's own,
    // to see them go. It stays for the whole program: the fixtures' clips live there too.
    static TTempDir tmp;
    FTmp = tmp.Path();
    ::setenv("TMPDIR", FTmp.c_str(), 1);
  }
  // No statistics of a pass is left.
  bool TmpEmpty() const {
    for (const auto &e : std::filesystem::directory_iterator(FTmp))
      if (e.path().filename().string().rfind("quorvel-pass-", 0) == 0) return false;
    return true;
  }

  std::string FTmp;
};

TEST_F(SizeTarget, OutputsLandWithinNinetyToHundredPerCentOfTheTarget) {
  struct TCase {
    const char *Name;
    int Noise;
    int Preset;
    const char *TargetMB;
    const char *Codec;
    bool Keep = true;  // the source's size and rate (a copying row has no such items)
    bool Variable = false;  // a phone's film of varying rate
  };
  // At the source's own picture size ("keep"), so that the run stays short.
  const TCase cases[] = {
      {"H.264, hard pictures", 60, 3100, "2", "h264"},
      {"H.264, easy pictures", 6, 3100, "0.5", "h264"},
      {"HEVC", 60, 3102, "1.5", "hevc"},
      {"VP9 and Opus in WebM", 60, 3104, "1.5", "vp9"},
      {"AV1: no statistics, measured passes", 60, 3103, "1.5", "av1"},
      {"MPEG-4 in AVI: measured passes", 20, 2804, "2", "mpeg4"},
      {"a copying preset encodes the film", 60, 3109, "1.5", "h264", false},
      // Every pass repeats and drops the same pictures to keep MP4's steady rate.
      {"a phone's film of varying rate", 20, 3100, "1.5", "h264", false, true},
  };
  TTempDir out;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TChosenOptions choices;
    choices.TargetSize = c.TargetMB;
    const qvtest::TQueuedRun run =
        qvtest::ConvertQueued(Source(c.Noise, "libx264", c.Variable), c.Preset, c.Keep, c.Keep,
                              out.Path(), choices);
    ASSERT_TRUE(run.Finished) << run.Error;
    const double target = std::atof(c.TargetMB) * kSizeTargetMegabyte;
    const int64_t size = FileSize(run.Output);
    std::printf("%s: %.4f of the target\n", c.Name, size / target);
    EXPECT_LE(size, target);
    EXPECT_GE(size, 0.9 * target);
    EXPECT_EQ(VideoCodecOf(run.Output), c.Codec);
    EXPECT_TRUE(TmpEmpty()) << "statistics files left in the temporary folder";
    std::filesystem::remove(run.Output);
  }
}

TEST_F(SizeTarget, OneTaskWhoseProgressGoesForwardThroughBothPasses) {
  TChosenOptions choices;
  choices.TargetSize = "1";
  choices.Resolution = kKeepResolution;
  choices.FrameRate = kKeepFrameRate;
  cli::TPresetConvertArgs args;
  args.Choices = choices;
  args.PresetId = 3100;
  const std::string source = Source(60);
  args.Sources = {source};
  TTempDir out;
  TConversionProfile profile;
  std::string error;
  ASSERT_TRUE(cli::ConfigureBatchProfile(args, {source}, out.Path(), profile, error)) << error;
  TFFmpegQueue queue;
  queue.TriggerEventInMainThread = false;
  queue.SetProgressInterval(50);
  const auto items = cli::QueueBatch(queue, profile, {source}, out.Path(), true);
  ASSERT_EQ(items.size(), 1u);
  std::vector<double> shares;
  int ends = 0;
  bool finished = false;
  std::atomic<bool> batchEnded{false};
  queue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *AInfo) {
    if (AInfo->TotalDuration > 0)
      shares.push_back(double(AInfo->CurrentDuration) / AInfo->TotalDuration);
  };
  queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
    if (AInfo.TaskIndex < 0) {
      batchEnded = true;
      return;
    }
    ++ends;
    finished = AInfo.Finished;
  };
  queue.Start(0);  // in this thread: the run is over when Start returns
  EXPECT_TRUE(batchEnded);
  queue.ClearTasks();
  EXPECT_TRUE(finished);
  EXPECT_EQ(ends, 1);
  ASSERT_GE(shares.size(), 4u);
  // The first pass reports the first half, the last one the second; never beyond the end,
  // and once the last pass has begun, nothing from the first half again.
  bool firstHalf = false, secondHalf = false;
  for (double s : shares) {
    EXPECT_LE(s, 1.01);
    if (secondHalf) EXPECT_GE(s, 0.45);
    firstHalf = firstHalf || (s > 0.05 && s < 0.45);
    secondHalf = secondHalf || (s > 0.55 && s <= 1.01);
  }
  EXPECT_TRUE(firstHalf);
  EXPECT_TRUE(secondHalf);
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(SizeTarget, TooSmallForAWatchablePictureIsRefusedWithTheLeastThatWorks) {
  cli::TPresetConvertArgs args;
  args.PresetId = 3100;
  args.Choices.TargetSize = "0.05";
  args.Choices.Resolution = kKeepResolution;
  const std::string source = Source(0);
  args.Sources = {source};
  TTempDir out;
  TConversionProfile profile;
  std::string error;
  ASSERT_TRUE(cli::ConfigureBatchProfile(args, {source}, out.Path(), profile, error)) << error;
  TFFmpegQueue queue;
  const auto items = cli::QueueBatch(queue, profile, {source}, out.Path(), true);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].State, TItemState::Failed);
  // 480x270 at 25 pictures a second and 0.01 bits a pixel is 32 kbit/s, with the sound
  // (128 kbit/s) 8 s need about 0.18 MB.
  EXPECT_NE(items[0].Why.Detail.find("目标大小 0.05 MB 太小：这段 8 秒的视频在 480×270 下"),
            std::string::npos)
      << items[0].Why.Detail;
  EXPECT_NE(items[0].Why.Detail.find("至少需要 0.1"), std::string::npos) << items[0].Why.Detail;
  EXPECT_EQ(items[0].Why.Code, "size-target-too-small");

  // MPEG-4's coarsest quantiser cannot bring heavy grain down to 2 MB: the measured first
  // pass says so, with the size it did reach, and no file is left.
  TChosenOptions choices;
  choices.TargetSize = "2";
  const qvtest::TQueuedRun run =
      qvtest::ConvertQueued(Source(60), 2804, true, true, out.Path(), choices);
  EXPECT_FALSE(run.Finished);
  EXPECT_NE(run.Error.find("无法压缩到这么小，至少需要"), std::string::npos) << run.Error;
  EXPECT_FALSE(std::filesystem::exists(run.Output));
  EXPECT_TRUE(TmpEmpty());
  EXPECT_EQ(queue.TasksCount(), 0);
}

TEST(SizeTargetWords, CommandLineAndChecks) {
  struct TCase {
    std::vector<std::string> Args;
    const char *Error;  // empty: parsed
    const char *TargetSize;
    const char *Resolution;
  };
  const TCase cases[] = {
      {{"-p", "3100", "--size", "25", "f"}, "", "25", ""},
      {{"-p", "3100", "--size=9.5MB", "f"}, "", "9.5MB", ""},
      {{"-p", "2803", "--size", "640*480", "f"}, "", "", "640*480"},
      {{"-p", "3105", "--size", "5", "f"}, "writes no video", "", ""},
      {{"-p", "3100", "--size", "-3", "f"}, "is not offered", "", ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Args[2] + " " + c.Args[3]);
    cli::TPresetConvertArgs args;
    std::string error;
    const bool ok = cli::ParsePresetConvertArgs(c.Args, args, error);
    if (*c.Error) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(args.Choices.TargetSize, c.TargetSize);
    EXPECT_EQ(args.Choices.Resolution, c.Resolution);
  }
  EXPECT_FALSE(CheckChosenExtras({.TargetSize = "abc"}).empty());
  EXPECT_EQ(TargetSizeFromText(" 25 MB "), 25.0);
  EXPECT_FALSE(TargetSizeFromText("0"));
  EXPECT_FALSE(TargetSizeFromText("1e3"));
}

}  // namespace
