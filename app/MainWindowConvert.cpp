// TForm1: adding sources (one file, several files, a folder), running the batch and
// what happens when it ends. The naming and record rules live in app/core.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>

#include "FFUtils/MainThread.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FormatChooser.h"
#include "JobListView.h"
#include "LogPipe.h"
#include "MainWindow.h"
#include "core/AddSources.h"
#include "core/FailureReasons.h"
#include "core/LibraryMessages.h"
#include "core/OutputFolder.h"
#include "core/MissingEncoder.h"
#include "core/ProgressCells.h"
#include "core/RunSettings.h"
#include "core/TaskRecords.h"

namespace {

QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// "#thread.level: message"
QString LoggerLine(uint32_t AThreadID, TLogLevel ALevel, const std::string &AMsg) {
  return Q("#" + std::to_string(AThreadID) + "." + std::to_string(static_cast<int>(ALevel)) + ": " +
           AMsg);
}

bool IsFile(const std::string &APath) {
  std::error_code ec;
  return std::filesystem::is_regular_file(APath, ec);
}

// Queue calls that may pump the event loop (Stop waits while serving main-thread
// calls): notifications arriving meanwhile wait until the call has returned.
struct TQueueCall {
  explicit TQueueCall(int &ADepth) : Depth(ADepth) { ++Depth; }
  ~TQueueCall() { --Depth; }
  int &Depth;
};

}  // namespace

void TForm1::BuildConversion() {
  connect(AddOneFile, &QAction::triggered, this, &TForm1::N11111Click);
  connect(AddSeveralFiles, &QAction::triggered, this, &TForm1::N2222Click);
  connect(AddFolder, &QAction::triggered, this, &TForm1::Button25Click);
  connect(ToolButton3, &QToolButton::clicked, this, &TForm1::ToolButton3Click);
  connect(btnPause, &QToolButton::clicked, this, &TForm1::btnPauseClick);
  connect(btnStop, &QToolButton::clicked, this, &TForm1::btnStopClick);

  FFmpegQueue1.OnProgress = [this](TCustomFFmpegQueue *ASender, TProgressInfo *AInfo) {
    FFmpegQueue1Progress(ASender, AInfo);
  };
  FFmpegQueue1.OnTerminate = [this](TCustomFFmpegQueue *ASender, const TTerminateInfo &AInfo) {
    FFmpegQueue1Terminate(ASender, AInfo);
  };
  // Lines are delivered in the logging thread and reach the log through the pipe: a
  // thread that logs never waits for the UI thread.
  FLogPipe = std::make_shared<TLogPipe>(this, [this](const QString &ALine) { AddLog(ALine); });
  FLoggerWasInMainThread = GlobalLogger().TriggerEventInMainThread();
  GlobalLogger().SetTriggerEventInMainThread(false);
  GlobalLogger().SetOnLog([pipe = FLogPipe](const void *, uint32_t AThreadID, TLogLevel ALevel,
                                            const std::string &AMsg) {
    pipe->Push(LoggerLine(AThreadID, ALevel, AMsg));
  });
}

void TForm1::ShutdownConversion() {
  QueueDetachHandlers();
  QueueStopAndWait();
  LoggerDetachHandler();
}

// ---------------------------------------------------------------- the log

void TForm1::AddLogFramed(const std::string &ALine) {
  AddLog(QString());
  AddLog(Q(ALine));
  AddLog(QString());
}

void TForm1::FFLoggerLog(uint32_t AThreadID, TLogLevel ALogLevel, const std::string &ALogMsg) {
  if (FLogPipe) FLogPipe->Push(LoggerLine(AThreadID, ALogLevel, ALogMsg));
}

void TForm1::LoggerDetachHandler() {
  if (!FLogPipe) return;
  GlobalLogger().SetOnLog(nullptr);
  FLogPipe->Close();
  FLogPipe.reset();
}

// ---------------------------------------------------------------- adding

TExistingFileChoice TForm1::ExistingFileChoice() const {
  return cbExistingFile->currentIndex() == 1 ? TExistingFileChoice::Overwrite
                                             : TExistingFileChoice::NewName;
}

std::vector<std::string> TForm1::ListedSources() const {
  std::vector<std::string> sources;
  for (int i = 0; i < kSlotCount; ++i)
    if (Slots.Marker(i) == kSlotFull)
      sources.push_back(Slots.IO1[static_cast<std::size_t>(i)].FileName);
  return sources;
}

