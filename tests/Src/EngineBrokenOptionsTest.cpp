// Engine options that used to be taken and then lost on the way: each one through the
// engine's own arguments, its result read back from the written file.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "EncodeTestSupport.h"
#include "EngineTestSupport.h"

using enginetest::Summarize;
using enginetest::TFileSummary;

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

class BrokenOptions : public enginetest::EngineTest {
 protected:
  void Reset() { FEngine = std::make_unique<TCustomFFmpeg>(20); }
  // Input options, inputs, output options, output; runs in the calling thread.
  bool Convert(const TOptions &AInOpts, const std::vector<std::string> &AInputs,
               const TOptions &AOutOpts, const std::string &AOutput, bool AJoin = false) {
    TCustomFFmpeg &e = *FEngine;
    for (const auto &[n, v] : AInOpts) e.SetOption(n, v);
    for (const std::string &in : AInputs)
      if (!e.OpenInputFile(in)) {
        ADD_FAILURE() << e.LastErrMsg();
        return false;
      }
    for (const auto &[n, v] : AOutOpts) e.SetOption(n, v);
    if (e.OpenOutputFile(AOutput, AJoin) < 1) {
      ADD_FAILURE() << e.LastErrMsg();
      return false;
    }
    e.StartConvert(false);
    return e.Finished() && !e.FatalException();
  }
};

struct TVideoInfo {
  int Width = 0, Height = 0, Frames = 0;
  double Rate = 0, Seconds = 0;
  int Channels = 0;
  std::string CreationTime;
};

// What a player reads: the first video stream's size, rate and pictures, the first audio
// stream's channels, the container's creation time.
TVideoInfo Inspect(const std::string &APath) {
  TVideoInfo r;
  AVFormatContext *ic = nullptr;
  if (ff::format.avformat_open_input(&ic, APath.c_str(), nullptr, nullptr) < 0) return r;
  ff::format.avformat_find_stream_info(ic, nullptr);
  if (const AVDictionaryEntry *e = ff::util.av_dict_get(ic->metadata, "creation_time", nullptr, 0))
    r.CreationTime = e->value;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && r.Channels == 0)
      r.Channels = st->codecpar->ch_layout.nb_channels;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || r.Width) continue;
    r.Width = st->codecpar->width;
    r.Height = st->codecpar->height;
    r.Rate = av_q2d(st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate);
  }
  ff::format.avformat_close_input(&ic);
  r.Frames = static_cast<int>(encodetest::LumaMeans(APath).size());
  const TFileSummary s = Summarize(APath);
  for (const auto &st : s.Streams)
    if (st.Type == AVMEDIA_TYPE_VIDEO) r.Seconds = st.LastEnd - std::max(0.0, st.FirstPts);
  return r;
}

std::string Clip(double ASeconds, int ARate, bool ASound = true) {
  qvtest::TClipParams p;
  p.Container = "matroska";
  p.Extension = "mkv";
  p.DurationSec = ASeconds;
  p.FrameRateNum = ARate;
  if (!ASound) p.Audio.clear();  // no encoder delay moving the pictures
  return qvtest::MakeClip(p);
}

}  // namespace

// The second input of a join goes into the same encoder as the first.
TEST_F(BrokenOptions, JoinedInputsWithEncodedSound) {
  const std::string a = qvtest::Fixture(qvtest::TFixture::Mp4), b = Clip(1.0, 25);
  const std::string out = OutPath("joined.mp4");
  ASSERT_TRUE(Convert({}, {a, b}, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, out, true))
      << FEngine->FatalMessage();
  const TFileSummary s = Summarize(out);
  for (const auto &st : s.Streams) EXPECT_NEAR(st.LastEnd - std::max(0.0, st.FirstPts), 3.0, 0.1);
}

// Filters that change the picture's size or rate decide the encoder's.
TEST_F(BrokenOptions, SizeAndRateChangingFiltersReachTheOutput) {
  const struct {
    const char *Filter;
    int Width, Height, Frames;
    double Rate;
  } cases[] = {{"scale=80:60", 80, 60, 50, 25},
               {"pad=200:160:20:20", 200, 160, 50, 25},
               {"crop=96:64:8:8", 96, 64, 50, 25},
               {"fps=10", 160, 120, 20, 10}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Filter);
    Reset();
    const std::string out = OutPath("filtered.avi");
    ASSERT_TRUE(Convert({}, {qvtest::Fixture(qvtest::TFixture::Mp4)},
                        {{"vf", c.Filter}, {"vcodec", "mpeg4"}, {"an", "1"}}, out))
        << FEngine->FatalMessage();
    const TVideoInfo v = Inspect(out);
    EXPECT_EQ(v.Width, c.Width);
    EXPECT_EQ(v.Height, c.Height);
    EXPECT_NEAR(v.Rate, c.Rate, 0.01);
    EXPECT_NEAR(v.Frames, c.Frames, 1);
  }
}

