// quorvel-cli's files are the batch model's rows and end by the window's rule: the same
// notice gives the same outcome, and only a stop before the task ran differs (the window's
// row stays ready, the command line counts the file as stopped), and a failed file still
// names the output it was to write.
#include <gtest/gtest.h>

#include "BatchRows.h"
#include "FailureReasons.h"

TEST(CliBatchItem, TaskEndsReadAsTheWindowReadsThem) {
  using S = TItemState;
  TTerminateInfo finished;
  finished.Finished = true;
  finished.OutputCheck = TOutputCheck::Passed;
  finished.OutputFileName = "out/kept.mp4";
  TTerminateInfo partial = finished;
  partial.SourceEndedEarly = true;
  partial.SourceEndTime = 1'000'000;
  partial.SourceDuration = 4'000'000;
  TTerminateInfo failed;
  failed.Exception = true;
  failed.ExceptionMsg = "No space left on device";
  TTerminateInfo quiet;  // neither finished nor an error
  TTerminateInfo stoppedKept;
  stoppedKept.Stopped = true;
  stoppedKept.OutputFileName = "out/half.mp4";
  stoppedKept.SourceEndTime = 2'500'000;
  stoppedKept.SourceDuration = 4'000'000;
  const struct {
    const char *Name;
    TTerminateInfo Info;
    bool StopRequested;
    S Expected;
    const char *Reason;
    const char *Output;  // what the item names when it ended
    int64_t Reached;
  } cases[] = {
      {"finished", finished, false, S::Finished, "", "out/kept.mp4", -1},
      {"source ended early", partial, false, S::Partial, reason::kSourceEndedEarly,
       "out/kept.mp4", -1},
      {"error while stopping", failed, true, S::Failed, reason::kDiskFull, "out/planned.mp4", -1},
      {"stopped, its file kept", stoppedKept, true, S::Stopped, "", "out/half.mp4", 2'500'000},
      {"stopped before it ran", quiet, true, S::Stopped, "", "", -1},
      {"ended early without a stop", quiet, false, S::Failed, reason::kConversionFailed,
       "out/planned.mp4", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TBatchModel model(1);
    TBatchItem file;
    file.Source = "in/clip.mp4";
    ASSERT_EQ(model.Add(file, {}, {}), 0);
    model.BeginBatch({0});
    TTerminateInfo info = c.Info;
    info.TaskIndex = model.AddTask(0, "out/planned.mp4");
    EXPECT_EQ(cli::EndFileOfTask(model, info, c.StopRequested), 0);
    EXPECT_EQ(cli::EndFileOfTask(model, info, c.StopRequested), -1);  // told once only
    const TBatchItem &item = model.Item(0);
    EXPECT_EQ(item.State, c.Expected);
    EXPECT_EQ(item.Why.Code, c.Reason);
    EXPECT_EQ(item.Output, c.Output);
    EXPECT_EQ(item.Reached, c.Reached);
    EXPECT_TRUE(IsEndState(item.State));
    EXPECT_EQ(model.BatchCounts().Ended, 1);
  }
}
