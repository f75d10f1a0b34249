/*
 * Builds the text lines of a batch and prints them: RunningLine, EndLine and SummaryLine make
 * strings sized in terminal columns, and TTerminalView writes them. Every Result, Note and Draw
 * starts with Clear, which moves the cursor up over the FDrawn progress lines last printed and
 * erases them. A result or note then takes their place, and the next Draw repaints the progress
 * below it.
 */
#include "TerminalView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "FailureReasons.h"
#include "OutputNaming.h"
#include "ProgressCells.h"
#include "TextWidth.h"

namespace cli {
namespace {

std::string FileNameOf(const std::string &APath) {
  const std::string name = ExtractFileName(APath);
  return name.empty() ? APath : name;
}

// For example, Fixed(3.14159, 1) gives "3.1".
std::string Fixed(double AValue, int ADecimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", ADecimals, AValue);
  return buf;
}

}  // namespace

bool IsTerminal(int AFd) {
  const char *term = std::getenv("TERM");
  // An unset TERM counts as a drawing terminal.
  return ::isatty(AFd) && !(term && std::string(term) == "dumb");
}

std::size_t TerminalColumns(int AFd) {
  struct winsize ws {};
  // The ioctl fails when AFd is not a terminal, such as a pipe; a $COLUMNS that atoi reads as zero
  // or less is ignored.
  if (::ioctl(AFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char *columns = std::getenv("COLUMNS"); columns && std::atoi(columns) > 0)
    return static_cast<std::size_t>(std::atoi(columns));
  return 80;
}

std::string RunningLine(const TBatchItem &AItem, const TRunningState &ARun, std::size_t AColumns) {
  const TProgressInfo &p = ARun.Last;
  const TProgressCells cells = ProgressCells(p.CurrentDuration, p.TotalDuration, p.CurrentSize);
  const std::string percent = cells.PercentKnown ? std::to_string(cells.Percent) + "%" : "N/A";
  std::vector<std::string> fields = {percent, cells.Time, cells.Size};
  if (ARun.Speed > 0) fields.push_back(Fixed(ARun.Speed, 1) + "x");
  const std::string name = FileNameOf(AItem.Source);
  // The last column is left free: a line that fills it wraps on some terminals.
  const std::size_t room = AColumns > 1 ? AColumns - 1 : 1;
  constexpr std::size_t kNameMax = 32, kNameMin = 12;
  const std::size_t nameWanted = std::min(DisplayWidth(name), kNameMax);
  // Tries the widest layout first: a 24-column bar, then 12, then none. For each it drops fields
  // from the end (speed, then size, then time) until the rest fits, and the first layout that
  // leaves the name enough room wins.
  for (const int bar : {24, 12, 0}) {
    for (std::size_t shown = fields.size(); shown >= 1; --shown) {
      std::string tail;
      for (std::size_t f = 0; f < shown; ++f) tail += (f ? "  " : " ") + fields[f];
      if (bar > 0) {
        // For example, Percent 50 on a 24-column bar fills 12 columns with '#'; an unknown percent
        // leaves the bar all '-'.
        const int filled = cells.PercentKnown ? cells.Percent * bar / 100 : 0;
        tail = " [" + std::string(filled, '#') + std::string(bar - filled, '-') + "]" + tail;
      }
      const std::size_t fixed = DisplayWidth(tail);
      if (fixed >= room) continue;
      const std::size_t nameRoom = room - fixed;
      // The name needs at least the smaller of its own width and 12 columns, so a 5-column name
      // needs 5. The last layout, with no bar and the percent alone, is taken whatever room the
      // name has.
      if (nameRoom < std::min(nameWanted, kNameMin) && !(bar == 0 && shown == 1)) continue;
      return FitToWidth(name, std::min(nameRoom, kNameMax)) + tail;
    }
  }
  // Reached only when even the percent alone leaves no column for the name; the name and percent
  // are then cut together.
  return FitToWidth(name + " " + percent, room);
}

std::string EndLine(const TBatchItem &AItem, int64_t AOutputSize) {
  std::string s = std::string(StateName(AItem.State)) + ": " + AItem.Source;
  if (!AItem.Output.empty() && AOutputSize >= 0)
    s += " -> " + AItem.Output + " (" + SizeText(AOutputSize) + ")";
  // Only stopped items show how far they got, and only when that is known (Reached 0 or more).
  if (AItem.State == TItemState::Stopped && AItem.Reached >= 0)
    s += " up to " + ClockText(AItem.Reached);
  if (!AItem.Why.Code.empty()) s += ": " + AItem.Why.Code;
  return s;
}

// Zero counts other than Finished are left out: 5 total, 3 finished and 2 failed in 12.34 s gives
// "5 file(s): 3 finished, 2 failed in 12.3 s".
std::string SummaryLine(const TBatchCounts &ACounts, bool AInterrupted, double ASeconds) {
  std::string s =
      std::to_string(ACounts.Total) + " file(s): " + std::to_string(ACounts.Finished) + " finished";
  if (ACounts.Failed) s += ", " + std::to_string(ACounts.Failed) + " failed";
  if (ACounts.Skipped) s += ", " + std::to_string(ACounts.Skipped) + " skipped";
  if (ACounts.Stopped) s += ", " + std::to_string(ACounts.Stopped) + " stopped";
  if (ACounts.Partial) s += ", " + std::to_string(ACounts.Partial) + " partial";
  s += " in " + Fixed(ASeconds, 1) + " s" + (AInterrupted ? " (interrupted)" : "");
  return s;
}

bool TTerminalView::Result(const std::string &AText) {
  Clear();
  FOut << AText << "\n";
  FOut.flush();
  return FOut.good();
}

void TTerminalView::Note(const std::string &AText) {
  Clear();
  FErr << AText << "\n";
  FErr.flush();
}

void TTerminalView::Draw(const std::vector<std::string> &ALines) {
  Clear();
  if (!FProgress) return;
  for (const std::string &l : ALines) {
    // \r and ESC[K clear the line before writing. Cutting to one column less than the width keeps
    // each line on one screen row, so FDrawn matches what Clear must erase.
    FErr << "\r\033[K" << CutToWidth(l, FColumns > 1 ? FColumns - 1 : 1) << "\n";
    ++FDrawn;
  }
  FErr.flush();
}

void TTerminalView::Clear() {
  if (!FProgress || FDrawn == 0) return;
  // ESC[nA moves the cursor up n rows, \r goes to column 0 and ESC[J erases to the end of the
  // screen; with FDrawn 3 this removes the three progress lines.
  FErr << "\033[" << FDrawn << "A\r\033[J";
  FDrawn = 0;
}

}  // namespace cli