std::string TForm1::LibraryFolder() const {
  return FPaths.ProgramFile("LibAV");
}

bool TForm1::AddCommonBeginning() {
  Button7Click();
  if (FFmpegQueue1.AVLibLoaded()) return true;
  const std::string folder = LibraryFolder();
  if (FFmpegQueue1.LoadAVLib(folder)) return true;
  // Nothing can be added without the libraries: the user is told why, not left waiting.
  AddLog(Q(FFmpegQueue1.LastErrMsg()));
  FPlatform.MessageBox(LibraryLoadMessage(TLibraryNeed::Adding, FFmpegQueue1.LastErrMsg(), folder),
                       kAppTitle, TMsgIcon::Warning, TMsgButtons::Ok);
  return false;
}

bool TForm1::ProbeSource(const std::string &ASource, std::string &AErrMsg) {
  // The queue's probe keeps the file open until the next one.
  TAVProbe *probe = ProbeAs<TAVProbe>(FFmpegQueue1.AVProbe());
  if (probe == nullptr) {
    AErrMsg = "no media probe";
    return false;
  }
  if (probe->LoadFile(ASource, "")) {
    // Kept for the row: the batch summary weighs each file by its duration.
    FProbedSource = ASource;
    FProbedDurationUs = probe->FileStreamInfo().Duration;
    FSourceKinds[ASource] = {probe->VideoStreamCount() > 0, probe->AudioStreamCount() > 0};
    return true;
  }
  AErrMsg = probe->LastErrMsg();
  return false;
}

void TForm1::N11111Click() {
  Button6Click();
}

void TForm1::N2222Click() {
  Button22Click();
}

void TForm1::Button6Click() {
  if (!AddCommonBeginning()) return;
  const std::optional<std::string> chosen = FPlatform.ChooseFile("打开文件", FFileFilters);
  if (!chosen || !IsFile(*chosen)) return;
  // An unreadable file is reported before the format chooser, not after it.
  std::string probeError;
  if (!ProbeSource(*chosen, probeError)) {
    AddLogFramed("***文件打开失败 " + probeError);
    const TFailureReason why = ExplainFailure({probeError, *chosen, "", true, true});
    FPlatform.MessageBox("无法识别的音频或视频文件！" + *chosen + "\n" + why.Sentence, "提示",
                         TMsgIcon::Information, TMsgButtons::Ok);
    return;
  }
  Profile.AFileName = *chosen;
  if (Form7) {
    Form7->exec();
    if (Form7->NextorCancel == QStringLiteral("2")) return;
  }
  const std::string source = Profile.AFileName;
  const TInputOptions input = BuildInputOptions(source, Profile);
  const int t = FFmpegQueue1.AddTask(source, &input);
  if (t < 0) {
    AddLogFramed("***打开文件失败: " + FFmpegQueue1.LastErrMsg());
    return;
  }
  T_Movie_PLayer_FileName = source;
  std::vector<std::string> protectedFiles = ListedSources();
  protectedFiles.push_back(source);
  const std::string outputName =
      DecideOutputName(Profile.Video_OutPutFileName, ExistingFileChoice(), protectedFiles);
  const TOutputOptions output = BuildOutputOptions(outputName, Profile, TAddKind::OneFile);
  if (!FFmpegQueue1.SetOutputFile(t, outputName, &output)) {
    const std::string reason = WithMissingEncoderText(FFmpegQueue1.LastErrMsg());
    FFmpegQueue1.RemoveTask(t);
    AddLogFramed("***不能进行正常转换: " + reason);
    // Without a row nothing else would tell the user why (a missing encoder, say).
    FPlatform.MessageBox(reason, kAppTitle, TMsgIcon::Warning, TMsgButtons::Ok);
    return;
  }
  // The task only checked that the row can run: its files are opened again when the
  // batch starts, so a full list holds nothing open meanwhile.
  FFmpegQueue1.RemoveTask(t);
  const int row = AddListRow(source, input, output);
  if (row < 0) return;
  AdvListView1->Renumber();
  AdvListView1->SelectRow(row);
}

