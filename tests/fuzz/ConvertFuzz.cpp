// libFuzzer target: arbitrary bytes as a source converted like a row of the window. The
// bytes become a file, the file a task with the window's records for one of four presets
// (H.264 in MP4, MPEG-4 in AVI, MP3, WMA), cut to a few seconds of output, run by the
// task queue to its end. A crash, a leak, undefined behaviour or a run that never ends (caught by
// libFuzzer's -timeout) is a fault a user's broken file could trigger.
//
// With QUORVEL_FUZZ_WORKERS=1 in the environment the queue runs the conversion in its
// worker process (quorvel-worker of the same build), as the window and quorvel-cli do:
// the process path itself is under test (records over the pipe, reports back, the end).
// The worker's own faults then end the worker, not this process; such an end aborts here
// so that libFuzzer keeps the input (the worker's sanitizer report is on stderr above).
// Coverage is only this process's, so worker mode finds crashes but is not guided by the
// engine's branches: fuzz the engine in this process, the hand-over in worker mode.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ConversionProfile.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegLogger/FFmpegLogger.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "OptionRules.h"
#include "PresetRows.h"
#include "TaskRecords.h"

namespace {

// The first byte's six low bits pick the extension (guessing by name is part of opening),
// its two top bits the preset (kPresets).
constexpr const char *kExtensions[] = {"avi", "mp4", "mkv", "mpg", "ts",  "flv",
                                       "mp3", "wav", "3gp", "mov", "m4a", "ogg"};
constexpr size_t kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];
// Output seconds per conversion: enough for the frame clock and the audio FIFO to run.
constexpr int64_t kOutputUs = 3 * 1000000;

std::string gDir;
// H.264 in MP4, MPEG-4 Part 2 in AVI (its headers are rewritten for colour), MP3 and WMA
// (a source's cover is written into its header).
int gPresets[4] = {};
bool gWorkers = false;

int FindPreset(bool AAudioOnly, const char *AExt, const char *AVideoCodec) {
  for (const TPresetRow &row : PresetRows())
    if (row.AudioOnly == AAudioOnly && row.Target == TDiscTarget::None && row.Ext &&
        std::strcmp(row.Ext, AExt) == 0 &&
        (!AVideoCodec || (row.VideoCodec && std::strcmp(row.VideoCodec, AVideoCodec) == 0)))
      return row.Id;
  std::fprintf(stderr, "no preset for %s\n", AExt);
  std::abort();
}

bool Setup() {
  if (!FFLoader().Load(kQueueLibraries)) {
    std::fprintf(stderr, "cannot load the media libraries: %s\n", FFLoader().LastErrMsg().c_str());
    std::abort();
  }
  GlobalLogger().SetLogLevel(llQuiet);
  GlobalLogger().SetTriggerEventInMainThread(false);
  ff::util.av_log_set_level(AV_LOG_QUIET);
  char tmpl[] = "/tmp/quorvel-convert-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  gDir = tmpl;
  std::atexit([] { rmdir(gDir.c_str()); });
  gPresets[0] = FindPreset(false, ".mp4", "libx264");
  gPresets[1] = FindPreset(false, ".avi", "mpeg4");
  gPresets[2] = FindPreset(true, ".mp3", nullptr);
  gPresets[3] = FindPreset(true, ".wma", nullptr);
  const char *workers = std::getenv("QUORVEL_FUZZ_WORKERS");
  gWorkers = workers && std::strcmp(workers, "1") == 0;
  std::fprintf(stderr, "presets %d, %d, %d, %d, %s\n", gPresets[0], gPresets[1], gPresets[2],
               gPresets[3], gWorkers ? "in worker processes" : "in this process");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static const bool ready = Setup();
  (void)ready;
  if (ASize < 1) return 0;
  const std::string source =
      gDir + "/source." + kExtensions[(AData[0] & 0x3f) % kExtensionCount];
  FILE *f = std::fopen(source.c_str(), "wb");
  if (!f) std::abort();
  if (ASize > 1) std::fwrite(AData + 1, 1, ASize - 1, f);
  std::fclose(f);

  TConversionProfile profile;
  profile.Reset();
  profile.VideoSelectType = gPresets[AData[0] >> 6];
  profile.AFileName = source;
  if (!ConfigureProfile(profile, gDir, {})) std::abort();
  const std::string output = gDir + "/output" + FindPresetRow(profile.VideoSelectType)->Ext;

  {
    TFFmpegQueue queue;
    queue.TriggerEventInMainThread = false;
    if (gWorkers) queue.RunMode = TCustomFFmpegQueue::TRunMode::Processes;
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
    queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
      if (AInfo.TaskIndex >= 0 && AInfo.WorkerEnd != TWorkerEnd::None) {
        std::fprintf(stderr, "the worker ended: %s\n", AInfo.ExceptionMsg.c_str());
        std::abort();
      }
      if (AInfo.TaskIndex >= 0) return;
      std::lock_guard<std::mutex> g(lock);
      done = true;
      cond.notify_all();
    };
    const TInputOptions input = BuildInputOptions(source, profile);
    const int task = queue.AddTask(source, &input);
    if (task >= 0) {
      TOutputOptions out = BuildOutputOptions(output, profile, TAddKind::OneFile);
      out.TimeLength = kOutputUs;
      if (queue.SetOutputFile(task, output, &out)) {
        queue.Start(1);
        std::unique_lock<std::mutex> g(lock);
        cond.wait(g, [&] { return done; });
      }
    }
    queue.ClearTasks();
  }
  std::remove(output.c_str());
  std::remove(source.c_str());
  return 0;
}
