// Prints what a quorvel-cli batch does, as JSON lines or as text, from the queue's
// reports and ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "BatchItem.h"
#include "TerminalView.h"

namespace cli {

// Where the run reports: results (JSON lines or text) on Out, notes and failures on Err.
// Progress: Err is a terminal of Columns columns, where one line per running file is
// redrawn in place.
struct TBatchConsole {
  std::ostream &Out;
  std::ostream &Err;
  bool Progress = false;
  std::size_t Columns = 80;
};

// Called from the queue's worker and notification threads; every entry takes the one lock.
class TBatchReporter {
 public:
  // AItems: every source of the batch, in order; a file's "task" is its place there.
  TBatchReporter(const TBatchConsole &AConsole, bool AJson, std::vector<TBatchItem> &AItems)
      : FConsole(AConsole),
        FJson(AJson),
        FItems(AItems),
        FView(AConsole.Out, AConsole.Err, AConsole.Progress, AConsole.Columns) {}

  // The items of a round from AFirst on, as queued; those that never reached the queue
  // end right away.
  void BeginRound(std::size_t AFirst, std::vector<TBatchItem> ARound);
  // AFinal: the report a task sends when it ends, kept for its end line only.
  void Progress(const TProgressInfo &AInfo, bool AFinal = false);
  // A task's end; AStopRequested: the batch was asked to stop.
  void Terminated(const TTerminateInfo &AInfo, bool AStopRequested);
  // After a round, or for the rounds a stop left out: every item from AFirst on that got
  // no end counts as stopped.
  void CloseUnreported(std::size_t AFirst, std::size_t ACount);
  // The summary line.
  void Summary(bool AInterrupted);
  // A note on Err, above the progress lines.
  void Note(const std::string &AText);
  // The results could not be written: the reader of Out has gone (a closed pipe).
  [[nodiscard]] bool OutputClosed() const { return FOutputClosed; }

 private:
  int64_t Ordinal(const TBatchItem &AItem) const { return &AItem - FItems.data(); }
  void Ended(TBatchItem &AItem);
  void Redraw();
  void Result(const std::string &AText);

  const TBatchConsole &FConsole;
  const bool FJson;
  std::vector<TBatchItem> &FItems;
  TTerminalView FView;
  std::mutex FLock;
  std::map<int, std::size_t> FByTask;
  std::map<int, TRunningState> FRunning;
  const TClock::time_point FStart = TClock::now();
  std::atomic<bool> FOutputClosed{false};
};

}  // namespace cli
