/*
 * Tests for the batch list model: adding rows, running them in batches of tasks, mapping tasks
 * back to rows, and turning each task's end into one final row state and the batch's counts. The
 * text recovery file that saves and reloads the list is checked too. The helpers Fill, StartAll
 * and Report build rows named "a", "b", …, open a batch over RowsToRun with one task per row, and
 * make progress reports against a four-second total. Every test keeps the same call order:
 * BeginBatch over the rows, then AddTask per row in that order so task k belongs to the k-th row
 * of the batch, then Progress and EndTask keyed by task index, then EndBatch. The last tests
 * probe, set up and screen real media fixtures through a queue, checking that a source is refused
 * with a reason before it ever becomes a row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "AVProbe.h"
#include "BatchModel.h"
#include "ListRecovery.h"
#include "MediaFixtures.h"
#include "TempDir.h"

namespace {

// Rows "a", "b", … in the given states.
void Fill(TBatchModel &AModel, const std::vector<TItemState> &AStates) {
  // Row i gets the one-letter source 'a' + i and the output name source + ".mp4", so six rows read
  // "a" to "f" and row 5 writes "f.mp4".
  for (std::size_t i = 0; i < AStates.size(); ++i) {
    TBatchItem item;
    item.Source = std::string(1, static_cast<char>('a' + i));
    item.State = AStates[i];
    TInputOptions in;
    in.FileName = item.Source;
    TOutputOptions out;
    out.FileName = item.Source + ".mp4";
    // Add returns the new row's index, so on an empty model the i-th item must land at index i; an
    // ASSERT here returns from Fill only, not from the calling test.
    ASSERT_EQ(AModel.Add(item, in, out), static_cast<int>(i));
  }
}

// Joins the sources in row order so a whole ordering compares as one string, e.g. "acb" after rows
// 1 and 2 swap.
std::string Sources(const TBatchModel &AModel) {
  std::string s;
  for (const std::string &source : AModel.Sources()) s += source;
  return s;
}

// One batch of every row to run, one task each.
void StartAll(TBatchModel &AModel) {
  // Each row of the batch gets its task in the same order, so task k maps to rows[k]; the task
  // output is source + ".out.mp4", e.g. "e.out.mp4" for row 4.
  const std::vector<int> rows = AModel.RowsToRun();
  AModel.BeginBatch(rows);
  for (const int row : rows) AModel.AddTask(row, AModel.Item(row).Source + ".out.mp4");
}

// The total is fixed at 4,000,000 µs, so a report of 2,000,000 µs is 50% and one of 1,000,000 µs
// is 25%.
TProgressInfo Report(int ATask, int64_t AUs) {
  TProgressInfo p;
  p.TaskIndex = ATask;
  p.CurrentDuration = AUs;
  p.TotalDuration = 4'000'000;
  p.CurrentSize = 1000;
  return p;
}

}  // namespace

TEST(BatchModel, StartRunsEveryRowButFinishedOnes) {
  using S = TItemState;
  TBatchModel m;
  Fill(m, {S::Finished, S::Ready, S::Failed, S::Finished, S::Stopped, S::Partial});
  // Only rows 0 and 3 are Finished, so rows 1, 2, 4 and 5 run; Failed, Stopped and Partial rows
  // are run again.
  EXPECT_EQ(m.RowsToRun(), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_FALSE(m.AllFinished());

  StartAll(m);
  // Rows of the batch start afresh; finished rows keep their state and have had their end.
  for (const int r : {1, 2, 4, 5}) {
    // Every row of the batch is reset to Ready and has not ended, while the finished row 0 counts
    // as already ended.
    EXPECT_EQ(m.Item(r).State, S::Ready) << r;
    EXPECT_FALSE(m.Ended(r)) << r;
  }
  EXPECT_EQ(m.Item(0).State, S::Finished);
  EXPECT_TRUE(m.Ended(0));
  // Four tasks for rows 1, 2, 4, 5: task 0 maps to row 1, task 3 to row 5, and task 4 is outside
  // the batch, giving -1.
  EXPECT_EQ(m.TaskCount(), 4);
  EXPECT_EQ(m.RowOfTask(0), 1);
  EXPECT_EQ(m.RowOfTask(3), 5);
  EXPECT_EQ(m.RowOfTask(4), -1);
  EXPECT_EQ(m.Item(4).Output, "e.out.mp4");
}

TEST(BatchModel, AllFinishedOnlyWithRowsThatAreAllFinished) {
  TBatchModel empty;
  // An empty list is never all finished, so nothing reads as done before any row exists.
  EXPECT_FALSE(empty.AllFinished());
  TBatchModel m;
  Fill(m, {TItemState::Finished, TItemState::Finished});
  EXPECT_TRUE(m.AllFinished());
  EXPECT_TRUE(m.RowsToRun().empty());
  // Asked to do them again: all of them run.
  m.BeginBatch({0, 1});
  EXPECT_EQ(m.Item(1).State, TItemState::Ready);
  EXPECT_FALSE(m.AllFinished());
}

TEST(BatchModel, TaskEndBecomesOneFinalState) {
  using S = TItemState;
  TTerminateInfo finished;
  finished.Finished = true;
  finished.OutputCheck = TOutputCheck::Passed;
  finished.OutputFileName = "kept(New_1).mp4";
  finished.SourceEndTime = 4'100'000;
  finished.SourceDuration = 4'000'000;
  // Still marked Finished, but the source ending early wins and the row ends Partial with reason
  // kSourceEndedEarly.
  TTerminateInfo partial = finished;
  partial.SourceEndedEarly = true;
  partial.SourceEndTime = 1'000'000;
  TTerminateInfo failed;
  failed.Exception = true;
  failed.ExceptionMsg = "No space left on device";
  // With no flag set, the outcome depends on the caller: with a stop and prior progress it is
  // Stopped, with a stop and no progress the row stays Ready, and without a stop it fails with
  // kConversionFailed.
  TTerminateInfo quiet;  // neither finished nor an error
  TTerminateInfo stoppedKept;  // stopped while it ran, its file kept
  stoppedKept.Stopped = true;
  stoppedKept.OutputCheck = TOutputCheck::Passed;
  stoppedKept.OutputFileName = "half.mp4";
  stoppedKept.SourceEndTime = 2'500'000;
  stoppedKept.SourceDuration = 4'000'000;
  TTerminateInfo stoppedEmpty;  // stopped before any picture or sound was written
  stoppedEmpty.Stopped = true;
  const struct {
    const char *Name;
    TTerminateInfo Info;
    bool StopRequested;
    bool ShowedWork;  // a progress report came before the end
    S Expected;
    const char *Reason;
    const char *Shown;  // the output the row's tooltip names: none when it kept none
  } cases[] = {
      {"finished", finished, false, true, S::Finished, "", "kept(New_1).mp4"},
      {"finished while stopping", finished, true, true, S::Finished, "", "kept(New_1).mp4"},
      {"source ended early", partial, false, true, S::Partial, reason::kSourceEndedEarly,
       "kept(New_1).mp4"},
      {"error", failed, false, true, S::Failed, reason::kDiskFull, ""},
      {"error while stopping", failed, true, false, S::Failed, reason::kDiskFull, ""},
      {"stopped while converting", quiet, true, true, S::Stopped, "", ""},
      {"stopped, its file kept", stoppedKept, true, true, S::Stopped, "", "half.mp4"},
      {"stopped before anything was written", stoppedEmpty, true, false, S::Stopped, "", ""},
      // Waits in the running batch: the name the batch reserved.
      {"stopped before any work", quiet, true, false, S::Ready, "", "a.out.mp4"},
      {"ended early without a stop", quiet, false, true, S::Failed, reason::kConversionFailed,
       ""},
  };
  // Each case starts from a fresh one-row model with task 0, so the row index returned by EndTask
  // is always 0.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TBatchModel m;
    Fill(m, {S::Ready});
    StartAll(m);
    if (c.ShowedWork) {
      // The first progress report moves the row from Ready to Converting; the cases without it
      // test ends that come before any work.
      ASSERT_TRUE(m.Progress(0, Report(0, 1'000'000)));
      EXPECT_EQ(m.Item(0).State, S::Converting);
    }
    TTerminateInfo info = c.Info;
    info.TaskIndex = 0;
    EXPECT_EQ(m.EndTask(info, c.StopRequested), 0);
    EXPECT_EQ(m.Item(0).State, c.Expected);
    EXPECT_EQ(m.Item(0).Why.Code, c.Reason);
    // The batch is still open here, so the row that never started shows the output name the batch
    // reserved, "a.out.mp4", not a path under the given folder.
    EXPECT_EQ(m.OutputShown(0, "/elsewhere", TExistingFileChoice::NewName), c.Shown);
    if (c.Expected == S::Finished) {
      // A finished row shows 100% and the source duration of 4,000,000 µs as "00:00:04", not the
      // 4,100,000 µs the reading reached.
      EXPECT_EQ(m.Item(0).Progress, 100);
      // The time shows the converted part, not what reading ran past it.
      EXPECT_EQ(m.Item(0).Time, "00:00:04");
      EXPECT_EQ(m.Item(0).Output, "kept(New_1).mp4");
    }
    if (c.Expected == S::Failed) {
      EXPECT_FALSE(m.Item(0).Why.Sentence.empty());
    }
    // A stop with no output file gives a fixed note; one with a file names it and how far it got:
    // 2,500,000 µs shows as "00:00:02", whole seconds cut, not rounded.
    if (c.Info.Stopped && c.Info.OutputFileName.empty()) {
      EXPECT_EQ(m.Item(0).StopNote, "转换刚开始就停止了，还没有写出画面或声音，没有留下文件。");
    } else if (c.Info.Stopped) {
      // The tooltip names the file and how far it got; the time cell says the same.
      EXPECT_EQ(m.Item(0).Output, "half.mp4");
      EXPECT_EQ(m.Item(0).StopNote, "half.mp4\n已转换到 00:00:02");
      EXPECT_EQ(m.Item(0).Time, "00:00:02");
    }
    // The Ready case is excluded: only a real end state must refuse a second EndTask (returning
    // -1) and late progress reports (returning false).
    if (IsEndState(c.Expected)) {
      // One end per row and batch: a second notice and late reports change nothing.
      TTerminateInfo again = finished;
      again.TaskIndex = 0;
      EXPECT_EQ(m.EndTask(again, false), -1);
      EXPECT_FALSE(m.Progress(0, Report(0, 2'000'000)));
      EXPECT_EQ(m.Item(0).State, c.Expected);
    }
  }
}

TEST(BatchModel, StopEndsRowsThatStillConvertAndLeavesWaitingRowsReady) {
  using S = TItemState;
  TBatchModel m;
  Fill(m, {S::Ready, S::Ready, S::Ready});
  StartAll(m);
  ASSERT_TRUE(m.Progress(0, Report(0, 500'000)));
  ASSERT_TRUE(m.Progress(1, Report(1, 500'000)));
  // Row 2 fails before any progress; EndBatch with a stop then ends the two converting rows
  // Stopped and leaves the failure as it is.
  m.Fail(2, {reason::kSourceMissing, "源文件不存在。", "x: No such file or directory"});
  m.EndBatch(true);
  EXPECT_EQ(m.Item(0).State, S::Stopped);
  EXPECT_EQ(m.Item(1).State, S::Stopped);
  EXPECT_EQ(m.Item(2).State, S::Failed);
  // The next start runs all three again: none of them finished.
  EXPECT_EQ(m.RowsToRun(), (std::vector<int>{0, 1, 2}));
}

// The status line and the end's summary count what the rows say: a row that failed
// before it could run is one of the batch, a row stopped before any work is not done,
// and a row finished in an earlier batch is not counted again.
TEST(BatchModel, BatchCountsFollowTheRowsOfTheBatch) {
  using S = TItemState;
  // Row 0 finished earlier and stays out of the batch, so the batch is the five rows 1 to 5.
  TBatchModel m;
  Fill(m, {S::Finished, S::Ready, S::Ready, S::Ready, S::Ready, S::Ready});
  const std::vector<int> rows = m.RowsToRun();
  m.BeginBatch(rows);
  // Row 1 fails before it gets a task, so tasks 0 to 3 map to rows 2 to 5; it already counts as
  // one ended row of five.
  m.Fail(1, {reason::kSourceMissing, "源文件不存在。", "b: No such file or directory"});
  for (const int row : {2, 3, 4, 5}) m.AddTask(row, m.Item(row).Source + ".out.mp4");
  EXPECT_EQ(m.BatchCounts().Total, 5);
  EXPECT_EQ(m.BatchCounts().Ended, 1);

  TTerminateInfo done;
  done.Finished = true;
  done.OutputFileName = "c.out.mp4";
  done.TaskIndex = 0;
  TTerminateInfo early = done;
  early.TaskIndex = 1;
  early.SourceEndedEarly = true;
  early.SourceEndTime = 1'000'000;
  early.SourceDuration = 4'000'000;
  TTerminateInfo stopped;
  stopped.Stopped = true;
  stopped.OutputFileName = "e.out.mp4";
  stopped.TaskIndex = 2;
  TTerminateInfo notStarted;  // stopped before any work: stays ready
  notStarted.TaskIndex = 3;
  // Only task 2 (row 4) reports progress, so its stop ends it Stopped while task 3 (row 5), with
  // no report, stays Ready and is not counted as ended.
  ASSERT_TRUE(m.Progress(2, Report(2, 1'000'000)));
  // All four ends arrive with a stop requested: task 0 still ends Finished and task 1 Partial,
  // since stopping does not override a completed or early-ended source.
  for (const TTerminateInfo &info : {done, early, stopped, notStarted}) (void)m.EndTask(info, true);
  m.EndBatch(true);
  const TBatchCounts c = m.BatchCounts();
  EXPECT_EQ(c.Total, 5);
  EXPECT_EQ(c.Ended, 4);
  EXPECT_EQ(c.Finished, 1);
  EXPECT_EQ(c.Partial, 1);
  EXPECT_EQ(c.Failed, 1);
  EXPECT_EQ(c.Stopped, 1);
  // The stopped row had an output file name, so it counts as a stopped row that kept its file.
  EXPECT_EQ(c.StoppedKept, 1);
  // Once the batch is over, the row that never ran names where a start would write it
  // now; the one that failed names nothing.
  EXPECT_EQ(m.OutputShown(5, "/new", TExistingFileChoice::NewName), "/new/f.mp4");
  EXPECT_EQ(m.OutputShown(1, "/new", TExistingFileChoice::NewName), "");
}

// quorvel-cli's rows: a file left out before it became a task is skipped, an end of its
// own that is counted, the files of folders that are not media apart; a file its stopped
// batch never ran ends stopped with nothing kept, and an ended row keeps its end.
TEST(BatchModel, SkippedAndNeverRunRowsOfACommandLineBatchAreCounted) {
  using S = TItemState;
  // Built with 4, the model is full once four rows are in.
  TBatchModel m(4);
  Fill(m, {S::Ready, S::Ready, S::Ready, S::Ready});
  EXPECT_TRUE(m.Full());
  m.BeginBatch({0, 1, 2, 3});
  // A skipped row ends at once without a task; with one finished task the batch already has three
  // ended rows of four.
  m.Skip(0, {reason::kNotMedia, "不是视频或音频文件，已跳过。", "a"}, true);
  m.Skip(1, {reason::kSourceUnreadable, "源文件无法读取。", "b: Invalid data"}, false);
  // Only rows 2 and 3 become tasks, so their task indexes are 0 and 1.
  EXPECT_EQ(m.AddTask(2, "c.out.mp4"), 0);
  EXPECT_EQ(m.AddTask(3, "d.out.mp4"), 1);
  TTerminateInfo done;
  done.Finished = true;
  done.OutputCheck = TOutputCheck::Passed;
  done.OutputFileName = "c.out.mp4";
  done.TaskIndex = 0;
  EXPECT_EQ(m.EndTask(done, false), 2);
  EXPECT_EQ(m.Item(2).Check, TOutputCheck::Passed);
  EXPECT_EQ(m.BatchCounts().Ended, 3);
  // StopUnended ends row 3 Stopped with no output; on row 0, already skipped, it changes nothing.
  m.StopUnended(3);
  m.StopUnended(0);  // ended already: stays skipped
  const TBatchCounts c = m.BatchCounts();
  EXPECT_EQ(c.Total, 4);
  EXPECT_EQ(c.Ended, 4);
  EXPECT_EQ(c.Skipped, 2);
  EXPECT_EQ(c.NotMedia, 1);
  EXPECT_EQ(c.Finished, 1);
  EXPECT_EQ(c.Stopped, 1);
  EXPECT_EQ(c.StoppedKept, 0);
  EXPECT_EQ(m.Item(0).State, S::Skipped);
  EXPECT_EQ(m.Item(1).Why.Code, reason::kSourceUnreadable);
  EXPECT_EQ(m.Item(3).State, S::Stopped);
  EXPECT_EQ(m.Item(3).Output, "");
  TItemState named = S::Ready;
  // State names round-trip through StateFromName, the form the recovery text stores, as in
  // "state=finished".
  EXPECT_TRUE(StateFromName(StateName(S::Skipped), named));
  EXPECT_EQ(named, S::Skipped);
}

TEST(BatchModel, ProgressOnlyMovesForward) {
  TBatchModel m;
  Fill(m, {TItemState::Ready});
  StartAll(m);
  // Two of four seconds is 50%; the later, smaller report is still accepted but moves neither the
  // percentage nor the time.
  ASSERT_TRUE(m.Progress(0, Report(0, 2'000'000)));
  EXPECT_EQ(m.Item(0).Progress, 50);
  ASSERT_TRUE(m.Progress(0, Report(0, 1'000'000)));
  EXPECT_EQ(m.Item(0).Progress, 50);
  EXPECT_EQ(m.Item(0).Time, "00:00:02");
}

TEST(BatchModel, RowsAndSlotsMoveTogether) {
  using S = TItemState;
  TBatchModel m;
  int changes = 0;
  // OnChanged fires once per Add, so three adds give 3, then one each for Exchange and Remove
  // gives 5.
  m.OnChanged = [&] { ++changes; };
  Fill(m, {S::Ready, S::Finished, S::Failed});
  EXPECT_EQ(changes, 3);
  m.Exchange(2, 1);
  EXPECT_EQ(Sources(m), "acb");
  // Input and output records move with their rows: after the swap, row 1's input is "c".
  EXPECT_EQ(m.Input(1).FileName, "c");
  EXPECT_EQ(m.Item(2).State, S::Finished);
  m.Remove(0);
  EXPECT_EQ(Sources(m), "cb");
  EXPECT_EQ(m.Output(0).FileName, "c.mp4");
  EXPECT_TRUE(m.Slots.InvariantHolds(2));
  EXPECT_EQ(changes, 5);
  // Progress reports are not changes worth keeping; the first one (the state) is.
  StartAll(m);
  const int before = changes;
  // Only the first report fires a change, because it moves the row to Converting; the second only
  // updates progress.
  ASSERT_TRUE(m.Progress(0, Report(0, 1'000'000)));
  ASSERT_TRUE(m.Progress(0, Report(0, 2'000'000)));
  EXPECT_EQ(changes, before + 1);
  m.Clear();
  EXPECT_EQ(m.Count(), 0);
  // Clear frees every slot, so the free count equals kSlotCount again.
  EXPECT_EQ(m.Slots.Count(kSlotFree), kSlotCount);
}

TEST(BatchModel, FullListRefusesAndChangesNothing) {
  TBatchModel m;
  TBatchItem item;
  item.Source = "s";
  // Adds succeed at indexes 0 to kSlotCount - 1; the next one returns -1 and leaves the count
  // unchanged.
  for (int i = 0; i < kSlotCount; ++i) ASSERT_EQ(m.Add(item, {}, {}), i);
  EXPECT_TRUE(m.Full());
  EXPECT_EQ(m.Add(item, {}, {}), -1);
  EXPECT_EQ(m.Count(), kSlotCount);
}

TEST(BatchModel, RestoredRowsThatWereConvertingAreReadyAgain) {
  using S = TItemState;
  TBatchModel m;
  for (const S state : {S::Converting, S::Finished, S::Failed, S::Partial}) {
    TBatchItem item;
    item.Source = StateName(state);
    item.State = state;
    item.Progress = 40;
    (void)m.Restore(item, {}, {});
  }
  EXPECT_EQ(m.Item(0).State, S::Ready);
  EXPECT_EQ(m.Item(0).Progress, 0);
  EXPECT_EQ(m.Item(1).State, S::Finished);
  EXPECT_EQ(m.Item(2).State, S::Failed);
  EXPECT_EQ(m.Item(3).State, S::Partial);
  EXPECT_EQ(m.RowsToRun(), (std::vector<int>{0, 2, 3}));
}

// ---------------------------------------------------------------- the recovery file

TEST(ListRecovery, TextBringsBackRowsRecordsAndStates) {
  TBatchModel m;
  TBatchItem a;
  // The source has non-ASCII characters, a space and a backslash, and the title a newline, so the
  // text must escape and unescape them.
  a.Source = "/media/片段 1\\a.mp4";
  a.PresetId = 203;
  a.State = TItemState::Finished;
  a.Progress = 100;
  a.Time = "00:00:04";
  a.Size = "1.2MB";
  a.Output = "/out/a(New_1).mp4";
  // Read back, the third value is HasAudio, which must come back false.
  a.Facts = {4'000'000, true, false};
  a.Probed = true;
  TInputOptions ain;
  ain.FileName = a.Source;
  ain.TimeStart = 1'500'000;
  ain.ExtOptions = "re";
  TOutputOptions aout;
  aout.FileName = "/out/a.mp4";
  aout.VideoCodec = "libx264";
  aout.VideoBitrate = 768000;
  aout.MuxDelay = 0.7f;
  aout.DisableAudio = true;
  aout.TargetType = ttDVD;
  aout.NormType = ntNTSC;
  aout.TimeLength = 3'000'000;
  aout.Info.Title = "第一行\n第二行";
  aout.Info.TimeStamp = 45000.25;
  aout.SubtitleLanguage = kSlotFull;
  ASSERT_EQ(m.Add(a, ain, aout), 0);
  TBatchItem b;
  b.Source = "b.wav";
  b.State = TItemState::Failed;
  b.Why = {reason::kSourceDamaged, "源文件已损坏。", "Invalid data found when processing input"};
  ASSERT_EQ(m.Add(b, {}, {}), 1);

  std::vector<TRecoveredRow> rows;
  std::string error;
  // A round trip: the text written from the model must parse back into the same rows.
  ASSERT_TRUE(ParseListRecovery(ListRecoveryText(m), rows, error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  const TRecoveredRow &r = rows[0];
  EXPECT_EQ(r.Item.Source, a.Source);
  EXPECT_EQ(r.Item.PresetId, 203);
  EXPECT_EQ(r.Item.State, TItemState::Finished);
  EXPECT_EQ(r.Item.Progress, 100);
  EXPECT_EQ(r.Item.Time, "00:00:04");
  EXPECT_EQ(r.Item.Size, "1.2MB");
  EXPECT_EQ(r.Item.Output, a.Output);
  EXPECT_EQ(r.Item.Facts.DurationUs, 4'000'000);
  EXPECT_FALSE(r.Item.Facts.HasAudio);
  EXPECT_TRUE(r.Item.Probed);
  EXPECT_EQ(r.Input.FileName, ain.FileName);
  EXPECT_EQ(r.Input.TimeStart, 1'500'000);
  EXPECT_EQ(r.Input.ExtOptions, "re");
  EXPECT_EQ(r.Output.VideoCodec, "libx264");
  EXPECT_EQ(r.Output.VideoBitrate, 768000);
  EXPECT_FLOAT_EQ(r.Output.MuxDelay, 0.7f);
  EXPECT_TRUE(r.Output.DisableAudio);
  EXPECT_EQ(r.Output.TargetType, ttDVD);
  EXPECT_EQ(r.Output.NormType, ntNTSC);
  EXPECT_EQ(r.Output.TimeLength, 3'000'000);
  EXPECT_EQ(r.Output.Info.Title, "第一行\n第二行");
  EXPECT_DOUBLE_EQ(r.Output.Info.TimeStamp, 45000.25);
  EXPECT_EQ(r.Output.SubtitleLanguage, kSlotFull);
  // Fields never set must come back at their defaults, an empty audio codec and a video sync
  // method of -1.
  EXPECT_EQ(r.Output.AudioCodec, "");  // fields left at their defaults stay there
  EXPECT_EQ(r.Output.VideoSyncMethod, -1);
  EXPECT_EQ(rows[1].Item.State, TItemState::Failed);
  EXPECT_EQ(rows[1].Item.Why.Code, reason::kSourceDamaged);
  EXPECT_EQ(rows[1].Item.Why.Detail, "Invalid data found when processing input");
}

TEST(ListRecovery, DamagedTextIsRefusedWhole) {
  TBatchModel m;
  Fill(m, {TItemState::Ready, TItemState::Finished});
  const std::string good = ListRecoveryText(m);
  // Replaces the first occurrence in a good text; the EXPECT_NE flags a case whose searched text
  // is absent, which would otherwise test the good text.
  auto replaced = [&](const std::string &AFrom, const std::string &ATo) {
    std::string s = good;
    const std::size_t at = s.find(AFrom);
    EXPECT_NE(at, std::string::npos) << AFrom;
    return s.replace(at, AFrom.size(), ATo);
  };
  const struct {
    const char *Name;
    std::string Text;
  } cases[] = {
      {"empty", ""},
      {"another file", "[General]\nOutput=/tmp\n"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"no end", replaced("[end] 2\n", "")},
      {"end counts other rows", replaced("[end] 2", "[end] 3")},
      {"unknown state", replaced("state=finished", "state=done")},
      {"bad number", replaced("preset=0", "preset=x1")},
      {"bad escape", replaced("source=a", "source=a\\q")},
      {"field before any row", replaced("[row]\nsource=a", "source=a\n[row]")},
      {"row without source", replaced("source=b\n", "")},
      {"bytes after the end", good + "[row]\n"},
      {"zero bytes", std::string(64, '\0')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // The output starts with one row so the test sees that a refusal empties it rather than
    // leaving partial rows.
    std::vector<TRecoveredRow> rows(1);
    std::string error;
    EXPECT_FALSE(ParseListRecovery(c.Text, rows, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(rows.empty());
  }
  // A field a later version added is passed over.
  std::vector<TRecoveredRow> rows;
  std::string error;
  // An unknown key inside a row is skipped, unlike an unknown state value or a malformed number,
  // which refuse the whole text.
  EXPECT_TRUE(ParseListRecovery(replaced("preset=0", "preset=0\nout.NewThing=1"), rows, error))
      << error;
}

TEST(ListRecovery, ReplaceFileTextLeavesTheNewTextAndNoTemporaryFile) {
  TTempDir dir;
  const std::string file = (dir / "list.recovery");
  std::string error;
  ASSERT_TRUE(ReplaceFileText(file, "old", error)) << error;
  ASSERT_TRUE(ReplaceFileText(file, "new text", error)) << error;
  EXPECT_EQ(ReadFileBytes(file), "new text");
  // The folder holds exactly one entry after two writes, so replacing leaves no extra file beside
  // the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
  // A target in a folder that does not exist fails and sets an error.
  EXPECT_FALSE(ReplaceFileText((dir / "no-folder/list.recovery"), "x", error));
  EXPECT_FALSE(error.empty());
}

// ---------------------------------------------------------------- from a source to a row

TEST(BatchModelAdd, ProbeAndSetUpCheckASourceBeforeItBecomesARow) {
  const std::string clip = qvtest::Fixture(qvtest::TFixture::Mp4);
  TTempDir dir;
  const std::string text = (dir / "notes.txt");
  std::ofstream(text) << "not a film";
  TFFmpegQueue queue{QueueProbeFactory<TAVProbe>()};
  queue.TriggerEventInMainThread = false;

  TSourceFacts facts;
  std::string error;
  ASSERT_TRUE(ProbeSource(queue, clip, facts, error)) << error;
  // The MP4 fixture is about two seconds long, within 0.1 s, with both video and audio.
  EXPECT_NEAR(static_cast<double>(facts.DurationUs), 2e6, 1e5);
  EXPECT_TRUE(facts.HasVideo);
  EXPECT_TRUE(facts.HasAudio);
  // A plain text file fails to probe and sets an error.
  EXPECT_FALSE(ProbeSource(queue, text, facts, error));
  EXPECT_FALSE(error.empty());

  TConversionProfile profile;
  profile.Video_FileExt = ".mkv";
  profile.Video_VideoCodec = "mpeg4";
  profile.Video_AudioCodec = "flac";
  const struct {
    const char *Name;
    std::string Source;
    std::string VideoCodec;
    TSourceSetUp::TOutcome Expected;
  } cases[] = {
      {"a good clip", clip, "mpeg4", TSourceSetUp::Ready},
      {"a source that is not media", text, "mpeg4", TSourceSetUp::TaskRefused},
      {"a source that is gone", (dir / "gone.mp4"), "mpeg4", TSourceSetUp::TaskRefused},
      {"an encoder this system lacks", clip, "no_such_encoder", TSourceSetUp::OutputRefused},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    profile.Video_VideoCodec = c.VideoCodec;
    const std::string output = (dir / "out.mkv");
    // SetUpSource opens the source and output as a check: a good clip gets task 0, a bad source is
    // refused at the task and an unknown encoder at the output.
    const TSourceSetUp r = SetUpSource(queue, c.Source, profile, TAddKind::Group, output);
    EXPECT_EQ(r.Outcome, c.Expected) << r.Error;
    EXPECT_EQ(r.Input.FileName, c.Source);
    EXPECT_EQ(r.Output.FileName, output);
    EXPECT_EQ(r.Output.VideoCodec, c.VideoCodec);
    if (c.Expected == TSourceSetUp::Ready) {
      EXPECT_EQ(r.Task, 0);
      // The ready task is removed so the next case starts with an empty queue.
      queue.RemoveTask(r.Task);
    } else {
      EXPECT_FALSE(r.Error.empty());
      EXPECT_EQ(r.Task, -1);
    }
    // Nothing is left in the queue and nothing written.
    EXPECT_EQ(queue.TasksCount(), 0);
    // Either way the queue ends empty and the output file is never created, so setting up writes
    // nothing.
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// The batch's one message names each row that failed or ended early with its reason; a
// long list names the first ones and counts the rest.
TEST(BatchModel, TheReportOfABatchNamesItsUnfinishedRows) {
  TBatchModel m;
  Fill(m, std::vector<TItemState>(20, TItemState::Ready));
  StartAll(m);
  EXPECT_EQ(UnfinishedRowsReport(m).Unfinished, 0);
  for (int task = 0; task < 20; ++task) {
    TTerminateInfo end;
    end.TaskIndex = task;
    // Tasks 0, 4, 8, 12 and 16 finish, so 5 of 20 rows finish and 15 fail.
    end.Finished = task % 4 == 0;
    end.Exception = !end.Finished;
    end.ExceptionMsg = "Encoder (codec id 27) not found for output stream #0.0";
    ASSERT_EQ(m.EndTask(end, false), task);
  }
  const TBatchReport all = UnfinishedRowsReport(m);
  EXPECT_EQ(all.Unfinished, 15);
  // The text opens with the heading for 15 files and row "b", the first unfinished row, since "a"
  // finished.
  EXPECT_EQ(all.Text.rfind("本次转换有 15 个文件没有完成：\n\nb：", 0), 0u) << all.Text;
  EXPECT_EQ(all.Text.find("\na："), std::string::npos) << all.Text;  // finished
  // The engine's English message goes only to Detail, prefixed with the row's source.
  EXPECT_EQ(all.Text.find("codec id"), std::string::npos);           // English is the detail
  EXPECT_NE(all.Detail.find("b: Encoder (codec id 27)"), std::string::npos) << all.Detail;

  const TBatchReport few = UnfinishedRowsReport(m, 4);
  // Limited to 4 names, the text lists b, c, d and f (e finished) and counts the other 11 of the
  // 15.
  EXPECT_NE(few.Text.find("……另有 11 个文件"), std::string::npos) << few.Text;
  EXPECT_NE(few.Text.find("\nf："), std::string::npos) << few.Text;  // b, c, d, f
  EXPECT_EQ(few.Text.find("\ng："), std::string::npos) << few.Text;
}

// ---------------------------------------------------------------- what is a source

namespace {

// A picture file as a camera or an editor writes it: one picture and nothing else.
std::string WritePicture(const std::string &APath, const std::string &AMuxer,
                         const std::string &ACodec, double ASeconds = 0.04) {
  qvtest::TClipParams p;
  p.Container = AMuxer;
  p.VideoCodec = ACodec;
  p.Audio.clear();
  p.DurationSec = ASeconds;
  // image2 with update=1 writes the single picture to the one named file.
  if (AMuxer == "image2") p.MuxerOptions = {{"update", "1"}};
  if (ACodec == "mjpeg") p.PixelFormat = "yuvj420p";  // as cameras write it
  qvtest::WriteClip(p, APath);
  return APath;
}

}  // namespace

TEST(BatchModelAdd, ScreeningKeepsSourcesAndSaysWhyOfEveryOtherFile) {
  TTempDir dir;
  const auto copy = [&](qvtest::TFixture AKind, const std::string &AName) {
    std::filesystem::copy_file(qvtest::Fixture(AKind), dir / AName);
    return std::string(dir / AName);
  };
  const auto write = [&](const std::string &AName, const std::string &AText) {
    std::ofstream(dir / AName) << AText;
    return std::string(dir / AName);
  };
  const std::string film = copy(qvtest::TFixture::Mp4, "film.mp4");
  const std::string song = copy(qvtest::TFixture::Wav, "song.wav");
  // A 0.4 s GIF is kept as a source, while still.gif, written at the default 0.04 s, is screened
  // out as a picture.
  const std::string animation = WritePicture(dir / "anim.gif", "gif", "gif", 0.4);
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\n你好\n";
  const struct {
    std::string Path;
    std::optional<TNotAddedWhy> Want;
  } cases[] = {
      {film, std::nullopt},
      {song, std::nullopt},
      {animation, std::nullopt},
      {WritePicture(dir / "photo.jpg", "image2", "mjpeg"), TNotAddedWhy::Picture},
      // Inside, whatever the name: the libraries read these as a film of one picture.
      {WritePicture(dir / "IMG_0001", "image2", "mjpeg"), TNotAddedWhy::Picture},
      {WritePicture(dir / "still.gif", "gif", "gif"), TNotAddedWhy::Picture},
      {WritePicture(dir / "shot.png.mp4", "image2", "png"), TNotAddedWhy::Picture},
      {write("film.srt", srt), TNotAddedWhy::Subtitle},
      {write("subtitles-only.mkv", srt), TNotAddedWhy::NotMedia},
      {write("notes.txt", "notes"), TNotAddedWhy::Text},
      {write("notes.avi", "not a film"), TNotAddedWhy::Damaged},
      {write("notes", "not a film"), TNotAddedWhy::NotMedia},
      {copy(qvtest::TFixture::Truncated, "cut.mp4"), TNotAddedWhy::Damaged},
      {copy(qvtest::TFixture::ZeroLength, "empty.avi"), TNotAddedWhy::Empty},
      {dir / "gone.mp4", TNotAddedWhy::Missing},
      // Given twice, by another path.
      {dir / "./film.mp4", TNotAddedWhy::Repeated},
  };
  std::vector<std::string> paths;
  // All paths are screened in one call, so the repeated film is recognised against the earlier
  // path in the same list.
  for (const auto &c : cases) paths.push_back(c.Path);
  TFFmpegQueue queue{QueueProbeFactory<TAVProbe>()};
  queue.TriggerEventInMainThread = false;
  const TScreening got = ScreenSources(queue, paths);

  std::vector<std::string> sources;
  for (const TScreenedSource &s : got.Sources) sources.push_back(s.Path);
  // Kept sources stay in the order given: film, song, animation.
  EXPECT_EQ(sources, (std::vector<std::string>{film, song, animation}));
  ASSERT_EQ(got.Sources.size(), 3u);
  EXPECT_NEAR(static_cast<double>(got.Sources[0].Facts.DurationUs), 2e6, 1e5);
  // The WAV fixture is kept as a source with no video.
  EXPECT_FALSE(got.Sources[1].Facts.HasVideo);
  std::map<std::string, TNotAddedWhy> why;
  for (const TNotAdded &n : got.NotAdded) why[n.Path] = n.Why;
  // Every path not kept gets exactly one reason, so the refused count is the cases minus the three
  // kept.
  EXPECT_EQ(got.NotAdded.size(), std::size(cases) - 3);
  for (const auto &c : cases) {
    if (!c.Want) continue;
    SCOPED_TRACE(c.Path);
    ASSERT_TRUE(why.count(c.Path));
    EXPECT_EQ(why[c.Path], *c.Want);
  }
}

TEST(BatchModelAdd, AFileIsInTheListOnlyInTheFormatItWasAddedIn) {
  TTempDir dir;
  std::ofstream(dir / "a.mp4") << "x";
  // The link points at the same file, so HasRow matches it, like the path with "./", but only with
  // the same preset id.
  std::filesystem::create_symlink(dir / "a.mp4", dir / "link.mp4");
  TBatchModel model;
  TBatchItem item;
  item.Source = dir / "a.mp4";
  item.PresetId = 2801;
  ASSERT_EQ(model.Add(item, {}, {}), 0);
  EXPECT_TRUE(model.HasRow(dir / "a.mp4", 2801));
  EXPECT_TRUE(model.HasRow(dir / "link.mp4", 2801));
  EXPECT_TRUE(model.HasRow(dir / "./a.mp4", 2801));
  EXPECT_FALSE(model.HasRow(dir / "a.mp4", 3105));
  EXPECT_FALSE(model.HasRow(dir / "b.mp4", 2801));
}
