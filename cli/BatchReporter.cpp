/*
 * Turns the queue's reports and task ends into result lines, JSON or text, on Out, notes on Err
 * and in-place lines for running tasks. Every public entry takes FLock; FRunning keeps a task's
 * reports from its first progress report until its end line is printed. A round runs BeginRound,
 * then Progress and Terminated, then CloseUnreported; Summary comes last.
 */
#include "BatchReporter.h"

#include <sys/stat.h>

#include <algorithm>

#include "JsonEvents.h"

namespace cli {

void TBatchReporter::BeginRound(std::size_t AFirst, std::size_t ACount) {
  std::lock_guard<std::mutex> g(FLock);
  // Running states left from an earlier round are dropped, so only this round's tasks are drawn.
  FRunning.clear();
  const int end = std::min(FModel.Count(), static_cast<int>(AFirst + ACount));
  // Rows the model already ended before the queue print their end now with task -1, so no running
  // state goes with them.
  for (int row = static_cast<int>(AFirst); row < end; ++row)
    if (FModel.Ended(row)) Ended(row, -1);
}

void TBatchReporter::Progress(const TProgressInfo &AInfo, bool AFinal) {
  std::lock_guard<std::mutex> g(FLock);
  if (!FModel.Progress(AInfo.TaskIndex, AInfo)) return;
  const int row = FModel.RowOfTask(AInfo.TaskIndex);
  TRunningState &run = FRunning[AInfo.TaskIndex];
  TakeReport(run, AInfo, TClock::now());
  // The final report updates the last report and speed for the end line but prints and redraws
  // nothing.
  if (AFinal) return;
  if (FJson) Result(JsonProgressEvent(row, FModel.Item(row), run));
  Redraw();
}

void TBatchReporter::Terminated(const TTerminateInfo &AInfo, bool AStopRequested) {
  std::lock_guard<std::mutex> g(FLock);
  const int row = EndFileOfTask(FModel, AInfo, AStopRequested);  // reported once only
  if (row >= 0) Ended(row, AInfo.TaskIndex);
}

void TBatchReporter::CloseUnreported(std::size_t AFirst, std::size_t ACount) {
  std::lock_guard<std::mutex> g(FLock);
  const int end = std::min(FModel.Count(), static_cast<int>(AFirst + ACount));
  for (int row = static_cast<int>(AFirst); row < end; ++row)
    if (!FModel.Ended(row)) {
      FModel.StopUnended(row);
      // The row's task is its position in TaskRows; a row with no task ends with -1.
      const std::vector<int> &tasks = FModel.TaskRows();
      const auto task = std::find(tasks.begin(), tasks.end(), row);
      Ended(row, task == tasks.end() ? -1 : static_cast<int>(task - tasks.begin()));
    }
}

void TBatchReporter::Summary(bool AInterrupted) {
  std::lock_guard<std::mutex> g(FLock);
  // Progress lines are cleared first so the summary does not mix with them.
  FView.Clear();
  const TBatchCounts counts = FModel.BatchCounts();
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
  // After the first failed write every later result is dropped; the flag is atomic so OutputClosed
  // can be read outside the lock.
  if (!FView.Result(AText)) FOutputClosed = true;
}

// Runs under FLock, held by the public entry that calls it. Size is -1 when there is no output or
// stat fails; the text line gets that, JSON gets 0.
void TBatchReporter::Ended(int ARow, int ATask) {
  const TBatchItem &item = FModel.Item(ARow);
  const TRunningState *run = nullptr;
  if (auto it = FRunning.find(ATask); ATask >= 0 && it != FRunning.end()) run = &it->second;
  int64_t size = -1;
  if (!item.Output.empty()) {
    struct stat sb {};
    if (::stat(item.Output.c_str(), &sb) == 0) size = sb.st_size;
  }
  Result(FJson ? JsonEndEvent(ARow, item, FModel.Output(ARow), run, std::max<int64_t>(size, 0))
               : EndLine(item, size));
  // Each failure is told once, in words, where people look for it.
  const bool told = item.State == TItemState::Failed || item.State == TItemState::Partial ||
                    (item.State == TItemState::Skipped && !item.NotMedia);
  if (told) {
    const TFailureReason &why = item.Why;
    std::string note =
        "quorvel-cli: " + item.Source + ": " + (why.Sentence.empty() ? why.Detail : why.Sentence);
    if (!why.Sentence.empty() && !why.Detail.empty() && why.Detail != why.Sentence)
      note += "\n  " + why.Detail;
    FView.Note(note);
  }
  // Erased only after the end line, which may still use the task's reports; the redraw then drops
  // its line.
  if (ATask >= 0) FRunning.erase(ATask);
  Redraw();
}

void TBatchReporter::Redraw() {
  if (!FConsole.Progress) return;
  std::vector<std::string> lines;
  for (const auto &[task, run] : FRunning)
    if (const int row = FModel.RowOfTask(task); run.HasReport && row >= 0)
      lines.push_back(RunningLine(FModel.Item(row), run, FView.Columns()));
  FView.Draw(lines);
}

}  // namespace cli
