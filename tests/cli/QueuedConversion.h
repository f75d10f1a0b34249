// One source queued and run as the window does it: the profile from the preset (with
// "keep" for the picture's size and rate where asked), the window's records, the task
// queue. For the matrix tests that feed awkward files to every family of presets.
#pragma once

#include <string>
#include <vector>

#include "FFmpegQueue/FFmpegQueue.h"
#include "OptionLists.h"
#include "PresetConvert.h"

namespace qvtest {

struct TQueuedRun {
  bool Finished = false;
  std::string Error;
  std::string Output;
};

inline TQueuedRun ConvertQueued(const std::string &ASource, int APreset, bool AKeepSize,
                                bool AKeepRate, const std::string &AOutDir,
                                const TChosenOptions &AChoices = {}) {
  TQueuedRun run;
  cli::TPresetConvertArgs args;
  args.Choices = AChoices;
  args.PresetId = APreset;
  args.Sources = {ASource};
  if (AKeepSize) args.Choices.Resolution = kKeepResolution;
  if (AKeepRate) args.Choices.FrameRate = kKeepFrameRate;
  TConversionProfile profile;
  std::string error;
  if (!cli::ConfigureBatchProfile(args, {ASource}, AOutDir, profile, error)) {
    run.Error = "profile: " + error;
    return run;
  }
  TFFmpegQueue queue;
  queue.TriggerEventInMainThread = false;
  const std::vector<TBatchItem> items =
      cli::QueueBatch(queue, profile, {ASource}, AOutDir, true);
  if (items.size() != 1 || items[0].State != TItemState::Ready) {
    run.Error = items.empty() ? "not queued" : "queue: " + items[0].Why.Detail;
    return run;
  }
  run.Output = items[0].Output;
  queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
    if (AInfo.TaskIndex < 0) return;
    run.Finished = AInfo.Finished && !AInfo.Exception;
    run.Error = AInfo.ExceptionMsg;
  };
  queue.Start(0);
  queue.ClearTasks();
  return run;
}

}  // namespace qvtest