// A seek before the input starts the output at its aim, not at the key picture before it.
TEST_F(BrokenOptions, SeekBeforeTheInputDropsWhatLiesBeforeItsAim) {
  for (qvtest::TFixture f :
       {qvtest::TFixture::Mkv, qvtest::TFixture::Avi, qvtest::TFixture::MpegPs}) {
    SCOPED_TRACE(qvtest::FixtureName(f));
    Reset();
    const std::string out = OutPath("seeked.mp4");
    ASSERT_TRUE(
        Convert({{"ss", "0.9"}}, {qvtest::Fixture(f)}, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, out))
        << FEngine->FatalMessage();
    const TVideoInfo v = Inspect(out);
    EXPECT_NEAR(v.Frames, 27.5, 1);  // 1.1 s at 25 fps
    const TFileSummary s = Summarize(out);
    for (const auto &st : s.Streams)
      if (st.Type == AVMEDIA_TYPE_AUDIO) {
        EXPECT_NEAR(st.LastEnd - std::max(0.0, st.FirstPts), 1.1, 0.06);
      }
  }
}

// A length limit keeps the B-pictures shown before it, decoded after a picture behind it.
TEST_F(BrokenOptions, LengthLimitKeepsThePicturesShownBeforeIt) {
  const std::string out = OutPath("limited.avi");
  ASSERT_TRUE(Convert({}, {qvtest::Fixture(qvtest::TFixture::MpegPs)},
                      {{"t", "1.2"}, {"vcodec", "mpeg4"}, {"an", "1"}}, out))
      << FEngine->FatalMessage();
  EXPECT_EQ(Inspect(out).Frames, 30);
}

// The last picture lasts its own time: a 10 fps clip at 25 fps is held to the clip's end,
// and 25 fps pictures that sit half a frame late (behind the sound encoder's lead-in) gain
// no picture at the end.
TEST_F(BrokenOptions, LastPictureLastsItsOwnTime) {
  const struct {
    int Rate;
    bool Sound;
    const char *File;
    int Frames;
  } cases[] = {
      {10, false, "held.avi", 25},
      {10, false, "held.mp4", 25},
      {25, true, "late.avi", 25},
      {25, true, "late.mp4", 25},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    Reset();
    const std::string out = OutPath(c.File);
    ASSERT_TRUE(Convert({}, {Clip(1.0, c.Rate, c.Sound)},
                        {{"r", "25"}, {"vcodec", "mpeg4"}, {"an", "1"}}, out))
        << FEngine->FatalMessage();
    const TVideoInfo v = Inspect(out);
    EXPECT_EQ(v.Frames, c.Frames);
    if (!c.Sound) {
      EXPECT_NEAR(v.Seconds, 1.0, 0.001);
    }
  }
}

// A copied picture stream into AVI keeps the source's rate, not its millisecond clock.
TEST_F(BrokenOptions, CopiedPicturesIntoAviKeepTheirRate) {
  const std::string out = OutPath("copied.avi");
  ASSERT_TRUE(Convert({}, {qvtest::Fixture(qvtest::TFixture::Flv)},
                      {{"vcodec", "copy"}, {"acodec", "copy"}}, out))
      << FEngine->FatalMessage();
  const TVideoInfo v = Inspect(out);
  EXPECT_NEAR(v.Rate, 25, 0.01);
  EXPECT_EQ(v.Frames, 50);
  EXPECT_NEAR(v.Seconds, 2.0, 0.05);
}

// A filter that holds samples back gives them up at the end.
TEST_F(BrokenOptions, BitstreamFiltersAreDrainedAtTheEnd) {
  const std::string out = OutPath("rechunked.wav");
  ASSERT_TRUE(Convert({}, {qvtest::Fixture(qvtest::TFixture::Wav)},
                      {{"acodec", "pcm_s16le"}, {"absf", "pcm_rechunk"}}, out))
      << FEngine->FatalMessage();
  // 2 s at 22.05 kHz, the last chunk padded to 1024 samples.
  EXPECT_EQ(encodetest::ReadPcm(out).Samples.size(), 44u * 1024u);
}

