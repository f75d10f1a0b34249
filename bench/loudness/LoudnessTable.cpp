// Even loudness ("音量标准化", --loudnorm) on generated sources from -35 to -5 LUFS and
// one next to silence: steady tones, tones with claps far above them, a mono voice, the
// sound of films. Each is converted through the task queue with the window's records and
// measured before and after with the libraries' ebur128 meter. Prints one Markdown table
// (docs/loudness.md). It is about levels, not time: run it at any load.
//
//   bench_loudness
#include <cmath>
#include <cstdio>
#include <string>

#include "FFmpeg/Loudness.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "OptionLists.h"
#include "PresetCatalogue.h"
#include "QueuedConversion.h"
#include "TempDir.h"

namespace {

struct TSource {
  const char *Shape;
  double Lufs;  // about, as the tone's amplitude gives it
  int Channels;
  double ClapPeak;  // 0: a steady tone
  bool Film;
  int Preset;
};

// A stereo tone of peak A measures about 20·log10(A) − 0.7 LUFS; a mono one 3 LU less.
double AmplitudeFor(double ALufs, int AChannels) {
  return std::pow(10.0, (ALufs + (AChannels == 1 ? 3.7 : 0.7)) / 20.0);
}

engine::TLoudness Measure(const std::string &AFile) {
  AVFormatContext *ic = nullptr;
  int stream = -1;
  if (ff::format.avformat_open_input(&ic, AFile.c_str(), nullptr, nullptr) >= 0) {
    if (ff::format.avformat_find_stream_info(ic, nullptr) >= 0)
      stream = ff::format.av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ff::format.avformat_close_input(&ic);
  }
  return engine::MeasureLoudness(AFile, stream, AV_NOPTS_VALUE, INT64_MAX, nullptr);
}

}  // namespace

int main() {
  if (!FFLoader().Load(kQueueLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  const TSource sources[] = {
      {"tone with claps at -14 dBFS", -35, 2, 0.2, false, 3105},
      {"steady tone, mono", -32, 1, 0, false, 3106},
      {"film, tone with claps at -8 dBFS", -29, 2, 0.4, true, 3101},
      {"steady tone", -26, 2, 0, false, 3107},
      {"tone with claps at -3 dBFS", -23, 2, 0.7, false, 200},
      {"steady tone", -20, 2, 0, false, 3105},
      {"steady tone", -16, 2, 0, false, 3105},
      {"tone with claps at full scale", -13, 2, 1.0, false, 3106},
      {"film, tone with claps at full scale", -9, 2, 1.0, true, 3100},
      {"tone with claps at full scale", -5, 2, 1.0, false, 3105},
      {"next to silence (-77 dBFS)", -77, 2, 0, false, 3105},
  };
  TTempDir dir;
  std::printf("| Source | Preset | Before: LUFS | dBTP | After: LUFS | dBTP | Within |\n");
  std::printf("|---|---|---:|---:|---:|---:|---|\n");
  int misses = 0;
  for (const TSource &s : sources) {
    qvtest::TClipParams params;
    params.DurationSec = 20;
    if (s.Film) {
      params.Container = "mp4";
    } else {
      params.VideoCodec.clear();
      params.Container = "wav";
    }
    qvtest::TAudioTrack track =
        qvtest::Track(s.Film ? "aac" : "pcm_s16le", 44100, s.Channels, 128000);
    track.Amplitude = AmplitudeFor(s.Lufs, s.Channels);
    track.BurstPeak = s.ClapPeak;
    track.BurstEverySec = 2;
    params.Audio = {track};
    const std::string source = qvtest::MakeClip(params);
    TChosenOptions choices;
    choices.Loudnorm = true;
    if (s.Channels == 1) choices.Channels = kStereo;
    const qvtest::TQueuedRun run =
        qvtest::ConvertQueued(source, s.Preset, false, false, dir.Path(), choices);
    const engine::TLoudness before = Measure(source);
    if (!run.Finished) {
      std::printf("| %s | %d | %.1f | %.1f | failed: %s | | no |\n", s.Shape, s.Preset,
                  before.Integrated, before.TruePeak, run.Error.c_str());
      ++misses;
      continue;
    }
    const engine::TLoudness after = Measure(run.Output);
    const bool silent = engine::IsSilent(before);
    // Silence is not lifted: it stays under the meter's gate, its peaks far under any
    // level a listener would hear (a lossy encoder adds a little noise of its own).
    const bool within = silent ? engine::IsSilent(after) && after.TruePeak < -70
                               : std::fabs(after.Integrated - engine::kLoudnessTarget) <= 1.0 &&
                                     after.TruePeak <= engine::kTruePeakCeiling;
    if (!within) ++misses;
    const auto preset = FindPreset(s.Preset);
    std::printf("| %s | %d %s | %.1f | %.1f | %.1f | %.1f | %s |\n", s.Shape, s.Preset,
                preset ? preset->Name().c_str() : "", before.Integrated, before.TruePeak, after.Integrated,
                after.TruePeak, within ? (silent ? "left as it was" : "yes") : "NO");
  }
  return misses == 0 ? 0 : 2;
}
