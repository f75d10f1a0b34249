// Opening inputs and outputs: the write-back of input properties, durations and
// offsets, output format choice, stream types, join set-up and their errors.
#include <chrono>
#include <cmath>
#include <future>

#include "EngineTestSupport.h"

namespace {

// Test fixture that adds a clip generator to the shared engine fixture; FEngine, OutPath, FLog and
// Logged come from enginetest::EngineTest.
class EngineFiles : public enginetest::EngineTest {
 protected:
  // Writes a generated clip lasting ASeconds through qvtest::MakeClip and returns its path. When
  // AVideo is false, the video codec is cleared and the clip is written as matroska with the .mka
  // extension. When AAudio is false, only the audio setting is emptied and the container stays as
  // it was.
  static std::string Clip(double ASeconds, bool AVideo = true, bool AAudio = true) {
    qvtest::TClipParams params;
    params.DurationSec = ASeconds;
    if (!AVideo) {
      params.VideoCodec.clear();
      params.Container = "matroska";
      params.Extension = "mka";
    }
    if (!AAudio) params.Audio.clear();
    return qvtest::MakeClip(params);
  }
};

}  // namespace

// Each OpenInputFile writes the input's stream properties into the engine's settings. The input
// opened last therefore supplies the defaults for the next output.
TEST_F(EngineFiles, InputPropertiesBecomeTheOutputDefaults) {
  TCustomFFmpeg &e = *FEngine;
  ASSERT_TRUE(e.OpenInputFile(Clip(1.0, false, true)));
  EXPECT_EQ(e.Fframe_rate.num, 0);  // audio only: no picture settings
  EXPECT_EQ(e.Fframe_rate.den, 0);
  EXPECT_EQ(e.Fframe_width, 0);
  EXPECT_EQ(e.Faudio_sample_rate, 44100);
  EXPECT_EQ(e.Faudio_channels, 2);

  // The 160x120, 25 fps clip overwrites the zeroed picture fields. The expected aspect ratio is
  // width over height: 160 / 120 ≈ 1.333.
  ASSERT_TRUE(e.OpenInputFile(Clip(2.0)));
  EXPECT_EQ(e.Fframe_width, 160);
  EXPECT_EQ(e.Fframe_height, 120);
  EXPECT_FLOAT_EQ(e.Fframe_aspect_ratio, 160.0f / 120.0f);
  EXPECT_EQ(e.Fframe_rate.num, 25);
  EXPECT_EQ(e.Fframe_pix_fmt, AV_PIX_FMT_YUV420P);
  // The first input stays open, so the second open adds to the list instead of replacing it.
  EXPECT_EQ(e.nb_input_files(), 2);
  // Inputs of 1 s and 2 s give 2,000,000 µs. This is the longest input, not their 3,000,000 µs sum
  // (compare the join test, which sums).
  EXPECT_NEAR(e.TotalOutputDuration(), 2000000, 50000);  // the longest input
}

