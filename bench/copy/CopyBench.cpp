// A film that already is what preset 2803 writes (H.264 High 1280x720 25 fps below
// 1500 kbit/s, AAC stereo 48 kHz below 128 kbit/s, "keep" for size and rate), converted
// by quorvel-cli with its streams copied and with --no-copy (encoded), and by the ffmpeg
// tool with "-c copy" and with the preset's settings. Each run is its own process,
// measured by bench/common; the median of the repeats by wall time is shown.
//
//   bench_copy [repeats=3] [seconds=10] [quorvel-cli path]
//
// The copy's cost is mostly fixed (starting, reading the source's facts), the encode's
// grows with the film: give a length of a real film's order (60 s) for the ratio people
// meet, and 10 s for the fixed cost's worst case.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FFmpegLoader/FFmpegLoader.h"
#include "Launcher.h"
#include "MediaFixtures.h"

int main(int argc, char **argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const std::string cli = argc > 3 ? argv[3] : QUORVEL_CLI_PATH;
  qvbench::StartLauncher();
  if (!FFLoader().Load(kQueueLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  qvtest::TClipParams p;
  p.VideoCodec = "libx264";
  p.Width = 1280;
  p.Height = 720;
  p.DurationSec = seconds;
  p.VideoBitRate = 1000000;
  p.KeyFrameInterval = 50;
  p.Audio = {qvtest::TAudioTrack{"aac", 48000, 2, 96000}};
  const std::string source = qvtest::MakeClip(p);
  const std::string work = qvtest::FixtureDir() + "/bench-copy";
  const std::string qvOut = work + "/qv", ffOut = work + "/ff";
  const std::vector<std::string> qv = {cli,     "convert", "-p",          "2803", "--size", "keep",
                                       "--fps", "keep",    "--overwrite", "-o",   qvOut,    source};
  std::vector<std::string> qvEncode = qv;
  qvEncode.insert(qvEncode.begin() + 4, "--no-copy");
  const std::string ffFile = ffOut + "/out.mp4";
  const std::vector<std::string> ffCopy = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                                           "-i",     source,     "-c",        "copy",  ffFile};
  const std::vector<std::string> ffEncode = {"ffmpeg", "-nostdin", "-loglevel", "error",   "-y",
                                             "-i",     source,     "-c:v",      "libx264", "-b:v",
                                             "1500k",  "-c:a",     "aac",       "-b:a",    "128k",
                                             "-ar",    "48000",    "-ac",       "2",       ffFile};

  const qvbench::TRun qc = qvbench::MedianRun(repeats, qvOut, qv);
  const qvbench::TRun qe = qvbench::MedianRun(repeats, qvOut, qvEncode);
  const bool tool = qvbench::OnPath("ffmpeg");
  qvbench::TRun fc{}, fe{};
  if (tool) {
    fc = qvbench::MedianRun(repeats, ffOut, ffCopy);
    fe = qvbench::MedianRun(repeats, ffOut, ffEncode);
  }
  std::printf("source: %s (1280x720 H.264 High 25 fps, %d s), load %s\n", source.c_str(), seconds,
              qvbench::LoadAverage().c_str());
  std::printf("%-28s %9s %9s\n", "job", "wall s", "cpu s");
  std::printf("%-28s %9.3f %9.3f\n", "quorvel-cli copy", qc.Wall, qc.Cpu);
  std::printf("%-28s %9.3f %9.3f\n", "quorvel-cli --no-copy", qe.Wall, qe.Cpu);
  if (tool) {
    std::printf("%-28s %9.3f %9.3f\n", "ffmpeg -c copy", fc.Wall, fc.Cpu);
    std::printf("%-28s %9.3f %9.3f\n", "ffmpeg encode (2803's)", fe.Wall, fe.Cpu);
  }
  std::printf("copy / encode, quorvel-cli (wall): %.4f (target <= 0.05)\n", qc.Wall / qe.Wall);
  if (tool) {
    std::printf("copy / encode, ffmpeg tool (wall): %.4f\n", fc.Wall / fe.Wall);
    std::printf("quorvel-cli copy / ffmpeg copy (wall): %.3f\n", qc.Wall / fc.Wall);
  }
  return qc.Wall / qe.Wall <= 0.05 ? 0 : 1;
}
