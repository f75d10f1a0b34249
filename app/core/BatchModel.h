// The conversion list as data: one item per row, with the row's records (in the slots),
// what was probed of its source, its state, its cells and its output; the steps from a
// source to a row; which rows a batch runs; and how a task's end becomes its row's one
// final state. The window draws rows from it and turns the state into words; the
// recovery file is written from it. No Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AddSources.h"
#include "BatchSummary.h"
#include "ConversionProfile.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "FailureReasons.h"
#include "JobSlots.h"
#include "OutputNaming.h"
#include "ProgressCells.h"
#include "TaskRecords.h"

// Skipped: left out before it became a task (it could not be read, or is not audio or
// video). Only quorvel-cli keeps such rows; the window names those files when adding and
// adds no row for them.
class TAVProbe;

enum class TItemState { Ready, Converting, Finished, Partial, Failed, Stopped, Skipped };

// Stable English names ("ready", "converting", "finished", "partial", "failed",
// "stopped", "skipped"): the recovery file, logs, quorvel-cli's results.
[[nodiscard]] const char *StateName(TItemState AState);
[[nodiscard]] bool StateFromName(const std::string &AName, TItemState &AState);
// Finished, Partial, Failed, Stopped, Skipped: the row has had its end.
[[nodiscard]] bool IsEndState(TItemState AState);

// What probing a source found.
struct TSourceFacts {
  int64_t DurationUs = 0;  // 0 when unknown
  bool HasVideo = true;
  bool HasAudio = true;
  TSourceCodecs Codecs;  // what a copying preset decides by (CopyDecision.h)
};

struct TBatchItem {
  std::string Source;
  int32_t PresetId = 0;  // the format chosen when the row was added
  TSourceFacts Facts;
  bool Probed = false;  // Facts come from a probe (not from a restored list, say)
  TItemState State = TItemState::Ready;
  // The cells as last shown: progress in percent (-1: unknown), time and size.
  int Progress = 0;
  std::string Time = "00:00:00";
  std::string Size = "0.00MB";
  // Where the row writes its file: the name chosen when it was added, the one its
  // batch reserved, then the one its task kept (empty when it kept none, a failed row).
  std::string Output;
  // Of a failed, partial or skipped row; empty otherwise. Detail is the engine's or the
  // system's own text (for a row refused at its set-up, the text shown for it).
  TFailureReason Why;
  // A row stopped while it ran: how far into its source its kept file goes (µs; -1 when
  // it kept none) and its tooltip, which says either (StoppedText).
  int64_t Reached = -1;
  std::string StopNote;
  // A partial row: where its source ended (µs); -1 otherwise.
  int64_t SourceEnd = -1;
  // The check of the file its task ended with.
  TOutputCheck Check = TOutputCheck::NotChecked;
  // A skipped file of a folder that is not audio or video: it counts for nothing in how a
  // command-line batch went.
  bool NotMedia = false;
  // What a copying preset does not copy of this source (Chinese), said before the run.
  std::string CopyNote;
};

// A source on its way to a row: its records, checked by setting its task up in the
// queue (which then lets the task go again: a long list holds no file open).
struct TSourceSetUp {
  enum TOutcome { Ready, TaskRefused, OutputRefused };
  TOutcome Outcome = Ready;
  TInputOptions Input;
  TOutputOptions Output;
  std::string EngineText;  // the queue's text when refused
  std::string Error;       // the same, a missing encoder explained in Chinese
  int Task = -1;      // Ready: the task in the queue, set up; the caller keeps or removes it
};

// Probes ASource with the queue's media probe, or with AProbe. False with AError when it
// cannot be read. The probe keeps the file open until the next one.
[[nodiscard]] bool ProbeSource(TCustomFFmpegQueue &AQueue, const std::string &ASource,
                               TSourceFacts &AFacts, std::string &AError);
[[nodiscard]] bool ProbeSource(TAVProbe &AProbe, const std::string &ASource, TSourceFacts &AFacts,
                               std::string &AError);
