// Every source converted to fit 5, 10 and 25 MB through the task queue with the window's
// records (preset 3101, MP4 H.264 720p, unless a row names another), in worker processes
// as the window runs them; each output's size is compared with its target. Prints one
// Markdown table and the count of outputs within 90-100 %.
//
//   bench_size_target [first-row last-row]     (rows numbered from 1; all by default)
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "FFmpegQueue/SizeTarget.h"
#include "MediaFixtures.h"
#include "OptionLists.h"
#include "PresetConvert.h"

namespace fs = std::filesystem;

namespace {

struct TSource {
  const char *Name;
  double Seconds;
  int Width, Height;
  int Noise;
  const char *Codec;      // the source's video codec
  const char *Container;  // and container
  int Preset = 3101;
  bool Portrait = false;      // stored lying down, turned by its display matrix (a phone)
  bool VariableRate = false;  // timed in 1/600 s (a phone, a .mov)
  int AudioChannels = 2;
};

// Easy (clean pictures) to hard (heavy grain), short to long, and the shapes of the
// real-world set (tests/support/RealWorldClips) at lengths that a size target is for.
const std::vector<TSource> kSources = {
    {"clean 720p", 10, 1280, 720, 0, "libx264", "mp4"},
    {"light grain 720p", 10, 1280, 720, 6, "libx264", "mp4"},
    {"grain 720p", 10, 1280, 720, 20, "libx264", "mp4"},
    {"heavy grain 720p", 10, 1280, 720, 60, "libx264", "mp4"},
    {"light grain 480p", 30, 854, 480, 6, "libx264", "matroska"},
    {"heavy grain 480p", 30, 854, 480, 60, "libx264", "matroska"},
    {"grain 720p, 1 min", 60, 1280, 720, 20, "libx264", "mp4"},
    {"light grain 1080p", 20, 1920, 1080, 6, "libx264", "mp4"},
    {"grain 360p, 2 min", 120, 640, 360, 20, "mpeg4", "avi"},
    {"light grain 360p, 3 min", 180, 640, 360, 6, "mpeg4", "avi"},
    {"heavy grain 360p, 3 min", 180, 640, 360, 60, "libx264", "mp4"},
    {"phone portrait", 30, 640, 352, 20, "libx264", "mp4", 3101, true},
    {"phone .mov, 600 fps clock", 30, 640, 360, 20, "libx264", "mov", 3101, false, true},
    {"5.1 sound", 30, 854, 480, 20, "libx264", "matroska", 3101, false, false, 6},
    {"MPEG-2 in TS", 30, 720, 576, 20, "mpeg2video", "mpegts"},
    {"HEVC target", 30, 1280, 720, 20, "libx264", "mp4", 3102},
    {"AV1 target", 20, 854, 480, 20, "libx264", "mp4", 3103},
    {"VP9 target", 30, 854, 480, 20, "libx264", "matroska", 3104},
    {"copy preset to MKV", 30, 1280, 720, 20, "libx264", "matroska", 3109},
    {"MPEG-4 AVI preset", 60, 640, 360, 20, "mpeg4", "avi", 2804},
};

int64_t FileSize(const std::string &APath) {
  struct stat sb {};
  return ::stat(APath.c_str(), &sb) == 0 ? static_cast<int64_t>(sb.st_size) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (!FFLoader().Load(kQueueLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  const int first = argc > 2 ? std::atoi(argv[1]) : 1;
  const int last = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(kSources.size());
  const std::string work = qvtest::FixtureDir() + "/size-target";
  std::printf(
      "| # | source | length | preset | 5 MB | 10 MB | 25 MB |\n|---|---|---|---|---|---|---|\n");
  int outputs = 0, within = 0;
  for (int row = first; row <= last && row <= static_cast<int>(kSources.size()); ++row) {
    const TSource &s = kSources[row - 1];
    qvtest::TClipParams p;
    p.DurationSec = s.Seconds;
    p.Width = s.Width;
    p.Height = s.Height;
    p.Noise = s.Noise;
    p.VideoCodec = s.Codec;
    // Sources well above every target, so that each target means a real reduction.
    p.VideoBitRate = s.Noise >= 20 ? 12000000 : 4000000;
    p.Container = s.Container;
    p.Extension = p.Container == "matroska" ? "mkv" : p.Container == "mpegts" ? "ts" : p.Container;
    p.KeyFrameInterval = 50;
    p.DisplayRotation = s.Portrait ? 90 : 0;
    p.VariableFrameRate = s.VariableRate;
    p.Audio[0].Channels = s.AudioChannels;
    const std::string source = qvtest::MakeClip(p);
    std::string cells;
    for (const char *target : {"5", "10", "25"}) {
      const std::string dir = work + "/" + std::to_string(row) + "-" + target;
      fs::remove_all(dir);
      fs::create_directories(dir);
      cli::TPresetConvertArgs args;
      args.PresetId = s.Preset;
      args.Sources = {source};
      args.Choices.TargetSize = target;
      TConversionProfile profile;
      std::string error;
      if (!cli::ConfigureBatchProfile(args, {source}, dir, profile, error)) {
        std::fprintf(stderr, "%s: %s\n", s.Name, error.c_str());
        return 1;
      }
      TFFmpegQueue queue;
      queue.TriggerEventInMainThread = false;
      queue.RunMode = TCustomFFmpegQueue::TRunMode::Processes;
      const auto items = cli::QueueBatch(queue, profile, {source}, dir, true);
      std::string cell;
      if (items.size() != 1 || items[0].State != TItemState::Ready) {
        cell = "refused";
      } else {
        bool finished = false;
        std::atomic<bool> ended{false};
        std::string why;
        queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
          if (AInfo.TaskIndex < 0) {
            ended = true;
            return;
          }
          finished = AInfo.Finished;
          why = AInfo.ExceptionMsg;
        };
        const auto start = std::chrono::steady_clock::now();
        queue.Start(1);
        while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        queue.ClearTasks();
        const int64_t size = FileSize(items[0].Output);
        const double share = 100.0 * size / (std::atof(target) * kSizeTargetMegabyte);
        ++outputs;
        if (finished && share >= 90.0 && share <= 100.0) ++within;
        char text[96];
        if (!finished)
          std::snprintf(text, sizeof text, "failed");
        else
          std::snprintf(text, sizeof text, "%.2f MB, %.1f %% (%.0f s)", size / 1e6, share, seconds);
        cell = text;
        if (!finished) std::fprintf(stderr, "%s %s MB: %s\n", s.Name, target, why.c_str());
        fs::remove_all(dir);
      }
      cells += " " + cell + " |";
    }
    std::printf("| %d | %s | %.0f s | %d |%s\n", row, s.Name, s.Seconds, s.Preset, cells.c_str());
    std::fflush(stdout);
  }
  std::printf("\n%d of %d outputs within 90-100 %% of their target.\n", within, outputs);
  return 0;
}
