#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "PreviewRules.h"

namespace fs = std::filesystem;

TEST(PreviewRules, SeekBarFollowsThePositionInIntegerSteps) {
  struct Case {
    int64_t Pts, Duration;
    int Maximum, Expected;
  } cases[] = {
      {0, 2000000, 254, 0},
      {1000000, 2000000, 254, 127},
      {1999999, 2000000, 254, 253},
      {2000000, 2000000, 254, 254},
      {-1, 2000000, 254, -1},
      {500000, 0, 254, -1},
      // Hours of video at microsecond resolution must not overflow.
      {INT64_C(36000000000), INT64_C(72000000000), 254, 127},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SeekBarPosition(c.Pts, c.Duration, c.Maximum), c.Expected) << c.Pts;
}

TEST(PreviewRules, ReleasedBarSeeksToItsShareOfTheDuration) {
  EXPECT_EQ(SeekBarTarget(127, 254, 2000000), 1000000);
  EXPECT_EQ(SeekBarTarget(254, 254, 2000000), 2000000);
  EXPECT_EQ(SeekBarTarget(0, 254, 2000000), 0);
  EXPECT_EQ(SeekBarTarget(100, 254, INT64_C(72000000000)), INT64_C(28346456692));
  EXPECT_EQ(SeekBarTarget(100, 0, 2000000), 0);
}

TEST(PreviewRules, TimeReadOutOfPositionAndDuration) {
  const struct {
    int64_t Pos, Dur;
    const char *Text;
  } cases[] = {
      {83'000'000, 300'000'000, "00:01:23 / 00:05:00"},
      {0, 2'000'000, "00:00:00 / 00:00:02"},
      {1'999'999, 2'000'000, "00:00:01 / 00:00:02"},
      {-5, 2'000'000, "00:00:00 / 00:00:02"},
      {9'000'000, 2'000'000, "00:00:02 / 00:00:02"},          // never past the end
      {90'061'000'000, 100'000'000'000, "25:01:01 / 27:46:40"},  // hours do not wrap
      {5'000'000, 0, "00:00:05 / --:--:--"},
  };
  for (const auto &c : cases) EXPECT_EQ(PreviewTimeText(c.Pos, c.Dur), c.Text) << c.Pos;
}

TEST(PreviewRules, UnknownPictureTypesAreSavedAsBitmaps) {
  EXPECT_EQ(SnapshotExtension("BMP"), ".bmp");
  EXPECT_EQ(SnapshotExtension("JPG"), ".jpg");
  EXPECT_EQ(SnapshotExtension("GIF"), ".gif");
  EXPECT_EQ(SnapshotExtension("PNG"), ".png");
  EXPECT_EQ(SnapshotExtension("TIF"), ".bmp");
  EXPECT_EQ(SnapshotExtension("Error"), ".bmp");
}

TEST(PreviewRules, SnapshotFilesTakeTheSmallestFreeNumber) {
  fs::path dir = fs::temp_directory_path() / ("quorvel_snap_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string folder = dir.string();
  EXPECT_EQ(NextSnapshotFile(folder, "D:\\v\\clip.avi", ".jpg"), folder + "/clip_1.jpg");
  std::ofstream(folder + "/clip_1.jpg") << "x";
  EXPECT_EQ(NextSnapshotFile(folder + "/", "/home/u/clip.avi", ".jpg"), folder + "/clip_2.jpg");
  // A gap is filled first; another extension counts on its own.
  std::ofstream(folder + "/clip_3.jpg") << "x";
  EXPECT_EQ(NextSnapshotFile(folder, "clip.avi", ".jpg"), folder + "/clip_2.jpg");
  EXPECT_EQ(NextSnapshotFile(folder, "clip.avi", ".png"), folder + "/clip_1.png");
  // Only the last extension goes; dotted and non-ASCII names keep the rest.
  EXPECT_EQ(NextSnapshotFile(folder, "/a/my.holiday.clip.mkv", ".bmp"),
            folder + "/my.holiday.clip_1.bmp");
  EXPECT_EQ(NextSnapshotFile(folder, "/a/预览.mp4", ".bmp"), folder + "/预览_1.bmp");
  fs::remove_all(dir);
}

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "FFmpegLoader/FFmpegLoader.h"
#include "GifWriter.h"

// The picture read back by the FFmpeg command-line tool as raw RGB.
static std::vector<uint8_t> DecodeWithFfmpeg(const std::string &AFile, size_t ABytes) {
  std::string cmd = "ffmpeg -v error -i '" + AFile + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  std::vector<uint8_t> data(ABytes + 1);
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return {};
  size_t n = std::fread(data.data(), 1, data.size(), p);
  pclose(p);
  data.resize(n);
  return data;
}

class GifWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(TLibraries{avCodec, avFilter, avUtil})) << FFLoader().LastErrMsg();
  }
  // Writes the picture as a GIF file and reads it back.
  static std::vector<uint8_t> RoundTrip(const std::vector<uint8_t> &ARgb, int AWidth, int AHeight) {
    fs::path file =
        fs::temp_directory_path() / ("quorvel_gif_" + std::to_string(::getpid()) + ".gif");
    EXPECT_TRUE(WriteGif(file.string(), ARgb.data(), AWidth, AHeight, AWidth * 3));
    std::vector<uint8_t> back = DecodeWithFfmpeg(file.string(), ARgb.size());
    fs::remove(file);
    return back;
  }
};

