// The text form of a quorvel-cli batch: a result line per ended file and a summary on
// stdout; notes on stderr; and, when stderr is a terminal, one progress line per running
// file on stderr, fitted to the terminal's width and redrawn in place below the rest.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "BatchRows.h"

namespace cli {

// True when AFd is a terminal that draws (not TERM=dumb): progress lines are for people.
[[nodiscard]] bool IsTerminal(int AFd);
// Its width: from the terminal, else $COLUMNS, else 80.
[[nodiscard]] std::size_t TerminalColumns(int AFd);

// The progress line of a running file in at most AColumns columns: the less room, the
// less it shows (the bar, then the speed, size and time go); the name is cut on a whole
// character.
[[nodiscard]] std::string RunningLine(const TBatchItem &AItem, const TRunningState &ARun,
                                      std::size_t AColumns = 80);
// The result line of an ended file; AOutputSize: the bytes of its output on disk, -1 when
// there is none.
[[nodiscard]] std::string EndLine(const TBatchItem &AItem, int64_t AOutputSize);
[[nodiscard]] std::string SummaryLine(const TBatchCounts &ACounts, bool AInterrupted,
                                      double ASeconds);

// Results on AOut, notes and the progress lines on AErr. Without AProgress there are no
// progress lines: everything is printed as it comes.
class TTerminalView {
 public:
  TTerminalView(std::ostream &AOut, std::ostream &AErr, bool AProgress, std::size_t AColumns)
      : FOut(AOut), FErr(AErr), FProgress(AProgress), FColumns(AColumns) {}

  // One result line. False when the output can no longer be written (its reader has gone).
  bool Result(const std::string &AText);
  // One note on the error stream, above the progress lines.
  void Note(const std::string &AText);
  // Replaces the progress lines with ALines, each cut to the width.
  void Draw(const std::vector<std::string> &ALines);
  // Removes the progress lines.
  void Clear();
  [[nodiscard]] std::size_t Columns() const { return FColumns; }

 private:
  std::ostream &FOut;
  std::ostream &FErr;
  const bool FProgress;
  const std::size_t FColumns;
  int FDrawn = 0;  // progress lines on the screen
};

}  // namespace cli
