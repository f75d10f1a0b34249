// The colour tags an output gets: kept from a tagged source, filled in by size for an
// untagged one, BT.709 when tone-mapped, and a range that matches the values written.
#include <gtest/gtest.h>

#include "FFmpeg/PictureColour.h"
#include "MediaFixtures.h"

namespace {

using engine::TPictureColour;

// Traces OutputColour. An untagged source gets tags by size: 1920×1080 and 1280×536 get BT.709,
// 720×576 gets PAL and 720×480 or 320×180 get NTSC. Tags a source states are kept even when its
// size suggests others.
TEST(PictureColour, OutputTagsKeepWhatTheSourceStatesAndFillTheRestBySize) {
  (void)qvtest::HasEncoder("mpeg4");  // loads the libraries
  // Every tag unstated: an untagged source.
  const TPictureColour none{};
  const TPictureColour bt709{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  const TPictureColour pal{AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG,
                           AVCOL_RANGE_MPEG};
  const TPictureColour ntsc{AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M,
                            AVCOL_RANGE_MPEG};
  const TPictureColour hlg{AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_BT2020_NCL,
                           AVCOL_RANGE_MPEG};
  struct TCase {
    const char *What;
    TPictureColour Source;
    AVPixelFormat SourceFormat;
    bool ToneMapped;
    AVPixelFormat Output;
    int Width, Height;
    TPictureColour Expected;
  };
  // 1280×536 still gets BT.709 although it has fewer than 576 lines, so height alone does not
  // decide. A lone matrix is kept while primaries and transfer come from the size. The JPEG
  // formats and RGB set the range and the matrix.
  const TCase cases[] = {
      {"untagged HD", none, AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV420P, 1920, 1080, bt709},
      {"untagged wide, low", none, AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV420P, 1280, 536, bt709},
      {"untagged PAL DVD", none, AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV420P, 720, 576, pal},
      {"untagged NTSC DVD", none, AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV420P, 720, 480, ntsc},
      {"untagged small web film", none, AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV420P, 320, 180,
       ntsc},
      {"tagged BT.601 HD film keeps its tags", ntsc, AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV420P,
       1920, 1080, ntsc},
      {"matrix only: the rest by size",
       {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_UNSPECIFIED},
       AV_PIX_FMT_YUV420P,
       false,
       AV_PIX_FMT_YUV420P,
       1280,
       720,
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}},
      {"HDR kept in 10 bits", hlg, AV_PIX_FMT_YUV420P10LE, false, AV_PIX_FMT_YUV420P10LE, 3840,
       2160, hlg},
      {"HDR tone-mapped", hlg, AV_PIX_FMT_YUV420P10LE, true, AV_PIX_FMT_YUV420P, 3840, 2160, bt709},
      {"full-range values the scaler leaves alone stay full",
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
       AV_PIX_FMT_YUV420P,
       false,
       AV_PIX_FMT_YUV420P,
       1920,
       1080,
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG}},
      {"JPEG-range source brought to limited",
       {.Range = AVCOL_RANGE_JPEG},
       AV_PIX_FMT_YUVJ420P,
       false,
       AV_PIX_FMT_YUV420P,
       1920,
       1080,
       bt709},
      {"JPEG-range output",
       none,
       AV_PIX_FMT_YUV420P,
       false,
       AV_PIX_FMT_YUVJ420P,
       640,
       480,
       {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG}},
      {"RGB screen capture into YUV: the scaler's BT.601 matrix",
       {.Matrix = AVCOL_SPC_RGB},
       AV_PIX_FMT_RGB24,
       false,
       AV_PIX_FMT_YUV420P,
       1920,
       1080,
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}},
      {"RGB output",
       none,
       AV_PIX_FMT_YUV420P,
       false,
       AV_PIX_FMT_RGB24,
       1920,
       1080,
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    const TPictureColour got =
        engine::OutputColour(c.Source, c.SourceFormat, c.ToneMapped, c.Output, c.Width, c.Height);
    // Each tag is compared on its own, so a failure names the tag that differs.
    EXPECT_EQ(got.Primaries, c.Expected.Primaries);
    EXPECT_EQ(got.Transfer, c.Expected.Transfer);
    EXPECT_EQ(got.Matrix, c.Expected.Matrix);
    EXPECT_EQ(got.Range, c.Expected.Range);
  }
}

