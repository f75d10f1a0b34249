/*
 * Keeps the conversion list. Each row has a TBatchItem, two flags (ended, and in the current
 * batch) and an options slot, and these stay in step through add, remove and exchange. A task
 * table maps the engine's task numbers to rows, with one progress tracker per task. Free functions
 * probe and screen sources and set a source up as a queue task. A run goes BeginBatch, then
 * AddTask for each launched task, Progress while it converts, EndTask or Fail, Skip or StopUnended
 * for each row, and finally EndBatch. BatchCounts and UnfinishedRowsReport then summarise it. Most
 * changes call OnChanged through Changed.
 */
#include "BatchModel.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "AVProbe.h"
#include "MissingEncoder.h"
#include "OutputNaming.h"
#include "StreamCopy.h"

namespace {

// One table serves both directions, so StateName and StateFromName always agree. An unknown state
// gives an empty name; an unknown name leaves AState untouched and returns false.
constexpr std::pair<TItemState, const char *> kStateNames[] = {
    {TItemState::Ready, "ready"},       {TItemState::Converting, "converting"},
    {TItemState::Finished, "finished"}, {TItemState::Partial, "partial"},
    {TItemState::Failed, "failed"},     {TItemState::Stopped, "stopped"},
    {TItemState::Skipped, "skipped"},
};

}  // namespace

const char *StateName(TItemState AState) {
  for (const auto &[state, name] : kStateNames)
    if (state == AState) return name;
  return "";
}

bool StateFromName(const std::string &AName, TItemState &AState) {
  for (const auto &[state, name] : kStateNames)
    if (AName == name) {
      AState = state;
      return true;
    }
  return false;
}

// Every state other than Ready and Converting is an end, including Skipped and Stopped.
bool IsEndState(TItemState AState) {
  return AState != TItemState::Ready && AState != TItemState::Converting;
}

// ---------------------------------------------------------------- from a source to a row

bool ProbeSource(TCustomFFmpegQueue &AQueue, const std::string &ASource, TSourceFacts &AFacts,
                 std::string &AError) {
  // The queue's probe keeps the file open until the next one.
  TAVProbe *probe = ProbeAs<TAVProbe>(AQueue.AVProbe());
  // Without a TAVProbe from the queue, the source fails with a fixed message instead of a
  // library's text.
  if (probe == nullptr) {
    AError = "no media probe";
    return false;
  }
  return ProbeSource(*probe, ASource, AFacts, AError);
}

bool ProbeSource(TAVProbe &AProbe, const std::string &ASource, TSourceFacts &AFacts,
                 std::string &AError) {
  if (!AProbe.LoadFile(ASource, "")) {
    AError = AProbe.LastErrMsg();
    return false;
  }
  AFacts.DurationUs = AProbe.FileStreamInfo().Duration;
  AFacts.HasVideo = AProbe.VideoStreamCount() > 0;
  AFacts.HasAudio = AProbe.AudioStreamCount() > 0;
  AFacts.Codecs = SourceCodecsOf(AProbe.FileHandle());
  return true;
}

namespace {

// One file reached by two paths ("./a.mp4", a link) is one source.
std::string SameFileKey(const std::string &APath) {
  // weakly_canonical resolves "." and ".." and links in the part of the path that exists. On any
  // error the path itself is the key, so two spellings of a path that cannot be resolved count as
  // different files.
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(APath, ec);
  return ec ? APath : p.string();
}

}  // namespace

// Each path goes through the checks in order and stops at its first refusal: the file checks, the
// duplicate test, a probe, then the stream check. A path is remembered as seen only after the file
// checks pass, so a missing file given twice is reported Missing twice. The first spelling of a
// file wins; later spellings are Repeated.
TScreening ScreenSources(TCustomFFmpegQueue &AQueue, const std::vector<std::string> &APaths) {
  TScreening r;
  std::set<std::string> seen;
  for (const std::string &path : APaths) {
    if (std::optional<TNotAdded> no = CheckSourceFile(path)) {
      r.NotAdded.push_back(std::move(*no));
      continue;
    }
    if (!seen.insert(SameFileKey(path)).second) {
      r.NotAdded.push_back({path, TNotAddedWhy::Repeated, {}});
      continue;
    }
    TScreenedSource s{path, {}};
    std::string error;
    if (!ProbeSource(AQueue, path, s.Facts, error)) {
      // A name that promises sound or pictures is a damaged file; any other is not media.
      r.NotAdded.push_back(
          {path,
           NameKind(path) == TNameKind::Media ? TNotAddedWhy::Damaged : TNotAddedWhy::NotMedia,
           error});
      continue;
    }
    // This is the probe ProbeSource just loaded, so CheckOpenedSource reads packets from this
    // path's file. With no probe it gets null, which it reports as NotMedia.
    TAVProbe *probe = ProbeAs<TAVProbe>(AQueue.AVProbe());
    if (const std::optional<TNotAddedWhy> no =
            CheckOpenedSource(probe ? probe->FileHandle() : nullptr)) {
      r.NotAdded.push_back({path, *no, {}});
      continue;
    }
    r.Sources.push_back(std::move(s));
  }
  return r;
}

