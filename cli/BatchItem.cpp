/*
 * Turns a task's end into its batch item's final state, counts items by state, gives the batch's
 * exit status from those counts and measures a running item's speed. ApplyTaskEnd reads the end
 * through TaskEndOf first; CountItems feeds BatchExitStatus; TakeReport takes one item's reports
 * in order into the same TRunningState.
 */
#include "BatchItem.h"

#include <algorithm>

#include "BatchModel.h"
#include "FailureReasons.h"
#include "ProgressCells.h"

namespace cli {

const char *StateName(TItemState AState) {
  switch (AState) {
    case TItemState::Queued:
      return "queued";
    case TItemState::Skipped:
      return "skipped";
    case TItemState::Running:
      return "running";
    case TItemState::Finished:
      return "finished";
    case TItemState::Failed:
      return "failed";
    case TItemState::Stopped:
      return "stopped";
    case TItemState::Partial:
      return "partial";
  }
  return "";
}

// Skipped counts as final too, so an item that never reached the queue already has its end.
bool IsFinalState(TItemState AState) {
  return AState != TItemState::Queued && AState != TItemState::Running;
}

void ApplyTaskEnd(TBatchItem &AItem, const TTerminateInfo &AInfo, bool AStopRequested) {
  // Set for every kind of end; any check other than Passed or Failed is written as "not-checked".
  AItem.Check = AInfo.OutputCheck == TOutputCheck::Passed   ? "passed"
                : AInfo.OutputCheck == TOutputCheck::Failed ? "failed"
                                                            : "not-checked";
  const TTaskEnd end = TaskEndOf(AInfo, AStopRequested);
  // An empty output in the end keeps the item's planned path, so a failed item still names the
  // file it was to write.
  if (!end.Output.empty()) AItem.Output = end.Output;
  switch (end.Kind) {
    case TEndKind::Partial:
      AItem.State = TItemState::Partial;
      AItem.Reason = end.Why.Code;
      AItem.ReasonText = end.Why.Sentence;
      AItem.Error = end.Why.Detail;
      AItem.SourceEnd = AInfo.SourceEndTime;
      break;
    case TEndKind::Finished:
      AItem.State = TItemState::Finished;
      break;
    case TEndKind::Failed: {
      AItem.State = TItemState::Failed;
      AItem.Error = end.FailureText;
      // The raw engine text stays in Error; ExplainFailure turns it, with the paths and which
      // streams the source has, into the stable code and sentence.
      const TFailureReason why = ExplainFailure(
          {AItem.Error, AItem.Source, AItem.Output, AItem.SourceHasVideo, AItem.SourceHasAudio});
      AItem.Reason = why.Code;
      AItem.ReasonText = why.Sentence;
      break;
    }
    case TEndKind::Stopped:
    case TEndKind::StoppedBeforeRun:
      // A task stopped while it ran keeps what it converted, unless that was nothing yet.
      AItem.State = TItemState::Stopped;
      AItem.Reached = end.Reached;
      if (end.Output.empty()) AItem.Output.clear();
      break;
  }
}

// Queued and Running items count only in Files; NotMedia is a part of Skipped, not beside it.
TBatchCounts CountItems(const std::vector<TBatchItem> &AItems) {
  TBatchCounts c;
  c.Files = static_cast<int>(AItems.size());
  for (const TBatchItem &item : AItems) switch (item.State) {
      case TItemState::Finished:
        ++c.Finished;
        break;
      case TItemState::Failed:
        ++c.Failed;
        break;
      case TItemState::Skipped:
        ++c.Skipped;
        if (item.NotMedia) ++c.NotMedia;
        break;
      case TItemState::Stopped:
        ++c.Stopped;
        break;
      case TItemState::Partial:
        ++c.Partial;
        break;
      default:
        break;
    }
  return c;
}

int BatchExitStatus(const TBatchCounts &ACounts) {
  const int counted = ACounts.Files - ACounts.NotMedia;
  // Checked first: 2 files, both not media, none finished gives kExitFailed; 10 files, 2 not
  // media, 8 finished gives kExitOk, and 5 finished gives kExitSome.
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
      // Speed waits for more than 0.2 s of wall time; a first time of 2 s and 8 s of media 3 s
      // later gives 2.0, and it never goes below zero.
      if (wall > 0.2)
        ARun.Speed = std::max(0.0, (AInfo.CurrentDuration - ARun.FirstUs) / 1e6 / wall);
    }
  }
  ARun.Last = AInfo;
  ARun.HasReport = true;
}

}  // namespace cli
