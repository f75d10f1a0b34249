// End-to-end stream copies on generated files, checked by reopening the outputs.
#include <sys/stat.h>

#include <cmath>

#include "EngineTestSupport.h"
#include "RealWorldClips.h"

using enginetest::Summarize;
using enginetest::TFileSummary;

namespace {

// Fixture whose Convert runs a single task to its end in the calling thread and checks how the
// engine finished; each test then reopens the output with Summarize and compares it with its
// source or with fixed numbers.
class EngineCopy : public enginetest::EngineTest {
 protected:
  // Runs one copy task in the calling thread: input options, input, output options, output.
  void Convert(const std::vector<std::pair<std::string, std::string>> &AInOpts,
               const std::vector<std::string> &AInputs,
               const std::vector<std::pair<std::string, std::string>> &AOutOpts,
               const std::string &AOutput, bool AJoin = false) {
    TCustomFFmpeg &e = *FEngine;
    // The order of these loops matters: options set before OpenInputFile belong to that input,
    // options set after the last input belong to the output, so "ss" seeks in one place and cuts
    // the output in the other.
    for (const auto &[n, v] : AInOpts) e.SetOption(n, v);
    for (const std::string &in : AInputs) ASSERT_TRUE(e.OpenInputFile(in)) << e.LastErrMsg();
    for (const auto &[n, v] : AOutOpts) e.SetOption(n, v);
    // A join passes AJoin so that every input opened above feeds the same output file.
    ASSERT_GE(e.OpenOutputFile(AOutput, AJoin), 1) << e.LastErrMsg();
    int terminations = 0;
    // The counter is checked right after StartConvert returns, proving the handler fired exactly
    // once for a run in this thread.
    e.OnTerminate = [&terminations](TCustomFFmpeg *) { ++terminations; };
    // With false the conversion runs here until it ends, and no thread object comes back.
    EXPECT_EQ(e.StartConvert(false), nullptr);
    EXPECT_EQ(terminations, 1);
    ASSERT_FALSE(e.FatalException()) << e.FatalMessage();
    EXPECT_TRUE(e.Finished());
  }
  // Both the picture and the sound streams are passed through without decoding.
  static std::vector<std::pair<std::string, std::string>> Copy() {
    return {{"vcodec", "copy"}, {"acodec", "copy"}};
  }
};

// Input path, output file name, and the demuxer name expected when the output is reopened.
struct TContainerCase {
  std::string Input;
  std::string Output, Format;
};

// MP4 takes AAC but not FLAC (the Mkv fixture's audio) without experimental mode.
std::string MkvWithAac() {
  // Only the container and extension are set; everything else keeps the clip defaults.
  qvtest::TClipParams params;
  params.Container = "matroska";
  params.Extension = "mkv";
  return qvtest::MakeClip(params);
}

}  // namespace

