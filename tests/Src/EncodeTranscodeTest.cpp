// Transcodes of generated clips into every encoder and container the catalogue names
// that the loaded libraries have, each output reopened and checked.
#include <cmath>

#include "EngineTestSupport.h"
#include "Mp4Boxes.h"

using enginetest::Summarize;
using enginetest::TFileSummary;

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

// Fixture for the transcode tests. Each case makes its own engine in FEngine, and Convert drives
// that engine, so FEngine must be set before every call.
class EncodeTranscode : public enginetest::EngineTest {
 protected:
  // Runs one task in the calling thread; returns false (with a failure) when it did not finish.
  bool Convert(const std::string &AInput, const TOptions &AOutOpts, const std::string &AOutput) {
    // Steps run in a fixed order: open the input, set the output options, open the output, then
    // convert. Each failure is recorded with the engine's last error message, and Convert returns
    // false so the caller can skip checks on an output that was never made.
    TCustomFFmpeg &e = *FEngine;
    if (!e.OpenInputFile(AInput)) {
      ADD_FAILURE() << e.LastErrMsg();
      return false;
    }
    for (const auto &[n, v] : AOutOpts) e.SetOption(n, v);
    // OpenOutputFile gives a count here; anything below 1 counts as a failed open.
    if (e.OpenOutputFile(AOutput) < 1) {
      ADD_FAILURE() << e.LastErrMsg();
      return false;
    }
    // With false, the call returns only after the task has ended, so Finished and FatalException
    // below read the final state.
    e.StartConvert(false);
    EXPECT_FALSE(e.FatalException()) << e.FatalMessage();
    // A fatal exception makes the result false even when the task reports itself finished.
    return e.Finished() && !e.FatalException();
  }
};

// The source clip: 2 s, 320x240 at 25 fps with 48 kHz stereo AAC.
std::string Source() {
  qvtest::TClipParams params;
  params.Container = "matroska";
  params.Extension = "mkv";
  params.Width = 320;
  params.Height = 240;
  params.Audio = {qvtest::Track("aac", 48000, 2)};
  return qvtest::MakeClip(params);
}

// The fields are filled by aggregate initialisation in declaration order, so the case table below
// depends on this exact order.
struct TCase {
  std::string File;    // output file name; its extension picks the container
  std::string Format;  // demuxer name of the reopened file
  std::string VCodec;  // encoder name, empty for audio only
  std::string VTag;    // forced four-character code
  std::string Size;    // "WxH"
  std::string Rate;    // frames per second
  std::string ACodec;  // encoder name as the catalogue gives it
  // These are passed as the ar and ac options, then compared with the reopened audio stream.
  int SampleRate, Channels;
  // VId is AV_CODEC_ID_NONE for sound-only cases; those expect a single stream, so it is never
  // compared.
  AVCodecID VId, AId;
  // An empty list means the case always runs. The libfaac cases need nothing because the next test
  // shows the engine serves libfaac with the library's aac encoder.
  std::vector<std::string> Needs;  // encoders that must exist for the case
};

}  // namespace

