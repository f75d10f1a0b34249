// Conversions that end early while the encoders run in threads of their own: a stop at
// any moment, a source cut like a broken download, media data that turns to noise half
// way. Whatever ends the conversion, the encoders' threads are drained and ended before
// the output's trailer is written and before its contexts close, the task ends exactly
// once, and the output is either kept whole or not at all.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "EngineTestSupport.h"

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

std::vector<char> ReadBytes(const std::string &APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string &APath, const std::vector<char> &ABytes) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
}

bool Exists(const std::string &APath) {
  struct stat sb {};
  return ::stat(APath.c_str(), &sb) == 0;
}

// A film as a web download gives it: H.264 with its index in front, so that the first
// part of the file plays on its own, and AAC.
std::string Film(const char *AContainer, const char *AExt) {
  qvtest::TClipParams p;
  p.Container = AContainer;
  p.Extension = AExt;
  p.DurationSec = 4;
  p.Width = 176;
  p.Height = 144;
  p.VideoCodec = qvtest::HasEncoder("libx264") ? "libx264" : "mpeg4";
  p.Audio = {qvtest::Track("aac", 44100, 2)};
  if (std::string(AContainer) == "mp4") p.MuxerOptions = {{"movflags", "+faststart"}};
  return qvtest::MakeClip(p);
}

double StreamSeconds(const enginetest::TFileSummary &AS, AVMediaType AType) {
  for (const auto &st : AS.Streams)
    if (st.Type == AType) return st.LastEnd - std::max(0.0, st.FirstPts);
  return -1;
}

void SetVideoCodec(TCustomFFmpeg &AEngine, const char *ACodec) {
  if (std::string(ACodec) == "libx264" && !qvtest::HasEncoder("libx264")) ACodec = "mpeg4";
  AEngine.SetOption("vcodec", ACodec);
  if (std::string(ACodec) == "libx264") AEngine.SetOption("vpre", "libx264-default");
}

class EarlyEnds : public enginetest::EngineTest {};

}  // namespace

// The half of a downloaded film: every encoder gives what it still holds, as at the end of
// a whole file, so the pictures last as long as the sound.
TEST_F(EarlyEnds, ACutDownloadKeepsItsPicturesBesideItsSound) {
  const std::string whole = Film("mp4", "mp4");
  std::vector<char> bytes = ReadBytes(whole);
  bytes.resize(bytes.size() / 2);
  const std::string cut = OutPath("half-download.mp4");
  WriteBytes(cut, bytes);
  for (auto mode : {TCustomFFmpeg::etOff, TCustomFFmpeg::etAlways}) {
    SCOPED_TRACE(mode == TCustomFFmpeg::etOff ? "encoded in the conversion thread"
                                              : "encoders in their own threads");
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    TCustomFFmpeg &e = *FEngine;
    e.EncoderThreads = mode;
    e.CodecThreads = 2;
    ASSERT_TRUE(e.OpenInputFile(cut)) << e.LastErrMsg();
    if (qvtest::HasEncoder("libx264")) {
      e.SetOption("vcodec", "libx264");
      e.SetOption("vpre", "libx264-default");
    } else {
      e.SetOption("vcodec", "mpeg4");
    }
    e.SetOption("acodec", "aac");
    const std::string out = OutPath("from-half.mp4");
    ASSERT_EQ(e.OpenOutputFile(out), 1) << e.LastErrMsg();
    e.StartConvert(false);
    ASSERT_TRUE(e.Finished()) << e.FatalMessage();
    const enginetest::TFileSummary s = enginetest::Summarize(out);
    const double video = StreamSeconds(s, AVMEDIA_TYPE_VIDEO);
    const double audio = StreamSeconds(s, AVMEDIA_TYPE_AUDIO);
    EXPECT_GT(audio, 1.0);
    EXPECT_NEAR(video, audio, 0.25);
  }
}