TForm1::TAddOutcome TForm1::AddGroupSource(const std::string &ASource, bool AShowProbeFailure) {
  if (!IsFile(ASource)) return TAddOutcome::StopAll;
  Profile.AFileName = ASource;
  const TInputOptions input = BuildInputOptions(ASource, Profile);
  std::string probeError;
  if (!ProbeSource(ASource, probeError)) {
    AddLogFramed("***文件打开失败 " + probeError);
    if (AShowProbeFailure)
      FPlatform.MessageBox("无法识别的音频或视频文件！" + ASource, "提示", TMsgIcon::Information,
                           TMsgButtons::Ok);
    return TAddOutcome::Skipped;
  }
  const int t = FFmpegQueue1.AddTask(ASource, &input);
  if (t < 0) {
    AddLogFramed("***打开文件失败: " + FFmpegQueue1.LastErrMsg());
    return TAddOutcome::StopAll;
  }
  std::vector<std::string> protectedFiles = ListedSources();
  protectedFiles.push_back(ASource);
  const std::string outputName = DecideOutputName(
      GroupOutputName(Edit1->text().toStdString(), ASource, Profile.Video_OutPutFileName),
      ExistingFileChoice(), protectedFiles);
  const TOutputOptions output = BuildOutputOptions(outputName, Profile, TAddKind::Group);
  if (!FFmpegQueue1.SetOutputFile(t, outputName, &output))
    AddLogFramed("***不能进行正常转换: " + WithMissingEncoderText(FFmpegQueue1.LastErrMsg()));
  // As for one file, the task is set up again when the batch starts; the row is added
  // even when the output was refused.
  FFmpegQueue1.RemoveTask(t);
  if (AddListRow(ASource, input, output) < 0) return TAddOutcome::StopAll;
  return TAddOutcome::Added;
}

void TForm1::Button22Click() {
  if (!AddCommonBeginning()) return;
  const std::vector<std::string> files = FPlatform.ChooseFiles("打开文件", FFileFilters);
  if (files.empty()) return;
  if (Form7) {
    Form7->exec();
    if (Form7->NextorCancel == QStringLiteral("2")) return;
  }
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (AddGroupSource(*it, true) == TAddOutcome::StopAll) return;
  AdvListView1->Renumber();
  if (AdvListView1->rowCount() > 0) {
    AdvListView1->SelectRow(AdvListView1->rowCount() - 1);
    AdvListView1->setFocus();
  }
}

void TForm1::Button25Click() {
  if (!AddCommonBeginning()) return;
  const int rowsBefore = AdvListView1->rowCount();
  const std::optional<std::string> folder = FPlatform.ChooseFolder("选择目录", {});
  std::error_code ec;
  if (!folder || folder->empty() || !std::filesystem::is_directory(*folder, ec)) return;
  const std::vector<std::string> files = GetFilenames(*folder, "*.*");
  bool anyUsable = false;
  for (auto it = files.rbegin(); it != files.rend() && !anyUsable; ++it) {
    std::string ignored;
    anyUsable = IsFile(*it) && ProbeSource(*it, ignored);
  }
  if (!anyUsable) {
    FPlatform.MessageBox("在该目录没有发现可以用的视频或音频文件！", "提示", TMsgIcon::Information,
                         TMsgButtons::Ok);
    return;
  }
  if (Form7) {
    Form7->exec();
    if (Form7->NextorCancel == QStringLiteral("2")) return;
  }
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (AddGroupSource(*it, false) == TAddOutcome::StopAll) return;
  AdvListView1->Renumber();
  if (AdvListView1->rowCount() > 0) {
    AdvListView1->SelectRow(AdvListView1->rowCount() - 1);
    AdvListView1->setFocus();
  }
  if (AdvListView1->rowCount() <= rowsBefore)
    FPlatform.MessageBox("在该目录没有发现可以用的视频或音频文件！", "提示", TMsgIcon::Information,
                         TMsgButtons::Ok);
}

// ---------------------------------------------------------------- running

int TForm1::RowOfTask(int ATaskIndex) const {
  if (ATaskIndex < 0 || ATaskIndex >= static_cast<int>(FTaskRows.size())) return -1;
  const int row = FTaskRows[static_cast<std::size_t>(ATaskIndex)];
  return row < AdvListView1->rowCount() ? row : -1;
}

