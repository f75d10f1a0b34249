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

#include "BatchRows.h"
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
  // AModel: a row for every source of the batch, in order; a file's "task" is its row.
  // Between rounds the caller sets the next rows up in it; during a round only the
  // reporter touches it.
  TBatchReporter(const TBatchConsole &AConsole, bool AJson, TBatchModel &AModel)
      : FConsole(AConsole),
        FJson(AJson),
        FModel(AModel),
        FView(AConsole.Out, AConsole.Err, AConsole.Progress, AConsole.Columns) {}

  // The rows of a round, ACount from AFirst on, as set up: those that never reached the
  // queue (skipped, failed) end right away.
  void BeginRound(std::size_t AFirst, std::size_t ACount);
  // AFinal: the report a task sends when it ends, kept for its end line only.
  void Progress(const TProgressInfo &AInfo, bool AFinal = false);
  // A task's end; AStopRequested: the batch was asked to stop.
  void Terminated(const TTerminateInfo &AInfo, bool AStopRequested);
  // After a round, or for the rounds a stop left out: every row from AFirst on that got
  // no end counts as stopped.
  void CloseUnreported(std::size_t AFirst, std::size_t ACount);
  // The summary line.
  void Summary(bool AInterrupted);
  // A note on Err, above the progress lines.
  void Note(const std::string &AText);
  // The results could not be written: the reader of Out has gone (a closed pipe).
  [[nodiscard]] bool OutputClosed() const { return FOutputClosed; }

 private:
  // ATask: the row's task in the round, -1 when it had none.
  void Ended(int ARow, int ATask);
  void Redraw();
  void Result(const std::string &AText);

  const TBatchConsole &FConsole;
  const bool FJson;
  TBatchModel &FModel;
  TTerminalView FView;
  std::mutex FLock;
  std::map<int, TRunningState> FRunning;  // task -> its reports
  const TClock::time_point FStart = TClock::now();
  std::atomic<bool> FOutputClosed{false};
};

}  // namespace cli
