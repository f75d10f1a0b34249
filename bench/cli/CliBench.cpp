// quorvel-cli against the ffmpeg command-line tool: the same sources converted with the same
// settings, each run as its own process, measured by bench/common (wall time, user+system CPU
// time and peak resident memory of all its processes together).
//
//   bench_cli [repeats=3] [quorvel-cli path]
//
// Per preset (100, 2803, 200) one 1280x720 10 s source; then a batch of 8 clips through
// --jobs 1 and --jobs 2, and through the tool one file after another and two at a time.
// Where HandBrakeCLI is installed, preset 2803's settings (x264, 800x600, 1500 kbit/s,
// 29.97 fps, AAC 128 kbit/s 48 kHz stereo) are also run through it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FFmpegLoader/FFmpegLoader.h"
#include "Launcher.h"
#include "MediaFixtures.h"

namespace fs = std::filesystem;

namespace {

using qvbench::MedianRun;
using qvbench::OnPath;
using qvbench::ReadAll;
using qvbench::Spawn;
using qvbench::TRun;

void Row(const char *AName, const TRun &AQv, const TRun &ATool) {
  std::printf("%-26s %8.2f %8.2f %8.3f | %8.2f %8.2f %8.3f | %8.0f %8.0f %8.3f\n", AName, AQv.Wall,
              ATool.Wall, AQv.Wall / ATool.Wall, AQv.Cpu, ATool.Cpu, AQv.Cpu / ATool.Cpu,
              AQv.PeakKb / 1024.0, ATool.PeakKb / 1024.0, double(AQv.PeakKb) / ATool.PeakKb);
}

void Heading() {
  std::printf("%-26s %8s %8s %8s | %8s %8s %8s | %8s %8s %8s\n", "job", "qv wall", "ff wall",
              "ratio", "qv cpu", "ff cpu", "ratio", "qv MiB", "ff MiB", "ratio");
}

}  // namespace

int main(int argc, char **argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string cli = argc > 2 ? argv[2] : QUORVEL_CLI_PATH;
  qvbench::StartLauncher();
  if (!FFLoader().Load(kQueueLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  const std::string source = qvtest::Fixture(qvtest::TFixture::Large720p);
  const std::string work = qvtest::FixtureDir() + "/bench";
  const std::string qvOut = work + "/qv", ffOut = work + "/ff";

  // The preset's settings written as tool arguments: the program's "libx264-default" is
  // x264's medium preset, the tool's default; libfaac is served by the built-in aac encoder.
  struct TPresetJob {
    const char *Id;
    const char *Ext;
    std::vector<std::string> Tool;
  };
  const std::vector<TPresetJob> jobs = {
      {"100",
       "avi",
       {"-c:v", "mpeg4", "-vtag", "XVID", "-b:v", "816k", "-r", "25", "-c:a", "libmp3lame", "-b:a",
        "128k", "-ar", "44100", "-ac", "2"}},
      {"2803",
       "mp4",
       {"-c:v", "libx264", "-s", "800x600", "-b:v", "1500k", "-r", "29.97", "-c:a", "aac", "-b:a",
        "128k", "-ar", "48000", "-ac", "2"}},
      {"200", "mp3", {"-vn", "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100", "-ac", "2"}},
  };
  std::string load = ReadAll("/proc/loadavg");
  std::printf("quorvel-cli against the ffmpeg tool; median of %d runs; load before: %s", repeats,
              load.c_str());
  std::printf("source: %s (1280x720, 10 s)\n", source.c_str());
  const bool handBrake = OnPath("HandBrakeCLI");
  if (!handBrake) std::printf("HandBrakeCLI: not installed, not measured\n");
  Heading();
  for (const TPresetJob &j : jobs) {
    const TRun qv = MedianRun(repeats, qvOut, {cli, "convert", "-p", j.Id, "-o", qvOut, source});
    std::vector<std::string> tool = {"ffmpeg", "-nostdin", "-loglevel", "error",
                                     "-y",     "-i",       source};
    tool.insert(tool.end(), j.Tool.begin(), j.Tool.end());
    tool.push_back(ffOut + "/out." + j.Ext);
    const TRun ff = MedianRun(repeats, ffOut, tool);
    Row((std::string("preset ") + j.Id).c_str(), qv, ff);
    if (handBrake && std::string(j.Id) == "2803") {
      const TRun hb =
          MedianRun(repeats, ffOut, {"HandBrakeCLI", "-i",   source,   "-o",    ffOut + "/hb.mp4",
                                     "-e",           "x264", "-b",     "1500",  "-w",
                                     "800",          "-l",   "600",    "-r",    "29.97",
                                     "--cfr",        "-E",   "av_aac", "-B",    "128",
                                     "-R",           "48",   "-6",     "stereo"});
      Row("preset 2803, HandBrakeCLI", qv, hb);
    }
  }

  // The batch: 8 clips of 640x360, 6 s each, preset 2803.
  const std::string batch = work + "/batch";
  fs::create_directories(batch);
  qvtest::TClipParams params;
  params.Width = 640;
  params.Height = 360;
  params.DurationSec = 6;
  params.VideoBitRate = 1000000;
  const std::string clip = qvtest::MakeClip(params);
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(batch + "/clip" + std::to_string(i) + ".mp4");
    fs::copy_file(clip, files.back(), fs::copy_options::overwrite_existing);
  }
  const TPresetJob &j = jobs[1];
  std::string toolArgs;
  for (const std::string &a : j.Tool) toolArgs += " " + a;
  const auto toolBatch = [&](int AParallel) {
    return std::vector<std::string>{"sh", "-c",
                                    "ls " + batch + "/*.mp4 | xargs -P " +
                                        std::to_string(AParallel) +
                                        " -I{} sh -c 'ffmpeg -nostdin -loglevel error -y -i {} " +
                                        toolArgs + " " + ffOut + "/$(basename {} .mp4).mp4'"};
  };
  const TRun qv1 =
      MedianRun(repeats, qvOut, {cli, "convert", "-p", "2803", "-o", qvOut, "--jobs", "1", batch});
  const TRun ff1 = MedianRun(repeats, ffOut, toolBatch(1));
  const TRun qv2 =
      MedianRun(repeats, qvOut, {cli, "convert", "-p", "2803", "-o", qvOut, "--jobs", "2", batch});
  const TRun ff2 = MedianRun(repeats, ffOut, toolBatch(2));
  Row("batch 8, 2803, 1 at once", qv1, ff1);
  Row("batch 8, 2803, 2 at once", qv2, ff2);
  std::printf("batch cpu/wall: quorvel-cli --jobs 1 %.2f, --jobs 2 %.2f; tool 1 %.2f, 2 %.2f\n",
              qv1.Cpu / qv1.Wall, qv2.Cpu / qv2.Wall, ff1.Cpu / ff1.Wall, ff2.Cpu / ff2.Wall);
  std::printf("--jobs 2 wall / --jobs 1 wall: %.3f\n", qv2.Wall / qv1.Wall);
  load = ReadAll("/proc/loadavg");
  std::printf("load after: %s", load.c_str());
  return 0;
}
