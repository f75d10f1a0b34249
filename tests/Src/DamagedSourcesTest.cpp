// Damaged sources through the engine: broken and far-off time stamps, media data that
// cannot be decoded. Each is converted with a bound on the wall time, so that a runaway
// shows up as a failure instead of a hung test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "DamagedClips.h"
#include "EngineTestSupport.h"
#include "FFUtils/Streams.h"
#include "FFmpegQueue/FFmpegQueue.h"

using enginetest::Summarize;
using enginetest::TFileSummary;
using qvtest::TDamagedClip;

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

class DamagedSources : public enginetest::EngineTest {
 protected:
  // Converts in a worker with at most AWallSec seconds; false when it had to be stopped.
  bool Convert(const std::string &AInput, const TOptions &AOutOpts, const std::string &AOutput,
               double AWallSec = 60) {
    TCustomFFmpeg &e = *FEngine;
    if (!e.OpenInputFile(AInput)) {
      ADD_FAILURE() << e.LastErrMsg();
      return false;
    }
    for (const auto &[n, v] : AOutOpts) e.SetOption(n, v);
    if (e.OpenOutputFile(AOutput) < 1) {
      ADD_FAILURE() << e.LastErrMsg();
      return false;
    }
    e.OnProgress = [this](TCustomFFmpeg *, int, int, int, float, float, int64_t, int64_t ATime,
                          int64_t) { FLastProgressUs = ATime; };
    TConvertThread *t = e.StartConvert(true);
    if (!t) return false;
    t->Resume();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(AWallSec);
    while (e.Converting() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool inTime = !e.Converting();
    e.Stop(true);
    return inTime;
  }
  bool LoggedPart(const std::string &APart) {
    std::lock_guard<std::mutex> g(FLogLock);
    for (const auto &l : FLog)
      if (l.second.find(APart) != std::string::npos) return true;
    return false;
  }
  std::atomic<int64_t> FLastProgressUs{-1};
};

// A source that stops giving bytes part way, as a share that went away or a failing disc
// does: every read from FailFrom on fails.
class TFailingStream final : public TStream {
 public:
  explicit TFailingStream(const std::string &APath) {
    std::ifstream in(APath, std::ios::binary);
    FData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int64_t FailFrom = INT64_MAX;
  int64_t Read(void *ABuffer, int64_t ACount) override {
    if (FPosition >= FailFrom) return -1;
    const int64_t n = std::max<int64_t>(0, std::min({ACount, FailFrom - FPosition, Size() - FPosition}));
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int64_t Write(const void *, int64_t) override { return -1; }
  int64_t Seek(int64_t AOffset, int AOrigin) override {
    const int64_t at = AOrigin == SEEK_SET ? AOffset : AOrigin == SEEK_CUR ? FPosition + AOffset : Size() + AOffset;
    if (at < 0) return -1;
    return FPosition = at;
  }
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }

 private:
  std::vector<char> FData;
  int64_t FPosition = 0;
};

double StreamSeconds(const TFileSummary &AS, AVMediaType AType) {
  for (const auto &st : AS.Streams)
    if (st.Type == AType) return st.LastEnd - std::max(0.0, st.FirstPts);
  return -1;
}

}  // namespace

// Every audio packet stamped alike: the sound runs on from the samples, and the repair
// is in the log.
TEST_F(DamagedSources, ConstantAudioStampsKeepTheWholeSound) {
  const std::string src = qvtest::DamagedClip(TDamagedClip::ConstantAudioTimes);
  const double seconds = qvtest::DamagedClipSourceSeconds(TDamagedClip::ConstantAudioTimes);
  const struct {
    const char *File;
    TOptions Options;
  } cases[] = {{"constant.m4a", {{"vn", "1"}, {"acodec", "aac"}}},
               {"constant.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}},
               {"constant.mkv", {{"vcodec", "mpeg4"}, {"acodec", "libvorbis"}}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    FLog.clear();
    const std::string out = OutPath(c.File);
    ASSERT_TRUE(Convert(src, c.Options, out));
    EXPECT_TRUE(FEngine->Finished()) << FEngine->FatalMessage();
    const TFileSummary s = Summarize(out);
    // Within two encoder frames of the source (priming and the padded last frame).
    EXPECT_NEAR(StreamSeconds(s, AVMEDIA_TYPE_AUDIO), seconds, 2 * 1024.0 / 44100);
    EXPECT_TRUE(LoggedPart("audio time stamps repaired"));
  }
}

// One picture stamped hours ahead: no endless duplicates, the output lasts as long as the
// source, and the progress ends at the output's real time.
TEST_F(DamagedSources, PictureFarInTheFutureIsADiscontinuity) {
  for (TDamagedClip kind : {TDamagedClip::FlvFuturePacket, TDamagedClip::MpegFuturePacket}) {
    SCOPED_TRACE(qvtest::DamagedClipName(kind));
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    const std::string out = OutPath(std::string("future-") + qvtest::DamagedClipName(kind) + ".mp4");
    ASSERT_TRUE(Convert(qvtest::DamagedClip(kind), {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, out, 30))
        << "still duplicating after 30 s";
    EXPECT_TRUE(FEngine->Finished()) << FEngine->FatalMessage();
    const double seconds = qvtest::DamagedClipSourceSeconds(kind);
    const TFileSummary s = Summarize(out);
    EXPECT_NEAR(StreamSeconds(s, AVMEDIA_TYPE_VIDEO), seconds, 0.05);
    EXPECT_NEAR(StreamSeconds(s, AVMEDIA_TYPE_AUDIO), seconds, 0.1);
    EXPECT_NEAR(FLastProgressUs / 1e6, seconds, 0.1);
  }
}

// Nothing to convert is a failure with its reason, never a finished empty file.
TEST_F(DamagedSources, NothingDecodableFails) {
  const struct {
    TDamagedClip Kind;
    const char *File;
    TOptions Options;
    const char *Reason;
  } cases[] = {
      {TDamagedClip::DamagedMp4, "garbage.m4a", {{"vn", "1"}, {"acodec", "aac"}},
       "Nothing could be decoded from input stream #0.1 (Audio)"},
      {TDamagedClip::EmptyAudioTrack, "empty-track.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}},
       "No packet was read from input stream #0.1 (Audio)"},
      {TDamagedClip::EmptyAudioTrack, "empty-track-copy.mkv", {{"vcodec", "copy"}, {"acodec", "copy"}},
       "No packet was read from input stream #0.1 (Audio)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    FEngine = std::make_unique<TCustomFFmpeg>(20);
    ASSERT_TRUE(Convert(qvtest::DamagedClip(c.Kind), c.Options, OutPath(c.File)));
    EXPECT_FALSE(FEngine->Finished());
    EXPECT_TRUE(FEngine->FatalException());
    EXPECT_EQ(FEngine->FatalMessage(), c.Reason);
  }
}

// A length limit that ends before a stream's first packet asked for nothing of it.
TEST_F(DamagedSources, LimitThatLeavesNothingIsNoFailure) {
  FEngine->SetOption("t", "0.01");
  ASSERT_TRUE(Convert(qvtest::Fixture(qvtest::TFixture::Mp4), {{"vcodec", "mpeg4"}, {"acodec", "aac"}},
                      OutPath("short.mp4")));
  EXPECT_FALSE(FEngine->FatalException()) << FEngine->FatalMessage();
}

// A read error half way through the source ends the input there: what was read is
// converted and kept, the task finishes with its output checked, says that the source
// ended early, and the log says why.
TEST_F(DamagedSources, ReadErrorKeepsWhatWasReadAndSaysSo) {
  auto clip = [](const char *AContainer, const char *AExt, const char *AVideo, const char *AAudio) {
    qvtest::TClipParams p;
    p.Container = AContainer;
    p.Extension = AExt;
    p.DurationSec = 6;
    p.VideoCodec = AVideo;
    p.Audio = {qvtest::Track(AAudio, 44100, 2, 128000)};
    return qvtest::MakeClip(p);
  };
  const struct {
    const char *Name;
    std::string Source;
  } cases[] = {
      {"cut.mkv", clip("matroska", "mkv", "mpeg4", "aac")},
      {"cut.ts", clip("mpegts", "ts", "mpeg2video", "mp2")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    FLog.clear();
    TFailingStream source(c.Source);
    TFFmpegQueue queue;
    queue.TriggerEventInMainThread = false;
    // Set-up reads the header and probes the front (and a transport stream's end, for
    // its length); the error comes with the conversion.
    const int t = queue.AddTask(&source, c.Name);
    ASSERT_EQ(t, 0) << queue.LastErrMsg();
    source.FailFrom = source.Size() / 2;
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.AudioCodec = "aac";
    const std::string out = OutPath(std::string("kept-") + c.Name + ".mkv");
    ASSERT_TRUE(queue.SetOutputFile(t, out, &o)) << queue.LastErrMsg();
    TTerminateInfo end;
    queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
      if (AInfo.TaskIndex == 0) end = AInfo;
    };
    queue.Start(0);
    EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
    EXPECT_EQ(end.OutputCheck, TOutputCheck::Passed);
    EXPECT_EQ(end.OutputFileName, out);
    EXPECT_TRUE(end.SourceEndedEarly);
    const TFileSummary s = Summarize(out);
    const double video = StreamSeconds(s, AVMEDIA_TYPE_VIDEO);
    const double audio = StreamSeconds(s, AVMEDIA_TYPE_AUDIO);
    EXPECT_GT(video, 2.0);
    EXPECT_LT(video, 4.0);
    EXPECT_NEAR(audio, video, 0.5);
    EXPECT_NEAR(end.SourceEndTime / 1e6, video, 0.5);
    EXPECT_TRUE(LoggedPart("Read error in input file #0"));
    EXPECT_TRUE(LoggedPart("the output keeps what was read"));
  }
}

namespace {

// One file through the task queue, as the window runs it; the task's end.
TTerminateInfo ConvertQueued(const std::string &ASource, const TOutputOptions &AOptions,
                             const std::string &AOutput) {
  TFFmpegQueue queue;
  queue.TriggerEventInMainThread = false;
  TTerminateInfo end;
  end.TaskIndex = -2;
  const int t = queue.AddTask(ASource);
  if (t != 0) {
    ADD_FAILURE() << queue.LastErrMsg();
    return end;
  }
  if (!queue.SetOutputFile(t, AOutput, &AOptions)) {
    ADD_FAILURE() << queue.LastErrMsg();
    return end;
  }
  queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
    if (AInfo.TaskIndex == 0) end = AInfo;
  };
  queue.Start(0);
  return end;
}

TOutputOptions Codecs(const char *AVideo, const char *AAudio) {
  TOutputOptions o;
  if (AVideo)
    o.VideoCodec = AVideo;
  else
    o.DisableVideo = true;
  o.AudioCodec = AAudio;
  return o;
}

}  // namespace

// Sound stamped about 49.7 days in (a 32-bit millisecond counter gone negative) in a
// 1 s film: the stamps are ignored, the output lasts a second whether converted or
// copied, and the task reports the true end.
TEST_F(DamagedSources, WrappedStampsPlaceNothingDaysIntoTheOutput) {
  const std::string src = qvtest::DamagedClip(TDamagedClip::WrappedStamps);
  const struct {
    const char *File;
    TOutputOptions Options;
  } cases[] = {{"wrapped.mp4", Codecs("mpeg4", "aac")},
               {"wrapped-copy.mkv", Codecs("copy", "copy")},
               {"wrapped-sound.m4a", Codecs(nullptr, "aac")}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    FLog.clear();
    const std::string out = OutPath(c.File);
    const TTerminateInfo end = ConvertQueued(src, c.Options, out);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
    EXPECT_EQ(end.OutputCheck, TOutputCheck::Passed);
    EXPECT_FALSE(end.SourceEndedEarly);
    EXPECT_NEAR(end.SourceEndTime / 1e6, 1.0, 0.2);
    const TFileSummary s = Summarize(out);
    EXPECT_LT(s.Duration, 1.5);
    EXPECT_NEAR(StreamSeconds(s, AVMEDIA_TYPE_AUDIO), 1.0, 0.2);
    // What the independent reader says.
    const std::string probed = enginetest::ProbeTool(out, "format=duration");
    if (!probed.empty()) EXPECT_LT(std::stod(probed), 1.5);
    EXPECT_TRUE(LoggedPart("more than a day off"));
  }
}

// A 1 s clip whose download broke off after 4 % of it: never a whole "finished" file.
TEST_F(DamagedSources, AShortSourceThatGaveLittleOfItselfIsNotWhole) {
  const TTerminateInfo end = ConvertQueued(qvtest::DamagedClip(TDamagedClip::ShortSourceCut),
                                           Codecs("mpeg4", "aac"), OutPath("short-cut.mp4"));
  ASSERT_EQ(end.TaskIndex, 0);
  EXPECT_TRUE(!end.Finished || end.SourceEndedEarly)
      << "finished whole at " << end.SourceEndTime / 1e6 << " s of " << end.SourceDuration / 1e6;
}

// Sound whose packets carry no time of their own comes out whole, and its end is where
// its samples end, not the repeated stamp.
TEST_F(DamagedSources, StamplessSoundIsWholeAndEndsWithItsSamples) {
  const std::string src = qvtest::DamagedClip(TDamagedClip::StamplessAudio);
  for (const char *file : {"stampless.m4a", "stampless.mp3"}) {
    SCOPED_TRACE(file);
    const std::string out = OutPath(file);
    const bool mp3 = std::string(file).find("mp3") != std::string::npos;
    if (mp3 && !qvtest::HasEncoder("libmp3lame")) continue;
    const TTerminateInfo end = ConvertQueued(src, Codecs(nullptr, mp3 ? "libmp3lame" : "aac"), out);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
    EXPECT_FALSE(end.SourceEndedEarly);
    EXPECT_NEAR(end.SourceEndTime / 1e6, 3.0, 0.1);
    EXPECT_NEAR(StreamSeconds(Summarize(out), AVMEDIA_TYPE_AUDIO), 3.0, 0.1);
  }
}

// A Sun audio file of unknown length whose header says 10 Hz for 0.2 s of 44.1 kHz
// sound: it would decode to 14.7 minutes from 17 KB. It is stopped with its reason
// before it writes that; real speech at the lowest bit rates, also without an announced
// length, converts whole.
TEST_F(DamagedSources, ALengthNoFileOfItsSizeCanHoldIsStopped) {
  const std::string misread = OutPath("misread-rate.au");
  {
    std::string bytes = ".snd";
    for (uint32_t v : {24u, 0xFFFFFFFFu, 3u, 10u, 1u})  // offset, unknown size, s16, 10 Hz, mono
      for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(v >> shift);
    for (int i = 0; i < 8820; ++i) {
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
      bytes += static_cast<char>(v >> 8);
      bytes += static_cast<char>(v);
    }
    std::ofstream(misread, std::ios::binary) << bytes;
  }
  TOutputOptions wav = Codecs(nullptr, "pcm_s16le");
  wav.AudioSampleRate = 8000;
  const std::string out = OutPath("misread-rate.wav");
  const TTerminateInfo end = ConvertQueued(misread, wav, out);
  EXPECT_FALSE(end.Finished);
  EXPECT_NE(end.ExceptionMsg.find("far more than a file of its size can hold"), std::string::npos)
      << end.ExceptionMsg;
  EXPECT_EQ(enginetest::PartFilesOf(out), 0);

  if (!qvtest::HasEncoder("libopencore_amrnb")) return;
  qvtest::TClipParams speech;
  speech.Container = "amr";
  speech.VideoCodec.clear();
  speech.DurationSec = 70;
  speech.Audio = {qvtest::Track("libopencore_amrnb", 8000, 1, 4750)};
  const std::string amrOut = OutPath("speech.m4a");
  const TTerminateInfo amr = ConvertQueued(qvtest::MakeClip(speech), Codecs(nullptr, "aac"), amrOut);
  ASSERT_TRUE(amr.Finished) << amr.ExceptionMsg;
  EXPECT_NEAR(StreamSeconds(Summarize(amrOut), AVMEDIA_TYPE_AUDIO), 70, 0.5);
}
