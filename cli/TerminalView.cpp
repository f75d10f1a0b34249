#include "TerminalView.h"

#include <cstdio>

#include "ProgressCells.h"
#include "OutputNaming.h"

namespace cli {
namespace {

std::string FileNameOf(const std::string &APath) {
  const std::string name = ExtractFileName(APath);
  return name.empty() ? APath : name;
}

std::string Fixed(double AValue, int ADecimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", ADecimals, AValue);
  return buf;
}

}  // namespace

std::string RunningLine(const TBatchItem &AItem, const TRunningState &ARun) {
  const TProgressInfo &p = ARun.Last;
  const TProgressCells cells = ProgressCells(p.CurrentDuration, p.TotalDuration, p.CurrentSize);
  constexpr int kBar = 24;
  const int filled = cells.PercentKnown ? cells.Percent * kBar / 100 : 0;
  std::string name = FileNameOf(AItem.Source);
  if (name.size() > 32) name = name.substr(0, 29) + "...";
  std::string line = name + " [" + std::string(filled, '#') + std::string(kBar - filled, '-') +
                     "] " + (cells.PercentKnown ? std::to_string(cells.Percent) + "%" : "N/A") +
                     "  " + cells.Time + "  " + cells.Size;
  if (ARun.Speed > 0) line += "  " + Fixed(ARun.Speed, 1) + "x";
  return line;
}

std::string EndLine(const TBatchItem &AItem, int64_t AOutputSize) {
  std::string s = std::string(StateName(AItem.State)) + ": " + AItem.Source;
  if (!AItem.Output.empty() && AItem.State != TItemState::Skipped)
    s += " -> " + AItem.Output + " (" + SizeText(AOutputSize) + ")";
  if (!AItem.ReasonText.empty())
    s += ": " + AItem.ReasonText + " (" + AItem.Reason + ": " + AItem.Error + ")";
  else if (!AItem.Error.empty())
    s += ": " + AItem.Error;
  return s;
}

std::string SummaryLine(const TBatchCounts &ACounts, bool AInterrupted, double ASeconds) {
  std::string s = std::to_string(ACounts.Files) + " file(s): " + std::to_string(ACounts.Finished) +
                  " finished";
  if (ACounts.Failed) s += ", " + std::to_string(ACounts.Failed) + " failed";
  if (ACounts.Skipped) s += ", " + std::to_string(ACounts.Skipped) + " skipped";
  if (ACounts.Stopped) s += ", " + std::to_string(ACounts.Stopped) + " stopped";
  if (ACounts.Partial) s += ", " + std::to_string(ACounts.Partial) + " partial";
  s += " in " + Fixed(ASeconds, 1) + " s" + (AInterrupted ? " (interrupted)" : "");
  return s;
}

void TTerminalView::Line(const std::string &AText) {
  Clear();
  FOut << AText << "\n";
  FOut.flush();
}

void TTerminalView::Draw(const std::vector<std::string> &ALines) {
  Clear();
  if (!FTerminal) return;
  for (const std::string &l : ALines) {
    FOut << "\r\033[K" << l << "\n";
    ++FDrawn;
  }
  FOut.flush();
}

void TTerminalView::Clear() {
  if (!FTerminal || FDrawn == 0) return;
  FOut << "\033[" << FDrawn << "A\r\033[J";
  FDrawn = 0;
}

}  // namespace cli
