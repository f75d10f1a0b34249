// TForm1: adding sources (one file, several files, a folder), running the batch and
// what happens when it ends. The naming and record rules live in app/core.
#include <QAction>
#include <QCheckBox>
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
#include "core/MissingEncoder.h"
#include "core/OutputFolder.h"
#include "core/ProgressCells.h"
#include "core/RunSettings.h"
#include "core/Settings.h"
#include "core/StreamCopy.h"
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

std::string TForm1::AddChooserFolder() const {
  return ReadAddFolder(FIni);
}

bool TForm1::ChooseFormat() {
  if (!Form7) return true;
  Form7->exec();
  if (Form7->NextorCancel == QStringLiteral("2")) return false;
  // The chooser opens on it next time, also after a restart.
  WriteLastPreset(FIni, Profile.VideoSelectType);
  return true;
}

void TForm1::ShowLastPreset() {
  if (Form7) Form7->ShowPreset(ReadLastPreset(FIni));
}

void TForm1::TellNotAdded(const std::vector<TNotAdded> &ANotAdded, bool ANothingFromFolder) {
  const TNotAddedReport report = NotAddedReport(ANotAdded, ANothingFromFolder);
  if (report.Text.empty()) return;
  FPlatform.MessageBox(report.Text, "提示", TMsgIcon::Information, TMsgButtons::Ok, report.Detail);
}

void TForm1::N11111Click() {
  Button6Click();
}

void TForm1::N2222Click() {
  Button22Click();
}

void TForm1::Button6Click() {
  if (!AddCommonBeginning()) return;
  const std::optional<std::string> chosen =
      FPlatform.ChooseFile("打开文件", FFileFilters, AddChooserFolder());
  if (!chosen || chosen->empty()) return;
  WriteAddFolder(FIni, ExtractFileDir(*chosen));
  AddSources({*chosen}, TAddFlow::OneFile);
}

void TForm1::Button22Click() {
  if (!AddCommonBeginning()) return;
  std::vector<std::string> files =
      FPlatform.ChooseFiles("打开文件", FFileFilters, AddChooserFolder());
  if (files.empty()) return;
  WriteAddFolder(FIni, ExtractFileDir(files.front()));
  SortNaturally(files);
  AddSources(files, TAddFlow::Files);
}

void TForm1::Button25Click() {
  if (!AddCommonBeginning()) return;
  const std::optional<std::string> folder = FPlatform.ChooseFolder("选择目录", AddChooserFolder());
  std::error_code ec;
  if (!folder || folder->empty() || !std::filesystem::is_directory(*folder, ec)) return;
  WriteAddFolder(FIni, *folder);
  std::vector<std::string> files = GetFilenames(*folder, "*.*");
  SortNaturally(files);
  AddSources(files, TAddFlow::Folder);
}

void TForm1::AddSources(const std::vector<std::string> &APaths, TAddFlow AFlow) {
  // Everything is looked at before the format chooser: what cannot be added is said
  // once, in one message, and a list with nothing usable opens no chooser at all.
  TScreening screening = ScreenSources(FFmpegQueue1, APaths);
  std::vector<TNotAdded> notAdded = screening.NotAdded;
  for (const TNotAdded &n : notAdded)
    AddLogFramed("***文件打开失败 " + n.Path + "：" + NotAddedWords(n.Why) +
                 (n.Detail.empty() ? "" : " " + n.Detail));
  const bool fromFolder = AFlow == TAddFlow::Folder;
  if (screening.Sources.empty()) {
    TellNotAdded(notAdded, fromFolder);
    return;
  }
  if (AFlow == TAddFlow::OneFile) {
    // The options dialog names the output after this file.
    Profile.AFileName = screening.Sources.front().Path;
    FProbedSource = Profile.AFileName;
    FProbedFacts = screening.Sources.front().Facts;
  }
  if (!ChooseFormat()) return;
  // A film may be wanted in two formats, but not twice in the same one.
  std::erase_if(screening.Sources, [&](const TScreenedSource &s) {
    if (!Model.HasRow(s.Path, Profile.VideoSelectType)) return false;
    notAdded.push_back({s.Path, TNotAddedWhy::InList, {}});
    return true;
  });
  const int rowsBefore = AdvListView1->rowCount();
  if (screening.Sources.empty()) {
    TellNotAdded(notAdded, false);
    return;
  }
  if (AFlow == TAddFlow::OneFile) {
    AddOneSource(screening.Sources.front());
  } else {
    for (const TScreenedSource &s : screening.Sources)
      if (AddGroupSource(s, notAdded) == TAddOutcome::StopAll) break;
    AdvListView1->Renumber();
    if (AdvListView1->rowCount() > 0) {
      AdvListView1->SelectRow(AdvListView1->rowCount() - 1);
      AdvListView1->setFocus();
    }
  }
  TellNotAdded(notAdded, fromFolder && AdvListView1->rowCount() <= rowsBefore);
}