// Builds the options, adds a task and sets its output. On a refusal after the task was added, the
// task is removed again; Task is assigned only on success. TaskRefused keeps the engine text as
// Error, and OutputRefused adds the missing-encoder text to it.
TSourceSetUp SetUpSource(TCustomFFmpegQueue &AQueue, const std::string &ASource,
                         const TConversionProfile &AProfile, TAddKind AKind,
                         const std::string &AOutputName, bool ACopyFitting) {
  TSourceSetUp r;
  r.Input = BuildInputOptions(ASource, AProfile);
  r.Output = BuildOutputOptions(AOutputName, AProfile, AKind);
  // A size target encodes what would be copied: only an encoder can make it fit.
  if (ACopyFitting && r.Output.TargetSize <= 0) (void)CopyFittingStreams(ASource, r.Output);
  const int task = AQueue.AddTask(ASource, &r.Input);
  if (task < 0) {
    r.Outcome = TSourceSetUp::TaskRefused;
    r.EngineText = AQueue.LastErrMsg();
    r.Error = r.EngineText;
    return r;
  }
  if (!AQueue.SetOutputFile(task, AOutputName, &r.Output)) {
    r.Outcome = TSourceSetUp::OutputRefused;
    r.EngineText = AQueue.LastErrMsg();
    r.Error = WithMissingEncoderText(r.EngineText);
    AQueue.RemoveTask(task);
    return r;
  }
  if (r.Output.TargetSize > 0) {
    // A target below a watchable picture at this length is refused now, with the least
    // that works (the run refuses it too, for rows whose set-up waits for the start).
    const TSizeTargetFacts facts = AQueue.Task(task)->SizeTargetFacts();
    // The size check applies only with a video encoder and a known duration. An output without
    // video, or a source of unknown length, passes it.
    if (!facts.VideoEncoder.empty() && facts.DurationUs > 0 &&
        facts.TargetBytes < SmallestSizeTarget(facts)) {
      r.Outcome = TSourceSetUp::OutputRefused;
      r.EngineText = r.Error = SizeTargetRefusal(facts);
      AQueue.RemoveTask(task);
      return r;
    }
  }
  r.Task = task;
  return r;
}

// Sets up the source on a throwaway queue just to see whether the size target is refused. It
// returns the refusal only when it came from the size check itself: EngineText equals Error (no
// encoder text was added) and it carries kSizeTargetRefusalMark. Any other refusal, and any
// profile without a size target, gives an empty result.
std::string SizeTargetProblem(const std::string &ASource, const TConversionProfile &AProfile) {
  if (AProfile.Video_TargetSizeMB <= 0 || ASource.empty()) return {};
  TFFmpegQueue queue;
  queue.Verbose = -1;
  const std::string name = AProfile.Video_OutPutFileName.empty()
                               ? ASource + ".size-check" + AProfile.Video_FileExt
                               : AProfile.Video_OutPutFileName;
  const TSourceSetUp setUp =
      SetUpSource(queue, ASource, AProfile, TAddKind::OneFile, name, false);
  if (setUp.Outcome == TSourceSetUp::OutputRefused && setUp.EngineText == setUp.Error &&
      setUp.Error.find(kSizeTargetRefusalMark) != std::string::npos)
    return setUp.Error;
  return {};
}

// ---------------------------------------------------------------- the list

void TBatchModel::Changed() {
  if (OnChanged) OnChanged();
}

std::vector<std::string> TBatchModel::Sources() const {
  std::vector<std::string> sources;
  sources.reserve(FItems.size());
  for (const TBatchItem &item : FItems) sources.push_back(item.Source);
  return sources;
}

