/*
 * Ends a task's row for the command line, gives the batch's exit status from its counts and
 * measures a running file's speed from its progress reports.
 */
#include "BatchRows.h"

#include <algorithm>

#include "ProgressCells.h"

namespace cli {

int EndFileOfTask(TBatchModel &AModel, const TTerminateInfo &AInfo, bool AStopRequested) {
  const int row = AModel.RowOfTask(AInfo.TaskIndex);
  if (row < 0 || AModel.Ended(row)) return -1;
  // Read before EndTask, which can leave a failed row with no output; this planned path is then
  // put back.
  const std::string planned = AModel.Item(row).Output;
  AModel.EndTask(AInfo, AStopRequested);
  const TBatchItem &item = AModel.Item(row);
  // A row EndTask left unended, such as one stopped before it ran, is stopped here so every
  // returned row has its end.
  if (!IsEndState(item.State))
    AModel.StopUnended(row);
  else if (item.State == TItemState::Failed && item.Output.empty())
    AModel.SetOutput(row, planned);
  return row;
}

int BatchExitStatus(const TBatchCounts &ACounts) {
  const int counted = ACounts.Total - ACounts.NotMedia;
  if (ACounts.Finished == 0) return kExitFailed;
  return ACounts.Finished == counted ? kExitOk : kExitSome;
}

bool ReportTimeKnown(const TProgressInfo &AInfo) {
  return AInfo.CurrentDuration >= 0 && AInfo.CurrentDuration < kNoOutputTimeYetUs;
}

void TakeReport(TRunningState &ARun, const TProgressInfo &AInfo, TClock::time_point ANow) {
  const bool timeKnown = ReportTimeKnown(AInfo);
  // The first reports of an encoder with a delay may count audio alone; when the
  // time goes back the speed is measured afresh.
  if (timeKnown && ARun.HasReport && AInfo.CurrentDuration < ARun.Last.CurrentDuration)
    ARun.FirstUs = -1;
  if (timeKnown) {
    if (ARun.FirstUs < 0) {
      ARun.FirstUs = AInfo.CurrentDuration;
      ARun.FirstAt = ANow;
    } else {
      const double wall = std::chrono::duration<double>(ANow - ARun.FirstAt).count();
      // Speed waits for more than 0.2 s of wall time since the first timed report and never goes
      // below zero.
      if (wall > 0.2)
        ARun.Speed = std::max(0.0, (AInfo.CurrentDuration - ARun.FirstUs) / 1e6 / wall);
    }
  }
  ARun.Last = AInfo;
  ARun.HasReport = true;
}

}  // namespace cli
