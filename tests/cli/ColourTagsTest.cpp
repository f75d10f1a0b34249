// Every video output states its colours where its format can hold them. A copied stream
// of an untagged source is tagged as an encoded one would be (by its size), in the
// container where it holds tags and in the H.264, HEVC or MPEG-2 headers; a tagged
// source's tags survive a copy. Encoded outputs of the old codecs carry what their codec
// or container can hold and nothing more. Read back with the libraries, as ffprobe reads
// them (a codec's own headers win over the container's).
//
// What cannot carry colour at all (docs/tags-and-covers.md): AVI, 3GP, FLV, ASF/WMV and MPEG-PS/TS
// have no colour field, so they keep only what the codec's headers say. MPEG-4 Part 2
// has one (the visual object's video_signal_type), which the libraries' encoders (mpeg4,
// libxvid) leave out: the engine writes it itself (Mpeg4Headers.h). H.263, Sorenson
// Spark (FLV), WMV 7/8 and MS MPEG-4 have none; MPEG-1 has no colour, and its readers
// take its range as limited. Those outputs read back "unknown" and are checked to, so
// that a change in the libraries shows here.
#include <gtest/gtest.h>

#include "FFmpeg/FFmpeg.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "QueuedConversion.h"
#include "RealWorldClips.h"
#include "TempDir.h"

