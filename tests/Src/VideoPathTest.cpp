// The video path: frame clock (duplicates, frame limit), the custom hook and frame-hook
// modules changing the encoded pictures, and the user's filter description.
#include <numeric>

#include "EncodeTestSupport.h"

using encodetest::FirstLuma;
using encodetest::LumaMeans;

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

class VideoPath : public enginetest::EngineTest {
 protected:
  // Converts AInput to an MPEG-4 AVI; false when the run did not finish.
  bool ToAvi(const std::string &AInput, const TOptions &AOpts, const std::string &AOut) {
    TCustomFFmpeg &e = *FEngine;
    EXPECT_TRUE(e.OpenInputFile(AInput)) << e.LastErrMsg();
    e.SetOption("vcodec", "mpeg4");
    e.SetOption("an", "");
    e.SetOption("qscale", "2");
    for (const auto &[n, v] : AOpts) e.SetOption(n, v);
    EXPECT_EQ(e.OpenOutputFile(AOut), 1) << e.LastErrMsg();
    e.StartConvert(false);
    return e.Finished() && !e.FatalException();
  }
  static double Mean(const std::vector<double> &AValues) {
    return AValues.empty() ? -1
                           : std::accumulate(AValues.begin(), AValues.end(), 0.0) / AValues.size();
  }
};

}  // namespace

TEST_F(VideoPath, ConstantRateDuplicatesOneFrameInFiveFrom25To30) {
  const std::string out = OutPath("dup30.avi");
  ASSERT_TRUE(ToAvi(qvtest::Fixture(qvtest::TFixture::Mp4), {{"r", "30"}, {"vsync", "1"}}, out))
      << FEngine->FatalMessage();
  EXPECT_GE(FEngine->Fnb_frames_dup, 8);
  EXPECT_LE(FEngine->Fnb_frames_dup, 11);
  EXPECT_EQ(FEngine->Fnb_frames_drop, 0);
  const auto s = enginetest::Summarize(out);
  EXPECT_EQ(s.Streams.at(0).Packets, 50 + FEngine->Fnb_frames_dup);
}

TEST_F(VideoPath, FrameLimitStopsAtThatFrame) {
  qvtest::TClipParams params;
  params.DurationSec = 5;
  params.Audio.clear();
  const std::string out = OutPath("vframes.avi");
  ASSERT_TRUE(ToAvi(qvtest::MakeClip(params), {{"vframes", "100"}}, out)) << FEngine->FatalMessage();
  EXPECT_EQ(enginetest::Summarize(out).Streams.at(0).Packets, 100);
}

TEST_F(VideoPath, CustomHookDrawingIntoTheBitmapChangesTheEncodedPictures) {
  const std::string src = qvtest::Fixture(qvtest::TFixture::Mp4);
  const std::string plain = OutPath("plain.avi");
  ASSERT_TRUE(ToAvi(src, {}, plain));
  const double plainMean = Mean(LumaMeans(plain));

  FEngine = std::make_unique<TCustomFFmpeg>(20);
  int calls = 0, lastNumber = 0;
  FEngine->OnCustomHook = [&](TCustomFFmpeg *, TFrameBitmap &ABitmap, int AFrameNumber, int64_t,
                              bool &AUpdate, bool &) {
    ++calls;
    lastNumber = AFrameNumber;
    EXPECT_EQ(ABitmap.Width, 160);
    EXPECT_EQ(ABitmap.Height, 120);
    std::fill(ABitmap.Pixels.begin(), ABitmap.Pixels.end(), 255);
    AUpdate = true;
  };
  const std::string white = OutPath("white.avi");
  ASSERT_TRUE(ToAvi(src, {}, white)) << FEngine->FatalMessage();
  EXPECT_EQ(calls, 50);
  EXPECT_EQ(lastNumber, 50);
  const std::vector<double> means = LumaMeans(white);
  ASSERT_EQ(means.size(), 50u);
  EXPECT_LT(plainMean, 180);
  for (double m : means) EXPECT_GT(m, 225);

  // A handler that asks to stop is not called again; the pictures after it are untouched.
  FEngine = std::make_unique<TCustomFFmpeg>(20);
  calls = 0;
  FEngine->OnCustomHook = [&](TCustomFFmpeg *, TFrameBitmap &ABitmap, int, int64_t, bool &,
                              bool &AStopHook) {
    ++calls;
    std::fill(ABitmap.Pixels.begin(), ABitmap.Pixels.end(), 255);
    AStopHook = true;
  };
  const std::string once = OutPath("once.avi");
  ASSERT_TRUE(ToAvi(src, {}, once));
  EXPECT_EQ(calls, 1);
  const std::vector<double> onceMeans = LumaMeans(once);
  ASSERT_EQ(onceMeans.size(), 50u);
  EXPECT_GT(onceMeans[0], 225);
  EXPECT_NEAR(onceMeans[10], plainMean, 10);
}