void TForm1::AddOneSource(const TScreenedSource &ASource) {
  const std::string source = Profile.AFileName;
  std::vector<std::string> protectedFiles = Model.Sources();
  protectedFiles.push_back(source);
  // A copying row decides per source what it copies and, for the sound, the file type.
  const TConversionProfile profile = ProfileForSource(Profile, ASource.Facts.Codecs);
  const std::string outputName =
      DecideOutputName(profile.Video_OutPutFileName, ExistingFileChoice(), protectedFiles);
  const TSourceSetUp setUp =
      SetUpSource(FFmpegQueue1, source, profile, TAddKind::OneFile, outputName,
                  cbCopyFitting->isChecked());
  if (setUp.Outcome == TSourceSetUp::TaskRefused) {
    AddLogFramed("***打开文件失败: " + setUp.Error);
    return;
  }
  T_Movie_PLayer_FileName = source;
  if (setUp.Outcome == TSourceSetUp::OutputRefused) {
    AddLogFramed("***不能进行正常转换: " + setUp.Error);
    // Without a row nothing else would tell the user why (a missing encoder, say).
    FPlatform.MessageBox(setUp.Error, kAppTitle, TMsgIcon::Warning, TMsgButtons::Ok);
    return;
  }
  // The task only checked that the row can run: its files are opened again when the
  // batch starts, so a full list holds nothing open meanwhile.
  FFmpegQueue1.RemoveTask(setUp.Task);
  FProbedSource = source;
  FProbedFacts = ASource.Facts;
  const int row = AddListRow(source, setUp.Input, setUp.Output);
  if (row < 0) return;
  AdvListView1->Renumber();
  AdvListView1->SelectRow(row);
}

TForm1::TAddOutcome TForm1::AddGroupSource(const TScreenedSource &ASource,
                                           std::vector<TNotAdded> &ANotAdded) {
  const std::string &source = ASource.Path;
  Profile.AFileName = source;
  std::vector<std::string> protectedFiles = Model.Sources();
  protectedFiles.push_back(source);
  const TConversionProfile profile = ProfileForSource(Profile, ASource.Facts.Codecs);
  const std::string outputName = DecideOutputName(
      GroupOutputName(Edit1->text().toStdString(), source, profile.Video_OutPutFileName),
      ExistingFileChoice(), protectedFiles);
  const TSourceSetUp setUp = SetUpSource(FFmpegQueue1, source, profile, TAddKind::Group, outputName,
                                         cbCopyFitting->isChecked());
  if (setUp.Outcome == TSourceSetUp::TaskRefused) {
    AddLogFramed("***打开文件失败: " + setUp.Error);
    ANotAdded.push_back({source, TNotAddedWhy::Refused, setUp.Error});
    return TAddOutcome::Skipped;
  }
  // As for one file, the task is set up again when the batch starts; the row is added
  // even when the output was refused (it fails with its reason at the start).
  if (setUp.Outcome == TSourceSetUp::OutputRefused)
    AddLogFramed("***不能进行正常转换: " + setUp.Error);
  else
    FFmpegQueue1.RemoveTask(setUp.Task);
  FProbedSource = source;
  FProbedFacts = ASource.Facts;
  if (AddListRow(source, setUp.Input, setUp.Output) < 0) return TAddOutcome::StopAll;
  return TAddOutcome::Added;
}

// ---------------------------------------------------------------- running

const char *StateWord(TItemState AState, bool APaused) {
  switch (AState) {
    case TItemState::Ready:
      return kStateReady;
    case TItemState::Converting:
      return APaused ? kStatePaused : kStateConverting;
    case TItemState::Finished:
      return kStateDone;
    case TItemState::Partial:
      return kStatePartial;
    case TItemState::Failed:
      return kStateFailed;
    case TItemState::Stopped:
      return kStateStopped;
    case TItemState::Skipped:
      // quorvel-cli's rows only (the window adds no row for a file it leaves out); such a
      // file did not convert.
      return kStateFailed;
  }
  return kStateReady;
}

void TForm1::ToolButton3Click() {
  btnStartClick();
}

