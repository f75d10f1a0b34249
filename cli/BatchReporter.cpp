#include "BatchReporter.h"

#include <sys/stat.h>

#include <algorithm>

#include "JsonEvents.h"

namespace cli {

void TBatchReporter::BeginRound(std::size_t AFirst, std::vector<TBatchItem> ARound) {
  std::lock_guard<std::mutex> g(FLock);
  FByTask.clear();
  FRunning.clear();
  for (std::size_t i = 0; i < ARound.size(); ++i) {
    TBatchItem &item = FItems[AFirst + i];
    item = std::move(ARound[i]);
    if (item.TaskIndex >= 0)
      FByTask[item.TaskIndex] = AFirst + i;
    else
      Ended(item);
  }
}

void TBatchReporter::Progress(const TProgressInfo &AInfo, bool AFinal) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FByTask.find(AInfo.TaskIndex);
  if (it == FByTask.end()) return;
  TBatchItem &item = FItems[it->second];
  if (IsFinalState(item.State)) return;
  item.State = TItemState::Running;
  TRunningState &run = FRunning[AInfo.TaskIndex];
  TakeReport(run, AInfo, TClock::now());
  if (AFinal) return;
  if (FJson) {
    FView.Line(JsonProgressEvent(Ordinal(item), item, run));
  } else if (FConsole.Terminal) {
    Redraw();
  }
}

void TBatchReporter::Terminated(const TTerminateInfo &AInfo, bool AStopRequested) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FByTask.find(AInfo.TaskIndex);
  if (it == FByTask.end()) return;
  TBatchItem &item = FItems[it->second];
  if (IsFinalState(item.State)) return;  // reported once only
  ApplyTaskEnd(item, AInfo, AStopRequested);
  Ended(item);
}

void TBatchReporter::CloseUnreported(std::size_t AFirst, std::size_t ACount) {
  std::lock_guard<std::mutex> g(FLock);
  for (std::size_t i = AFirst; i < std::min(FItems.size(), AFirst + ACount); ++i)
    if (!IsFinalState(FItems[i].State)) {
      FItems[i].State = TItemState::Stopped;
      Ended(FItems[i]);
    }
}

void TBatchReporter::Summary(bool AInterrupted) {
  std::lock_guard<std::mutex> g(FLock);
  FView.Clear();
  const TBatchCounts counts = CountItems(FItems);
  const double wall = std::chrono::duration<double>(TClock::now() - FStart).count();
  FView.Line(FJson ? JsonSummaryEvent(counts, AInterrupted, wall)
                   : SummaryLine(counts, AInterrupted, wall));
  FConsole.Out.flush();
  for (const TBatchItem &item : FItems)
    if (item.State == TItemState::Failed || item.State == TItemState::Skipped ||
        item.State == TItemState::Partial) {
      FConsole.Err << "quorvel-cli: " << item.Source << ": "
                   << (item.ReasonText.empty() ? item.Error : item.ReasonText) << "\n";
      if (!item.ReasonText.empty() && !item.Error.empty() && item.Error != item.ReasonText)
        FConsole.Err << "  " << item.Error << "\n";
    }
  FConsole.Err.flush();
}

void TBatchReporter::Ended(TBatchItem &AItem) {
  const TRunningState *run = nullptr;
  if (auto it = FRunning.find(AItem.TaskIndex); AItem.TaskIndex >= 0 && it != FRunning.end())
    run = &it->second;
  int64_t size = 0;
  if (!AItem.Output.empty()) {
    struct stat sb {};
    if (::stat(AItem.Output.c_str(), &sb) == 0) size = sb.st_size;
  }
  FView.Line(FJson ? JsonEndEvent(Ordinal(AItem), AItem, run, size) : EndLine(AItem, size));
  if (AItem.TaskIndex >= 0) FRunning.erase(AItem.TaskIndex);
  if (FConsole.Terminal && !FJson) Redraw();
}

void TBatchReporter::Redraw() {
  std::vector<std::string> lines;
  for (const auto &[task, run] : FRunning)
    if (run.HasReport) lines.push_back(RunningLine(FItems[FByTask[task]], run));
  FView.Draw(lines);
}

}  // namespace cli