TEST_F(VideoPath, HookModuleProcessesEveryPicture) {
  const std::string out = OutPath("vhook.avi");
  ASSERT_TRUE(ToAvi(qvtest::Fixture(qvtest::TFixture::Mp4),
                    {{"vhook", std::string(QV_FILL_HOOK) + " 200"}}, out))
      << FEngine->FatalMessage();
  const std::vector<double> means = LumaMeans(out);
  ASSERT_EQ(means.size(), 50u);
  for (double m : means) EXPECT_NEAR(m, 200, 3);
}

TEST_F(VideoPath, HookModuleLoadingResults) {
  struct TCase {
    std::vector<std::string> Args;
    int Result;
  };
  const std::vector<TCase> cases = {
      {{}, -2},
      {{"/nonexistent/hook.so"}, -1},
      {{QV_PROCESS_ONLY_HOOK}, 0},
      {{QV_PROCESS_ONLY_HOOK, "1"}, -2},  // arguments but nothing to configure them
      {{QV_FILL_HOOK, "fail"}, -22},
      {{QV_FILL_HOOK, "10"}, 0},
      {{QV_FILL_HOOK}, 0},  // loaded once, a second entry
  };
  TFrameHookChain chain;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Args.empty() ? "none" : c.Args.back());
    EXPECT_EQ(chain.Add(c.Args), c.Result);
  }
  EXPECT_EQ(chain.Size(), 3u);
  EXPECT_THROW(FEngine->SetOption("vhook", "/nonexistent/hook.so"), FFmpegException);
}

TEST_F(VideoPath, FilterDescriptionIsAppliedAndAnInvalidOneFailsTheRun) {
  const std::string src = qvtest::Fixture(qvtest::TFixture::Mp4);
  const std::string plain = OutPath("vf_plain.avi");
  ASSERT_TRUE(ToAvi(src, {}, plain));
  const std::string negated = OutPath("vf_negate.avi");
  FEngine = std::make_unique<TCustomFFmpeg>(20);
  ASSERT_TRUE(ToAvi(src, {{"vf", "negate"}, {"s", "320x240"}}, negated)) << FEngine->FatalMessage();
  const auto s = enginetest::Summarize(negated);
  EXPECT_EQ(s.Streams.at(0).Width, 320);
  EXPECT_EQ(s.Streams.at(0).Packets, 50);
  EXPECT_NEAR(Mean(LumaMeans(negated)), 16 + 235 - Mean(LumaMeans(plain)), 15);

  FEngine = std::make_unique<TCustomFFmpeg>(20);
  EXPECT_FALSE(ToAvi(src, {{"vf", "nosuchfilter=1"}}, OutPath("vf_bad.avi")));
  EXPECT_EQ(FEngine->FatalMessage(), "Error opening filters!");
}

