#include <gtest/gtest.h>

#include "ProgressCells.h"

namespace {

TEST(ProgressCellsTest, TimeTextWrapsHoursAtADay) {
  EXPECT_EQ(TimeText(0), "00:00:00");
  EXPECT_EQ(TimeText(59), "00:00:59");
  EXPECT_EQ(TimeText(3600 + 60 + 1), "01:01:01");
  EXPECT_EQ(TimeText(90061000000LL / 1000000), "01:01:01");  // 25 h 1 min 1 s
}

TEST(ProgressCellsTest, SizeTextRoundsHalvesToEvenWithTwoDecimals) {
  struct Case {
    int64_t bytes;
    const char *text;
  } cases[] = {
      {1234567, "1.18MB"}, {1048576, "1.00MB"},   {0, "0.00MB"},
      {131072, "0.12MB"},  // 12.5 hundredths: to the even 12
      {393216, "0.38MB"},  // 37.5 hundredths: to the even 38
      {1572864, "1.50MB"},  {10485760, "10.00MB"}, {1059062, "1.01MB"},
  };
  for (const Case &c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

TEST(ProgressCellsTest, PercentageUnknownDurationAndFirstReports) {
  TProgressCells half = ProgressCells(5000000, 10000000, 1048576);
  EXPECT_TRUE(half.PercentKnown);
  EXPECT_EQ(half.Percent, 50);
  EXPECT_EQ(half.Time, "00:00:05");
  EXPECT_EQ(half.Size, "1.00MB");

  TProgressCells unknown = ProgressCells(7000000, 0, 0);
  EXPECT_FALSE(unknown.PercentKnown);
  EXPECT_EQ(unknown.Time, "00:00:07");

  TProgressCells overshoot = ProgressCells(10040000, 10000000, 5);
  EXPECT_EQ(overshoot.Percent, 100);
  EXPECT_EQ(overshoot.Time, "00:00:10");

  // No output time yet: no 100 % of a made-up hour.
  TProgressCells first = ProgressCells(kNoOutputTimeYetUs, 10000000, 4096);
  EXPECT_EQ(first.Percent, 0);
  EXPECT_EQ(first.Time, "00:00:00");
}

// The reports of an H.264 job: nothing timed yet, then the sound ahead of the pictures
// that the encoder still holds back, then the pictures.
TEST(ProgressCellsTest, RowProgressOnlyMovesForward) {
  const struct {
    int64_t CurrentUs;
    int Percent;
    const char *Time;
  } reports[] = {
      {kNoOutputTimeYetUs, 0, "00:00:00"},
      {2200000, 2, "00:00:02"},
      {40000, 2, "00:00:02"},
      {1100000, 2, "00:00:02"},
      {3500000, 3, "00:00:03"},
      {kNoOutputTimeYetUs, 3, "00:00:03"},
      {100000000, 100, "00:01:40"},
  };
  TRowProgress row;
  int64_t size = 0;
  for (const auto &r : reports) {
    SCOPED_TRACE(r.CurrentUs);
    size += 1000;
    const TProgressCells cells = row.Report(r.CurrentUs, 100000000, size);
    EXPECT_TRUE(cells.PercentKnown);
    EXPECT_EQ(cells.Percent, r.Percent);
    EXPECT_EQ(cells.Time, r.Time);
    EXPECT_EQ(cells.Size, SizeText(size));
  }
  // Without a known duration the time still only moves forward.
  TRowProgress unknown;
  EXPECT_EQ(unknown.Report(kNoOutputTimeYetUs, 0, 0).Time, "00:00:00");
  EXPECT_EQ(unknown.Report(5000000, 0, 0).Time, "00:00:05");
  const TProgressCells back = unknown.Report(1000000, 0, 0);
  EXPECT_FALSE(back.PercentKnown);
  EXPECT_EQ(back.Time, "00:00:05");
  // A finished row shows how far its source was read; never less than it showed, and
  // an unknown end (-1) leaves the time as it was.
  TRowProgress finished;
  (void)finished.Report(3960000, 4000000, 0);
  EXPECT_EQ(finished.FinishedTime(4000000), "00:00:04");
  EXPECT_EQ(unknown.FinishedTime(2000000), "00:00:05");
  EXPECT_EQ(unknown.FinishedTime(-1), "00:00:05");
}

}  // namespace