// A copy never changes a tag the source states; only what it leaves unstated is filled
// in, and the codec's headers get exactly the copy's tags.
TEST(PictureColour, CopiedStreamsKeepStatedTagsAndFillTheRest) {
  (void)qvtest::HasEncoder("mpeg4");
  // CopiedColour fills only unstated tags. ColourBitstreamFilter writes them as code points
  // (BT.709 is 1, SMPTE 170M is 6, BT.470BG is 5) into the codec's metadata filter.
  const struct {
    const char *What;
    TPictureColour Source;
    AVPixelFormat Format;
    int Width, Height;
    TPictureColour Expected;
    AVCodecID Codec;
    const char *Filter;
  } cases[] = {
      {"untagged 1080p H.264",
       {},
       AV_PIX_FMT_YUV420P,
       1920,
       1080,
       {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
       AV_CODEC_ID_H264,
       "h264_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1:"
       "video_full_range_flag=0"},
      {"small film stating only BT.709 primaries and full range",
       {.Primaries = AVCOL_PRI_BT709, .Range = AVCOL_RANGE_JPEG},
       AV_PIX_FMT_YUV420P,
       320,
       240,
       {AVCOL_PRI_BT709, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG},
       AV_CODEC_ID_HEVC,
       "hevc_metadata=colour_primaries=1:transfer_characteristics=6:matrix_coefficients=6:"
       "video_full_range_flag=1"},
      {"untagged PAL MPEG-2: no range field",
       {},
       AV_PIX_FMT_YUV420P,
       720,
       576,
       {AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG},
       AV_CODEC_ID_MPEG2VIDEO,
       "mpeg2_metadata=colour_primaries=5:transfer_characteristics=6:matrix_coefficients=5"},
      {"webcam MJPEG: JPEG range from its format, headers without colour",
       {},
       AV_PIX_FMT_YUVJ422P,
       640,
       480,
       {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG},
       AV_CODEC_ID_MJPEG,
       ""},
  };
  // The 320×240 case keeps its stated primaries and full range but takes transfer and matrix from
  // its size. The MPEG-2 filter has no range field, and MJPEG gets no filter at all.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const TPictureColour got = engine::CopiedColour(c.Source, c.Format, c.Width, c.Height);
    EXPECT_EQ(got.Primaries, c.Expected.Primaries);
    EXPECT_EQ(got.Transfer, c.Expected.Transfer);
    EXPECT_EQ(got.Matrix, c.Expected.Matrix);
    EXPECT_EQ(got.Range, c.Expected.Range);
    EXPECT_EQ(engine::ColourBitstreamFilter(c.Codec, got), c.Filter);
  }
}

TEST(PictureColour, OnlyHlgAndPqPicturesGetToneMappingFilters) {
  (void)qvtest::HasEncoder("mpeg4");
  // The BT.2020 10-bit transfer is neither HLG nor PQ, so no filter is built.
  TPictureColour c{AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG};
  EXPECT_EQ(engine::ToneMapFilterText(c, 1000, AV_PIX_FMT_YUV420P), "");
  c.Transfer = AVCOL_TRC_SMPTE2084;
  // A peak of 600 shows as peak=6. A full-range output format puts r=full and that format into the
  // chain.
  const std::string pq = engine::ToneMapFilterText(c, 600, AV_PIX_FMT_YUVJ420P);
  EXPECT_NE(pq.find("tin=smpte2084"), std::string::npos) << pq;
  EXPECT_NE(pq.find("peak=6:"), std::string::npos) << pq;
  EXPECT_NE(pq.find("r=full,format=yuvj420p"), std::string::npos) << pq;
}

}  // namespace