TEST_F(GifWriter, LargeNoisyPicturesOfFewColoursComeBackExactly) {
  // Enough distinct runs to fill and restart the encoder's code table several times; an odd
  // width and height.
  const int w = 301, h = 203;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  uint32_t seed = 12345;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    seed = seed * 1103515245u + 12345u;
    int c = (seed >> 16) % 4;
    rgb[i] = c & 1 ? 255 : 0;
    rgb[i + 1] = c & 2 ? 255 : 0;
    rgb[i + 2] = c == 3 ? 255 : 0;
  }
  std::vector<uint8_t> back = RoundTrip(rgb, w, h);
  ASSERT_EQ(back.size(), rgb.size());
  EXPECT_EQ(back, rgb);  // four colours: each is its own palette entry
}

TEST_F(GifWriter, PhotoTonesStayCloseToTheSource) {
  // Skin and sky tones in smooth gradients: thousands of colours, all between the levels of
  // an even colour cube (steps of 42 to 51 per channel), which maps them with a mean error
  // of about a quarter step per channel and bands them. A palette made from the picture
  // spends its 256 entries inside these narrow ranges. Wider than 640, so the palette comes
  // from a sample of the pixels.
  const int w = 960, h = 540;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (y < h / 2) {  // sky
        p[0] = static_cast<uint8_t>(70 + x * 40 / w);
        p[1] = static_cast<uint8_t>(120 + y * 50 / (h / 2));
        p[2] = static_cast<uint8_t>(180 + (x + y) * 40 / (w + h / 2));
      } else {  // face
        p[0] = static_cast<uint8_t>(190 + x * 40 / w);
        p[1] = static_cast<uint8_t>(130 + (y - h / 2) * 40 / (h / 2));
        p[2] = static_cast<uint8_t>(100 + (x + y) * 30 / (w + h));
      }
    }
  std::vector<uint8_t> back = RoundTrip(rgb, w, h);
  ASSERT_EQ(back.size(), rgb.size());
  double error[3] = {0, 0, 0};
  for (size_t i = 0; i < rgb.size(); ++i) error[i % 3] += std::abs(back[i] - rgb[i]);
  // A fitted palette with error diffusion leaves about one unit of mean error per channel
  // here, the even cube between 10.6 and 11.9; three units is far from either.
  for (double &e : error) {
    e /= static_cast<double>(w) * h;
    EXPECT_LT(e, 3.0) << "mean error per channel " << error[0] << " " << error[1] << " " << error[2];
  }
}

TEST_F(GifWriter, EmptyPicturesWriteNothing) {
  EXPECT_TRUE(EncodeGif(nullptr, 10, 10, 30).empty());
  uint8_t px[3] = {1, 2, 3};
  EXPECT_TRUE(EncodeGif(px, 0, 1, 3).empty());
  EXPECT_TRUE(EncodeGif(px, 1, 1, 2).empty());  // rows shorter than the width
  EXPECT_FALSE(EncodeGif(px, 1, 1, 3).empty());
}
