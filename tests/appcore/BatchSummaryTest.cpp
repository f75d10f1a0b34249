#include <gtest/gtest.h>

#include "BatchSummary.h"

namespace {

constexpr int64_t S = 1'000'000;  // one second in µs

// Three files, two converting at once: a scripted series of reports and what the
// summary says after each step.
TEST(BatchSummary, ScriptedReportsFromSeveralRunningRows) {
  TBatchSummary b;
  b.Start({60 * S, 120 * S, 0}, 0);  // the third file's duration is not known yet
  const TBatchCounts none{3};
  EXPECT_EQ(b.StatusText(0, none), "已完成 0/3 个文件  总进度 0%  已用时间 00:00:00  剩余时间 估算中");

  // The engine's placeholder time at the start of a conversion counts for nothing, and
  // the first second gives no estimate.
  b.Progress(0, 2 * S, 60 * S, 1 * S);
  b.Progress(1, 10'000'000'000'000'000, 120 * S, 1 * S);
  EXPECT_FALSE(b.RemainingUs(1 * S));
  EXPECT_FALSE(b.Speed(1 * S));

  b.Progress(0, 12 * S, 60 * S, 4 * S);
  b.Progress(1, 8 * S, 120 * S, 4 * S);
  b.Progress(1, 6 * S, 120 * S, 4 * S);  // never backwards
  // 20 s of 270 s (the unknown file weighs the mean, 90 s); 20 s converted in 4 s.
  EXPECT_EQ(b.Percent(), 7);
  EXPECT_DOUBLE_EQ(*b.Speed(4 * S), 5.0);
  EXPECT_EQ(*b.RemainingUs(4 * S), 50 * S);  // (48 + 112 + 90) s at 5x
  EXPECT_EQ(b.StatusText(4 * S, none),
            "已完成 0/3 个文件  总进度 7%  已用时间 00:00:04  剩余时间 约00:00:50  速度 5.0x");
  EXPECT_EQ(b.TitleText("Q"), "7% - Q");

  // The first file finishes (its last report fell short of its end), the third starts
  // and brings its duration.
  b.TaskEnded(0, true, 10 * S);
  b.Progress(1, 30 * S, 120 * S, 10 * S);
  b.Progress(2, 0, 60 * S, 10 * S);
  EXPECT_EQ(b.Percent(), 37);  // 90 of 240 s
  EXPECT_DOUBLE_EQ(*b.Speed(10 * S), 9.0);
  EXPECT_EQ(*b.RemainingUs(10 * S) / S, 16);  // 150 s at 9x

  // Twenty seconds of pause count neither as time spent nor against the speed.
  b.Pause(10 * S);
  EXPECT_NE(b.StatusText(20 * S, none).find("已暂停"), std::string::npos);
  EXPECT_EQ(b.ElapsedUs(20 * S), 10 * S);
  b.Resume(30 * S);
  EXPECT_EQ(b.ElapsedUs(30 * S), 10 * S);

  // The second file fails: its rest is no longer to do and does not speed the pace up.
  b.Progress(1, 50 * S, 120 * S, 34 * S);
  b.Progress(2, 30 * S, 60 * S, 35 * S);
  b.TaskEnded(1, false, 35 * S);
  EXPECT_EQ(b.Percent(), 87);  // (60 + 120 + 30) of 240 s
  EXPECT_EQ(b.FilesEnded(), 2);
  EXPECT_EQ(b.FilesFinished(), 1);
  EXPECT_EQ(b.FilesFailed(), 1);
  const double speed = *b.Speed(35 * S);  // 140 s converted in 15 s
  EXPECT_NEAR(speed, 140.0 / 15.0, 1e-9);
  EXPECT_EQ(*b.RemainingUs(35 * S), static_cast<int64_t>(30 * S / speed));

  b.TaskEnded(2, true, 38 * S);
  EXPECT_EQ(b.Percent(), 100);
  EXPECT_EQ(*b.RemainingUs(38 * S), 0);
  // The files as the rows count them: ended only when their row has its end.
  const TBatchCounts ended{3, 3, 2, 0, 1};
  EXPECT_EQ(b.StatusText(38 * S, ended),
            "已完成 3/3 个文件（1 个失败）  总进度 100%  已用时间 00:00:18  剩余时间 00:00:00  "
            "速度 9.4x");
  // A failure's message open for a minute after the last end: the time stands still.
  EXPECT_EQ(b.StatusText(98 * S, ended), b.StatusText(38 * S, ended));
}

// A batch over before any estimate could settle has nothing left to estimate.
TEST(BatchSummary, AllDoneNeverSaysEstimating) {
  TBatchSummary b;
  b.Start({2 * S, 2 * S}, 0);
  b.TaskEnded(0, false, 1 * S);
  b.TaskEnded(1, true, 2 * S);
  EXPECT_EQ(b.StatusText(2 * S, TBatchCounts{2, 2, 1, 0, 0, 1}),
            "已完成 2/2 个文件（1 个停止）  总进度 100%  已用时间 00:00:02  剩余时间 00:00:00");
}

// The end counts every kind of end and the rows that never ran.
TEST(BatchSummary, EndTextCountsEveryFinalState) {
  struct TCase {
    TBatchCounts Counts;
    bool Stopped;
    const char *Title, *Body;
  } cases[] = {
      {{3, 3, 3}, false, "转换完成", "3 个文件转换完成"},
      {{4, 4, 1, 0, 3}, false, "转换完成", "1 个文件转换完成，3 个文件失败"},
      {{5, 5, 1, 1, 2, 1}, false, "转换完成",
       "1 个文件转换完成，1 个文件部分完成，2 个文件失败，1 个文件停止"},
      {{2, 2, 0, 0, 2}, false, "转换完成", "2 个文件失败"},
      {{6, 4, 2, 0, 0, 2, 1}, true, "转换已停止",
       "2 个文件已完成，2 个文件停止（其中 1 个保留了停止前转换的部分），2 个文件未转换"},
  };
  for (const TCase &c : cases) {
    const TBatchEndText t = BatchEndText(c.Counts, c.Stopped);
    EXPECT_EQ(t.Title, c.Title) << c.Body;
    EXPECT_EQ(t.Body, c.Body);
  }
}

TEST(BatchSummary, FilesOfUnknownDurationStillCount) {
  TBatchSummary b;
  b.Start({0, 0}, 0);
  b.Progress(0, 5 * S, 0, 4 * S);  // a stream without any duration
  EXPECT_EQ(b.Percent(), 0);
  EXPECT_DOUBLE_EQ(*b.Speed(4 * S), 1.25);
  b.TaskEnded(0, true, 8 * S);
  EXPECT_EQ(b.Percent(), 50);
  EXPECT_EQ(b.FilesEnded(), 1);
  // Reports for tasks the batch does not have change nothing.
  b.Progress(7, 1 * S, 2 * S, 9 * S);
  b.TaskEnded(-1, true, 9 * S);
  EXPECT_EQ(b.FilesEnded(), 1);
}

}  // namespace