// Conversions ended at random points while every encoder runs in its own thread: a stop
// after a random number of packets, the source cut at a random place, its media data
// turned to noise from a random place (the decoders fail while they are drained at the
// end). The points come from a fixed seed, so a failure can be repeated.
TEST_F(EarlyEnds, EncoderThreadsAreDrainedBeforeTheTrailerWhereverAConversionEnds) {
  const std::string sources[] = {Film("mp4", "mp4"), Film("matroska", "mkv")};
  const struct {
    const char *Ext;
    const char *Video;  // nullptr: sound only
    const char *Audio;
  } outputs[] = {{"mp4", "libx264", "aac"},
                 {"avi", "mpeg4", "libmp3lame"},
                 {"mkv", "libx264", "libvorbis"},
                 {"mp3", nullptr, "libmp3lame"}};
  enum TEnd { Stop, Cut, Noise };
  std::mt19937 rng(20261213);
  int round = 0;
  for (const auto &o : outputs) {
    if (!qvtest::HasEncoder(o.Audio)) continue;
    for (TEnd end : {Stop, Cut, Noise}) {
      for (int point = 0; point < 2; ++point, ++round) {
        const std::string &whole = sources[round % 2];
        std::string source = whole;
        const double at = std::uniform_real_distribution<double>(0.25, 0.9)(rng);
        const int stopAfter = std::uniform_int_distribution<int>(1, 160)(rng);
        if (end != Stop) {
          std::vector<char> bytes = ReadBytes(whole);
          const size_t from = static_cast<size_t>(bytes.size() * at);
          if (end == Cut) {
            bytes.resize(from);
          } else {
            uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(round);
            for (size_t i = from; i < bytes.size(); ++i) {
              x ^= x << 13;
              x ^= x >> 17;
              x ^= x << 5;
              bytes[i] = static_cast<char>(x);
            }
          }
          source = OutPath("early-source-" + std::to_string(round) +
                           whole.substr(whole.rfind('.')));
          WriteBytes(source, bytes);
        }
        const std::string out = OutPath("early-" + std::to_string(round) + "." + o.Ext);
        SCOPED_TRACE(out + (end == Stop ? " stopped after " + std::to_string(stopAfter) +
                                              " packets"
                                        : (end == Cut ? " cut at " : " noise from ") +
                                              std::to_string(at)));
        FEngine = std::make_unique<TCustomFFmpeg>(20);
        TCustomFFmpeg &e = *FEngine;
        e.EncoderThreads = TCustomFFmpeg::etAlways;
        // Decoders with frame threads give their errors while they are drained.
        e.CodecThreads = 2;
        e.ReportInterval = 0;
        std::atomic<int> terminations{0}, packets{0};
        e.OnTerminate = [&](TCustomFFmpeg *) { ++terminations; };
        e.OnProgress = [&](TCustomFFmpeg *, int, int, int, float, float, int64_t, int64_t,
                           int64_t) { ++packets; };
        ASSERT_TRUE(e.OpenInputFile(source)) << e.LastErrMsg();
        if (o.Video)
          SetVideoCodec(e, o.Video);
        else
          e.SetOption("vn", "1");
        e.SetOption("acodec", o.Audio);
        ASSERT_EQ(e.OpenOutputFile(out), 1) << e.LastErrMsg();
        TConvertThread *thread = e.StartConvert(true);
        ASSERT_NE(thread, nullptr);
        thread->Resume();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (e.Converting() && std::chrono::steady_clock::now() < limit &&
               !(end == Stop && packets >= stopAfter))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        e.Stop(true);
        EXPECT_EQ(terminations.load(), 1);
        EXPECT_EQ(enginetest::PartFilesOf(out), 0);
        // A stop keeps what was written, whole, like a finished run; a stop before any
        // picture or sound, and a failure, keep nothing.
        if (e.Finished() || (e.Stopped() && Exists(out))) {
          const enginetest::TFileSummary s = enginetest::Summarize(out);
          ASSERT_TRUE(s.Opened);
          EXPECT_EQ(s.Streams.size(), o.Video ? 2u : 1u);
        } else {
          EXPECT_FALSE(Exists(out));
        }
        // A cut source keeps what was read.
        if (end == Cut) {
          EXPECT_TRUE(e.Finished()) << e.FatalMessage();
        }
      }
    }
  }
}