// Same preset and same file: both sides go through SameFileKey, so "./a.mp4" and "a.mp4" match one
// row.
bool TBatchModel::HasRow(const std::string &ASource, int32_t APresetId) const {
  const std::string key = SameFileKey(ASource);
  return std::any_of(FItems.begin(), FItems.end(), [&](const TBatchItem &AItem) {
    return AItem.PresetId == APresetId && SameFileKey(AItem.Source) == key;
  });
}

int TBatchModel::Add(const TBatchItem &AItem, const TInputOptions &AInput,
                     const TOutputOptions &AOutput) {
  // The slot is taken first. If Slots refuses, no row is added and -1 is returned, which keeps
  // FItems, FEnded, FInBatch and Slots the same length.
  const int slot = Slots.Store(AInput, AOutput);
  if (slot < 0) return -1;
  FItems.push_back(AItem);
  FEnded.push_back(false);
  FInBatch.push_back(false);
  Changed();
  return slot;
}

int TBatchModel::Restore(const TBatchItem &AItem, const TInputOptions &AInput,
                         const TOutputOptions &AOutput) {
  TBatchItem item = AItem;
  // A row saved while converting comes back Ready with its cells reset, since nothing is
  // converting it now.
  if (item.State == TItemState::Converting) {
    item.State = TItemState::Ready;
    item.Progress = 0;
    item.Time = "00:00:00";
    item.Size = "0.00MB";
  }
  return Add(item, AInput, AOutput);
}

void TBatchModel::Remove(int ARow) {
  if (ARow < 0 || ARow >= Count()) return;
  FItems.erase(FItems.begin() + ARow);
  FEnded.erase(FEnded.begin() + ARow);
  FInBatch.erase(FInBatch.begin() + ARow);
  Slots.Remove(ARow);
  // Rows after the removed one shift down, so the task-to-row table would point at the wrong rows;
  // it is dropped along with its progress trackers.
  FTaskRows.clear();
  FTaskProgress.clear();
  Changed();
}

void TBatchModel::Exchange(int A, int B) {
  if (A < 0 || B < 0 || A >= Count() || B >= Count() || A == B) return;
  // The item, both flags and the slots move together, so each row keeps its own ended and in-batch
  // state. The task table is dropped for the same reason as in Remove.
  std::swap(FItems[Index(A)], FItems[Index(B)]);
  const bool ended = FEnded[Index(A)];
  FEnded[Index(A)] = FEnded[Index(B)];
  FEnded[Index(B)] = ended;
  const bool inBatch = FInBatch[Index(A)];
  FInBatch[Index(A)] = FInBatch[Index(B)];
  FInBatch[Index(B)] = inBatch;
  Slots.Exchange(A, B);
  FTaskRows.clear();
  FTaskProgress.clear();
  Changed();
}

void TBatchModel::Clear() {
  FItems.clear();
  FEnded.clear();
  FInBatch.clear();
  FRunning = false;
  FTaskRows.clear();
  FTaskProgress.clear();
  Slots.Reset();
  Changed();
}

void TBatchModel::SetOutput(int ARow, const std::string &AOutput) {
  if (ARow < 0 || ARow >= Count()) return;
  FItems[Index(ARow)].Output = AOutput;
}

void TBatchModel::SetUp(int ARow, const TSourceFacts &AFacts, const TSourceSetUp &ASetUp,
                        const std::string &ACopyNote) {
  if (ARow < 0 || ARow >= Count()) return;
  TBatchItem &item = FItems[Index(ARow)];
  item.Facts = AFacts;
  item.Probed = true;
  item.CopyNote = ACopyNote;
  Slots.IO1[Index(ARow)] = ASetUp.Input;
  Slots.OO1[Index(ARow)] = ASetUp.Output;
  Slots.OO1[Index(ARow)].SubtitleLanguage = kSlotFull;  // the slot's marker stays
}

// ---------------------------------------------------------------- starting

std::vector<int> TBatchModel::RowsToRun() const {
  std::vector<int> rows;
  // Every row that is not Finished runs again, including Failed, Partial, Stopped and Skipped
  // rows.
  for (int r = 0; r < Count(); ++r)
    if (FItems[Index(r)].State != TItemState::Finished) rows.push_back(r);
  return rows;
}

bool TBatchModel::AllFinished() const {
  // Gives false for an empty list, so an empty list never counts as all finished.
  return !FItems.empty() && RowsToRun().empty();
}

