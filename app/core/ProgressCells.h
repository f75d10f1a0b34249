// The texts a progress report writes into a row of the conversion list: current time,
// size written and progress.
#pragma once

#include <cstdint>
#include <string>

// "%.2d:%.2d:%.2d" of whole seconds; the hours wrap at 24.
[[nodiscard]] std::string TimeText(int64_t ASeconds);
// Bytes as mebibytes rounded to two decimals (halves to even), in the shortest decimal
// form, then "MB": 1234567 -> "1.18MB", 1048576 -> "1MB", 0 -> "0MB".
[[nodiscard]] std::string SizeText(int64_t ABytes);

// Before any output stream has a time, the engine reports this huge current duration.
inline constexpr int64_t kNoOutputTimeYetUs = 10000000000000000LL;

struct TProgressCells {
  std::string Time;          // the time cell
  std::string Size;          // the size cell
  bool PercentKnown = true;  // false: the progress cell reads "N/A"
  int Percent = 0;           // 0 to 100
};

// The cells of one report. A percentage above 100 (an overshoot of the expected
// duration) shows 100; the first reports, which carry no output time yet, show 0 % and
// the time "00:00:00" rather than 100 % of a made-up hour.
[[nodiscard]] TProgressCells ProgressCells(int64_t ACurrentDurationUs, int64_t ATotalDurationUs,
                                           int64_t ACurrentSizeBytes);

// The cells of one row through one run: from the first report on, its progress and time
// only move forward. The first reports of a conversion can go back (one stream has
// written further than another that starts later, or none has a time yet), and a row
// that goes 2 % -> 0 % reads as a fault.
class TRowProgress {
 public:
  [[nodiscard]] TProgressCells Report(int64_t ACurrentDurationUs, int64_t ATotalDurationUs,
                                      int64_t ACurrentSizeBytes);
  // The time cell of a row that finished, having read its source to AReachedUs: the last
  // report comes before the last pictures are written, and a 4 s film read "00:00:03".
  [[nodiscard]] std::string FinishedTime(int64_t AReachedUs);

 private:
  int64_t FShownUs = 0;
  int FShownPercent = 0;
};
