/*
 * Exercises the engine's option parser and its typed setters. Each option string is applied with
 * SetOption, and then the test checks either the exact FFmpegException text or the engine field
 * the option set. ErrorOf turns a throw into its message so table cases can compare texts, with
 * "(no error)" marking a call that did not throw. The error table builds a fresh engine per case
 * and first applies the case's Before options, such as a frame size a crop needs. The settings
 * test instead chains options on one engine, where later checks depend on earlier values.
 */
#include <tuple>
#include <utility>

#include "EngineTestSupport.h"

namespace {
// Fixture with nothing added to the shared engine fixture.
class EngineOptions : public enginetest::EngineTest {};
}  // namespace

namespace {

// One table row: options applied first, then the option under test and its expected message.
struct TErrorCase {
  std::vector<std::pair<std::string, std::string>> Before;  // applied first, must succeed
  std::string Name, Value, Message;
};

// Applies one option and returns the FFmpegException text it threw, or "(no error)" if it did not
// throw. Exceptions of other types pass through.
std::string ErrorOf(TCustomFFmpeg &AEngine, const std::string &AName, const std::string &AValue) {
  try {
    AEngine.SetOption(AName, AValue);
  } catch (const FFmpegException &e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST_F(EngineOptions, OptionErrorsCarryTheirExactTexts) {
  // 63 coefficients, 1 to 63, one short of the 64 a matrix needs. The expected error names
  // coefficient 62, the last one given.
  const std::string m63 = [] {
    std::string s;
    for (int i = 0; i < 63; ++i) s += (i ? "," : "") + std::to_string(i + 1);
    return s;
  }();
  // Ranges shown by the table: qscale must lie in (0, 255], so 0 and 256 fail while 255 passes
  // later. The streamid index must be 0 to 19. A 480-row crop of a 640x480 picture leaves no
  // height, and a 700-column crop exceeds the width. Tags need exactly four characters. "ar" takes
  // a plain integer.
  const std::vector<TErrorCase> cases = {
      {{}, "s", "abc", "Incorrect frame size"},
      {{}, "r", "x/y", "Incorrect frame rate"},
      {{}, "aspect", "16:0", "Incorrect aspect ratio specification."},
      {{}, "aspect", "0", "Incorrect aspect ratio specification."},
      {{}, "pass", "3", "pass number can be only 1 or 2"},
      {{}, "qscale", "0", "qscale must be > 0.0 and <= 255"},
      {{}, "qscale", "256", "qscale must be > 0.0 and <= 255"},
      {{}, "vbsf", "no_such_filter=x", "Unknown bitstream filter no_such_filter=x"},
      {{}, "metadata", "title", "Missing ="},
      {{}, "itsscale", "20:1.5", "stream index over MAX_STREAMS(20)"},
      {{}, "intra_matrix", m63, "Syntax error in matrix \"" + m63 + "\" at coeff 62"},
      {{},
       "streamid",
       "3:",
       "Invalid value \"3:\" for option \"streamid\", required syntax is \"index:value\""},
      {{}, "streamid", "20:5", "Invalid stream index 20 for option \"streamid\", must be 0 to 19"},
      {{}, "vtag", "XVI", "video tag parameter must be 4 chars"},
      {{}, "atag", "mp4a5", "audio tag parameter must be 4 chars"},
      {{}, "stag", "", "subtitle tag parameter must be 4 chars"},
      {{}, "threads", "4", "TODO: option - threads"},
      {{}, "padtop", "8", "Please use vfilters=pad"},
      {{}, "t", "1:xx", "Invalid duration specification for t: 1:xx"},
      {{}, "timestamp", "yesterday", "Invalid date specification for timestamp: yesterday"},
      {{}, "pix_fmt", "nosuchfmt", "Unknown pixel format requested: nosuchfmt"},
      {{{"s", "640x480"}},
       "croptop",
       "480",
       "Vertical crop dimensions are outside the range of the original image.\nRemember to crop "
       "first and scale "
       "second."},
      {{{"s", "640x480"}},
       "cropleft",
       "700",
       "Horizontal crop dimensions are outside the range of the original image.\nRemember to crop "
       "first and scale "
       "second."},
      {{}, "newaudio", "", "At least one output file must be specified"},
      {{}, "ar", "44k", "'44k' is not a valid integer value"},
  };
  // Each case gets its own engine, so earlier cases cannot change later results.
  for (const TErrorCase &c : cases) {
    TCustomFFmpeg engine(20);
    // Before options must not throw. If one does, the exception leaves the test instead of being
    // compared.
    for (const auto &[n, v] : c.Before) engine.SetOption(n, v);
    EXPECT_EQ(ErrorOf(engine, c.Name, c.Value), c.Message) << c.Name << "=" << c.Value;
  }
}

TEST_F(EngineOptions, MapsBeyondTheirTablesAreRefused) {
  // With this engine, twenty stream maps are accepted and the twenty-first is refused. One
  // metadata map is accepted and the second refused.
  TCustomFFmpeg engine(1);
  for (int i = 0; i < 20; ++i) engine.SetOption("map", "0:" + std::to_string(i));
  EXPECT_EQ(ErrorOf(engine, "map", "0:0"), "Too many stream maps (at most 20)");
  engine.SetOption("map_meta_data", "0:0");
  EXPECT_EQ(ErrorOf(engine, "map_meta_data", "0:0"), "Too many metadata maps (at most 1)");
}

TEST_F(EngineOptions, OptionValuesLandInTheirSettings) {
  TCustomFFmpeg &e = *FEngine;
  // An empty value sets a flag, and "0" clears it again.
  e.SetOption("vn", "");
  EXPECT_TRUE(e.Fvideo_disable);
  e.SetOption("vn", "0");
  EXPECT_FALSE(e.Fvideo_disable);

  e.SetOption("vcodec", "mpeg4");
  // "copy" clears the codec name and sets the copy flag.
  e.SetOption("vcodec", "copy");
  EXPECT_EQ(e.Fvideo_codec_name, "");
  EXPECT_EQ(e.Fvideo_stream_copy, 1);
  e.SetOption("vcodec", "libx264");  // a name after "copy" keeps the copy flag
  EXPECT_EQ(e.Fvideo_codec_name, "libx264");
  EXPECT_EQ(e.Fvideo_stream_copy, 1);

  // The frame size comes first, because crops are taken from it. croptop 0 leaves 480, and croptop
  // 10 gives 480 − 10 = 470.
  e.SetOption("s", "640x480");
  e.SetOption("croptop", "0");
  EXPECT_EQ(e.Fframe_height, 480);
  e.SetOption("croptop", "10");
  EXPECT_EQ(e.Fframe_height, 470);
  EXPECT_EQ(e.Fframe_topBand, 10);

  // The aspect ratio is accepted either as a decimal or as a num:den pair.
  e.SetOption("aspect", "1.7777");
  EXPECT_FLOAT_EQ(e.Fframe_aspect_ratio, 1.7777f);
  e.SetOption("aspect", "4:3");
  EXPECT_FLOAT_EQ(e.Fframe_aspect_ratio, 4.0f / 3.0f);
  e.SetOption("qscale", "255");
  EXPECT_FLOAT_EQ(e.Fvideo_qscale, 255.0f);
  e.SetOption("r", "30000/1001");
  EXPECT_EQ(e.Fframe_rate.num, 30000);
  EXPECT_EQ(e.Fframe_rate.den, 1001);

  // The four characters are packed first-to-lowest byte: 'X' is in bits 0–7 and 'D' in bits 24–31.
  e.SetOption("vtag", "XVID");
  EXPECT_EQ(e.Fvideo_codec_tag & 0xff, static_cast<uint32_t>('X'));
  EXPECT_EQ(e.Fvideo_codec_tag >> 24, static_cast<uint32_t>('D'));

  // Map syntax is file:stream[:syncfile:syncstream]. Without a sync part, the sync fields equal
  // the mapped stream, as the first map shows.
  e.SetOption("map", "0:1");
  e.SetOption("map", "0:1:1:0");
  // 0x1 is hexadecimal 1 (the file), and 010 is octal 8 (the stream). '.' is accepted as a
  // separator as well as ':'.
  e.SetOption("map", "0x1.010");  // C literals: hexadecimal and octal
  ASSERT_EQ(e.Fstream_maps.size(), 3u);
  EXPECT_EQ(e.Fstream_maps[0].sync_file_index, 0);
  EXPECT_EQ(e.Fstream_maps[0].sync_stream_index, 1);
  EXPECT_EQ(e.Fstream_maps[1].sync_file_index, 1);
  EXPECT_EQ(e.Fstream_maps[1].sync_stream_index, 0);
  EXPECT_EQ(e.Fstream_maps[2].file_index, 1);
  EXPECT_EQ(e.Fstream_maps[2].stream_index, 8);

  std::string m;
  // Sixty-four coefficients, 100 to 163, fill the matrix exactly.
  for (int i = 0; i < 64; ++i) m += (i ? "," : "") + std::to_string(100 + i);
  e.SetOption("intra_matrix", m);
  ASSERT_EQ(e.Fintra_matrix.size(), 64u);
  EXPECT_EQ(e.Fintra_matrix[0], 100);
  EXPECT_EQ(e.Fintra_matrix[63], 163);

  // 1 min 2.5 s = 62.5 s = 62,500,000 µs. With no input open, the total output duration is this
  // recording time.
  e.SetOption("t", "00:01:02.5");
  EXPECT_EQ(e.Frecording_time, 62500000);
  EXPECT_EQ(e.TotalOutputDuration(), 62500000);
  e.SetOption("ss", "10");
  EXPECT_EQ(e.Fstart_time, 10000000);
  // Only the first '=' splits the pair, so the value keeps "a=b".
  e.SetOption("metadata", "title=a=b");
  ASSERT_EQ(e.Fmetadata.size(), 1u);
  EXPECT_EQ(e.Fmetadata[0].first, "title");
  EXPECT_EQ(e.Fmetadata[0].second, "a=b");
  e.SetOption("streamid", "2:301");
  EXPECT_EQ(e.Fstreamid_map[2], 301);
  // "pgmyuv" is stored as the image2 format with the compatibility flag set.
  e.SetOption("f", "pgmyuv");
  EXPECT_EQ(e.Flast_asked_format, "image2");
  EXPECT_EQ(e.Fpgmyuv_compatibility_hack, 1);
  e.SetOption("vbsf", "h264_mp4toannexb");
  EXPECT_EQ(e.Fvideo_bitstream_filters, std::vector<std::string>{"h264_mp4toannexb"});

  // Generic options reach the store; unknown ones do nothing and say nothing.
  e.SetOption("g", "12");
  EXPECT_EQ(e.FOptions.avcodec_opts[AVMEDIA_TYPE_VIDEO]->gop_size, 12);
  e.SetOption("no_such_generic_option", "1");
  // "b" sets only the video bit rate; the audio options keep their own value.
  e.SetOption("b", "800000");
  EXPECT_EQ(e.FOptions.avcodec_opts[AVMEDIA_TYPE_VIDEO]->bit_rate, 800000);
  EXPECT_NE(e.FOptions.avcodec_opts[AVMEDIA_TYPE_AUDIO]->bit_rate, 800000);
  // 128 bits/s is low enough to log the kbits/s warning.
  e.SetOption("ab", "128");
  EXPECT_TRUE(Logged(
      "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"));
  e.SetOption("benchmark", "");
  EXPECT_TRUE(Logged("Do nothing: option - benchmark"));
}

TEST_F(EngineOptions, ThreadCountDefaultsToEveryCore) {
  EXPECT_EQ(FEngine->Fthread_count, 0);
}

TEST_F(EngineOptions, FindCodecByNameReportsUnknownWrongTypeAndExperimental) {
  AVCodecID id = AV_CODEC_ID_H264;
  std::string err;
  // The id starts as H264 so the test shows an empty name overwrites it with NONE and still
  // succeeds. The third argument selects encoder (true) or decoder (false), as the messages show.
  EXPECT_TRUE(FEngine->FindCodecByName("", AVMEDIA_TYPE_VIDEO, true, 0, id, err));
  EXPECT_EQ(id, AV_CODEC_ID_NONE);
  EXPECT_TRUE(FEngine->FindCodecByName("mpeg4", AVMEDIA_TYPE_VIDEO, true, 0, id, err));
  EXPECT_EQ(id, AV_CODEC_ID_MPEG4);
  EXPECT_FALSE(FEngine->FindCodecByName("nosuch", AVMEDIA_TYPE_VIDEO, false, 0, id, err));
  EXPECT_EQ(err, "Unknown decoder 'nosuch'");
  // mp2 is found, but not as a video encoder, so the type check fails.
  EXPECT_FALSE(FEngine->FindCodecByName("mp2", AVMEDIA_TYPE_VIDEO, true, 0, id, err));
  EXPECT_EQ(err, "Invalid encoder type 'mp2'");
  // Find any experimental encoder of this build to check the message's shape.
  void *it = nullptr;
  // The test scans libavcodec for the first experimental encoder. Only the message prefix is
  // compared. If the build has none, the loop makes no checks.
  while (const AVCodec *c = ff::codec.av_codec_iterate(&it)) {
    if (!ff::codec.av_codec_is_encoder(c) || !(c->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      continue;
    EXPECT_FALSE(FEngine->FindCodecByName(c->name, c->type, true, 0, id, err));
    EXPECT_EQ(err.rfind(std::string("encoder '") + c->name +
                            "' is experimental and might produce bad results.\r\n"
                            "Add '-strict experimental' if you want to use it.",
                        0),
              0u)
        << err;
    // Raising strictness to FF_COMPLIANCE_EXPERIMENTAL accepts the same encoder.
    EXPECT_TRUE(
        FEngine->FindCodecByName(c->name, c->type, true, FF_COMPLIANCE_EXPERIMENTAL, id, err));
    break;
  }
}

// The queue hands a record's numbers over typed; they must land where the option text
// of the same name lands, with the same checks.
TEST_F(EngineOptions, TypedSettersDoWhatTheirOptionTextDoes) {
  TCustomFFmpeg &typed = *FEngine;
  TCustomFFmpeg text(20);
  // Both engines need the frame size before any crop.
  for (TCustomFFmpeg *e : {&typed, &text}) e->SetOption("s", "640x480");

  typed.SetBitRate(AVMEDIA_TYPE_VIDEO, 900000);
  typed.SetBitRate(AVMEDIA_TYPE_AUDIO, 96000);
  // Argument order is top, bottom, left, right, matching the text options below.
  typed.SetCropBands(8, 0, 16, 4);
  typed.SetGenericOption("g", 25);
  text.SetOption("vb", "900000");
  text.SetOption("ab", "96000");
  text.SetOption("croptop", "8");
  text.SetOption("cropleft", "16");
  text.SetOption("cropright", "4");
  text.SetOption("g", "25");

  for (AVMediaType t : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO})
    EXPECT_EQ(typed.FOptions.avcodec_opts[t]->bit_rate, text.FOptions.avcodec_opts[t]->bit_rate);
  EXPECT_EQ(typed.FOptions.avcodec_opts[AVMEDIA_TYPE_VIDEO]->bit_rate, 900000);
  EXPECT_EQ(typed.FOptions.avcodec_opts[AVMEDIA_TYPE_VIDEO]->gop_size, 25);
  EXPECT_EQ(text.FOptions.avcodec_opts[AVMEDIA_TYPE_VIDEO]->gop_size, 25);
  // 640 − 16 − 4 = 620 and 480 − 8 = 472.
  EXPECT_EQ(typed.Fframe_width, 620);
  EXPECT_EQ(typed.Fframe_height, 472);
  EXPECT_EQ(std::tie(typed.Fframe_width, typed.Fframe_height, typed.Fframe_topBand,
                     typed.Fframe_bottomBand, typed.Fframe_leftBand, typed.Fframe_rightBand),
            std::tie(text.Fframe_width, text.Fframe_height, text.Fframe_topBand,
                     text.Fframe_bottomBand, text.Fframe_leftBand, text.Fframe_rightBand));

  // A band that leaves no picture fails with the option's own text.
  try {
    // 500 rows from the bottom of the 472 left fails. The typed setter must throw the same text
    // the cropbottom option gives.
    typed.SetCropBands(0, 500, 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const FFmpegException &e) {
    EXPECT_EQ(std::string(e.what()), ErrorOf(text, "cropbottom", "500"));
  }
  // The typed bit rate also warns below the kbits/s threshold, as "ab 128" does.
  typed.SetBitRate(AVMEDIA_TYPE_AUDIO, 128);
  EXPECT_TRUE(Logged(
      "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"));
}