TEST_F(VideoPath, DeinterlacingKeepsEveryPictureWithItsOwnTime) {
  // The moving marker tells which source picture a prepared one is: its left edge is at
  // 4 × the picture's number, modulo 146, on the fixture's 160 pixels.
  std::vector<std::pair<int64_t, int>> seen;
  FEngine->OnCustomHook = [&](TCustomFFmpeg *, TFrameBitmap &ABitmap, int, int64_t APTS,
                              bool &AUpdate, bool &) {
    AUpdate = false;
    int x = -1;
    for (int i = 0; i < ABitmap.Width && x < 0; ++i) {
      const uint8_t *p = ABitmap.Row(2) + 3 * i;
      if (p[0] < 70 && p[1] < 70 && p[2] < 70) x = i;
    }
    seen.emplace_back(APTS, x);
  };
  const std::string out = OutPath("deinterlaced.avi");
  ASSERT_TRUE(ToAvi(qvtest::Fixture(qvtest::TFixture::Mp4), {{"deinterlace", ""}}, out))
      << FEngine->FatalMessage();
  EXPECT_FALSE(Logged("Deinterlacing failed."));
  ASSERT_EQ(seen.size(), 50u);
  for (const auto &[pts, x] : seen) {
    const int k = static_cast<int>(std::llround(pts * 25 / 1e6));
    EXPECT_NEAR(x, ((k * 4) % 146) & ~1, 2) << "picture " << k;
  }
  EXPECT_EQ(enginetest::Summarize(out).Streams.at(0).Packets, 50);
}

// Phones store a portrait film lying on its side, with a display matrix saying how to turn
// it. A converted file has no such matrix in most players' eyes (and none at all in AVI),
// so its pictures are stood upright; a copied stream keeps the matrix instead.
TEST_F(VideoPath, PicturesStoredTurnedAreStoodUprightAndCopiesKeepTheTurn) {
  struct TCase {
    int Turn;
    const char *Shown;  // the source's turn as the independent reader reports it
  };
  for (const TCase c : {TCase{90, "-90"}, TCase{180, "-180"}, TCase{270, "90"}}) {
    SCOPED_TRACE(c.Turn);
    qvtest::TClipParams p;
    p.Width = 96;
    p.Height = 64;
    p.DurationSec = 0.4;
    p.Audio.clear();
    p.DisplayRotation = c.Turn;
    const std::string src = qvtest::MakeClip(p);
    const std::string out = OutPath("upright" + std::to_string(c.Turn) + ".avi");
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    ASSERT_TRUE(ToAvi(src, {}, out)) << FEngine->FatalMessage();

    // The source's size as shown, and its picture turned clockwise by c.Turn.
    const encodetest::TLumaPlane stored = FirstLuma(src), shown = FirstLuma(out);
    const bool sideways = c.Turn != 180;
    ASSERT_EQ(shown.Width, sideways ? 64 : 96);
    ASSERT_EQ(shown.Height, sideways ? 96 : 64);
    // The stored pixel that lands at (x, y) when the picture is turned clockwise by ATurn.
    auto difference = [&](int ATurn) {
      double sum = 0;
      for (int y = 0; y < shown.Height; ++y)
        for (int x = 0; x < shown.Width; ++x) {
          int sx = x, sy = y;
          if (ATurn == 90) sx = y, sy = stored.Height - 1 - x;
          if (ATurn == 180) sx = stored.Width - 1 - x, sy = stored.Height - 1 - y;
          if (ATurn == 270) sx = stored.Width - 1 - y, sy = x;
          sum += std::abs(shown.At(x, y) - stored.At(sx, sy));
        }
      return sum / (shown.Width * shown.Height);
    };
    const double right = difference(c.Turn), wrong = difference((c.Turn + 180) % 360);
    EXPECT_LT(right, 6) << "wrong way: " << wrong;
    EXPECT_GT(wrong, 3 * right);
    // Nothing tells a player to turn the converted file again.
    EXPECT_EQ(enginetest::ProbeTool(out, "stream_side_data=rotation"), "");

    // A copy keeps the stored pictures and the turn.
    const std::string copy = OutPath("copy" + std::to_string(c.Turn) + ".mp4");
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    ASSERT_TRUE(FEngine->OpenInputFile(src));
    FEngine->SetOption("vcodec", "copy");
    ASSERT_EQ(FEngine->OpenOutputFile(copy), 1) << FEngine->LastErrMsg();
    FEngine->StartConvert(false);
    ASSERT_TRUE(FEngine->Finished()) << FEngine->FatalMessage();
    EXPECT_EQ(enginetest::ProbeTool(copy, "stream=width,height:stream_side_data=rotation"),
              std::string("96\n64\n") + c.Shown + "\n");
  }
}