// The step before the format chooser, for every way of adding: each of APaths, in its
// order, is checked by name and file (CheckSourceFile), probed and checked again
// (CheckOpenedSource); a file given twice is taken once. Sources keeps what can be
// added with what its probe found, NotAdded the rest and why. Whether a source is in the
// list already is asked after the format was chosen (TBatchModel::HasRow): one film may
// well be wanted in two formats.
struct TScreenedSource {
  std::string Path;
  TSourceFacts Facts;
};
struct TScreening {
  std::vector<TScreenedSource> Sources;
  std::vector<TNotAdded> NotAdded;
};
[[nodiscard]] TScreening ScreenSources(TCustomFFmpegQueue &AQueue,
                                       const std::vector<std::string> &APaths);
// Builds the records of ASource from the profile and checks them with the queue: the
// input is opened, the output (AOutputName, already decided) is set up. A task whose
// output was refused is removed again. With ACopyFitting the source's streams that already
// are what the profile writes are copied (CopyDecision.h).
[[nodiscard]] TSourceSetUp SetUpSource(TCustomFFmpegQueue &AQueue, const std::string &ASource,
                                       const TConversionProfile &AProfile, TAddKind AKind,
                                       const std::string &AOutputName, bool ACopyFitting = false);

// What a task's end makes of its item, the one rule for the window's rows and
// quorvel-cli's files. A stop that came before the task ran (StoppedBeforeRun) left
// nothing on disk: the window's row stays ready, quorvel-cli counts the file as stopped.
enum class TEndKind { Finished, Partial, Failed, Stopped, StoppedBeforeRun };
struct TTaskEnd {
  TEndKind Kind = TEndKind::Failed;
  // Partial: why the source ended early.
  TFailureReason Why;
  // Failed: the engine's text, to be explained with what is known of the source.
  std::string FailureText;
  // The file the task kept under its final name; empty when it kept none.
  std::string Output;
  // Stopped with a kept file: how far into its source the file goes (µs); -1 otherwise.
  int64_t Reached = -1;
};
// AStopRequested: the batch was asked to stop.
[[nodiscard]] TTaskEnd TaskEndOf(const TTerminateInfo &AInfo, bool AStopRequested);

// Why AProfile's size target cannot be met for ASource (too small for a watchable picture
// at its length: SizeTargetRefusal), found by setting the source up on a queue of its
// own; empty when it can be met, when the profile has none or the source does not open.
[[nodiscard]] std::string SizeTargetProblem(const std::string &ASource,
                                            const TConversionProfile &AProfile);

class TBatchModel;

// The end of a batch told once: every row of it that failed or ended early, each with
// its file and the reason in a sentence (Text), and the engine's texts behind them
// (Detail). Empty when none did. A long list names the first AMaxNamed rows and counts
// the rest.
struct TBatchReport {
  int Unfinished = 0;
  std::string Text;
  std::string Detail;
};
[[nodiscard]] TBatchReport UnfinishedRowsReport(const TBatchModel &AModel, int AMaxNamed = 15);

class TBatchModel {
 public:
  // ASlots: how many rows the list takes (the window's 501; quorvel-cli, its files).
  explicit TBatchModel(int ASlots = kSlotCount) : Slots(ASlots) {}
  TBatchModel(const TBatchModel &) = delete;
  TBatchModel &operator=(const TBatchModel &) = delete;

  // The records of row k are in slot k (IO1/OO1, with their marker).
  TJobSlots Slots;

  // Called after every change worth keeping: rows added, removed, moved or cleared, a
  // state changed. Not for each progress report.
  std::function<void()> OnChanged;

  [[nodiscard]] int Count() const { return static_cast<int>(FItems.size()); }
  [[nodiscard]] bool Full() const { return Slots.FindFree() < 0; }
  [[nodiscard]] const TBatchItem &Item(int ARow) const { return FItems[Index(ARow)]; }
  [[nodiscard]] const TInputOptions &Input(int ARow) const { return Slots.IO1[Index(ARow)]; }
  [[nodiscard]] const TOutputOptions &Output(int ARow) const { return Slots.OO1[Index(ARow)]; }
  // The sources of every row, in list order.
  [[nodiscard]] std::vector<std::string> Sources() const;
  // A row converts ASource (by any path to the same file) with the preset APresetId.
  [[nodiscard]] bool HasRow(const std::string &ASource, int32_t APresetId) const;