void TForm1::ToolButton3Click() {
  btnStartClick();
}

void TForm1::Button14Click() {
  std::error_code ec;
  std::filesystem::create_directories(FileOutPutPath, ec);
  FFmpegQueue1.ClearTasks();
  FTaskRows.clear();
  FTaskOutputs.clear();
  // Sources and the outputs reserved so far: no two rows of a batch write one file.
  std::vector<std::string> sources = ListedSources();
  // Every row becomes a task that opens its files when it is launched: however long the
  // list, only the running tasks hold files, and a row that cannot be set up any more
  // (its source has gone since it was added) ends as a failed task of its own.
  FFmpegQueue1.DeferSetup = true;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (Slots.Marker(slot) != kSlotFull) continue;
    mmoLog->clear();
    const TInputOptions &input = Slots.IO1[static_cast<std::size_t>(slot)];
    const TOutputOptions &output = Slots.OO1[static_cast<std::size_t>(slot)];
    auto fail = [&](const std::string &AReason, const std::string &AMessage) {
      const TFailureReason why = ExplainFailure(FailureFacts(AMessage, input.FileName, output.FileName));
      MarkRowFailed(slot, why);
      AddLogFramed(AReason + why.Sentence + " " + AMessage);
      FPlatform.MessageBox(why.Sentence + "\n\n" + AMessage, kAppTitle, TMsgIcon::Warning,
                           TMsgButtons::Ok);
    };
    const int t = FFmpegQueue1.AddTask(input.FileName, &input);
    if (t < 0) {
      fail("***打开文件失败: ", FFmpegQueue1.LastErrMsg());
      continue;
    }
    const std::string path =
        RebuildOutputName(FileOutPutPath, output.FileName, ExistingFileChoice(), sources);
    if (!FFmpegQueue1.SetOutputFile(t, path, &output)) {
      // The reason names a missing encoder and its package itself.
      const std::string reason = FFmpegQueue1.LastErrMsg();
      FFmpegQueue1.RemoveTask(t);
      fail("***不能进行正常转换: ", reason);
      continue;
    }
    AdvListView1->SetOutputFile(slot, Q(path));  // the name this batch writes
    sources.push_back(path);
    FTaskRows.push_back(slot);
    FTaskOutputs.push_back(path);
  }
  FFmpegQueue1.DeferSetup = false;
  FRowProgress.assign(FTaskRows.size(), TRowProgress());
}

void TForm1::MarkRowFailed(int ARow, const TFailureReason &AWhy) {
  if (ARow < 0 || ARow >= AdvListView1->rowCount()) return;
  FRowsEnded.insert(ARow);
  AdvListView1->SetCell(ARow, TAdvListView::colState, QString::fromUtf8(kStateFailed));
  AdvListView1->item(ARow, TAdvListView::colState)->setToolTip(Q(AWhy.Sentence + "\n" + AWhy.Detail));
}

TFailureFacts TForm1::FailureFacts(const std::string &AEngineText, const std::string &ASource,
                                   const std::string &AOutput) const {
  TFailureFacts facts{AEngineText, ASource, AOutput, true, true};
  if (const auto kinds = FSourceKinds.find(ASource); kinds != FSourceKinds.end()) {
    facts.SourceHasVideo = kinds->second.first;
    facts.SourceHasAudio = kinds->second.second;
  } else if (AEngineText.find("does not contain any stream") != std::string::npos) {
    // A row that was not probed on its way in (restored, say): what does its source hold?
    TAVProbe probe;
    if (probe.LoadFile(ASource, "")) {
      facts.SourceHasVideo = probe.VideoStreamCount() > 0;
      facts.SourceHasAudio = probe.AudioStreamCount() > 0;
    }
  }
  return facts;
}

int TForm1::BatchJobCount() const {
  std::vector<TOutputOptions> outputs;
  for (const int row : FTaskRows) outputs.push_back(Slots.OO1[static_cast<std::size_t>(row)]);
  return JobCount(cbConcurrentFiles->currentIndex(), ThisMachine(), ListLoad(outputs),
                  FFmpegQueue1.TasksCount());
}

