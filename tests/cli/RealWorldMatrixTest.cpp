// Files shaped like the ones people have (cover art, sound that changes its layout or
// rate, a commentary track, phone recordings, subtitles), each converted through the task
// queue with the window's records for presets of every family that applies, and read
// back: the streams present, picture size and rate, duration, sample count, and the tone
// of every channel that went in.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "FFmpegLoader/FFmpegLoader.h"
#include "ConvertCommand.h"
#include "FFmpeg/FFmpeg.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "MediaFixtures.h"
#include "OptionLists.h"
#include "PresetConvert.h"
#include "QueuedConversion.h"
#include "RealWorldClips.h"
#include "TempDir.h"

namespace {

using qvtest::TRealClass;

// One preset per family, with what its output must hold.
struct TFamily {
  const char *Name;
  int Preset;
  bool Video;       // the preset writes a picture
  bool KeepSize;    // "keep" is chosen for the frame size (else the preset's own)
  bool KeepRate;    // "keep" is chosen for the frame rate
  int Width = 0, Height = 0;  // the preset's own size when not kept
  double Rate = 0;            // the preset's own rate when not kept
  bool TextSubtitles = false;  // the container takes a text subtitle by default
};

const std::map<std::string, TFamily> &Families() {
  static const std::map<std::string, TFamily> families = {
      {"AVI", {"AVI", 2000, true, true, true}},
      {"MP4", {"MP4", 2803, true, true, true}},
      {"MKV", {"MKV", 2806, true, true, true, 0, 0, 0, true}},
      {"3GP", {"3GP", 701, true, false, false, 176, 144, 12}},
      {"WMV", {"WMV", 2810, true, true, false, 0, 0, 25}},
      {"MPG", {"MPG", 2812, true, false, false, 640, 480, 25}},
      {"MP3", {"MP3", 200, false, false, false}},
      {"M4A", {"M4A", 204, false, false, false}},
  };
  return families;
}

using TRun = qvtest::TQueuedRun;

// Queues and runs one source as the window does: the profile from the preset (with
// "keep" where the family asks for it), the window's records, the task queue.
TRun Convert(const std::string &ASource, const TFamily &AFamily, const std::string &AOutDir) {
  return qvtest::ConvertQueued(ASource, AFamily.Preset, AFamily.KeepSize, AFamily.KeepRate, AOutDir);
}

// What is wrong with an output of the clip made for the family; empty when nothing is.
std::vector<std::string> Problems(const qvtest::TRealClip &AClip, const TFamily &AFamily,
                                  const std::string &AOutput) {
  qvtest::TExpectedOutput e;
  e.Video = AFamily.Video && AClip.Width > 0;
  e.Width = AFamily.KeepSize ? AClip.Width : AFamily.Width;
  e.Height = AFamily.KeepSize ? AClip.Height : AFamily.Height;
  e.Rate = AFamily.KeepRate ? AClip.FrameRate : AFamily.Rate;
  e.TextSubtitle = AFamily.TextSubtitles && AClip.SubtitleTracks > AClip.BitmapSubtitleTracks;
  return qvtest::OutputProblems(AClip, e, AOutput);
}

std::string Joined(const std::vector<std::string> &AItems) {
  std::string s;
  for (const std::string &i : AItems) s += (s.empty() ? "" : "; ") + i;
  return s;
}

class RealWorldMatrix : public ::testing::TestWithParam<TRealClass> {};

TEST_P(RealWorldMatrix, EveryFamilyKeepsPictureAndSound) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
  const qvtest::TRealClip &clip = qvtest::RealClip(GetParam());
  TTempDir dir;
  for (const auto &[cls, families] : qvtest::RealClassFamilies()) {
    if (cls != GetParam()) continue;
    for (const std::string &name : families) {
      const TFamily &f = Families().at(name);
      SCOPED_TRACE(std::string(qvtest::RealClassName(cls)) + " -> " + f.Name + " (preset " +
                   std::to_string(f.Preset) + ")");
      const TRun run = Convert(clip.Path, f, dir.Path());
      EXPECT_TRUE(run.Finished) << run.Error;
      if (run.Finished) {
        EXPECT_EQ(Joined(Problems(clip, f, run.Output)), "");
      }
    }
  }
}