TEST_F(EngineFiles, StartPositionAndOffsetsMakeTheOutputStartAtZero) {
  // The file's own start time is read straight from libavformat, giving a value that does not
  // depend on the engine. It must be nonzero, or the offset check below could not tell it apart
  // from the seek alone.
  const std::string ts = qvtest::Fixture(qvtest::TFixture::MpegTs);
  const enginetest::TFileSummary src = enginetest::Summarize(ts);
  AVFormatContext *ic = nullptr;
  ASSERT_EQ(ff::format.avformat_open_input(&ic, ts.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(ff::format.avformat_find_stream_info(ic, nullptr), 0);
  const int64_t fileStart = ic->start_time;
  ff::format.avformat_close_input(&ic);
  ASSERT_GT(fileStart, 0);

  // The seek is set before the open it applies to. After the open, Fstart_time is back to 0.
  FEngine->SetOption("ss", "0.5");
  ASSERT_TRUE(FEngine->OpenInputFile(ts));
  EXPECT_EQ(FEngine->Fstart_time, 0);  // consumed by the seek
  // Both the seek and the file start are subtracted. For example, a file start of 1,400,000 µs and
  // "ss 0.5" give -(500,000 + 1,400,000) = -1,900,000.
  EXPECT_EQ(FEngine->Finput_files_ts_offset[0], -(500000 + fileStart));

  // With copyts the file start is not subtracted, although it is known to be nonzero. Only
  // itsoffset remains: 2 s gives 2,000,000 µs.
  TCustomFFmpeg copyTs(20);
  copyTs.SetOption("copyts", "");
  copyTs.SetOption("itsoffset", "2");
  // "1:2.5" is stream index 1 and scale 2.5. It is stored in the [input][stream] table for the
  // next input only.
  copyTs.SetOption("itsscale", "1:2.5");
  ASSERT_TRUE(copyTs.OpenInputFile(ts));
  EXPECT_EQ(copyTs.Finput_files_ts_offset[0], 2000000);
  EXPECT_EQ(copyTs.Finput_files_ts_scale[0][1], 2.5);
  // The same file opened a second time gets a zero scale. Per-input options are therefore cleared
  // after each open.
  ASSERT_TRUE(copyTs.OpenInputFile(ts));
  EXPECT_EQ(copyTs.Finput_files_ts_scale[1][1], 0.0);  // the scale was for the first input only
}

TEST_F(EngineFiles, InputErrorsLeaveNothingOpen) {
  {
    // A separate engine keeps FEngine's state untouched. An unknown forced demuxer throws
    // FFmpegException, whereas the failures below return false and leave their text in LastErrMsg.
    TCustomFFmpeg forced(20);
    forced.SetOption("f", "no_such_demuxer");
    try {
      (void)forced.OpenInputFile(Clip(1.0));
      ADD_FAILURE() << "no error";
    } catch (const FFmpegException &x) {
      EXPECT_STREQ(x.what(), "Unknown input format: \"no_such_demuxer\"");
    }
  }
  TCustomFFmpeg &e = *FEngine;
  // The MpegTs fixture has no program 77. The open fails, but the option keeps its value
  // afterwards.
  e.SetOption("programid", "77");
  EXPECT_FALSE(e.OpenInputFile(qvtest::Fixture(qvtest::TFixture::MpegTs)));
  EXPECT_EQ(e.LastErrMsg(), "Specified program id not found");
  EXPECT_EQ(e.Fopt_programid, 77);
  // programid goes back to 0, so the next two failures come from the decoder name and the
  // truncated file.
  e.SetOption("programid", "0");
  e.SetOption("vcodec", "nosuchdecoder");
  EXPECT_FALSE(e.OpenInputFile(Clip(1.0)));
  EXPECT_EQ(e.LastErrMsg(), "Unknown decoder 'nosuchdecoder'");
  // The failed open still clears the video codec name.
  EXPECT_EQ(e.Fvideo_codec_name, "");
  EXPECT_FALSE(e.OpenInputFile(qvtest::Fixture(qvtest::TFixture::Truncated)));
  // None of the three failed opens left an input registered.
  EXPECT_EQ(e.nb_input_files(), 0);
}

TEST_F(EngineFiles, OutputFormatAndStreamTypes) {
  TCustomFFmpeg &e = *FEngine;
  ASSERT_TRUE(e.OpenInputFile(Clip(1.0)));
  {
    // The format is set after the input is open, so it applies to the output, not the demuxer. An
    // unsuitable muxer gives -1 and registers no output.
    TCustomFFmpeg forced(20);
    ASSERT_TRUE(forced.OpenInputFile(Clip(1.0)));
    forced.SetOption("f", "no_such_muxer");
    EXPECT_EQ(forced.OpenOutputFile(OutPath("a.mkv")), -1);
    EXPECT_EQ(forced.LastErrMsg(),
              "Requested output format 'no_such_muxer' is not a suitable output format");
    EXPECT_EQ(forced.nb_output_files(), 0);
  }
  // Without a forced format, the output format is guessed from the name; an unknown extension
  // fails the same way.
  EXPECT_EQ(e.OpenOutputFile(OutPath("a.unknownext")), -1);
  EXPECT_EQ(e.LastErrMsg(),
            "Unable to find a suitable output format for '" + OutPath("a.unknownext") + "'");
  EXPECT_EQ(e.nb_output_files(), 0);

  // "vn": audio only although the format has a default video codec.
  e.SetOption("vn", "");
  e.SetOption("acodec", "copy");
  // OpenOutputFile returns the number of outputs set up: 1 here, one per input for a join, and -1
  // on failure.
  ASSERT_EQ(e.OpenOutputFile(OutPath("audio.mp4")), 1) << e.LastErrMsg();
  ASSERT_EQ(e.Foutput_files[0]->ctx->nb_streams, 1u);
  EXPECT_EQ(e.Foutput_files[0]->ctx->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  // "acodec copy" marks the single audio stream as stream copy.
  EXPECT_TRUE(e.Foutput_files[0]->streams[0].stream_copy);

  // An audio-only input gives no video stream even to a video format.
  TCustomFFmpeg audioOnly(20);
  ASSERT_TRUE(audioOnly.OpenInputFile(Clip(1.0, false, true)));
  audioOnly.SetOption("acodec", "copy");
  // Only acodec is given, yet the mp4 output gets exactly one stream, because the input has no
  // video.
  ASSERT_EQ(audioOnly.OpenOutputFile(OutPath("audio2.mp4")), 1);
  EXPECT_EQ(audioOnly.Foutput_files[0]->ctx->nb_streams, 1u);
}

TEST_F(EngineFiles, VideoCopyTakesTheAspectOfTheLastInput) {
  TCustomFFmpeg &e = *FEngine;
  ASSERT_TRUE(e.OpenInputFile(Clip(1.0)));
  e.SetOption("aspect", "16:9");
  e.SetOption("vcodec", "copy");
  e.SetOption("an", "");
  // "an" leaves only the video stream, so streams[0] is the copied video.
  ASSERT_EQ(e.OpenOutputFile(OutPath("aspect.mkv")), 1);
  const AVRational sar = e.Foutput_files[0]->ctx->streams[0]->sample_aspect_ratio;
  // With stream copy, the display aspect becomes a sample aspect: 16/9 × 120/160 = 4/3 ≈ 1.333.
  EXPECT_NEAR(double(sar.num) / sar.den, (16.0 / 9.0) * 120 / 160, 0.01);
  // The video copy flag is reset to 0 once the output stream has taken it.
  EXPECT_EQ(e.Fvideo_stream_copy, 0);  // consumed by the stream
}

TEST_F(EngineFiles, JoinSetUpRepeatsTheOutputPerInput) {
  TCustomFFmpeg &e = *FEngine;
  // Three inputs of 1, 2 and 3 s.
  for (double d : {1.0, 2.0, 3.0}) ASSERT_TRUE(e.OpenInputFile(Clip(d)));
  e.SetOption("vcodec", "copy");
  e.SetOption("acodec", "copy");
  // A join creates one output per input and returns their count, 3. The total here is the sum, 6 s
  // = 6,000,000 µs, unlike the longest-input rule for separate inputs.
  EXPECT_EQ(e.OpenOutputFile(OutPath("join.mkv"), true), 3);
  EXPECT_NEAR(e.TotalOutputDuration(), 6000000, 100000);
  // A second join is refused, and the three outputs already set up stay.
  EXPECT_EQ(e.OpenOutputFile(OutPath("join2.mkv"), true), -1);
  EXPECT_EQ(e.LastErrMsg(), "Cannot join more than one output file.");
  EXPECT_EQ(e.nb_output_files(), 3);
}

// Each case opens its output successfully; the bad mapping or option is caught only when
// StartConvert sets up the run. StartConvert then returns null and stores the message as the fatal
// error.
TEST_F(EngineFiles, RunSetUpErrorsEndTheRunWithTheirMessages) {
  struct TCase {
    std::vector<std::pair<std::string, std::string>> Options;
    std::string Message;
  };
  // The cases cover: one map for two copied streams; a map whose sync part names input file 3,
  // which does not exist; input stream 1 (audio) mapped onto output 0 (video); and a volume change
  // with audio copy.
  const std::vector<TCase> cases = {
      {{{"vcodec", "copy"}, {"acodec", "copy"}, {"map", "0:0"}},
       "Number of stream maps must match number of output streams"},
      {{{"vcodec", "copy"}, {"acodec", "copy"}, {"map", "0:0"}, {"map", "0:0:3:0"}},
       "Could not find sync stream #3.0"},
      {{{"vcodec", "copy"}, {"acodec", "copy"}, {"map", "0:1"}, {"map", "0:0"}},
       "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)"},
      {{{"vcodec", "copy"}, {"acodec", "copy"}, {"vol", "512"}},
       "-acodec copy and -vol are incompatible (frames are not decoded)"},
  };
  for (const TCase &c : cases) {
    // A fresh engine per case keeps options from leaking into the next case.
    TCustomFFmpeg e(20);
    ASSERT_TRUE(e.OpenInputFile(Clip(1.0)));
    for (const auto &[n, v] : c.Options) e.SetOption(n, v);
    const std::string out = OutPath("setup_error.mkv");
    ASSERT_EQ(e.OpenOutputFile(out), 1);
    EXPECT_EQ(e.StartConvert(false), nullptr);
    EXPECT_TRUE(e.FatalException());
    EXPECT_EQ(e.FatalMessage(), c.Message);
  }
  // Every type disabled: the output has no stream.
  TCustomFFmpeg e(20);
  ASSERT_TRUE(e.OpenInputFile(Clip(1.0)));
  e.SetOption("vn", "");
  e.SetOption("an", "");
  ASSERT_EQ(e.OpenOutputFile(OutPath("empty.mkv")), 1);
  (void)e.StartConvert(false);
  EXPECT_EQ(e.FatalMessage(), "Output file #0 does not contain any stream");
}

TEST_F(EngineFiles, RawInputsTakeSizeRateAndFormatAsDemuxerOptions) {
  const std::string yuv = qvtest::FixtureDir() + "/raw.yuv";
  {
    // Each frame is 32 × 16 × 3/2 = 768 bytes, all set to 16. Ten frames are written. The test
    // checks only the settings, not how the frames are read.
    std::vector<char> frame(32 * 16 * 3 / 2, 16);
    FILE *f = std::fopen(yuv.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 10; ++i) std::fwrite(frame.data(), 1, frame.size(), f);
    std::fclose(f);
  }
  TCustomFFmpeg &e = *FEngine;
  // These options are set before the open, so they reach the rawvideo demuxer, which has no header
  // to take size, format or rate from.
  e.SetOption("f", "rawvideo");
  e.SetOption("s", "32x16");
  e.SetOption("pix_fmt", "gray");
  e.SetOption("r", "10");
  ASSERT_TRUE(e.OpenInputFile(yuv)) << e.LastErrMsg();
  EXPECT_EQ(e.Fframe_width, 32);
  EXPECT_EQ(e.Fframe_height, 16);
  EXPECT_EQ(e.Fframe_pix_fmt, AV_PIX_FMT_GRAY8);
  EXPECT_EQ(e.Fframe_rate.num, 10);

  const std::string pcm = qvtest::FixtureDir() + "/raw.pcm";
  {
    // 8000 samples × 2 bytes: one second of mono s16le at 8000 Hz.
    std::vector<char> samples(8000 * 2, 0);
    FILE *f = std::fopen(pcm.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(samples.data(), 1, samples.size(), f);
    std::fclose(f);
  }
  TCustomFFmpeg a(20);
  a.SetOption("f", "s16le");
  a.SetOption("ar", "8000");
  a.SetOption("ac", "1");
  ASSERT_TRUE(a.OpenInputFile(pcm)) << a.LastErrMsg();
  EXPECT_EQ(a.Faudio_sample_rate, 8000);
  EXPECT_EQ(a.Faudio_channels, 1);
}

TEST_F(EngineFiles, TimeStampJumpsInTransportStreamsAreCorrected) {
  // Two transport streams back to back: the second one's times jump back to the start.
  const std::string one = qvtest::Fixture(qvtest::TFixture::MpegTs);
  const std::string two = qvtest::FixtureDir() + "/twice.ts";
  {
    FILE *in = std::fopen(one.c_str(), "rb");
    FILE *out = std::fopen(two.c_str(), "wb");
    ASSERT_TRUE(in && out);
    // At most 1 MiB of the fixture is read, and that same block is written twice to make the
    // back-to-back file.
    std::vector<char> data(1 << 20);
    const size_t n = std::fread(data.data(), 1, data.size(), in);
    std::fwrite(data.data(), 1, n, out);
    std::fwrite(data.data(), 1, n, out);
    std::fclose(in);
    std::fclose(out);
  }
  // Span of the first stream in one copy, in the same unit as the 0.1 tolerance below.
  const double single = enginetest::Summarize(one).Streams[0].LastEnd -
                        enginetest::Summarize(one).Streams[0].FirstPts;
  TCustomFFmpeg &e = *FEngine;
  // Verbosity 3 is set so the run's log can be searched for the discontinuity notice.
  e.SetOption("v", "3");
  ASSERT_TRUE(e.OpenInputFile(two));
  e.SetOption("vcodec", "copy");
  e.SetOption("an", "");
  const std::string out = OutPath("jump.mkv");
  ASSERT_EQ(e.OpenOutputFile(out), 1);
  (void)e.StartConvert(false);
  ASSERT_FALSE(e.FatalException()) << e.FatalMessage();
  const enginetest::TFileSummary s = enginetest::Summarize(out);
  ASSERT_EQ(s.Streams.size(), 1u);
  // The output must span twice the single span. The second copy's timestamps are moved forward
  // rather than jumping back to the start.
  EXPECT_NEAR(s.Streams[0].LastEnd - s.Streams[0].FirstPts, 2 * single, 0.1);
  bool logged = false;
  {
    // FLog is filled by the logging callback and shares FLogLock with it. rfind(..., 0) == 0 is a
    // starts-with test.
    std::lock_guard<std::mutex> g(FLogLock);
    for (const auto &l : FLog)
      logged = logged || l.second.rfind("timestamp discontinuity ", 0) == 0;
  }
  EXPECT_TRUE(logged);
}

TEST_F(EngineFiles, AnOutputNeverOverwritesAnInput) {
  const std::string in = qvtest::FixtureDir() + "/precious.mkv";
  {
    qvtest::TClipParams params;
    params.Container = "matroska";
    params.Extension = "mkv";
    qvtest::WriteClip(params, in);
  }
  const enginetest::TFileSummary before = enginetest::Summarize(in);
  TCustomFFmpeg &e = *FEngine;
  ASSERT_TRUE(e.OpenInputFile(in));
  e.SetOption("vcodec", "copy");
  e.SetOption("acodec", "copy");
  // The "/./" path differs in text but names the input file. It must be refused with -1.
  EXPECT_EQ(e.OpenOutputFile(qvtest::FixtureDir() + "/./precious.mkv"), -1);
  EXPECT_EQ(e.LastErrMsg(),
            qvtest::FixtureDir() + "/./precious.mkv: the output file is input file #0");
  EXPECT_EQ(e.nb_output_files(), 0);
  // The unchanged packet count shows the refused output did not truncate the input.
  EXPECT_EQ(enginetest::Summarize(in).Streams[0].Packets, before.Streams[0].Packets);
}

// In a batch the next task opens its input while others open and close codecs.
TEST_F(EngineFiles, OpeningAnInputDoesNotWaitForCodecsOpenedElsewhere) {
  const std::string clip = Clip(1.0);
  // The test holds the codec lock while another thread opens an input; that open must finish
  // within 20 s.
  std::unique_lock<std::mutex> held(CodecLock());
  auto opened = std::async(std::launch::async, [&] { return FEngine->OpenInputFile(clip); });
  const bool inTime = opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The lock is released before get(), so a blocked open can still finish and the test cannot hang
  // on it.
  held.unlock();
  EXPECT_TRUE(inTime);
  EXPECT_TRUE(opened.get()) << FEngine->LastErrMsg();
}