// Players and devices decode 8-bit 4:2:0. A source with more bits (a phone's 10-bit film),
// fuller colour (4:2:2, 4:4:4) or none (grey) must not make an H.264 that plays almost
// nowhere; a format the options chose stands.
TEST_F(VideoPath, DeeperOrFullerPicturesAreEncodedAsEightBit420UnlessTheOptionsChoose) {
  if (!qvtest::HasEncoder("libx264") || !qvtest::HasEncoder("ffv1")) GTEST_SKIP();
  struct TCase {
    const char *Source;
    const char *Chosen;  // by the options; "" for none
    const char *Written;
  };
  for (const TCase c : {TCase{"yuv420p10le", "", "yuv420p"}, TCase{"yuv422p", "", "yuv420p"},
                        TCase{"yuv444p", "", "yuv420p"}, TCase{"gray", "", "yuv420p"},
                        TCase{"yuv420p", "", "yuv420p"}, TCase{"yuv444p", "yuv444p", "yuv444p"}}) {
    SCOPED_TRACE(std::string(c.Source) + " " + c.Chosen);
    qvtest::TClipParams p;
    p.Container = "matroska";
    p.Extension = "mkv";
    p.VideoCodec = "ffv1";
    p.PixelFormat = c.Source;
    p.DurationSec = 0.2;
    p.Audio.clear();
    const std::string src = qvtest::MakeClip(p);
    ASSERT_EQ(enginetest::ProbeTool(src, "stream=pix_fmt"), std::string(c.Source) + "\n");
    const std::string out = OutPath(std::string("x264-") + c.Source + c.Chosen + ".mkv");
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    TOptions opts = {{"vcodec", "libx264"}, {"vpre", "libx264-default"}};
    if (*c.Chosen) opts.push_back({"pix_fmt", c.Chosen});
    ASSERT_TRUE(ToAvi(src, opts, out)) << FEngine->FatalMessage();
    EXPECT_EQ(enginetest::ProbeTool(out, "stream=pix_fmt"), std::string(c.Written) + "\n");
  }
}

// A web film of 161x121 kept at its size: encoders that need whole chroma samples get
// the nearest size they take instead of a failure; one that takes any size keeps it.
TEST_F(VideoPath, AKeptOddSizeIsBroughtToTheNearestSizeTheEncoderTakes) {
  qvtest::TClipParams params;
  params.Width = 161;
  params.Height = 121;
  params.DurationSec = 1;
  params.Audio.clear();
  const std::string src = qvtest::MakeClip(params);
  const struct {
    const char *Encoder, *File;
    int Width, Height;
  } cases[] = {{"libx264", "odd-x264.mp4", 160, 120},
               {"libxvid", "odd-xvid.avi", 160, 120},
               {"wmv2", "odd-wmv2.wmv", 160, 120},
               {"mpeg4", "odd-mpeg4.avi", 161, 121}};
  for (const auto &c : cases) {
    if (!qvtest::HasEncoder(c.Encoder)) continue;
    SCOPED_TRACE(c.Encoder);
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    TCustomFFmpeg &e = *FEngine;
    ASSERT_TRUE(e.OpenInputFile(src)) << e.LastErrMsg();
    e.SetOption("vcodec", c.Encoder);
    if (std::string(c.Encoder) == "libx264") e.SetOption("vpre", "libx264-default");
    const std::string out = OutPath(c.File);
    ASSERT_EQ(e.OpenOutputFile(out), 1) << e.LastErrMsg();
    e.StartConvert(false);
    ASSERT_TRUE(e.Finished()) << e.FatalMessage();
    const auto s = enginetest::Summarize(out);
    ASSERT_EQ(s.Streams.size(), 1u);
    EXPECT_EQ(s.Streams[0].Width, c.Width);
    EXPECT_EQ(s.Streams[0].Height, c.Height);
    EXPECT_EQ(s.Streams[0].Packets, 25);
  }
}