// Resets the task table and every flag, marks the chosen rows as in the batch and clears their
// previous results; rows out of range are ignored. Rows left out are marked ended below, so
// Progress, EndTask and StopUnended leave them alone.
void TBatchModel::BeginBatch(const std::vector<int> &ARows) {
  FTaskRows.clear();
  FTaskProgress.clear();
  std::fill(FEnded.begin(), FEnded.end(), false);
  std::fill(FInBatch.begin(), FInBatch.end(), false);
  FRunning = true;
  for (const int row : ARows) {
    if (row < 0 || row >= Count()) continue;
    FInBatch[Index(row)] = true;
    TBatchItem &item = FItems[Index(row)];
    item.State = TItemState::Ready;
    item.Progress = 0;
    item.Time = "00:00:00";
    item.Size = "0.00MB";
    item.Why = {};
    item.Reached = -1;
    item.StopNote.clear();
    item.SourceEnd = -1;
    item.Check = TOutputCheck::NotChecked;
  }
  // Rows left out of the batch have had their end already.
  for (int r = 0; r < Count(); ++r)
    if (std::find(ARows.begin(), ARows.end(), r) == ARows.end()) FEnded[Index(r)] = true;
  Changed();
}

// The returned index is a position in FTaskRows, and Progress and EndTask look rows up by the
// engine's task index. Tasks must therefore be added in the order the queue numbers them. The
// row's Output becomes the name reserved for it.
int TBatchModel::AddTask(int ARow, const std::string &AOutput) {
  FTaskRows.push_back(ARow);
  FTaskProgress.emplace_back();
  SetOutput(ARow, AOutput);
  return TaskCount() - 1;
}

void TBatchModel::DropTasks() {
  FTaskRows.clear();
  FTaskProgress.clear();
}

int TBatchModel::RowOfTask(int ATask) const {
  if (ATask < 0 || ATask >= TaskCount()) return -1;
  const int row = FTaskRows[Index(ATask)];
  return row < Count() ? row : -1;
}

bool TBatchModel::Ended(int ARow) const {
  return ARow >= 0 && ARow < Count() && FEnded[Index(ARow)];
}

// ---------------------------------------------------------------- the run

bool TBatchModel::Progress(int ATask, const TProgressInfo &AInfo) {
  const int row = RowOfTask(ATask);
  // Reports for an unknown task, or for a row that has already ended, are ignored and return
  // false.
  if (row < 0 || Ended(row)) return false;
  const TProgressCells cells = FTaskProgress[Index(ATask)].Report(
      AInfo.CurrentDuration, AInfo.TotalDuration, AInfo.CurrentSize);
  TBatchItem &item = FItems[Index(row)];
  item.Progress = cells.PercentKnown ? cells.Percent : -1;
  item.Time = cells.Time;
  item.Size = cells.Size;
  // Changed fires only when the row first turns Converting; later reports update the cells without
  // it.
  if (item.State != TItemState::Converting) {
    item.State = TItemState::Converting;
    Changed();
  }
  return true;
}

// Unlike StopUnended, Fail and Skip apply even to a row that has already ended, replacing its
// state and clearing its output.
void TBatchModel::Fail(int ARow, const TFailureReason &AWhy) {
  if (ARow < 0 || ARow >= Count()) return;
  TBatchItem &item = FItems[Index(ARow)];
  item.State = TItemState::Failed;
  item.Why = AWhy;
  item.Output.clear();
  FEnded[Index(ARow)] = true;
  Changed();
}

void TBatchModel::Skip(int ARow, const TFailureReason &AWhy, bool ANotMedia) {
  if (ARow < 0 || ARow >= Count()) return;
  TBatchItem &item = FItems[Index(ARow)];
  item.State = TItemState::Skipped;
  item.Why = AWhy;
  item.NotMedia = ANotMedia;
  item.Output.clear();
  FEnded[Index(ARow)] = true;
  Changed();
}

// Only a row that has not ended becomes Stopped; an ended row keeps the end it had.
void TBatchModel::StopUnended(int ARow) {
  if (ARow < 0 || ARow >= Count() || Ended(ARow)) return;
  TBatchItem &item = FItems[Index(ARow)];
  item.State = TItemState::Stopped;
  item.Reached = -1;
  item.Output.clear();
  FEnded[Index(ARow)] = true;
  Changed();
}

