// Even loudness ("音量标准化"; --loudnorm): a quiet recording with loud claps, a loud
// one clipping at full scale, a mono voice written as stereo and the sound of a film all
// come out at -16 LUFS with true peaks under -1.5 dBTP, as long as their sources; a
// source next to silence stays as quiet as it was. Measured by the ffmpeg tool's
// ebur128 meter, not by the code under test (whose measuring pass must agree with it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "FFmpeg/Loudness.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "PresetConvertArgs.h"
#include "QueuedConversion.h"
#include "TempDir.h"

namespace {

std::string Shell(const std::string &ACommand) {
  std::string text;
  if (FILE *pipe = ::popen(ACommand.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    ::pclose(pipe);
  }
  return text;
}

struct TMeter {
  double Integrated = 1;  // LUFS; 1 = not read
  double TruePeak = 1;    // dBTP
};

// The meter's summary: "I: -16.0 LUFS" and, under "True peak:", "Peak: -2.1 dBFS".
TMeter Measure(const std::string &AFile) {
  const std::string text = Shell("ffmpeg -hide_banner -nostats -i '" + AFile +
                               "' -af ebur128=peak=true -f null - 2>&1");
  TMeter m;
  const size_t summary = text.rfind("Summary:");
  if (summary == std::string::npos) return m;
  const size_t i = text.find("I:", summary);
  const size_t peak = text.find("Peak:", text.find("True peak:", summary));
  if (i != std::string::npos) m.Integrated = std::strtod(text.c_str() + i + 2, nullptr);
  if (peak != std::string::npos) m.TruePeak = std::strtod(text.c_str() + peak + 5, nullptr);
  return m;
}

double Seconds(const std::string &AFile, const char *AStream) {
  const std::string text = Shell(std::string("ffprobe -v error -select_streams ") + AStream +
                               " -show_entries stream=duration -of csv=p=0 '" + AFile + "'");
  return text.empty() ? -1 : std::strtod(text.c_str(), nullptr);
}

TEST(Loudness, SourcesFromQuietToLoudEndAtTheTargetAndSilenceStaysAsItIs) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries)) << FFLoader().LastErrMsg();
  if (Shell("ffmpeg -hide_banner -version 2>/dev/null").empty()) GTEST_SKIP() << "no ffmpeg tool";

  struct TCase {
    const char *Name;
    int Preset;
    const char *Codec, *Container, *Extension;
    int Channels;
    double Amplitude, BurstPeak, BurstEverySec;
    bool Film;
  };
  const TCase cases[] = {
      // About -35 LUFS; claps at -14 dBFS would clip after one gain to -16: the gain rides.
      // AAC into M4A would be copied as it fits, were loudness not asked for.
      {"quiet with claps", 3105, "aac", "ipod", "m4a", 2, 0.018, 0.2, 2, false},
      // About -5 LUFS with claps at full scale: one gain down.
      {"loud, clipping", 3105, "pcm_s16le", "wav", "wav", 2, 0.6, 1.0, 1, false},
      // Measured as the stereo it becomes: a mono measurement would leave it 3 LU loud.
      {"mono to stereo", 3106, "pcm_s16le", "wav", "wav", 1, 0.05, 0, 1, false},
      {"film sound", 3101, "aac", "mp4", "mp4", 2, 0.018, 0.2, 2, true},
      // -77 dBFS: below the meter's gate; it stays there instead of being lifted 60 dB.
      {"next to silence", 3105, "pcm_s16le", "wav", "wav", 2, 0.00014, 0, 1, false},
  };
  TTempDir dir;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    qvtest::TClipParams params;
    params.DurationSec = 10;
    params.Container = c.Container;
    params.Extension = c.Extension;
    if (!c.Film) params.VideoCodec.clear();
    qvtest::TAudioTrack track = qvtest::Track(c.Codec, 44100, c.Channels, 128000);
    track.Amplitude = c.Amplitude;
    track.BurstPeak = c.BurstPeak;
    track.BurstEverySec = c.BurstEverySec;
    params.Audio = {track};
    const std::string source = qvtest::MakeClip(params);
    const TMeter before = Measure(source);
    // The engine's own measuring pass reads the same figures, quiet peaks included.
    const engine::TLoudness own =
        engine::MeasureLoudness(source, c.Film ? 1 : 0, AV_NOPTS_VALUE, INT64_MAX, nullptr);
    ASSERT_TRUE(own.Valid) << own.Error;
    EXPECT_NEAR(own.Integrated, before.Integrated, 0.2);
    EXPECT_NEAR(own.TruePeak, before.TruePeak, 0.2);

    TChosenOptions choices;
    choices.Loudnorm = true;
    if (c.Preset == 3106) choices.Channels = kStereo;
    const qvtest::TQueuedRun run =
        qvtest::ConvertQueued(source, c.Preset, false, false, dir.Path(), choices);
    ASSERT_TRUE(run.Finished) << run.Error;
    const TMeter after = Measure(run.Output);
    std::printf("%-16s %6.1f LUFS %5.1f dBTP -> %6.1f LUFS %5.1f dBTP\n", c.Name,
                before.Integrated, before.TruePeak, after.Integrated, after.TruePeak);
    if (c.Amplitude < 0.001) {
      EXPECT_LE(after.Integrated, -69.5);
      EXPECT_LT(after.TruePeak, -70.0);
    } else {
      EXPECT_NEAR(after.Integrated, -16.0, 1.0);
      EXPECT_LE(after.TruePeak, -1.5);
    }
    // What the filter holds back while it looks ahead is all written, at its time.
    EXPECT_NEAR(Seconds(run.Output, "a:0"), 10.0, 0.1);
    if (c.Film) {
      EXPECT_NEAR(Seconds(run.Output, "v:0"), 10.0, 0.1);
    }
  }
}

TEST(Loudness, OnlyPresetsThatEncodeTheSoundTakeIt) {
  cli::TPresetConvertArgs args;
  std::string error;
  EXPECT_TRUE(cli::ParsePresetConvertArgs({"-p", "3105", "--loudnorm", "a.wav"}, args, error))
      << error;
  EXPECT_TRUE(args.Choices.Loudnorm);
  for (const char *copying : {"3108", "3110"}) {
    EXPECT_FALSE(cli::ParsePresetConvertArgs({"-p", copying, "--loudnorm", "a.mp4"}, args, error));
    EXPECT_NE(error.find("copies the sound"), std::string::npos) << error;
  }
}

}  // namespace