void TForm1::ShareCodecThreads(int AJobs) {
  std::vector<int64_t> durations;
  durations.reserve(FTaskRows.size());
  for (const int row : FTaskRows) durations.push_back(AdvListView1->Duration(row));
  const std::vector<int> plan = CodecThreadPlan(ThisMachine().Cores, AJobs, durations);
  for (std::size_t task = 0; task < plan.size(); ++task)
    FFmpegQueue1.SetCodecThreads(static_cast<int>(task), plan[task]);
}

void TForm1::btnStartClick() {
  if (Form_pause == "YES") {
    Form_pause = "NO";
    SetSituation(TListSituation::Resumed);
    FSummary.Resume(SummaryNowUs());
    FFmpegQueue1.Resume();
    return;
  }
  if (!CheckOutputFolderAtStart()) return;
  Form_stop = "NO";
  FRowsEnded.clear();
  for (int r = 0; r < AdvListView1->rowCount(); ++r) {
    AdvListView1->SetCell(r, TAdvListView::colTime, QStringLiteral("00:00:00"));
    AdvListView1->SetCell(r, TAdvListView::colSize, QStringLiteral("0.00MB"));
    AdvListView1->SetProgress(r, 0);
    AdvListView1->SetCell(r, TAdvListView::colState, QString::fromUtf8(kStateReady));
    AdvListView1->item(r, TAdvListView::colState)->setToolTip(QString());
  }
  Button14Click();  // after the reset, so that rows that cannot run keep their mark
  if (!CheckFreeSpace()) {
    FFmpegQueue1.ClearTasks();
    FTaskRows.clear();
    FTaskOutputs.clear();
    return;
  }
  static constexpr TThreadPriority kPriorities[] = {tpIdle, tpLowest, tpLower, tpNormal};
  const int priority = cbCpuPriority->currentIndex();
  FFmpegQueue1.SetThreadPriority(priority >= 0 && priority < 4 ? kPriorities[priority] : tpNormal);
  SetSituation(TListSituation::BatchRunning);
  StartBatchSummary();
  const int threads = BatchJobCount();
  AddLog(QStringLiteral("同时转换%1个文件").arg(threads));
  if (threads <= 0) {
    // Nothing could be queued: the queue raises no event for an empty batch.
    EndOfBatch();
    return;
  }
  ShareCodecThreads(threads);
  FFmpegQueue1.Start(threads);
}

void TForm1::btnPauseClick() {
  Form_pause = "YES";
  SetSituation(TListSituation::Paused);
  FSummary.Pause(SummaryNowUs());
  FFmpegQueue1.Pause();
  for (int r = 0; r < AdvListView1->rowCount(); ++r)
    if (AdvListView1->State(r) == QString::fromUtf8(kStateConverting))
      AdvListView1->SetCell(r, TAdvListView::colState, QString::fromUtf8(kStatePaused));
}

void TForm1::btnStopClick() {
  if (FPlatform.MessageBox("您确实要终止目前的转换工作吗？", "提示信息", TMsgIcon::Information,
                           TMsgButtons::OkCancel) != TMsgResult::Ok)
    return;
  // The batch may have ended by itself while the question was open.
  if (!FFmpegQueue1.Working() || FFmpegQueue1.Terminated()) return;
  Form_pause = "NO";
  Form_stop = "YES";
  SetSituation(TListSituation::StopConfirmed);
  {
    TQueueCall call(FQueueCallDepth);
    FFmpegQueue1.Stop(true);
  }
  RunTerminates();
}

void TForm1::FFmpegQueue1Progress(TCustomFFmpegQueue *, TProgressInfo *AInfo) {
  const int row = RowOfTask(AInfo->TaskIndex);
  if (row < 0 || FRowsEnded.count(row) != 0) return;
  const TProgressCells cells = FRowProgress[static_cast<std::size_t>(AInfo->TaskIndex)].Report(
      AInfo->CurrentDuration, AInfo->TotalDuration, AInfo->CurrentSize);
  if (cells.PercentKnown)
    AdvListView1->SetProgress(row, cells.Percent);
  else
    AdvListView1->SetProgressUnknown(row);
  AdvListView1->SetCell(row, TAdvListView::colTime, Q(cells.Time));
  AdvListView1->SetCell(row, TAdvListView::colSize, Q(cells.Size));
  AdvListView1->SetCell(row, TAdvListView::colState, QString::fromUtf8(kStateConverting));
  FSummary.Progress(AInfo->TaskIndex, AInfo->CurrentDuration, AInfo->TotalDuration,
                    SummaryNowUs());
}

