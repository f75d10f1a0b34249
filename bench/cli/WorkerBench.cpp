// What running each conversion in a worker process costs, measured on quorvel-cli:
//
//   bench_workers [repeats=3] [clips=400] [quorvel-cli path]
//
// 1. A list of many short files: `clips` copies of a 3 s clip through preset 200 (MP3),
//    "自动" deciding how many run at once, with worker processes and with QUORVEL_WORKERS=0
//    (every conversion in quorvel-cli's own threads, as before), and through the ffmpeg tool
//    with as many at once (xargs -P). Wall time, CPU time and the peak of the resident
//    memory of all processes together (every worker counted).
// 2. One conversion of a 1280x720 10 s source through presets 2803 (H.264) and 200, with
//    workers and through the tool.
// 3. A batch of 8 clips of 640x360, 6 s, preset 2803, two at a time: the memory of every
//    worker together against the tool's two processes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FFmpegLoader/FFmpegLoader.h"
#include "Launcher.h"
#include "MediaFixtures.h"

namespace fs = std::filesystem;

namespace {

using qvbench::MedianRun;
using qvbench::Spawn;
using qvbench::TRun;

void Row(const char *AName, const TRun &AOne, const TRun &ATwo) {
  std::printf("%-34s %8.2f %8.2f %7.3f | %8.2f %8.2f %7.3f | %7.0f %7.0f %7.3f\n", AName, AOne.Wall,
              ATwo.Wall, AOne.Wall / ATwo.Wall, AOne.Cpu, ATwo.Cpu, AOne.Cpu / ATwo.Cpu,
              AOne.PeakKb / 1024.0, ATwo.PeakKb / 1024.0, double(AOne.PeakKb) / ATwo.PeakKb);
}

std::vector<std::string> ToolBatch(const std::string &AFolder, const std::string &AExt,
                                   int AParallel, const std::string &AArgs, const std::string &AOut,
                                   const std::string &AOutExt) {
  return {"sh", "-c",
          "ls " + AFolder + "/*." + AExt + " | xargs -P " + std::to_string(AParallel) +
              " -I{} sh -c 'ffmpeg -nostdin -loglevel error -y -i {} " + AArgs + " " + AOut +
              "/$(basename {} ." + AExt + ")." + AOutExt + "'"};
}

}  // namespace

int main(int argc, char **argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int clips = argc > 2 ? std::max(1, std::atoi(argv[2])) : 400;
  const std::string cli = argc > 3 ? argv[3] : QUORVEL_CLI_PATH;
  qvbench::StartLauncher();
  if (!FFLoader().Load(kQueueLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  const std::string work = qvtest::FixtureDir() + "/bench-workers";
  const std::string qvOut = work + "/qv", ffOut = work + "/ff";
  const std::string mp3 = "-vn -c:a libmp3lame -b:a 128k -ar 44100 -ac 2";
  const std::string h264 =
      "-c:v libx264 -s 800x600 -b:v 1500k -r 29.97 -c:a aac -b:a 128k -ar 48000 -ac 2";
  std::printf("quorvel-cli with worker processes (A) against B; median of %d runs\n", repeats);
  std::printf("cores %u, load before: %s\n", std::thread::hardware_concurrency(),
              qvbench::LoadAverage().c_str());
  std::printf("%-34s %8s %8s %7s | %8s %8s %7s | %7s %7s %7s\n", "job (A against B)", "A wall",
              "B wall", "ratio", "A cpu", "B cpu", "ratio", "A MiB", "B MiB", "ratio");

  // 1. Many short files.
  const std::string list = work + "/short";
  fs::create_directories(list);
  qvtest::TClipParams shortClip;
  shortClip.DurationSec = 3;
  const std::string clip = qvtest::MakeClip(shortClip);
  for (int i = 0; i < clips; ++i)
    fs::copy_file(clip, list + "/c" + std::to_string(i) + ".mp4",
                  fs::copy_options::overwrite_existing);
  // "自动" for sound only: two per core.
  const int jobs = std::min(16, 2 * static_cast<int>(std::thread::hardware_concurrency()));
  const TRun workers = MedianRun(repeats, qvOut, {cli, "convert", "-p", "200", "-o", qvOut, list});
  const TRun threads = MedianRun(
      repeats, qvOut, {"env", "QUORVEL_WORKERS=0", cli, "convert", "-p", "200", "-o", qvOut, list});
  const TRun tool = MedianRun(repeats, ffOut, ToolBatch(list, "mp4", jobs, mp3, ffOut, "mp3"));
  const std::string name = std::to_string(clips) + " x 3 s, 200";
  Row((name + ", workers : threads").c_str(), workers, threads);
  Row((name + ", workers : tool").c_str(), workers, tool);

  // 2. One conversion at a time.
  const std::string source = qvtest::Fixture(qvtest::TFixture::Large720p);
  for (const auto &[id, args, ext] :
       {std::tuple{"2803", h264, "mp4"}, std::tuple{"200", mp3, "mp3"}}) {
    const TRun qv = MedianRun(repeats, qvOut, {cli, "convert", "-p", id, "-o", qvOut, source});
    std::vector<std::string> t = {"sh", "-c",
                                  "ffmpeg -nostdin -loglevel error -y -i " + source + " " + args +
                                      " " + ffOut + "/out." + ext};
    const TRun ff = MedianRun(repeats, ffOut, t);
    Row((std::string("720p 10 s, ") + id + ", workers : tool").c_str(), qv, ff);
  }

  // 3. Two at a time: every worker's memory against the tool's two processes.
  const std::string batch = work + "/batch";
  fs::create_directories(batch);
  qvtest::TClipParams params;
  params.Width = 640;
  params.Height = 360;
  params.DurationSec = 6;
  params.VideoBitRate = 1000000;
  const std::string mid = qvtest::MakeClip(params);
  for (int i = 0; i < 8; ++i)
    fs::copy_file(mid, batch + "/clip" + std::to_string(i) + ".mp4",
                  fs::copy_options::overwrite_existing);
  const TRun qv2 =
      MedianRun(repeats, qvOut, {cli, "convert", "-p", "2803", "-o", qvOut, "--jobs", "2", batch});
  const TRun th2 = MedianRun(repeats, qvOut,
                             {"env", "QUORVEL_WORKERS=0", cli, "convert", "-p", "2803", "-o", qvOut,
                              "--jobs", "2", batch});
  const TRun ff2 = MedianRun(repeats, ffOut, ToolBatch(batch, "mp4", 2, h264, ffOut, "mp4"));
  Row("8 x 6 s 640x360, 2803, 2 : threads", qv2, th2);
  Row("8 x 6 s 640x360, 2803, 2 : tool", qv2, ff2);
  std::printf("load after: %s\n", qvbench::LoadAverage().c_str());
  fs::remove_all(work);
  return 0;
}