TFailureReason TBatchModel::ExplainTaskFailure(int ARow, const std::string &AEngineText,
                                               const std::string &AOutput) const {
  // By default the source counts as holding both video and audio. A probed row uses what its probe
  // found. An unprobed row whose engine text says it has no stream is probed now, and if that load
  // fails the defaults stay.
  TFailureFacts facts{AEngineText, ARow >= 0 && ARow < Count() ? Item(ARow).Source : "", AOutput,
                      true, true};
  if (ARow >= 0 && ARow < Count() && Item(ARow).Probed) {
    facts.SourceHasVideo = Item(ARow).Facts.HasVideo;
    facts.SourceHasAudio = Item(ARow).Facts.HasAudio;
  } else if (!facts.SourceName.empty() &&
             AEngineText.find("does not contain any stream") != std::string::npos) {
    // A row that was not probed on its way in (restored, say): what does its source hold?
    TAVProbe probe;
    if (probe.LoadFile(facts.SourceName, "")) {
      facts.SourceHasVideo = probe.VideoStreamCount() > 0;
      facts.SourceHasAudio = probe.AudioStreamCount() > 0;
    }
  }
  return ExplainFailure(facts);
}

// The cases are decided in order. Finished with the source ending early is Partial, and finished
// alone is Finished. Stopped without an exception is Stopped. An exception, or an end nobody asked
// for, is Failed. What remains is a requested stop of a task that neither finished nor reported
// stopping: StoppedBeforeRun.
TTaskEnd TaskEndOf(const TTerminateInfo &AInfo, bool AStopRequested) {
  TTaskEnd end;
  end.Output = AInfo.OutputFileName;
  if (AInfo.Finished && AInfo.SourceEndedEarly) {
    end.Kind = TEndKind::Partial;
    end.Why = ExplainEndedEarly(AInfo.SourceEndTime, AInfo.SourceDuration);
  } else if (AInfo.Finished) {
    end.Kind = TEndKind::Finished;
  } else if (AInfo.Stopped && !AInfo.Exception) {
    // Stopped while it ran: what it converted is a whole file under its final name,
    // unless the stop came before any picture or sound was written.
    end.Kind = TEndKind::Stopped;
    // Reached is set only when an output file exists; otherwise it keeps the TTaskEnd default.
    if (!end.Output.empty()) end.Reached = ReachedInSource(AInfo.SourceEndTime, AInfo.SourceDuration);
  } else if (AInfo.Exception || !AStopRequested) {
    // Tasks are set up at their launch, so a missing encoder or a vanished source ends
    // here too. An end that is neither finished nor asked for is a failure.
    end.Kind = TEndKind::Failed;
    end.FailureText = AInfo.ExceptionMsg.empty()
                          ? "the conversion ended before the end of the source"
                          : AInfo.ExceptionMsg;
  } else {
    end.Kind = TEndKind::StoppedBeforeRun;
  }
  return end;
}

int TBatchModel::EndTask(const TTerminateInfo &AInfo, bool AStopRequested) {
  const int row = RowOfTask(AInfo.TaskIndex);
  // A second end for the same task finds the row already ended, returns -1 and changes nothing.
  if (row < 0 || Ended(row)) return -1;
  // The row is marked ended before the switch; the StoppedBeforeRun case can take this back for a
  // row that never converted.
  FEnded[Index(row)] = true;
  TBatchItem &item = FItems[Index(row)];
  const TTaskEnd end = TaskEndOf(AInfo, AStopRequested);
  TRowProgress &cells = FTaskProgress[Index(AInfo.TaskIndex)];
  item.Check = AInfo.OutputCheck;
  switch (end.Kind) {
    case TEndKind::Partial:
      item.State = TItemState::Partial;
      item.Why = end.Why;
      item.SourceEnd = AInfo.SourceEndTime;
      break;
    case TEndKind::Finished:
      item.State = TItemState::Finished;
      item.Progress = 100;
      // Reading may run a little past the part converted (a chosen length): the part's
      // end is the most the time cell shows.
      item.Time = cells.FinishedTime(ReachedInSource(AInfo.SourceEndTime, AInfo.SourceDuration));
      break;
    case TEndKind::Stopped:
      item.State = TItemState::Stopped;
      item.Reached = end.Reached;
      if (!end.Output.empty()) item.Time = cells.FinishedTime(item.Reached);
      item.StopNote = StoppedText(end.Output, item.Reached);
      break;
    case TEndKind::Failed:
      item.State = TItemState::Failed;
      item.Why = ExplainTaskFailure(row, end.FailureText, item.Output);
      break;
    case TEndKind::StoppedBeforeRun:
      if (item.State == TItemState::Converting)
        item.State = TItemState::Stopped;
      else
        FEnded[Index(row)] = false;  // nothing of it is on disk: it stays ready
      break;
  }
  // What it kept, and nothing when it kept nothing (a failure, a stop before any work
  // was written); a row that stays ready keeps the name its next start decides again.
  if (IsEndState(item.State)) item.Output = end.Output;
  Changed();
  return row;
}