void TForm1::FFmpegQueue1Terminate(TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
  // Arrives in a thread of the queue: the effects run in the UI thread, in order.
  MainThreadCaller().Post([this, info = AInfo] {
    FTerminates.push_back(info);
    RunTerminates();
  });
}

void TForm1::RunTerminates() {
  // Not inside a queue call that pumps events, and never nested.
  if (FRunningTerminates || FQueueCallDepth > 0) return;
  FRunningTerminates = true;
  while (!FTerminates.empty()) {
    const TTerminateInfo info = FTerminates.front();
    // The batch's end waits until every failure has been said.
    if (info.TaskIndex < 0 && (FShowingFailure || !FFailureMessages.empty())) break;
    FTerminates.erase(FTerminates.begin());
    if (info.TaskIndex >= 0) {
      FSummary.TaskEnded(info.TaskIndex, info.Finished, SummaryNowUs());
      EndRow(RowOfTask(info.TaskIndex), info);
    } else {
      EndOfBatch();
    }
  }
  FRunningTerminates = false;
  // A message box runs its own event loop: the notifications that arrive while it is
  // open are taken by the calls above, and this one shows the failures they add.
  if (FShowingFailure) return;
  while (!FFailureMessages.empty()) {
    const std::string message = FFailureMessages.front();
    FFailureMessages.erase(FFailureMessages.begin());
    FShowingFailure = true;
    FPlatform.MessageBox(message, kAppTitle, TMsgIcon::Warning, TMsgButtons::Ok);
    FShowingFailure = false;
  }
  if (!FTerminates.empty()) RunTerminates();
}

void TForm1::EndRow(int ARow, const TTerminateInfo &AInfo) {
  // Exactly one final state per row and batch.
  if (ARow >= 0 && !FRowsEnded.insert(ARow).second) return;
  const std::size_t task = static_cast<std::size_t>(AInfo.TaskIndex);
  const std::string source =
      ARow >= 0 ? Slots.IO1[static_cast<std::size_t>(ARow)].FileName : std::string();
  const std::string output = task < FTaskOutputs.size() ? FTaskOutputs[task] : std::string();
  auto setState = [&](const char *AState, const std::string &ATip) {
    if (ARow < 0 || ARow >= AdvListView1->rowCount()) return;
    AdvListView1->SetCell(ARow, TAdvListView::colState, QString::fromUtf8(AState));
    AdvListView1->item(ARow, TAdvListView::colState)->setToolTip(Q(ATip));
  };
  if (AInfo.Finished && AInfo.SourceEndedEarly) {
    const TFailureReason why = ExplainEndedEarly(AInfo.SourceEndTime, AInfo.SourceDuration);
    setState(kStatePartial, why.Sentence + "\n" + why.Detail);
    AddLogFramed("***" + why.Sentence + " " + source + " (" + why.Code + ": " + why.Detail + ")");
  } else if (AInfo.Finished) {
    if (ARow >= 0 && ARow < AdvListView1->rowCount()) {
      AdvListView1->SetProgress(ARow, 100);
      // Reading may run a little past the part converted (a chosen length): the part's
      // end is the most it shows.
      const int64_t reached = AInfo.SourceDuration > 0
                                  ? std::min(AInfo.SourceEndTime, AInfo.SourceDuration)
                                  : AInfo.SourceEndTime;
      if (task < FRowProgress.size())
        AdvListView1->SetCell(ARow, TAdvListView::colTime,
                              Q(FRowProgress[task].FinishedTime(reached)));
    }
    setState(kStateDone, AInfo.OutputFileName);
  } else if (AInfo.Exception) {
    // Several rows run at once: the failed one says so itself. Rows are set up at their
    // launch, so a missing encoder or a vanished source is told here too.
    const TFailureReason why = ExplainFailure(FailureFacts(AInfo.ExceptionMsg, source, output));
    if (ARow >= 0) FRowsEnded.erase(ARow);
    MarkRowFailed(ARow, why);
    AddLogFramed("***转换失败 (" + why.Code + "): " + why.Sentence + " " + why.Detail);
    FFailureMessages.push_back(why.Sentence + "\n\n" + why.Detail);
  } else if (ARow >= 0 && ARow < AdvListView1->rowCount()) {
    // Stopped: a row that never showed any work keeps "准备" (nothing of it is on disk).
    const QString state = AdvListView1->State(ARow);
    if (state == QString::fromUtf8(kStateConverting) || state == QString::fromUtf8(kStatePaused))
      setState(kStateStopped, std::string());
  }
}

