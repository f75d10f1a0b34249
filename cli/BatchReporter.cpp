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
  if (FJson) Result(JsonProgressEvent(Ordinal(item), item, run));
  Redraw();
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
  Result(FJson ? JsonSummaryEvent(counts, AInterrupted, wall)
               : SummaryLine(counts, AInterrupted, wall));
  FConsole.Err.flush();
}

void TBatchReporter::Note(const std::string &AText) {
  std::lock_guard<std::mutex> g(FLock);
  FView.Note(AText);
  Redraw();
}

void TBatchReporter::Result(const std::string &AText) {
  if (FOutputClosed) return;
  if (!FView.Result(AText)) FOutputClosed = true;
}

void TBatchReporter::Ended(TBatchItem &AItem) {
  const TRunningState *run = nullptr;
  if (auto it = FRunning.find(AItem.TaskIndex); AItem.TaskIndex >= 0 && it != FRunning.end())
    run = &it->second;
  int64_t size = -1;
  if (!AItem.Output.empty()) {
    struct stat sb {};
    if (::stat(AItem.Output.c_str(), &sb) == 0) size = sb.st_size;
  }
  Result(FJson ? JsonEndEvent(Ordinal(AItem), AItem, run, std::max<int64_t>(size, 0))
               : EndLine(AItem, size));
  // Each failure is told once, in words, where people look for it.
  const bool told = AItem.State == TItemState::Failed || AItem.State == TItemState::Partial ||
                    (AItem.State == TItemState::Skipped && !AItem.NotMedia);
  if (told) {
    std::string note = "quorvel-cli: " + AItem.Source + ": " +
                       (AItem.ReasonText.empty() ? AItem.Error : AItem.ReasonText);
    if (!AItem.ReasonText.empty() && !AItem.Error.empty() && AItem.Error != AItem.ReasonText)
      note += "\n  " + AItem.Error;
    FView.Note(note);
  }
  if (AItem.TaskIndex >= 0) FRunning.erase(AItem.TaskIndex);
  Redraw();
}

void TBatchReporter::Redraw() {
  if (!FConsole.Progress) return;
  std::vector<std::string> lines;
  for (const auto &[task, run] : FRunning)
    if (run.HasReport) lines.push_back(RunningLine(FItems[FByTask[task]], run, FView.Columns()));
  FView.Draw(lines);
}

}  // namespace cli