void TBatchModel::EndBatch(bool AStopped) {
  FRunning = false;
  // Rows still Converting become Stopped and ended. Ready rows that never launched stay Ready and
  // unended.
  if (AStopped)
    for (int r = 0; r < Count(); ++r)
      if (FItems[Index(r)].State == TItemState::Converting) {
        FItems[Index(r)].State = TItemState::Stopped;
        FEnded[Index(r)] = true;
      }
  Changed();
}

// Counts only rows in this batch. Total counts them all, and Ended counts those ended in one of
// the five end states. For example, three batch rows (one Finished, one Stopped with a kept file,
// one still Ready) give Total 3, Ended 2, Finished 1, Stopped 1 and StoppedKept 1.
TBatchCounts TBatchModel::BatchCounts() const {
  TBatchCounts c;
  for (int r = 0; r < Count(); ++r) {
    if (!FInBatch[Index(r)]) continue;
    ++c.Total;
    if (!FEnded[Index(r)]) continue;
    const TBatchItem &item = FItems[Index(r)];
    switch (item.State) {
      case TItemState::Finished:
        ++c.Finished;
        break;
      case TItemState::Partial:
        ++c.Partial;
        break;
      case TItemState::Failed:
        ++c.Failed;
        break;
      case TItemState::Stopped:
        ++c.Stopped;
        if (!item.Output.empty()) ++c.StoppedKept;
        break;
      case TItemState::Skipped:
        ++c.Skipped;
        if (item.NotMedia) ++c.NotMedia;
        break;
      default:
        continue;  // not an end
    }
    ++c.Ended;
  }
  return c;
}

// A Failed row shows nothing. A Ready row waiting in the running batch shows its reserved name.
// Any other Ready row shows the name a start would build now from AFolder, the slot's file name,
// AChoice and all sources, so that name follows changes of folder or choice.
std::string TBatchModel::OutputShown(int ARow, const std::string &AFolder,
                                     TExistingFileChoice AChoice) const {
  if (ARow < 0 || ARow >= Count()) return {};
  const TBatchItem &item = FItems[Index(ARow)];
  switch (item.State) {
    case TItemState::Failed:
      return {};
    case TItemState::Ready:
      // Waiting in the running batch: the name the batch reserved. Otherwise where a
      // start would write it now, in the folder in force then.
      if (FRunning && FInBatch[Index(ARow)]) return item.Output;
      return RebuildOutputName(AFolder, Slots.OO1[Index(ARow)].FileName, AChoice, Sources());
    default:
      return item.Output;  // reserved while it converts; then what it kept
  }
}

// Lists ended rows that Failed or are Partial. The first AMaxNamed get a line in Text with the
// file name, a partial mark and the reason's sentence, and every row with detail text gets a line
// in Detail. With no such row, Text stays empty. With 14 rows and AMaxNamed 12, Text names 12 and
// ends with a line counting 2 more.
TBatchReport UnfinishedRowsReport(const TBatchModel &AModel, int AMaxNamed) {
  TBatchReport report;
  std::string named;
  for (int row = 0; row < AModel.Count(); ++row) {
    const TBatchItem &item = AModel.Item(row);
    if (!AModel.Ended(row) ||
        (item.State != TItemState::Failed && item.State != TItemState::Partial))
      continue;
    const std::string name = ExtractFileName(item.Source);
    const std::string kind = item.State == TItemState::Partial ? "（部分完成）" : "";
    if (report.Unfinished < AMaxNamed) named += "\n" + name + kind + "：" + item.Why.Sentence;
    if (!item.Why.Detail.empty()) report.Detail += name + ": " + item.Why.Detail + "\n";
    ++report.Unfinished;
  }
  if (report.Unfinished == 0) return report;
  report.Text = "本次转换有 " + std::to_string(report.Unfinished) + " 个文件没有完成：\n" + named;
  if (report.Unfinished > AMaxNamed)
    report.Text += "\n……另有 " + std::to_string(report.Unfinished - AMaxNamed) +
                   " 个文件，原因见各行的提示。";
  return report;
}