namespace {

using qvtest::TColourClass;
using qvtest::TColourTags;

const TColourTags kUnknown = {"unknown", "unknown", "unknown", "unknown"};
// An untagged 320x180 film's tags: BT.601 of NTSC, as below 576 lines.
const TColourTags kSmall = {"smpte170m", "smpte170m", "smpte170m", "tv"};
const TColourTags kHlg = {"bt2020", "arib-std-b67", "bt2020nc", "tv"};

std::string Text(const TColourTags &ATags) {
  return ATags.Primaries + "/" + ATags.Transfer + "/" + ATags.Matrix + "/" + ATags.Range;
}

// The source's pictures copied (no sound) into AOutput by the engine, as a row that
// copies its streams runs.
bool CopyPictures(const std::string &ASource, const std::string &AOutput, std::string &AError) {
  TCustomFFmpeg engine(20);
  engine.SetOption("vcodec", "copy");
  engine.SetOption("an", "");
  if (!engine.OpenInputFile(ASource) || engine.OpenOutputFile(AOutput, false) < 1) {
    AError = engine.LastErrMsg();
    return false;
  }
  engine.StartConvert(false);
  AError = engine.FatalException() ? engine.FatalMessage() : "";
  return !engine.FatalException() && engine.Finished();
}

// An MPEG-2 film of CIF size (288 lines: PAL's BT.601), as a DVD or TV recorder writes
// it, without a sequence display extension.
const std::string &UntaggedMpeg2() {
  static const std::string clip = [] {
    qvtest::TClipParams p;
    p.Container = "vob";
    p.Extension = "mpg";
    p.VideoCodec = "mpeg2video";
    p.Width = 352;
    p.Height = 288;
    p.DurationSec = 0.4;
    p.Audio.clear();
    return qvtest::MakeClip(p);
  }();
  return clip;
}

// An MPEG-4 Part 2 film in AVI (a camera's or an old download's).
const std::string &UntaggedMpeg4() {
  static const std::string clip = [] {
    qvtest::TClipParams p;
    p.Container = "avi";
    p.DurationSec = 0.4;
    p.Audio.clear();
    return qvtest::MakeClip(p);
  }();
  return clip;
}

TEST(ColourTags, CopiedStreamsAreTaggedAndTaggedOnesKeepTheirTags) {
  const TColourTags kCif = {"bt470bg", "smpte170m", "bt470bg", "tv"};
  const struct {
    const char *Name;
    std::function<std::string()> Source;
    std::vector<const char *> Extensions;
    TColourTags Wanted;
  } cases[] = {
      // Filled in by size: MP4, MOV and MKV in the container and in the SPS, the others
      // in the SPS alone (MOV's box has no range, the SPS has).
      {"untagged H.264",
       [] { return qvtest::ColourClip(TColourClass::SdrUntagged); },
       {"mp4", "mov", "mkv", "3gp", "avi", "flv", "ts"},
       kSmall},
      // A phone's HLG film keeps BT.2020 and HLG, not the BT.601 of its size.
      {"HLG HEVC",
       [] { return qvtest::ColourClip(TColourClass::Hlg); },
       {"mp4", "mov", "mkv", "ts"},
       kHlg},
      // Untagged, but its Dolby Vision configuration names an HLG base layer.
      {"Dolby Vision HEVC",
       [] { return qvtest::ColourClip(TColourClass::DolbyVisionHlg); },
       {"mp4", "mkv", "ts"},
       kHlg},
      // MPEG-2's sequence display extension is added.
      {"untagged MPEG-2", [] { return UntaggedMpeg2(); }, {"mpg", "ts", "mp4"}, kCif},
      // MPEG-4 Part 2's visual object header gets them where the container has none.
      {"untagged MPEG-4", [] { return UntaggedMpeg4(); }, {"mp4", "mkv", "avi", "3gp"}, kSmall},
  };
  TTempDir dir;
  for (const auto &c : cases) {
    const std::string source = c.Source();
    if (source.empty()) continue;  // no libx265 or libx264
    for (const char *ext : c.Extensions) {
      SCOPED_TRACE(std::string(c.Name) + " into " + ext);
      const std::string out = dir.Path() + "/copy-" + std::to_string(&c - cases) + "." + ext;
      std::string error;
      ASSERT_TRUE(CopyPictures(source, out, error)) << error;
      EXPECT_EQ(Text(qvtest::ReadColourTags(out)), Text(c.Wanted));
    }
  }
}

// A damaged film whose header names a colour code no standard has (primaries 205, where
// the codes end at 22): the libraries keep it as it is; it counts as unstated, and the
// film is copied and converted with the tags of its size.
TEST(ColourTags, CodesNoStandardHasCountAsUnstated) {
  qvtest::TClipParams p;
  p.Container = "m4v";
  p.Width = 176;
  p.Height = 144;
  p.DurationSec = 0.4;
  p.Audio.clear();
  std::string bytes = ReadFileBytes(qvtest::MakeClip(p));
  // The visual object header of the mpeg4 encoder, and the same stating primaries 205,
  // transfer and matrix 6 (SMPTE 170M).
  const std::string plain("\x00\x00\x01\xB5\x89\x13", 6);
  const std::string damaged("\x00\x00\x01\xB5\x89\x1D\x73\x41\x81\x9F", 10);
  size_t headers = 0;
  for (size_t at = bytes.find(plain); at != std::string::npos; at = bytes.find(plain, at))
    bytes.replace(at, plain.size(), damaged), ++headers;
  ASSERT_GT(headers, 0u);
  TTempDir dir;
  const std::string source = dir.Path() + "/damaged.m4v";
  WriteFileBytes(source, bytes);
  for (const char *ext : {"avi", "mkv"}) {
    SCOPED_TRACE(std::string("copied into ") + ext);
    const std::string out = dir.Path() + "/copy." + ext;
    std::string error;
    ASSERT_TRUE(CopyPictures(source, out, error)) << error;
    EXPECT_EQ(Text(qvtest::ReadColourTags(out)), Text(kSmall));
  }
  for (const int preset : {2000, 2801}) {
    SCOPED_TRACE(preset);
    const qvtest::TQueuedRun run = qvtest::ConvertQueued(source, preset, false, false, dir.Path());
    ASSERT_TRUE(run.Finished) << run.Error;
    EXPECT_EQ(Text(qvtest::ReadColourTags(run.Output)), Text(kSmall));
  }
}

// Encoded through the presets as the window runs them, and the copying presets: what
// the codec or the container holds is written, nothing reads back "unknown" that could
// be stated.
TEST(ColourTags, EachOutputFamilyCarriesWhatItsFormatHolds) {
  if (!qvtest::HasEncoder("libx264")) GTEST_SKIP() << "no libx264";
  // A second of a grainy untagged H.264 film: the MPEG muxers pack the tiny pictures of
  // a still one several to a packet, which leaves too few times to read its length by.
  qvtest::TClipParams p;
  p.VideoCodec = "libx264";
  p.Width = 320;
  p.Height = 180;
  p.DurationSec = 1;
  p.Noise = 20;
  p.Audio.clear();
  const std::string untagged = qvtest::MakeClip(p);
  ASSERT_EQ(Text(qvtest::ReadColourTags(untagged)), Text(kUnknown));
  const TColourTags kMpeg1 = {"unknown", "unknown", "unknown", "tv"};
  const struct {
    int Preset;
    const char *Name;
    TColourTags Wanted;
  } cases[] = {
      {2801, "MP4, MPEG-4", kSmall},
      {2806, "MKV, MPEG-4", kSmall},
      {2807, "MOV, H.264", kSmall},
      {2812, "MPG, MPEG-2", kSmall},
      {3108, "MP4, copied", kSmall},
      {3109, "MKV, copied", kSmall},
      {106, "MPG, MPEG-1: no colour field, limited range", kMpeg1},
      {2000, "AVI, MPEG-4", kSmall},
      {2006, "AVI, xvid", kSmall},
      {704, "3GP, MPEG-4", kSmall},
      {701, "3GP, H.263: no colour field", kUnknown},
      {2808, "FLV, Sorenson Spark: no colour field", kUnknown},
      {2810, "WMV, WMV 8: no colour field", kUnknown},
      {108, "ASF, MS MPEG-4: no colour field", kUnknown},
  };
  TTempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const qvtest::TQueuedRun run =
        qvtest::ConvertQueued(untagged, c.Preset, false, false, dir.Path());
    if (!run.Finished && run.Error.find("encoder") != std::string::npos) continue;
    ASSERT_TRUE(run.Finished) << run.Error;
    EXPECT_EQ(Text(qvtest::ReadColourTags(run.Output)), Text(c.Wanted));
  }
}

}  // namespace