bool TForm1::CheckOutputFolderAtStart() {
  const std::string problem = PrepareOutputFolder(FileOutPutPath);
  if (problem.empty()) return true;
  const TFailureReason why =
      ExplainFailure({problem, "", JoinPath(FileOutPutPath, "x"), true, true});
  AddLogFramed("***不能开始转换 (" + why.Code + "): " + why.Sentence + " " + problem);
  FPlatform.MessageBox(why.Sentence + "\n\n" + problem, kAppTitle, TMsgIcon::Warning,
                       TMsgButtons::Ok);
  return false;
}

bool TForm1::CheckFreeSpace() {
  // Tasks open their sources at their launch: the durations are those probed when the
  // rows were added.
  int64_t needed = 0;
  for (const int row : FTaskRows) {
    const TOutputOptions &o = Slots.OO1[static_cast<std::size_t>(row)];
    int64_t duration = AdvListView1->Duration(row);
    if (duration > 0 && o.TimeLength > 0) duration = std::min(duration, o.TimeLength);
    const int64_t bytes = EstimatedOutputBytes(duration, o.DisableVideo ? 0 : o.VideoBitrate,
                                               o.DisableAudio ? 0 : o.AudioBitrate);
    if (bytes > 0) needed += bytes;
  }
  const int64_t free = FreeBytes(FileOutPutPath);
  if (free < 0 || needed <= free) return true;
  return FPlatform.MessageBox("输出文件夹所在磁盘只剩 " + ByteSizeText(free) +
                                  "，这批转换估计需要约 " + ByteSizeText(needed) +
                                  "，空间可能不够。仍然开始转换吗？",
                              kAppTitle, TMsgIcon::Warning, TMsgButtons::OkCancel) == TMsgResult::Ok;
}

void TForm1::EndOfBatch() {
  SetSituation(TListSituation::BatchEnded);
  // Each row got its own end; a stop leaves the rows that had none as stopped.
  if (Form_stop == "YES") {
    for (int r = 0; r < AdvListView1->rowCount(); ++r) {
      const QString state = AdvListView1->State(r);
      if (state == QString::fromUtf8(kStateConverting) || state == QString::fromUtf8(kStatePaused))
        AdvListView1->SetCell(r, TAdvListView::colState, QString::fromUtf8(kStateStopped));
    }
  }
  FFmpegQueue1.ClearTasks();
  EndBatchSummary();
  switch (cbCompletionAction->currentIndex()) {
    case 1:
      Button18Click();
      break;
    case 2:
      Button20Click();
      break;
    case 3:
      Button27Click();
      break;
    default:
      break;
  }
}

void TForm1::Button18Click() {
  // The platform asks the system to power off; a refusal is not reported.
  (void)FPlatform.RequestPowerOff();
}

void TForm1::Button27Click() {
  const std::string sound = FPaths.ProgramFile("sounds/ring001.wav");
  if (IsFile(sound)) (void)FPlatform.PlaySoundAsync(sound);
}

// ---------------------------------------------------------------- the queue in the list

bool TForm1::QueueWorking() const {
  return FFmpegQueue1.Working();
}

void TForm1::QueueRemoveTaskOfRow(int ARow) {
  if (!FFmpegQueue1.Working() && FFmpegQueue1.TasksCount() >= AdvListView1->rowCount() &&
      ARow < FFmpegQueue1.TasksCount())
    FFmpegQueue1.RemoveTask(ARow);
}

void TForm1::QueueClearTasks() {
  if (!FFmpegQueue1.Working() || FFmpegQueue1.Terminated()) FFmpegQueue1.ClearTasks();
}

void TForm1::QueueDetachHandlers() {
  FFmpegQueue1.DropHandlers();
}

void TForm1::QueueStopAndWait() {
  if (!FFmpegQueue1.Working() || FFmpegQueue1.Terminated()) return;
  TQueueCall call(FQueueCallDepth);
  FFmpegQueue1.Stop(true);
}
