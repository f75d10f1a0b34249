// One source of a quorvel-cli batch and what became of it. A task's end is read by the
// window's rule (TaskEndOf, app/core/BatchModel.h); the states here add what a command
// line run has and the window's rows have not (skipped files, a stop before the run).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "FFmpegQueue/QueueEvents.h"

namespace cli {

// What became of one source.
// Partial: finished, but the source ended clearly before its announced duration.
enum class TItemState { Queued, Skipped, Running, Finished, Failed, Stopped, Partial };
[[nodiscard]] const char *StateName(TItemState AState);
// Every state but Queued and Running: the item got its one end.
[[nodiscard]] bool IsFinalState(TItemState AState);

struct TBatchItem {
  std::string Source;
  std::string Output;  // empty when the source was skipped before an output was chosen
  int TaskIndex = -1;  // position in the queue of its round; -1 when not queued
  TItemState State = TItemState::Queued;
  std::string Error;       // reason of a skip or failure: the engine's own text
  std::string Reason;      // stable reason code (FailureReasons.h); empty when none
  std::string ReasonText;  // the reason as a Chinese sentence
  std::string Check;       // the output check: "passed", "failed" or "not-checked"
  int64_t SourceEnd = -1;  // µs where a partial source ended
  // A stopped item: how far into its source the kept output goes, in µs; -1 when no file
  // was kept (Output is then empty).
  int64_t Reached = -1;
  bool SourceHasVideo = true, SourceHasAudio = true;
  int64_t SourceDurationUs = -1;  // probed; -1 when unknown
  // A file of a folder that is not audio or video: skipped, and not held against the run.
  bool NotMedia = false;
  // Streams copied as they are (they already were what the preset writes).
  bool CopiedVideo = false, CopiedAudio = false;
  std::string Note;  // a copying preset's word on what it does not copy (Chinese)
};

// Sets the item's final state, reason and check from its task's end (TaskEndOf).
// AStopRequested: the batch was asked to stop; a task it ended before it ran is Stopped.
void ApplyTaskEnd(TBatchItem &AItem, const TTerminateInfo &AInfo, bool AStopRequested);

// How many items ended in each state.
// NotMedia: the skipped files of folders that are not audio or video (counted in Skipped).
struct TBatchCounts {
  int Files = 0, Finished = 0, Failed = 0, Skipped = 0, Stopped = 0, Partial = 0, NotMedia = 0;
};
[[nodiscard]] TBatchCounts CountItems(const std::vector<TBatchItem> &AItems);

// The status of a batch that ran to its end: files of folders that are not media count
// for nothing; a batch with nothing left to convert converted none.
[[nodiscard]] int BatchExitStatus(const TBatchCounts &ACounts);

using TClock = std::chrono::steady_clock;

// What the reports of a running item have shown so far.
struct TRunningState {
  TProgressInfo Last;
  bool HasReport = false;
  TClock::time_point FirstAt;
  int64_t FirstUs = -1;
  double Speed = 0;  // media seconds per wall second
};

// Takes one progress report into ARun: the last report and the speed measured since the
// first report that carried a time.
void TakeReport(TRunningState &ARun, const TProgressInfo &AInfo, TClock::time_point ANow);
// The output time of the last report, when it has one.
[[nodiscard]] bool ReportTimeKnown(const TProgressInfo &AInfo);

}  // namespace cli