void TForm1::Button14Click() {
  std::error_code ec;
  std::filesystem::create_directories(FileOutPutPath, ec);
  FFmpegQueue1.ClearTasks();
  Model.DropTasks();
  // Sources and the outputs reserved so far: no two rows of a batch write one file.
  std::vector<std::string> sources = Model.Sources();
  // Every row of the batch becomes a task that opens its files when it is launched:
  // however long the list, only the running tasks hold files, and a row that cannot be
  // set up any more (its source has gone since it was added) ends as a failed task.
  FFmpegQueue1.DeferSetup = true;
  for (int row = 0; row < Model.Count(); ++row) {
    if (Model.Ended(row)) continue;  // not in this batch (finished before)
    mmoLog->clear();
    const TInputOptions &input = Model.Input(row);
    const TOutputOptions &output = Model.Output(row);
    auto fail = [&](const std::string &AReason, const std::string &AMessage) {
      const TFailureReason why = Model.ExplainTaskFailure(row, AMessage, output.FileName);
      Model.Fail(row, why);
      ShowRow(row);
      AddLogFramed(AReason + why.Sentence + " " + AMessage);
      // Said on its row and in the status line now, and once more at the batch's end.
      ShowStatusNotice(Q("转换失败：" + ExtractFileName(input.FileName) + "：" + why.Sentence),
                       10000);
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
    sources.push_back(path);
    (void)Model.AddTask(row, path);
    ShowRow(row);  // the name this batch writes
  }
  FFmpegQueue1.DeferSetup = false;
}

int TForm1::BatchJobCount() const {
  std::vector<TOutputOptions> outputs;
  for (const int row : Model.TaskRows()) outputs.push_back(Model.Output(row));
  return JobCount(cbConcurrentFiles->currentIndex(), ThisMachine(), ListLoad(outputs),
                  FFmpegQueue1.TasksCount());
}

void TForm1::ShareCodecThreads(int AJobs) {
  std::vector<int64_t> durations;
  durations.reserve(Model.TaskRows().size());
  for (const int row : Model.TaskRows()) durations.push_back(AdvListView1->Duration(row));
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
    for (int r = 0; r < Model.Count(); ++r)
      if (Model.Item(r).State == TItemState::Converting) ShowRow(r);
    return;
  }
  // Finished rows are not converted again: their files are there. When nothing else
  // is left, the user may have all of them done once more.
  std::vector<int> rows = Model.RowsToRun();
  if (Model.AllFinished()) {
    if (FPlatform.MessageBox(kConvertAllAgainQuestion, "提示", TMsgIcon::Question,
                             TMsgButtons::OkCancel) != TMsgResult::Ok)
      return;
    for (int r = 0; r < Model.Count(); ++r) rows.push_back(r);
  }
  if (!CheckOutputFolderAtStart()) return;
  if (!CheckFreeSpace(rows)) return;
  Form_stop = "NO";
  Model.BeginBatch(rows);
  for (const int row : rows) ShowRow(row);
  Button14Click();  // after the reset, so that rows that cannot run keep their mark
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
  // Each conversion runs in a worker process of its own: a file that crashes or hangs
  // the libraries costs its own row only, and one whose memory runs away is ended.
  FFmpegQueue1.RunMode = TCustomFFmpegQueue::TRunMode::Processes;
  std::vector<TOutputOptions> outputs;
  for (const int row : Model.TaskRows()) outputs.push_back(Model.Output(row));
  FFmpegQueue1.WorkerLimits.MemoryBytes = WorkerMemoryBound(ListLoad(outputs));
  FFmpegQueue1.Start(threads);
}

void TForm1::btnPauseClick() {
  // A confirmed stop is under way until the batch's end arrives: nothing is left to pause,
  // and a pause now would turn the next "开始" into a resume of a batch that has ended.
  if (Form_stop == "YES") return;
  Form_pause = "YES";
  SetSituation(TListSituation::Paused);
  FSummary.Pause(SummaryNowUs());
  FFmpegQueue1.Pause();
  for (int r = 0; r < Model.Count(); ++r)
    if (Model.Item(r).State == TItemState::Converting) ShowRow(r);
}

void TForm1::btnStopClick() {
  if (AskAboutTheBatch("您确实要终止目前的转换工作吗？", TMsgIcon::Information) != TMsgResult::Ok)
    return;
  // The batch may have ended by itself as the answer came.
  if (!FFmpegQueue1.Working() || FFmpegQueue1.Terminated()) return;
  Form_pause = "NO";
  Form_stop = "YES";
  SetSituation(TListSituation::StopConfirmed);
  // Waits for the conversions to end (nothing they do waits for this thread); each
  // task's end and the batch's then come as notifications, as when the batch runs out.
  FFmpegQueue1.Stop(true);
}

void TForm1::FFmpegQueue1Progress(TCustomFFmpegQueue *, TProgressInfo *AInfo) {
  if (!Model.Progress(AInfo->TaskIndex, *AInfo)) return;
  ShowRow(Model.RowOfTask(AInfo->TaskIndex));
  FSummary.Progress(AInfo->TaskIndex, AInfo->CurrentDuration, AInfo->TotalDuration,
                    SummaryNowUs());
}