TEST_F(EncodeTranscode, EveryCatalogueEncoderIntoItsContainer) {
  const std::string src = Source();
  const std::vector<TCase> cases = {
      {"xvid.avi",
       "avi",
       "mpeg4",
       "XVID",
       "320x240",
       "25",
       "libmp3lame",
       44100,
       2,
       AV_CODEC_ID_MPEG4,
       AV_CODEC_ID_MP3,
       {"libmp3lame"}},
      {"dx50.avi",
       "avi",
       "mpeg4",
       "DX50",
       "176x144",
       "15",
       "libmp3lame",
       22050,
       1,
       AV_CODEC_ID_MPEG4,
       AV_CODEC_ID_MP3,
       {"libmp3lame"}},
      {"libxvid.avi",
       "avi",
       "libxvid",
       "",
       "320x240",
       "25",
       "libmp3lame",
       44100,
       2,
       AV_CODEC_ID_MPEG4,
       AV_CODEC_ID_MP3,
       {"libxvid", "libmp3lame"}},
      {"h264.mp4",
       "mov,mp4,m4a,3gp,3g2,mj2",
       "libx264",
       "",
       "320x240",
       "25",
       "libfaac",
       44100,
       2,
       AV_CODEC_ID_H264,
       AV_CODEC_ID_AAC,
       {"libx264"}},
      {"mpeg4.mov",
       "mov,mp4,m4a,3gp,3g2,mj2",
       "mpeg4",
       "",
       "320x240",
       "25",
       "libfaac",
       48000,
       2,
       AV_CODEC_ID_MPEG4,
       AV_CODEC_ID_AAC,
       {}},
      {"vorbis.mkv",
       "matroska,webm",
       "mpeg4",
       "",
       "320x240",
       "25",
       "libvorbis",
       44100,
       2,
       AV_CODEC_ID_MPEG4,
       AV_CODEC_ID_VORBIS,
       {"libvorbis"}},
      {"flv1.flv",
       "flv",
       "flv",
       "",
       "320x240",
       "25",
       "libmp3lame",
       44100,
       2,
       AV_CODEC_ID_FLV1,
       AV_CODEC_ID_MP3,
       {"libmp3lame"}},
      {"h263.3gp",
       "mov,mp4,m4a,3gp,3g2,mj2",
       "h263",
       "",
       "176x144",
       "15",
       "libfaac",
       22050,
       1,
       AV_CODEC_ID_H263,
       AV_CODEC_ID_AAC,
       {}},
      {"h263.3g2",
       "mov,mp4,m4a,3gp,3g2,mj2",
       "h263",
       "",
       "176x144",
       "15",
       "libfaac",
       22050,
       1,
       AV_CODEC_ID_H263,
       AV_CODEC_ID_AAC,
       {}},
      {"mpeg1.mpg",
       "mpeg",
       "mpeg1video",
       "",
       "352x240",
       "30",
       "mp2",
       44100,
       2,
       AV_CODEC_ID_MPEG1VIDEO,
       AV_CODEC_ID_MP2,
       {}},
      {"mpeg2.vob",
       "mpeg",
       "mpeg2video",
       "",
       "320x240",
       "25",
       "ac3",
       48000,
       2,
       AV_CODEC_ID_MPEG2VIDEO,
       AV_CODEC_ID_AC3,
       {}},
      {"msmpeg4.avi",
       "avi",
       "msmpeg4",
       "",
       "320x240",
       "25",
       "libmp3lame",
       44100,
       2,
       AV_CODEC_ID_MSMPEG4V3,
       AV_CODEC_ID_MP3,
       {"libmp3lame"}},
      {"wmv2.wmv",
       "asf",
       "wmv2",
       "",
       "320x240",
       "25",
       "wmav2",
       44100,
       2,
       AV_CODEC_ID_WMV2,
       AV_CODEC_ID_WMAV2,
       {}},
      {"rv20.rm",
       "rm",
       "rv20",
       "",
       "320x240",
       "25",
       "ac3",
       44100,
       2,
       AV_CODEC_ID_RV20,
       AV_CODEC_ID_AC3,
       {}},
      // Audio only.
      {"a.mp3",
       "mp3",
       "",
       "",
       "",
       "",
       "libmp3lame",
       44100,
       2,
       AV_CODEC_ID_NONE,
       AV_CODEC_ID_MP3,
       {"libmp3lame"}},
      {"a.wma", "asf", "", "", "", "", "wmav2", 44100, 2, AV_CODEC_ID_NONE, AV_CODEC_ID_WMAV2, {}},
      {"a.wav",
       "wav",
       "",
       "",
       "",
       "",
       "pcm_s16le",
       44100,
       2,
       AV_CODEC_ID_NONE,
       AV_CODEC_ID_PCM_S16LE,
       {}},
      {"a.aac", "aac", "", "", "", "", "libfaac", 44100, 2, AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, {}},
      {"a.m4a",
       "mov,mp4,m4a,3gp,3g2,mj2",
       "",
       "",
       "",
       "",
       "libfaac",
       44100,
       2,
       AV_CODEC_ID_NONE,
       AV_CODEC_ID_AAC,
       {}},
      {"a.ogg",
       "ogg",
       "",
       "",
       "",
       "",
       "libvorbis",
       44100,
       2,
       AV_CODEC_ID_NONE,
       AV_CODEC_ID_VORBIS,
       {"libvorbis"}},
      {"a.ac3", "ac3", "", "", "", "", "ac3", 48000, 2, AV_CODEC_ID_NONE, AV_CODEC_ID_AC3, {}},
      {"a.aiff",
       "aiff",
       "",
       "",
       "",
       "",
       "pcm_s16be",
       44100,
       2,
       AV_CODEC_ID_NONE,
       AV_CODEC_ID_PCM_S16BE,
       {}},
      {"a.mp2", "mp3", "", "", "", "", "mp2", 44100, 2, AV_CODEC_ID_NONE, AV_CODEC_ID_MP2, {}},
      {"a.flac", "flac", "", "", "", "", "flac", 44100, 1, AV_CODEC_ID_NONE, AV_CODEC_ID_FLAC, {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.File);
    bool available = true;
    // A case is skipped, not failed, when any encoder in Needs is absent from the loaded
    // libraries.
    for (const std::string &n : c.Needs) available = available && qvtest::HasEncoder(n);
    if (!available) continue;
    // Each case gets a new engine, so nothing set on the previous engine applies to this one.
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    TOptions opts;
    if (c.VCodec.empty()) {
      // vn with an empty value drops the picture; the stream count check below then expects
      // exactly one stream.
      opts.push_back({"vn", ""});
    } else {
      opts.push_back({"vcodec", c.VCodec});
      // libx264 always gets the libx264-default preset when it is chosen.
      if (c.VCodec == "libx264") opts.push_back({"vpre", "libx264-default"});
      if (!c.VTag.empty()) opts.push_back({"vtag", c.VTag});
      opts.push_back({"s", c.Size});
      opts.push_back({"r", c.Rate});
      // Fixed rates for every case: 300000 bit/s for pictures and 64000 bit/s for sound.
      opts.push_back({"b", "300000"});
    }
    opts.push_back({"acodec", c.ACodec});
    opts.push_back({"ar", std::to_string(c.SampleRate)});
    opts.push_back({"ac", std::to_string(c.Channels)});
    opts.push_back({"ab", "64000"});
    const std::string out = OutPath(c.File);
    // Convert has already recorded the failure; moving on lets the remaining encoders still be
    // checked.
    if (!Convert(src, opts, out)) continue;

    const TFileSummary dst = Summarize(out);
    ASSERT_TRUE(dst.Opened);
    // The demuxer name may be a list, e.g. "mov,mp4,m4a,3gp,3g2,mj2" for every MP4-family output,
    // which is why several cases share it.
    EXPECT_EQ(dst.Format, c.Format);
    // The file is opened again to read the codec parameters, such as size, rate, tag and channels.
    AVFormatContext *ic = nullptr;
    ASSERT_GE(ff::format.avformat_open_input(&ic, out.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(ff::format.avformat_find_stream_info(ic, nullptr), 0);
    ASSERT_EQ(ic->nb_streams, c.VCodec.empty() ? 1u : 2u);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const AVStream *st = ic->streams[i];
      const AVCodecParameters *p = st->codecpar;
      // The summary's streams are paired with the reopened file's streams by index.
      const enginetest::TStreamSummary &s = dst.Streams[i];
      const double span = s.LastEnd - s.FirstPts;
      if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
        EXPECT_EQ(p->codec_id, c.VId);
        EXPECT_EQ(std::to_string(p->width) + "x" + std::to_string(p->height), c.Size);
        // The rate comes from the case string, e.g. "15" gives 15.0. The packet check below then
        // accepts 29 to 31 packets for the 2 s source: |P/15 − 2| ≤ 1/15.
        const double fps = std::stod(c.Rate);
        // When the container gives no average rate (numerator 0), the real base rate is used
        // instead.
        const AVRational r = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
        EXPECT_NEAR(double(r.num) / r.den, fps, 0.05);
        if (!c.VTag.empty()) {
          // The first character goes in the lowest byte, e.g. "XVID" is 'X' | 'V'<<8 | 'I'<<16 |
          // 'D'<<24, the same layout as codec_tag.
          const uint32_t tag = c.VTag[0] | c.VTag[1] << 8 | c.VTag[2] << 16 | c.VTag[3] << 24;
          EXPECT_EQ(p->codec_tag, tag);
        }
        // Every picture of the source is there, within one output frame.
        EXPECT_NEAR(s.Packets / fps, 2.0, 1.0 / fps + 1e-6) << s.Packets << " frames";
      } else {
        // Any stream that is not video must be sound; anything else stops this case.
        ASSERT_EQ(p->codec_type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(p->codec_id, c.AId);
        EXPECT_EQ(p->sample_rate, c.SampleRate);
        EXPECT_EQ(p->ch_layout.nb_channels, c.Channels);
        // The padded last frame plus the encoder's and the source decoder's priming.
        const int frame = p->frame_size > 1 ? p->frame_size : 1152;
        // The span check is left out when no positive span was measured.
        if (span > 0) {
          EXPECT_NEAR(span, 2.0, double(frame) / c.SampleRate + 0.075);
        }
      }
    }
    ff::format.avformat_close_input(&ic);
  }
}

TEST_F(EncodeTranscode, LibfaacIsServedByTheLibraryEncoderAndAMissingEncoderIsNamed) {
  // A WAV fixture, so the only stream in the output is sound.
  const std::string src = qvtest::Fixture(qvtest::TFixture::Wav);
  const std::string out = OutPath("faac.m4a");
  // libfaac is asked for by name; the reopened stream must still be AAC, made by the encoder that
  // stands in for it.
  ASSERT_TRUE(Convert(src, {{"acodec", "libfaac"}}, out));
  const TFileSummary dst = Summarize(out);
  ASSERT_EQ(dst.Streams.size(), 1u);
  EXPECT_EQ(dst.Streams[0].Codec, AV_CODEC_ID_AAC);
  bool noted = false;
  {
    // FLogLock guards FLog while it is scanned. An entry pairs a level with its text, and the
    // check looks for an info line naming 'aac'.
    std::lock_guard<std::mutex> g(FLogLock);
    for (const auto &l : FLog)
      if (l.first == llInfo && l.second.find("'aac'") != std::string::npos) noted = true;
  }
  EXPECT_TRUE(noted);

  // An MPEG program stream cannot carry the stand-in's AAC: the missing encoder is named
  // instead of a header error that hides it.
  if (!qvtest::HasEncoder("libfaac")) {
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    ASSERT_TRUE(FEngine->OpenInputFile(src));
    FEngine->SetOption("acodec", "libfaac");
    // A result below 1 means the open failed; the message must then name the encoder that was
    // asked for.
    EXPECT_LT(FEngine->OpenOutputFile(OutPath("faac.vob")), 1);
    EXPECT_NE(FEngine->LastErrMsg().find("Unknown encoder 'libfaac'"), std::string::npos)
        << FEngine->LastErrMsg();
  }

  // Libraries without AMR-NB (the plain flavour; hidden here when the extra one is
  // loaded) name the encoder.
  TFFmpegLoader::HideEncoders({"libopencore_amrnb"});
  FEngine = std::make_unique<TCustomFFmpeg>(20);
  ASSERT_TRUE(FEngine->OpenInputFile(src));
  FEngine->SetOption("acodec", "libopencore_amrnb");
  EXPECT_LT(FEngine->OpenOutputFile(OutPath("amr.3gp")), 1);
  // The empty list undoes the hiding before the message is checked.
  TFFmpegLoader::HideEncoders({});
  EXPECT_NE(FEngine->LastErrMsg().find("Unknown encoder 'libopencore_amrnb'"), std::string::npos)
      << FEngine->LastErrMsg();
}

// Phones and browsers start playing an MP4-family file before reading all of it only
// when the index (moov) comes before the media data (mdat).
TEST_F(EncodeTranscode, Mp4FamilyOutputsHaveTheIndexInFront) {
  const std::string src = Source();
  // The 3gp and 3g2 cases add 176x144 and one channel alongside the aac sound.
  const std::vector<std::pair<std::string, TOptions>> cases = {
      {"fast.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}},
      {"fast.m4a", {{"vn", ""}, {"acodec", "aac"}}},
      {"fast.mov", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}},
      {"fast.3gp", {{"vcodec", "mpeg4"}, {"s", "176x144"}, {"acodec", "aac"}, {"ac", "1"}}},
      {"fast.3g2", {{"vcodec", "mpeg4"}, {"s", "176x144"}, {"acodec", "aac"}, {"ac", "1"}}},
  };
  for (const auto &[name, options] : cases) {
    SCOPED_TRACE(name);
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    const std::string out = OutPath(name);
    ASSERT_TRUE(Convert(src, options, out));
    // The engine is destroyed first, so the box layout is read only after the engine has let go of
    // the output.
    FEngine.reset();
    // On failure, the file's top-level box list is printed to show where moov actually landed.
    EXPECT_TRUE(qvtest::IndexBeforeMediaData(out))
        << testing::PrintToString(qvtest::TopLevelBoxes(out));
    EXPECT_GT(Summarize(out).Streams.size(), 0u);  // still reads back
  }
}
