// The text form of a quorvel-cli batch: a line per ended file, a summary, and on a
// terminal one progress line per running file, redrawn in place below the ended ones.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "BatchItem.h"

namespace cli {

// The progress line of a running item.
[[nodiscard]] std::string RunningLine(const TBatchItem &AItem, const TRunningState &ARun);
// The line of an ended item; AOutputSize: the bytes of its output on disk.
[[nodiscard]] std::string EndLine(const TBatchItem &AItem, int64_t AOutputSize);
[[nodiscard]] std::string SummaryLine(const TBatchCounts &ACounts, bool AInterrupted,
                                      double ASeconds);

// Lines printed above a region of progress lines that is redrawn in place. Without a
// terminal there is no region: lines are printed as they come.
class TTerminalView {
 public:
  TTerminalView(std::ostream &AOut, bool ATerminal) : FOut(AOut), FTerminal(ATerminal) {}

  // One line above the progress lines.
  void Line(const std::string &AText);
  // Replaces the progress lines with ALines.
  void Draw(const std::vector<std::string> &ALines);
  // Removes the progress lines.
  void Clear();

 private:
  std::ostream &FOut;
  const bool FTerminal;
  int FDrawn = 0;  // progress lines on the screen below the ended ones
};

}  // namespace cli
