#include "ProgressCells.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string TimeText(int64_t ASeconds) {
  if (ASeconds < 0) ASeconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", static_cast<int>((ASeconds / 3600) % 24),
                static_cast<int>((ASeconds / 60) % 60), static_cast<int>(ASeconds % 60));
  return text;
}

std::string SizeText(int64_t ABytes) {
  // Hundredths of a mebibyte, rounded half to even (nearbyint in the default mode), and
  // always two decimals: the cell starts as "0.00MB", and 1MB beside 1.18MB in one column
  // read as two number styles.
  const double hundredths = std::nearbyint(static_cast<double>(ABytes) / 1024.0 / 1024.0 * 100.0);
  const auto whole = static_cast<long long>(hundredths);
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld.%02lldMB", whole < 0 ? "-" : "", std::llabs(whole) / 100,
                std::llabs(whole) % 100);
  return text;
}

TProgressCells ProgressCells(int64_t ACurrentDurationUs, int64_t ATotalDurationUs,
                             int64_t ACurrentSizeBytes) {
  TProgressCells cells;
  const bool noTimeYet = ACurrentDurationUs >= kNoOutputTimeYetUs;
  if (ATotalDurationUs > 0) {
    int64_t percent = noTimeYet ? 0 : 100;
    // Avoids the overflow of current * 100 for the huge first reports.
    if (!noTimeYet && ACurrentDurationUs < ATotalDurationUs)
      percent = ACurrentDurationUs * 100 / ATotalDurationUs;
    cells.Percent = static_cast<int>(percent < 0 ? 0 : percent);
  } else {
    cells.PercentKnown = false;
  }
  cells.Time = TimeText(noTimeYet ? 0 : ACurrentDurationUs / 1000000);
  cells.Size = SizeText(ACurrentSizeBytes);
  return cells;
}

TProgressCells TRowProgress::Report(int64_t ACurrentDurationUs, int64_t ATotalDurationUs,
                                    int64_t ACurrentSizeBytes) {
  if (ACurrentDurationUs < kNoOutputTimeYetUs && ACurrentDurationUs > FShownUs)
    FShownUs = ACurrentDurationUs;
  TProgressCells cells = ProgressCells(FShownUs, ATotalDurationUs, ACurrentSizeBytes);
  if (cells.PercentKnown) {
    FShownPercent = std::max(FShownPercent, cells.Percent);
    cells.Percent = FShownPercent;
  }
  return cells;
}

std::string TRowProgress::FinishedTime(int64_t AReachedUs) {
  if (AReachedUs < kNoOutputTimeYetUs) FShownUs = std::max(FShownUs, AReachedUs);
  return TimeText(FShownUs / 1000000);
}