// Subtitles: text (SubRip, WebVTT) becomes the container's text codec or the one named,
// with its cues and their times; a picture track that no text codec can take is left out
// and the conversion goes on; a picture track is kept when copied.
TEST(RealWorldSubtitles, TextIsConvertedAndPicturesAreLeftOutOrCopied) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
  const std::string both = qvtest::RealClip(TRealClass::MkvSubtitles).Path;
  qvtest::TClipParams pictures;
  pictures.Container = "matroska";
  pictures.Extension = "mkv";
  pictures.DurationSec = 1.0;
  pictures.Subtitles = {qvtest::TSubtitleTrack{"dvdsub", {{0.48, 0.9, ""}}, "chi"}};
  const std::string bitmapOnly = qvtest::MakeClip(pictures);
  qvtest::TClipParams web = pictures;
  web.DurationSec = 2.0;
  web.Audio = {qvtest::Track("pcm_s16le", 22050, 1)};
  web.Subtitles = {qvtest::TSubtitleTrack{"webvtt", {{0.48, 0.9, "Hello"}, {1.44, 1.9, "第二行"}}, "eng"}};
  const std::string webvtt = qvtest::MakeClip(web);
  struct TCase {
    std::string Source;
    std::vector<std::string> Options;
    std::string Output;
    std::string Codec;  // "" = no subtitle stream
  };
  const std::vector<TCase> cases = {
      {both, {}, "default.mkv", "ass"},
      {both, {}, "default.mp4", ""},  // MP4 takes subtitles only when asked
      {both, {"-scodec", "ass"}, "named.mkv", "ass"},
      {both, {"-scodec", "srt"}, "named-srt.mkv", "subrip"},
      {both, {"-scodec", "mov_text"}, "named.mp4", "mov_text"},
      {webvtt, {}, "from-webvtt.mkv", "ass"},
      {webvtt, {"-scodec", "mov_text"}, "from-webvtt.mp4", "mov_text"},
      {both, {"-scodec", "webvtt"}, "named-webvtt.mkv", "webvtt"},
      // WebM takes WebVTT by default (and only its own picture and sound codecs).
      {both, {"-vcodec", "libvpx", "-acodec", "libvorbis", "-ab", "48k"}, "default.webm", "webvtt"},
      {bitmapOnly, {}, "pictures.mkv", ""},
      {bitmapOnly, {"-scodec", "copy"}, "copied.mkv", "dvd_subtitle"},
  };
  TTempDir dir;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Output);
    std::vector<std::string> args = {"-i", c.Source, "-vcodec", "mpeg4", "-acodec", "aac"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(dir / c.Output);
    {
      TCustomFFmpeg engine(20);
      std::string error;
      ASSERT_EQ(SetUpConvertTask(engine, args, error), ceFinished) << error;
      engine.StartConvert(false);
      ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage();
    }
    const qvtest::TReadBack out = qvtest::ReadBack(dir / c.Output);
    ASSERT_TRUE(out.Opened) << out.Error;
    EXPECT_EQ(out.Count("video"), 1);
    EXPECT_EQ(out.Count("audio"), 1);
    const qvtest::TReadStream *s = out.First("subtitle");
    EXPECT_EQ(s ? s->Codec : "", c.Codec);
    EXPECT_EQ(out.Count("subtitle"), c.Codec.empty() ? 0 : 1);
    if (c.Codec.empty() || c.Codec == "dvd_subtitle") continue;
    // The cues of the text track, at their times.
    std::vector<std::pair<double, std::string>> cues;
    for (const auto &cue : out.Cues)
      if (!cue.second.empty()) cues.push_back(cue);
    ASSERT_EQ(cues.size(), 2u);
    // In step with the picture (which an encoder's delay may have moved as a whole).
    EXPECT_NEAR(cues[0].first - out.VideoStartSec, 0.48, 0.02);
    EXPECT_NE(cues[0].second.find("Hello"), std::string::npos) << cues[0].second;
    EXPECT_NEAR(cues[1].first - out.VideoStartSec, 1.44, 0.02);
    EXPECT_NE(cues[1].second.find("第二行"), std::string::npos) << cues[1].second;
  }
}

std::vector<TRealClass> MatrixClasses() {
  std::vector<TRealClass> classes;
  for (const auto &entry : qvtest::RealClassFamilies()) classes.push_back(entry.first);
  return classes;
}

INSTANTIATE_TEST_SUITE_P(Classes, RealWorldMatrix, ::testing::ValuesIn(MatrixClasses()),
                         [](const ::testing::TestParamInfo<TRealClass> &AInfo) {
                           return std::string(qvtest::RealClassName(AInfo.param));
                         });

}  // namespace
