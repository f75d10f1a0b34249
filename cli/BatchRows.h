// quorvel-cli's files are rows of a TBatchModel (app/core/BatchModel.h): the same item,
// states, end rule and counts as the window's rows. What the command line adds: how a
// task's end is told for a file, the exit status from the counts, and the speed of a
// running file.
#pragma once

#include <chrono>
#include <cstdint>

#include "BatchModel.h"
#include "ExitStatus.h"
#include "FFmpegQueue/QueueEvents.h"

namespace cli {

// A task's end becomes its file's one final state by the model's rule (EndTask), with
// two differences of the command line: a stop that came before the task ran ends the file
// stopped (the window's row stays ready), and a failed file still names the output it was
// to write. Returns the row, or -1 when the task has no row or its row has ended.
int EndFileOfTask(TBatchModel &AModel, const TTerminateInfo &AInfo, bool AStopRequested);

// The status of a batch that ran to its end: files of folders that are not media count
// for nothing; a batch with nothing left to convert converted none.
[[nodiscard]] int BatchExitStatus(const TBatchCounts &ACounts);

using TClock = std::chrono::steady_clock;

// What the reports of a running file have shown so far.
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