TEST_F(EngineCopy, CopiesBetweenContainersKeepEveryStreamAndTheDuration) {
  // The expected formats are the demuxer names as reported, including their lists of aliases.
  const std::vector<TContainerCase> cases = {
      {qvtest::Fixture(qvtest::TFixture::Mp4), "copy_mp4.mkv", "matroska,webm"},
      {MkvWithAac(), "copy_mkv.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
      {qvtest::Fixture(qvtest::TFixture::Avi), "copy_avi.mkv", "matroska,webm"},
  };
  for (const TContainerCase &c : cases) {
    SCOPED_TRACE(c.Output);
    // A fresh engine for each case, so no option or open file carries over from the previous one.
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    const std::string &in = c.Input;
    // Streams are compared by index below, so the copy must keep the source's stream order.
    const TFileSummary src = Summarize(in);
    const std::string out = OutPath(c.Output);
    Convert({}, {in}, Copy(), out);
    const TFileSummary dst = Summarize(out);
    ASSERT_TRUE(dst.Opened);
    EXPECT_EQ(dst.Format, c.Format);
    ASSERT_EQ(dst.Streams.size(), src.Streams.size());
    for (size_t i = 0; i < src.Streams.size(); ++i) {
      EXPECT_EQ(dst.Streams[i].Codec, src.Streams[i].Codec);
      EXPECT_EQ(dst.Streams[i].Packets, src.Streams[i].Packets);
      EXPECT_EQ(dst.Streams[i].Width, src.Streams[i].Width);
      EXPECT_EQ(dst.Streams[i].SampleRate, src.Streams[i].SampleRate);
    }
    EXPECT_NEAR(dst.Duration, src.Duration, 0.05);
    // An empty answer means the external probe gave nothing, and that check is then skipped.
    const std::string probed = enginetest::ProbeTool(out, "format=duration");
    if (!probed.empty()) {
      EXPECT_NEAR(std::stod(probed), src.Duration, 0.05);
    }
  }
}

TEST_F(EngineCopy, H264IntoTransportStreamThroughTheBitstreamFilter) {
  if (!qvtest::HasEncoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
  qvtest::TClipParams params;
  params.VideoCodec = "libx264";
  const std::string in = qvtest::MakeClip(params);
  const std::string out = OutPath("h264.ts");
  auto opts = Copy();
  // Added after Copy's two entries, so it applies to the copied picture stream.
  opts.emplace_back("vbsf", "h264_mp4toannexb");
  Convert({}, {in}, opts, out);
  const TFileSummary dst = Summarize(out);
  ASSERT_TRUE(dst.Opened);
  EXPECT_EQ(dst.Format, "mpegts");
  ASSERT_EQ(dst.Streams.size(), 2u);
  EXPECT_EQ(dst.Streams[0].Codec, AV_CODEC_ID_H264);
  EXPECT_EQ(dst.Streams[0].Width, 160);
  // An equal packet count shows the filter neither dropped nor split any packet.
  EXPECT_EQ(dst.Streams[0].Packets, Summarize(in).Streams[0].Packets);
  const std::string probed = enginetest::ProbeTool(out, "stream=codec_name");
  if (!probed.empty()) {
    // The first nine characters cover both codec names, in stream order.
    EXPECT_EQ(probed.substr(0, 9), "h264\naac\n");
  }
}

// An H.264 film in MP4 whose seventh picture's packet is damaged: its first NAL unit
// claims to be longer than the packet (a cut-off download, a bad sector).
std::string H264WithDamagedPacket() {
  // A clean one-second H.264 clip without sound serves as the base to damage.
  qvtest::TClipParams params;
  params.VideoCodec = "libx264";
  params.Audio.clear();
  params.DurationSec = 1;
  const std::string clean = qvtest::MakeClip(params);
  const std::string path = qvtest::FixtureDir() + "/h264-damaged-packet.mp4";
  AVFormatContext *ic = nullptr;
  // An empty string on any failure; the test asserts on it.
  if (ff::format.avformat_open_input(&ic, clean.c_str(), nullptr, nullptr) < 0) return {};
  ff::format.avformat_find_stream_info(ic, nullptr);
  AVFormatContext *oc = nullptr;
  ff::format.avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str());
  AVStream *st = ff::format.avformat_new_stream(oc, nullptr);
  ff::codec.avcodec_parameters_copy(st->codecpar, ic->streams[0]->codecpar);
  // The time base is copied so the packets can be written with their timestamps unchanged.
  st->time_base = ic->streams[0]->time_base;
  bool ok = ff::format.avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
            ff::format.avformat_write_header(oc, nullptr) >= 0;
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  // n counts packets as they are read and written unchanged, so n == 6 is the seventh.
  for (int n = 0; ok && ff::format.av_read_frame(ic, pkt.get()) >= 0; ++n) {
    // The packet is made writable before its first byte is changed, so no buffer shared with the
    // reader is touched; the size check ensures the packet holds more than the four bytes where
    // the first NAL unit's length sits.
    if (n == 6 && ff::codec.av_packet_make_writable(pkt.get()) >= 0 && pkt->size > 4)
      pkt->data[0] = 0x7f;
    ok = ff::format.av_write_frame(oc, pkt.get()) >= 0;
    ff::codec.av_packet_unref(pkt.get());
  }
  // The trailer is written only if every packet went out; the contexts are freed in either case.
  ok = ok && ff::format.av_write_trailer(oc) >= 0;
  ff::format.avio_closep(&oc->pb);
  ff::format.avformat_free_context(oc);
  ff::format.avformat_close_input(&ic);
  return ok ? path : std::string();
}

// The untagged film's copy goes through h264_metadata (AVI has no colour of its own),
// which cannot read the damaged packet: that packet goes on as it is, and the rest are
// tagged.
TEST_F(EngineCopy, APacketTheColourFilterCannotReadIsCopiedAsItIs) {
  if (!qvtest::HasEncoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
  const std::string in = H264WithDamagedPacket();
  ASSERT_FALSE(in.empty());
  const std::string out = OutPath("h264-damaged.avi");
  Convert({}, {in}, Copy(), out);
  // This log line shows the filter met the damaged packet and the copy carried on.
  EXPECT_TRUE(
      Logged("h264_metadata failed for stream 0, codec copy: Invalid data found when "
             "processing input"));
  const TFileSummary dst = Summarize(out);
  ASSERT_TRUE(dst.Opened);
  ASSERT_EQ(dst.Streams.size(), 1u);
  // Every packet, the damaged one included, reaches the output.
  EXPECT_EQ(dst.Streams[0].Packets, Summarize(in).Streams[0].Packets);
  // The colour tag that h264_metadata wrote on the packets it could read.
  EXPECT_EQ(qvtest::ReadColourTags(out).Primaries, "smpte170m");
}

TEST_F(EngineCopy, StartAndDurationCutAtTheRightTimes) {
  qvtest::TClipParams params;
  params.DurationSec = 4.0;
  params.Audio.clear();
  const std::string in = qvtest::MakeClip(params);
  // "ss" on the input seeks, "t" on the output limits; the output starts at zero.
  const std::string out = OutPath("cut.mkv");
  // Seeking to 1 s and then limiting to 2 s: at 25 fps about 50 packets, with the first one near
  // zero.
  Convert({{"ss", "1"}}, {in}, {{"vcodec", "copy"}, {"t", "2"}}, out);
  const TFileSummary dst = Summarize(out);
  ASSERT_EQ(dst.Streams.size(), 1u);
  EXPECT_NEAR(dst.Streams[0].FirstPts, 0.0, 0.05);
  EXPECT_NEAR(dst.Streams[0].LastEnd, 2.0, 0.05);
  EXPECT_NEAR(dst.Streams[0].Packets, 50, 1);
}

TEST_F(EngineCopy, OutputStartTimeDropsEarlierPacketsAndShiftsTheRest) {
  qvtest::TClipParams params;
  params.DurationSec = 3.0;
  params.Audio.clear();
  const std::string in = qvtest::MakeClip(params);
  const std::string out = OutPath("ss_out.mkv");
  // As an output option, "ss" drops what lies before 1 s and shifts the rest, so the 3 s clip ends
  // near 2 s.
  Convert({}, {in}, {{"vcodec", "copy"}, {"ss", "1"}}, out);
  const TFileSummary dst = Summarize(out);
  ASSERT_EQ(dst.Streams.size(), 1u);
  EXPECT_NEAR(dst.Streams[0].LastEnd, 2.0, 0.05);
  EXPECT_LE(dst.Streams[0].Packets, 50);
}

TEST_F(EngineCopy, ShortestEndsWithTheShortestInput) {
  qvtest::TClipParams video;
  video.DurationSec = 4.0;
  video.Audio.clear();
  qvtest::TClipParams audio;
  audio.Container = "matroska";
  audio.Extension = "mka";
  audio.VideoCodec.clear();
  audio.DurationSec = 1.0;
  const std::string out = OutPath("shortest.mkv");
  Convert({}, {qvtest::MakeClip(video), qvtest::MakeClip(audio)},
          {{"vcodec", "copy"}, {"acodec", "copy"}, {"shortest", ""}}, out);
  const TFileSummary dst = Summarize(out);
  ASSERT_EQ(dst.Streams.size(), 2u);
  EXPECT_LT(dst.Streams[0].LastEnd, 2.0);
  EXPECT_NEAR(dst.Streams[1].LastEnd, 1.0, 0.1);
}

TEST_F(EngineCopy, FileSizeLimitStopsPastTheLimitWithAValidTrailer) {
  qvtest::TClipParams params;
  params.DurationSec = 6.0;
  const std::string in = qvtest::MakeClip(params);
  const std::string out = OutPath("limited.mp4");
  // The limit is in bytes; the checks below expect the file to pass it, yet still get a trailer
  // and stop between 0.5 s and 5 s.
  Convert({}, {in}, {{"vcodec", "copy"}, {"acodec", "copy"}, {"fs", "60000"}}, out);
  struct stat sb {};
  ASSERT_EQ(::stat(out.c_str(), &sb), 0);
  EXPECT_GT(sb.st_size, 60000);
  const TFileSummary dst = Summarize(out);
  ASSERT_TRUE(dst.Opened);  // an MP4 without its trailer cannot be opened
  EXPECT_GT(dst.Duration, 0.5);
  EXPECT_LT(dst.Duration, 5.0);
}

TEST_F(EngineCopy, JoinModeContinuesWhereThePreviousInputEnded) {
  qvtest::TClipParams a;
  a.DurationSec = 2.0;
  qvtest::TClipParams b = a;
  b.DurationSec = 1.0;
  const std::string out = OutPath("joined.mkv");
  Convert({}, {qvtest::MakeClip(a), qvtest::MakeClip(b)}, Copy(), out, true);
  // The engine lets go of its output file once the run has ended.
  EXPECT_EQ(FEngine->nb_output_files(), 0);  // released after the run
  const TFileSummary dst = Summarize(out);
  ASSERT_EQ(dst.Streams.size(), 2u);
  // 2 s plus 1 s at 25 fps gives 75 packets, and the second input's times continue from 2 s, so
  // the file ends near 3 s.
  EXPECT_EQ(dst.Streams[0].Packets, 75);
  EXPECT_NEAR(dst.Streams[0].LastEnd, 3.0, 0.05);
  EXPECT_NEAR(dst.Duration, 3.0, 0.1);
}