// 5.1 into an encoder that takes two channels at most: the encoder's nearest layout.
TEST_F(BrokenOptions, SixChannelsIntoAStereoEncoderTakeItsNearestLayout) {
  const std::string encoder = qvtest::HasEncoder("libmp3lame") ? "libmp3lame" : "mp2";
  const std::string out = OutPath("downmixed.mp3");
  ASSERT_TRUE(Convert({}, {qvtest::Fixture(qvtest::TFixture::SixChannels)},
                      {{"vn", "1"}, {"acodec", encoder}, {"ac", "6"}}, out))
      << FEngine->FatalMessage();
  EXPECT_EQ(Inspect(out).Channels, 2);
}

// An encoder that refuses its settings is named with the library's reason.
TEST_F(BrokenOptions, EncoderThatWillNotOpenGivesTheLibrarysReason) {
  // H.263 takes five picture sizes only; the source is 160x120.
  ASSERT_FALSE(Convert({}, {qvtest::Fixture(qvtest::TFixture::Mp4)},
                       {{"vcodec", "h263"}, {"an", "1"}}, OutPath("refused.3gp")));
  const std::string msg = FEngine->FatalMessage();
  EXPECT_EQ(msg.rfind("Error while opening encoder for output stream #0.0 (Video)", 0), 0u) << msg;
  EXPECT_NE(msg.find("h263: "), std::string::npos) << msg;
  EXPECT_NE(msg.find("160x120 is not valid"), std::string::npos) << msg;
}

// The creation time reaches the container in the form muxers take.
TEST_F(BrokenOptions, TimestampIsWrittenAsADate) {
  for (const char *file : {"dated.mp4", "dated.mkv"}) {
    SCOPED_TRACE(file);
    Reset();
    const std::string out = OutPath(file);
    ASSERT_TRUE(Convert({}, {qvtest::Fixture(qvtest::TFixture::Mp4)},
                        {{"timestamp", "2020-01-02T03:04:05Z"}, {"vcodec", "mpeg4"}, {"acodec", "aac"}},
                        out))
        << FEngine->FatalMessage();
    EXPECT_EQ(Inspect(out).CreationTime.substr(0, 19), "2020-01-02T03:04:05");
  }
}

// "aframes" ends the sound after that many encoder frames.
TEST_F(BrokenOptions, AudioFrameLimitEndsTheSound) {
  const std::string out = OutPath("aframes.m4a");
  ASSERT_TRUE(Convert({}, {qvtest::Fixture(qvtest::TFixture::Mp4)},
                      {{"vn", "1"}, {"acodec", "aac"}, {"aframes", "10"}}, out))
      << FEngine->FatalMessage();
  const TFileSummary s = Summarize(out);
  ASSERT_EQ(s.Streams.size(), 1u);
  EXPECT_NEAR(s.Streams[0].LastEnd - std::max(0.0, s.Streams[0].FirstPts), 10 * 1024.0 / 44100,
              1024.0 / 44100 + 0.001);
}

// libx264 keeps its own statistics: the pass log name reaches it. Two passes aim at a
// bitrate: without one libx264 keeps its own quality mode, which has no second pass.
TEST_F(BrokenOptions, TwoPassLogNameReachesLibx264) {
  if (!qvtest::HasEncoder("libx264")) GTEST_SKIP() << "libx264 is not installed";
  const std::string dir = qvtest::FixtureDir() + "/passlog";
  std::filesystem::create_directories(dir);
  const std::string prefix = dir + "/mine";
  ASSERT_TRUE(Convert({}, {qvtest::Fixture(qvtest::TFixture::Mp4)},
                      {{"vcodec", "libx264"},
                       {"vpre", "libx264-default"},
                       {"b", "200k"},
                       {"pass", "1"},
                       {"passlogfile", prefix},
                       {"an", "1"}},
                      OutPath("pass1.mp4")))
      << FEngine->FatalMessage();
  EXPECT_TRUE(std::filesystem::exists(prefix + "-0.log"));
  EXPECT_FALSE(std::filesystem::exists("x264_2pass.log"));
  Reset();
  const std::string out = OutPath("pass2.mp4");
  ASSERT_TRUE(Convert({}, {qvtest::Fixture(qvtest::TFixture::Mp4)},
                      {{"vcodec", "libx264"},
                       {"vpre", "libx264-default"},
                       {"b", "200k"},
                       {"pass", "2"},
                       {"passlogfile", prefix},
                       {"an", "1"}},
                      out))
      << FEngine->FatalMessage();
  EXPECT_EQ(Inspect(out).Frames, 50);
}
