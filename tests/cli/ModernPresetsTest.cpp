// The modern presets (3100 up) on every clip of the real-world set, as quorvel-cli and the
// window queue them: the output keeps picture and sound (OutputProblems) and reads back
// with what the preset promises: codec, H.264/HEVC profile, the "hvc1" tag Apple's
// players need, the index in front (fast start), the sound's rate; a copying preset
// copies what the container holds and encodes the rest, and taking the sound out picks
// the file type from the sound's codec.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "FFmpegLoader/FFmpegLoader.h"
#include "Mp4Boxes.h"
#include "PresetCatalogue.h"
#include "PresetRows.h"
#include "QueuedConversion.h"
#include "RealWorldClips.h"
#include "CopyDecision.h"
#include "TempDir.h"

namespace {

using qvtest::TRealClass;

// key=value of ffprobe's flat output for the first video and audio streams.
struct TProbed {
  std::map<std::string, std::string> Video, Audio;
  std::string Format;
};

TProbed Probe(const std::string &AFile) {
  TProbed r;
  const std::string cmd =
      "ffprobe -v error -show_entries format=format_name:stream=codec_type,codec_name,profile,"
      "codec_tag_string,sample_rate,width,height:stream_disposition=attached_pic -of flat '" +
      AFile + "' 2>/dev/null";
  FILE *pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return r;
  std::map<std::string, std::map<std::string, std::string>> streams;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const std::size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    std::string key = s.substr(0, eq), value = s.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (key == "format.format_name") r.Format = value;
    const std::string prefix = "streams.stream.";
    if (key.rfind(prefix, 0) != 0) continue;
    const std::size_t dot = key.find('.', prefix.size());
    streams[key.substr(prefix.size(), dot - prefix.size())][key.substr(dot + 1)] = value;
  }
  ::pclose(pipe);
  for (auto &[index, fields] : streams) {
    if (fields["codec_type"] == "video" && fields["disposition.attached_pic"] != "1" &&
        r.Video.empty())
      r.Video = fields;
    if (fields["codec_type"] == "audio" && r.Audio.empty()) r.Audio = fields;
  }
  return r;
}

std::string Extension(const std::string &APath) {
  const std::size_t dot = APath.rfind('.');
  return dot == std::string::npos ? "" : APath.substr(dot);
}

// What the preset promises beyond keeping picture and sound; empty when all holds.
std::string PromiseProblems(int APreset, TProbed ASource, TProbed AOut,
                            const std::string &AOutput) {
  std::string problems;
  const auto expect = [&](bool AOk, const std::string &AWhat) {
    if (!AOk) problems += AWhat + "; ";
  };
  const bool outVideo = !AOut.Video.empty();
  const std::string v = AOut.Video["codec_name"], a = AOut.Audio["codec_name"];
  const bool sourceVideo = !ASource.Video.empty();
  switch (sourceVideo || APreset >= 3105 ? APreset : 0) {
    case 3100:
    case 3101:
      expect(v == "h264" && AOut.Video["profile"] == "High", "H.264 High: " + v + " " +
                                                                  AOut.Video["profile"]);
      break;
    case 3102:
      expect(v == "hevc" && AOut.Video["profile"] == "Main", "HEVC Main: " + v);
      expect(AOut.Video["codec_tag_string"] == "hvc1", "tag " + AOut.Video["codec_tag_string"]);
      break;
    case 3103:
      expect(v == "av1", "AV1: " + v);
      break;
    case 3104:
      expect(v == "vp9", "VP9: " + v);
      expect(AOut.Format.find("webm") != std::string::npos ||
                 AOut.Format.find("matroska") != std::string::npos,
             "WebM: " + AOut.Format);
      break;
    case 3105:
      expect(a == "aac" && !outVideo, "AAC alone: " + a);
      break;
    case 3106:
      expect(a == "opus" && AOut.Audio["sample_rate"] == "48000", "Opus 48 kHz: " + a);
      break;
    case 3107:
      expect(a == "flac", "FLAC: " + a);
      break;
    case 3108:
    case 3109: {
      const std::string file = "x" + Extension(AOutput);
      const std::string sv = ASource.Video["codec_name"], sa = ASource.Audio["codec_name"];
      if (!sv.empty())
        expect(v == (ContainerHolds(file, sv) ? sv : "h264"), "video " + sv + " -> " + v);
      // MP4 files name MPEG-1 Layer II sound by its family: the reading side says "mp3".
      const std::string copied = sa == "mp2" && file == "x.mp4" ? "mp3" : sa;
      if (!sa.empty())
        expect(a == (ContainerHolds(file, sa) ? copied : "aac"), "audio " + sa + " -> " + a);
      break;
    }
    case 3110: {
      const std::string sa = ASource.Audio["codec_name"];
      const std::string fit = ExtractedAudioExtension(sa);
      expect(Extension(AOutput) == (fit.empty() ? ".m4a" : fit), sa + " into " + AOutput);
      expect(a == (fit.empty() ? "aac" : sa), "audio " + sa + " -> " + a);
      expect(!outVideo, "no picture");
      break;
    }
    default:
      break;
  }
  // Films for devices: 48 kHz AAC (Opus in WebM).
  if (APreset <= 3103) expect(a == "aac" && AOut.Audio["sample_rate"] == "48000", "AAC 48 kHz");
  if (APreset == 3104) expect(a == "opus" && AOut.Audio["sample_rate"] == "48000", "Opus: " + a);
  if (Extension(AOutput) == ".mp4" || Extension(AOutput) == ".m4a")
    expect(qvtest::IndexBeforeMediaData(AOutput), "index in front");
  return problems;
}

