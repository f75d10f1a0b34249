// Colour through a preset conversion as the window and quorvel-cli queue it: phone HDR
// films (HLG, PQ, Dolby Vision with an HLG base layer) into the H.264 720p preset come out
// tone-mapped and tagged BT.709, with the bars' colours of the ffmpeg tool's
// zscale + tonemap; SDR films keep their colour tags or get those of their size.
#include <gtest/gtest.h>

#include <cmath>

#include "FFmpeg/PictureColour.h"
#include "FFmpegLoader/AVPtr.h"
#include "QueuedConversion.h"
#include "RealWorldClips.h"
#include "TempDir.h"

namespace {

using qvtest::TColourClass;

constexpr int kH264_720p = 3101;

// The bars of the ffmpeg tool's tone mapping of the same clips, read with ReadBarColours:
//   ffmpeg -i CLIP -vf "zscale=tin=TRANSFER:pin=bt2020:min=bt2020nc:rin=limited:t=linear:
//     p=bt2020:m=bt2020nc:r=limited:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=mobius:peak=PEAK:desat=0,
//     zscale=t=bt709:m=bt709:r=limited,format=yuv420p" -c:v libx264 -color_primaries bt709
//     -color_trc bt709 -colorspace bt709 REF.mp4
// HLG: TRANSFER arib-std-b67, PEAK 10 (HLG's nominal 1000 cd/m²); PQ: smpte2084, PEAK 6
// (the clip's MaxCLL of 600 cd/m²). A curve of another shape is tens of levels away (hable
// puts the 75% white at 151 and 168); the wrong matrix after the tone mapping moves
// the green and magenta bars by 9 to 25.
const qvtest::TBarColours kHlgReference = {
    {209.8, 209.9, 209.9}, {208.7, 206.8, 0.0}, {0.0, 207.5, 208.0}, {0.0, 208.1, 0.0},
    {205.1, 0.0, 209.1},   {208.0, 0.0, 0.0},   {0.0, 0.0, 207.6},   {252.9, 250.7, 252.0}};
const qvtest::TBarColours kPqReference = {
    {217.0, 217.0, 217.0}, {218.2, 210.0, 26.4}, {0.0, 215.0, 208.3}, {28.6, 215.9, 19.1},
    {216.1, 0.0, 210.5},   {217.7, 6.9, 6.9},    {2.3, 3.4, 218.3},   {255.0, 253.0, 254.4}};
// Encoders and the chroma's subsampling differ a little between the two runs.
constexpr double kTolerance = 4.0;

std::string BarsText(const qvtest::TBarColours &ABars) {
  std::string s;
  char buf[64];
  for (const auto &b : ABars) {
    std::snprintf(buf, sizeof buf, "(%.1f %.1f %.1f) ", b[0], b[1], b[2]);
    s += buf;
  }
  return s;
}

bool Near(const qvtest::TBarColours &AGot, const qvtest::TBarColours &AWanted) {
  if (AGot.size() != AWanted.size()) return false;
  for (size_t b = 0; b < AGot.size(); ++b)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(AGot[b][c] - AWanted[b][c]) > kTolerance) return false;
  return true;
}

TEST(HdrToSdr, PhoneHdrFilmsComeOutToneMappedAndTaggedBt709) {
  const struct {
    TColourClass Class;
    const char *Name;
    const qvtest::TBarColours &Reference;
  } cases[] = {{TColourClass::Hlg, "HLG", kHlgReference},
               {TColourClass::Pq, "PQ", kPqReference},
               {TColourClass::DolbyVisionHlg, "Dolby Vision, HLG base layer", kHlgReference}};
  TTempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string &clip = qvtest::ColourClip(c.Class);
    if (clip.empty()) GTEST_SKIP() << "no libx265";
    const qvtest::TQueuedRun run =
        qvtest::ConvertQueued(clip, kH264_720p, false, false, dir.Path());
    ASSERT_TRUE(run.Finished) << run.Error;
    const qvtest::TColourTags tags = qvtest::ReadColourTags(run.Output);
    EXPECT_EQ(tags.Primaries, "bt709");
    EXPECT_EQ(tags.Transfer, "bt709");
    EXPECT_EQ(tags.Matrix, "bt709");
    EXPECT_EQ(tags.Range, "tv");
    const qvtest::TBarColours bars = qvtest::ReadBarColours(run.Output);
    EXPECT_TRUE(Near(bars, c.Reference))
        << "got    " << BarsText(bars) << "\nwanted " << BarsText(c.Reference);
  }
}

// What the tone mapping goes by: the transfer (a Dolby Vision film's from its base layer)
// and the peak from the stream's content light level before its mastering display's.
TEST(HdrToSdr, TheTransferAndPeakComeFromTheStream) {
  const struct {
    TColourClass Class;
    engine::THdrTransfer Transfer;
    double PeakNits;
  } cases[] = {{TColourClass::Hlg, engine::THdrTransfer::Hlg, 1000},
               {TColourClass::Pq, engine::THdrTransfer::Pq, 600},
               {TColourClass::DolbyVisionHlg, engine::THdrTransfer::Hlg, 1000},
               {TColourClass::SdrUntagged, engine::THdrTransfer::None, 1000}};
  for (const auto &c : cases) {
    const std::string &clip = qvtest::ColourClip(c.Class);
    if (clip.empty()) continue;
    SCOPED_TRACE(clip);
    AVFormatContext *raw = nullptr;
    ASSERT_GE(ff::format.avformat_open_input(&raw, clip.c_str(), nullptr, nullptr), 0);
    ff::FormatInputPtr ic(raw);
    ASSERT_GE(ff::format.avformat_find_stream_info(ic.get(), nullptr), 0);
    EXPECT_EQ(engine::HdrTransferOf(engine::SourceColour(ic->streams[0])), c.Transfer);
    EXPECT_EQ(engine::HdrPeakNits(ic->streams[0]), c.PeakNits);
  }
}

TEST(HdrToSdr, SdrFilmsKeepTheirColourTagsOrGetThoseOfTheirSize) {
  TTempDir dir;
  // A tagged film keeps BT.601 (not the BT.709 of the H.264 preset's size); an untagged
  // 320x180 web film gets the NTSC BT.601 of small pictures, not "unknown".
  for (TColourClass c : {TColourClass::Sdr601, TColourClass::SdrUntagged}) {
    const std::string &clip = qvtest::ColourClip(c);
    if (clip.empty()) GTEST_SKIP() << "no libx264";
    SCOPED_TRACE(clip);
    const qvtest::TQueuedRun run =
        qvtest::ConvertQueued(clip, kH264_720p, false, false, dir.Path());
    ASSERT_TRUE(run.Finished) << run.Error;
    const qvtest::TColourTags tags = qvtest::ReadColourTags(run.Output);
    EXPECT_EQ(tags.Primaries, "smpte170m");
    EXPECT_EQ(tags.Transfer, "smpte170m");
    EXPECT_EQ(tags.Matrix, "smpte170m");
    EXPECT_EQ(tags.Range, "tv");
  }
}

}  // namespace