void TForm1::FFmpegQueue1Terminate(TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
  // In the UI thread, in the order the tasks ended, the batch's end last.
  if (AInfo.TaskIndex >= 0) {
    FSummary.TaskEnded(AInfo.TaskIndex, AInfo.Finished, SummaryNowUs());
    EndRow(AInfo);
  } else {
    EndOfBatch();
  }
}

void TForm1::EndRow(const TTerminateInfo &AInfo) {
  // Exactly one final state per row and batch: the model takes the first end.
  const int row = Model.EndTask(AInfo, Form_stop == "YES");
  if (row < 0) return;
  ShowRow(row);
  const TBatchItem &item = Model.Item(row);
  if (item.State == TItemState::Partial) {
    AddLogFramed("***" + item.Why.Sentence + " " + item.Source + " (" + item.Why.Code + ": " +
                 item.Why.Detail + ")");
  } else if (item.State == TItemState::Failed) {
    // Several rows run at once: the failed one says so on its row and in the status
    // line; the batch's end lists every failure in one message.
    AddLogFramed("***转换失败 (" + item.Why.Code + "): " + item.Why.Sentence + " " +
                 item.Why.Detail);
    ShowStatusNotice(Q("转换失败：" + ExtractFileName(item.Source) + "：" + item.Why.Sentence),
                     10000);
  } else if (item.State == TItemState::Stopped && AInfo.Stopped) {
    AddLogFramed("***" + (AInfo.OutputFileName.empty()
                              ? "已停止，没有留下文件: " + item.Source
                              : "已停止，已转换到 " + ClockText(item.Reached) + ": " +
                                    AInfo.OutputFileName));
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

bool TForm1::CheckFreeSpace(const std::vector<int> &ARows) {
  // Tasks open their sources at their launch: the durations are those probed when the
  // rows were added.
  int64_t needed = 0;
  for (const int row : ARows) {
    const TOutputOptions &o = Model.Output(row);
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

TMsgResult TForm1::AskAboutTheBatch(const std::string &AQuestion, TMsgIcon AIcon) {
  FBatchQuestionOpen = true;
  const TMsgResult answer =
      FPlatform.MessageBox(AQuestion, "提示信息", AIcon, TMsgButtons::OkCancel);
  FBatchQuestionOpen = false;
  return answer;
}

void TForm1::EndOfBatch() {
  // A question about the batch still open would ask about something that is over.
  if (FBatchQuestionOpen) {
    FBatchQuestionOpen = false;
    FPlatform.WithdrawMessage();
  }
  SetSituation(TListSituation::BatchEnded);
  // Each row got its own end; a stop leaves the rows that had none as stopped.
  Model.EndBatch(Form_stop == "YES");
  for (int r = 0; r < Model.Count(); ++r) ShowRow(r);
  FFmpegQueue1.ClearTasks();
  EndBatchSummary();
  // One message for every row that failed or ended early, however many there were; not
  // when the machine is to power off, which nobody would be there to answer.
  const TBatchReport report = UnfinishedRowsReport(Model);
  if (report.Unfinished > 0) {
    AddLogFramed(report.Text);
    if (cbCompletionAction->currentIndex() != 1)
      FPlatform.MessageBox(report.Text, kAppTitle, TMsgIcon::Warning, TMsgButtons::Ok,
                           report.Detail);
  }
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

void TForm1::ShowRow(int ARow) {
  if (ARow < 0 || ARow >= Model.Count() || ARow >= AdvListView1->rowCount()) return;
  const TBatchItem &item = Model.Item(ARow);
  if (item.Progress < 0)
    AdvListView1->SetProgressUnknown(ARow);
  else
    AdvListView1->SetProgress(ARow, item.Progress);
  AdvListView1->SetCell(ARow, TAdvListView::colTime, Q(item.Time));
  AdvListView1->SetCell(ARow, TAdvListView::colSize, Q(item.Size));
  AdvListView1->SetCell(ARow, TAdvListView::colState,
                        QString::fromUtf8(StateWord(item.State, Form_pause == "YES")));
  std::string tip;
  if (item.State == TItemState::Failed || item.State == TItemState::Partial)
    tip = item.Why.Sentence + "\n" + item.Why.Detail;
  else if (item.State == TItemState::Stopped)
    tip = item.StopNote;
  AdvListView1->item(ARow, TAdvListView::colState)->setToolTip(Q(tip));
  // The row's tooltip and menu name the file where it really is or will be written.
  AdvListView1->SetOutputFile(ARow,
                              Q(Model.OutputShown(ARow, FileOutPutPath, ExistingFileChoice())));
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
  FFmpegQueue1.Stop(true);
}