class RealWorldModern : public ::testing::TestWithParam<TRealClass> {};

TEST_P(RealWorldModern, EveryModernPresetConvertsTheClipAndKeepsItsPromise) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
  const qvtest::TRealClip &clip = qvtest::RealClip(GetParam());
  const TProbed source = Probe(clip.Path);
  const TPresetCategory &modern = *FindCategory(kModernCategoryNumber);
  TTempDir dir;
  for (int pos = 0; pos < static_cast<int>(modern.Names.size()); ++pos) {
    const int id = PresetId(kModernCategoryNumber, pos);
    const TPresetRow &row = *FindPresetRow(id);
    SCOPED_TRACE(std::string(qvtest::RealClassName(GetParam())) + " -> preset " +
                 std::to_string(id));
    const qvtest::TQueuedRun run = qvtest::ConvertQueued(clip.Path, id, false, false, dir.Path());
    ASSERT_TRUE(run.Finished) << run.Error;
    // Small films fit every box, so the picture keeps its size and rate.
    qvtest::TExpectedOutput e;
    e.Video = !row.AudioOnly && clip.Width > 0;
    e.Width = clip.Width;
    e.Height = clip.Height;
    e.Rate = clip.FrameRate;
    // A copied picture keeps its stored size and the matrix that turns it.
    if (row.Handling == TStreamHandling::CopyStreams && GetParam() == TRealClass::PhonePortrait)
      std::swap(e.Width, e.Height);
    // An AAC stream that changes its layout or rate on the way is copied as it is; the
    // container keeps the first settings only, so the sound after the change is left to
    // the player (encoding presets read and convert every part).
    const bool changingSound = GetParam() == TRealClass::AacLayoutChanges ||
                               GetParam() == TRealClass::AacRateChange;
    if (!(changingSound && row.Handling != TStreamHandling::Encode)) {
      const std::vector<std::string> problems = qvtest::OutputProblems(clip, e, run.Output);
      std::string joined;
      for (const std::string &p : problems) joined += p + "; ";
      EXPECT_EQ(joined, "");
    }
    EXPECT_EQ(PromiseProblems(id, source, Probe(run.Output), run.Output), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, RealWorldModern, ::testing::ValuesIn(qvtest::AllRealClasses()),
                         [](const ::testing::TestParamInfo<TRealClass> &AInfo) {
                           return std::string(qvtest::RealClassName(AInfo.param));
                         });

}  // namespace