  // --- The list ---
  // Appends a row with its records; -1 (and nothing changed) when every slot is taken.
  int Add(const TBatchItem &AItem, const TInputOptions &AInput, const TOutputOptions &AOutput);
  void Remove(int ARow);
  void Exchange(int A, int B);
  // No rows, every slot free.
  void Clear();
  void SetOutput(int ARow, const std::string &AOutput);
  // ARow was set up when its turn came rather than when it was added (quorvel-cli sets a
  // long list up a round at a time): what its probe found, the records its set-up built
  // (also when the queue refused them) and a copying preset's note on the source.
  void SetUp(int ARow, const TSourceFacts &AFacts, const TSourceSetUp &ASetUp,
             const std::string &ACopyNote);

  // --- Starting a batch ---
  // The rows a start runs: every row but those that ended "finished", in list order.
  [[nodiscard]] std::vector<int> RowsToRun() const;
  // There are rows and every one of them is finished: a start would run nothing.
  [[nodiscard]] bool AllFinished() const;
  // A new batch of ARows: they go back to Ready with empty cells; no task yet.
  void BeginBatch(const std::vector<int> &ARows);
  // The next task of the batch is ARow's, writing AOutput. Returns its task index.
  int AddTask(int ARow, const std::string &AOutput);
  // Tasks not launched after all (the batch was called off before it started).
  void DropTasks();
  [[nodiscard]] int TaskCount() const { return static_cast<int>(FTaskRows.size()); }
  [[nodiscard]] const std::vector<int> &TaskRows() const { return FTaskRows; }
  // The row of a task of the batch, -1 when none.
  [[nodiscard]] int RowOfTask(int ATask) const;
  // A row that has its final state in this batch.
  [[nodiscard]] bool Ended(int ARow) const;
  // The rows of the last batch begun (whether they ran or could not be set up) by
  // where they stand now.
  [[nodiscard]] TBatchCounts BatchCounts() const;
  // The file the row's tooltip and menu name: the file the row kept (finished, partial,
  // stopped with what it converted), or the one its running batch writes; none for a row
  // that ended without a file. A row not running yet names the file a start would write
  // now: AFolder (the output folder in force) and its name decided against what is on
  // disk with AChoice.
  [[nodiscard]] std::string OutputShown(int ARow, const std::string &AFolder,
                                        TExistingFileChoice AChoice) const;

  // --- The run ---
  // A progress report of ATask: its row converts, its cells only move forward. False
  // when the report has no row (it ended, or was removed).
  bool Progress(int ATask, const TProgressInfo &AInfo);
  // ARow failed before its task ran (it could not be set up): Failed with the reason.
  void Fail(int ARow, const TFailureReason &AWhy);
  // ARow will not be converted: its source could not be read or is not media. ANotMedia:
  // a file of a folder that is not audio or video.
  void Skip(int ARow, const TFailureReason &AWhy, bool ANotMedia);
  // ARow, one of the batch's rows without its end, ends stopped with nothing kept (the
  // batch stopped before its task ran; quorvel-cli counts such files as stopped, where
  // the window's rows stay ready).
  void StopUnended(int ARow);
  // The end of ATask becomes its row's one final state; AStopRequested: the batch was
  // asked to stop. Returns the row, or -1 when the task had no row or it had ended.
  int EndTask(const TTerminateInfo &AInfo, bool AStopRequested);
  // The batch is over. After a stop the rows still converting are stopped.
  void EndBatch(bool AStopped);
  // The reason of a failed task's end from its engine text and what is known of its
  // source (probed now when it was not on its way in and the text asks).
  [[nodiscard]] TFailureReason ExplainTaskFailure(int ARow, const std::string &AEngineText,
                                                  const std::string &AOutput) const;

  // --- A list brought back (the recovery file) ---
  // Rows that were converting are ready again; the others keep their state.
  int Restore(const TBatchItem &AItem, const TInputOptions &AInput, const TOutputOptions &AOutput);

 private:
  [[nodiscard]] std::size_t Index(int ARow) const { return static_cast<std::size_t>(ARow); }
  void Changed();
  std::vector<TBatchItem> FItems;
  std::vector<bool> FEnded;            // row -> has its final state in this batch
  std::vector<bool> FInBatch;          // row -> one of the rows of the last batch begun
  bool FRunning = false;               // from BeginBatch to EndBatch
  std::vector<int> FTaskRows;          // task index -> row, for the running batch
  std::vector<TRowProgress> FTaskProgress;  // task index -> its row's cells through the run
};
