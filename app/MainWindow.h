// TForm1, the main window: tool bar, conversion list, preview panel, options panel and
// status bar; the settings file at start-up; the list's slots and operations. The
// handlers keep the names of the controls that trigger them and stay thin: the rules
// live in app/core.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "AVProbe.h"
#include "ConversionProfile.h"
#include "FFmpegLogger/FFmpegLogger.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "Player.h"
#include "core/AppPaths.h"
#include "core/BatchModel.h"
#include "core/BatchSummary.h"
#include "core/ControlStates.h"
#include "core/FailureReasons.h"
#include "core/IniFile.h"
#include "core/JobSlots.h"
#include "core/MediaInfo.h"
#include "core/OutputNaming.h"
#include "core/Platform.h"
#include "core/ProgressCells.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStatusBar;
class QToolBar;
class QTimer;
class QToolButton;
class TAdvListView;
class TForm4;
class TForm7;
class TForm8;
class TForm9;
class TSkinChooser;
class TVideoSurfaceWidget;
class TQtMainThreadCaller;
class TLogPipe;

inline constexpr char kAppTitle[] = "Quorvel手机视频格式转换器";

// Asked when the window is closed while conversions run.
inline constexpr char kCloseDuringBatchQuestion[] =
    "正在进行转换，关闭窗口将终止目前的转换工作。您确实要终止转换并退出吗？";

// State words of the list's last column.
inline constexpr char kStateReady[] = "准备";
inline constexpr char kStateConverting[] = "转换中...";
inline constexpr char kStatePaused[] = "暂停";
inline constexpr char kStateStopped[] = "停止";
inline constexpr char kStateDone[] = "完成";
inline constexpr char kStateFailed[] = "失败";
// Finished, but the source ended clearly before its announced duration.
inline constexpr char kStatePartial[] = "部分完成";

// The word a row shows for its state; a converting row of a paused batch reads "暂停".
[[nodiscard]] const char *StateWord(TItemState AState, bool APaused = false);

// Asked at "开始" when every row of the list is finished already.
inline constexpr char kConvertAllAgainQuestion[] =
    "列表中的文件都已转换完成。要重新转换全部文件吗？";
// Asked at start-up when the program did not end normally and left its list behind.
inline constexpr char kRestoreListQuestion[] =
    "程序上次没有正常退出。要恢复当时的转换列表吗？";

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // Runs the start-up sequence (FormCreate). The platform outlives the window.
  TForm1(IPlatform &APlatform, const TAppPaths &APaths, QWidget *AParent = nullptr);
  ~TForm1() override;

  // The dialogs created after the main window at program entry.
  void SetAboutBox(TForm4 *AForm) { Form4 = AForm; }
  // The format chooser opens on the preset chosen last.
  void SetFormatDialogs(TForm7 *AChooser, TForm8 *AOptions) {
    Form7 = AChooser;
    Form8 = AOptions;
    ShowLastPreset();
  }

  // --- Start-up and settings ---
  void FormCreate();
  void Button17Click();      // read the output folder
  void Button16Click();      // write the output folder
  void Button3Click();       // read the skin
  void Button4Click();       // write the skin
  void Button55Click();      // read the snapshot picture type
  void Button19Click();      // run defaults
  void Button15Click();      // reset the slots
  void Button21Click();      // file filters of the choosers
  void ToolButton11Click();  // skin chooser
  void suiButton3Click();    // "浏览...": choose the output folder
  void suiButton11Click();   // "打开": open the output folder
  void Button20Click();      // open the folder shown in the output-folder field
  [[nodiscard]] std::string GetSystemStr();
  void ApplySkin(int AIndex);

  // --- Help menu ---
  void HelpSystemClick();
  void WebSiteClick();
  void MailClick();
  void AboutClick();

  // --- The list ---
  void btnRemoveClick();
  void btnClearClick();
  void Button10Click();  // move up
  void Button11Click();  // move down
  void AdvListView1SelectItem();
  void AdvListView1Click();
  // Adds a row for a source whose task the queue accepted, and stores the records in
  // the first free slot. Refuses with a message, and changes nothing, when every slot
  // is taken. Returns the row index or -1.
  int AddListRow(const std::string &ASource, const TInputOptions &AInput,
                 const TOutputOptions &AOutput);
  // Draws row ARow from the model: state word, its tip, progress, time and size.
  void ShowRow(int ARow);
  // Appends the view's row for the model's row ARow (the last one).
  void AppendRowView(int ARow);
  void ShowPlaceholder(bool AShow);

  // --- Media information dialog (MainWindowInfo.cpp) ---
  // "信息" and a double-click on the list: describe the selected row's source.
  void suiButton12Click();
  void SetInfoDialog(TForm9 *AForm) { Form9 = AForm; }
  TMediaInfoFields InfoFields;  // what the dialog shows, gathered from the probe

  // --- Snapshot settings of the preview panel ---
  void BMP1Click();
  void JPEG1Click();
  void GIF1Click();
  void PNG1Click();
  void MenuItem1Click();  // open the snapshot folder
  void MenuItem2Click();  // choose the snapshot folder
  [[nodiscard]] std::string SnapshotFolder();

  // --- Preview panel (MainWindowPreview.cpp) ---
  void bsSkinButton13Click();  // play
  void bsSkinButton14Click();  // pause
  void bsSkinButton15Click();  // stop: reopen paused at the start
  void bsSkinButton16Click();  // mute
  void bsSkinButton20Click();  // unmute
  void bsSkinButton22Click();  // snapshot
  void bsSkinSlider1MouseDown();
  void bsSkinSlider1MouseUp();
  void FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight, int &AScreenWidth,
                        int &AScreenHeight);
  void FFPlayerPosition(int64_t APTS);
  void FFPlayerState(TPlayState AState);
  // The row shown in the preview is gone (remove, clear): stop the player and show the
  // empty surface, the bar at 0 and no time.
  void ResetPreview();
  // The file written by the last snapshot (empty when none was written).
  [[nodiscard]] const std::string &LastSnapshotFile() const { return FLastSnapshot; }

  TFFPlayer FFPlayer;
  int64_t FDuration = 0;
  TVideoSurfaceWidget *VideoSurface = nullptr;

  // --- Adding sources and running the batch (MainWindowConvert.cpp) ---
  void N11111Click();       // "添加一个文件"
  void Button6Click();      // add one file
  void N2222Click();        // "添加多个文件"
  void Button22Click();     // add several files
  void Button25Click();     // "添加整个目录"
  void ToolButton3Click();  // "开始"
  void btnStartClick();     // start, or resume when paused
  void Button14Click();     // rebuild the queue from the slots
  void btnPauseClick();
  void btnStopClick();
  void FFmpegQueue1Progress(TCustomFFmpegQueue *ASender, TProgressInfo *AProgressInfo);
  void FFmpegQueue1Terminate(TCustomFFmpegQueue *ASender, const TTerminateInfo &ATerminateInfo);
  void Button18Click();  // shut the computer down
  void Button27Click();  // reminder sound
  void FFLoggerLog(uint32_t AThreadID, TLogLevel ALogLevel, const std::string &ALogMsg);
  [[nodiscard]] TExistingFileChoice ExistingFileChoice() const;
  // Row of a task of the running batch (-1 when none).
  [[nodiscard]] int RowOfTask(int ATaskIndex) const { return Model.RowOfTask(ATaskIndex); }

  // Its probe (AVProbe) is the media probe: sources are checked with it before queuing.
  TFFmpegQueue FFmpegQueue1{QueueProbeFactory<TAVProbe>()};

  // --- The desktop (MainWindowDesktop.cpp): drops, command-line files, keys, row menu ---
  // Adds files and folders dropped on the window or named on the command line through
  // the add flow, with one format choice for all of them.
  void AddDroppedFiles(const std::vector<std::string> &APaths);
  // Selects ARow and enables the row menu's entries for it; false when there is no row.
  bool PrepareRowMenu(int ARow);
  void RowPreviewClick();       // 预览: play the row in the preview panel
  void RowOpenFolderClick();    // 打开输出文件夹
  void RowPlayOutputClick();    // 播放输出文件
  QMenu *PopupRow = nullptr;
  QAction *RowInfo = nullptr;
  QAction *RowPreview = nullptr;
  QAction *RowOpenFolder = nullptr;
  QAction *RowPlayOutput = nullptr;
  QAction *RowRemove = nullptr;
  QAction *ActRemoveKey = nullptr;  // Delete, on the list
  QAction *ActStartKey = nullptr;   // F5, Ctrl+Return

  // --- The batch at a glance and the status line (MainWindowSummary.cpp) ---
  // Files ended of all, overall share, time spent and still needed, speed; the title
  // carries the share. At the end a desktop notification says how it went.
  // The status bar's one line, lblStatusLine: the newest of the hint of the tool-bar
  // button or menu entry under the pointer, a notice (a snapshot saved, for its
  // seconds) and the start or end of a batch; else the batch's summary.
  QLabel *lblStatusLine = nullptr;
  [[nodiscard]] const TBatchSummary &BatchSummary() const { return FSummary; }
  void ShowBatchSummary();
  void ShowStatusNotice(const QString &AText, int AMilliseconds);

  // --- Closing ---
  void FormCloseQuery();

  // The invisible diagnostic log.
  void AddLog(const QString &ALine);

  [[nodiscard]] const std::string &SettingsFile() const { return FIni.FileName(); }
  [[nodiscard]] const TControlStates &ControlStates() const { return FControls; }
  void SetSituation(TListSituation ASituation, bool ARowsRemain = false);

  // Run flags and state.
  std::string FileOutPutPath;
  std::string Form_pause = "NO";
  std::string Form_stop;
  bool T_Down_UP_Move = false;
  std::string bsSkinSlider1_down_UP = "UP";
  std::string T_Movie_PLayer_FileName;
  int FSkinIndex = 0;
  std::vector<TFileFilter> FFileFilters;
  // The list: rows, their records and states. Declared before Slots, its slots.
  TBatchModel Model;
  TJobSlots &Slots = Model.Slots;  // IO1 / OO1

  // The list kept for a program that does not end normally ("list.recovery" beside the
  // settings file): rewritten on every change of the model, removed at a normal end.
  [[nodiscard]] std::string RecoveryFile() const;
  // At start-up: a list left behind is offered back; a damaged one is logged and dropped.
  void OfferRecoveredList();
  TConversionProfile Profile;  // the current conversion profile

  // Controls, reachable as on a designer form.
  QToolBar *ToolBar1 = nullptr;
  QToolButton *ToolButtonAdd = nullptr;
  QToolButton *btnRemove = nullptr;
  QToolButton *btnClear = nullptr;
  QToolButton *ToolButton3 = nullptr;  // "开始"
  QToolButton *btnPause = nullptr;
  QToolButton *btnStop = nullptr;
  QToolButton *ToolButton11 = nullptr;  // "皮肤"
  QToolButton *ToolButtonHelp = nullptr;
  QMenu *PopupAdd = nullptr;
  QMenu *PopupHelp = nullptr;
  QAction *AddOneFile = nullptr;
  QAction *AddSeveralFiles = nullptr;
  QAction *AddFolder = nullptr;
  QAction *HelpSystem = nullptr;
  QAction *HelpWebSite = nullptr;
  QAction *HelpMail = nullptr;
  QAction *HelpAbout = nullptr;

  QFrame *ListPanel = nullptr;
  TAdvListView *AdvListView1 = nullptr;
  QLabel *ImagePlaceholder = nullptr;
  QPushButton *Button10 = nullptr;  // "上移"
  QPushButton *Button11 = nullptr;  // "下移"
  QPushButton *btnRemove2 = nullptr;
  QPushButton *btnClear2 = nullptr;
  QPushButton *btnInfo = nullptr;  // "信息"

  QFrame *PreviewPanel = nullptr;
  QFrame *PanelVideo = nullptr;
  QSlider *bsSkinSlider1 = nullptr;
  QPushButton *bsSkinButton13 = nullptr;  // play
  QPushButton *bsSkinButton14 = nullptr;  // pause
  QPushButton *bsSkinButton15 = nullptr;  // stop
  QPushButton *bsSkinButton16 = nullptr;  // mute
  QPushButton *bsSkinButton20 = nullptr;  // unmute
  QPushButton *bsSkinButton22 = nullptr;  // snapshot
  QPushButton *bsSkinButton23 = nullptr;  // snapshot settings
  QLabel *lblPreviewTime = nullptr;       // "00:01:23 / 00:05:00"
  QMenu *PopupSnapshot = nullptr;
  QAction *MenuItem1 = nullptr;
  QAction *MenuItem2 = nullptr;
  QAction *BMP1 = nullptr;
  QAction *JPEG1 = nullptr;
  QAction *GIF1 = nullptr;
  QAction *PNG1 = nullptr;

  QFrame *OptionsPanel = nullptr;
  QLineEdit *Edit1 = nullptr;          // the output folder, read-only
  QPushButton *suiButton3 = nullptr;   // "浏览..."
  QPushButton *suiButton11 = nullptr;  // "打开"
  QComboBox *cbCompletionAction = nullptr;
  QComboBox *cbExistingFile = nullptr;
  QComboBox *cbConcurrentFiles = nullptr;  // "自动", "1个文件" … "10个文件"
  QCheckBox *cbCopyFitting = nullptr;      // copy streams that already fit the preset
  QComboBox *cbCpuPriority = nullptr;

  QStatusBar *StatusBar1 = nullptr;
  QPlainTextEdit *mmoLog = nullptr;  // not shown

  TSkinChooser *SkinChooser = nullptr;
  TForm4 *Form4 = nullptr;
  TForm7 *Form7 = nullptr;  // format chooser
  TForm8 *Form8 = nullptr;  // options dialog
  TForm9 *Form9 = nullptr;  // media information dialog

 protected:
  void closeEvent(QCloseEvent *AEvent) override;
  void dragEnterEvent(QDragEnterEvent *AEvent) override;
  void dragMoveEvent(QDragMoveEvent *AEvent) override;
  void dropEvent(QDropEvent *AEvent) override;
  void showEvent(QShowEvent *AEvent) override;
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
  bool event(QEvent *AEvent) override;
  // A tool button that opened a menu or a dialog never heard the pointer leave (the popup
  // had it), so it stayed lit; this puts out every button the pointer is no longer on.
  void ForgetStaleHover();

 private:
  void BuildToolBar();
  void BuildListPanel(QWidget *AParent);
  void BuildPreviewPanel(QWidget *AParent);
  void BuildOptionsPanel(QWidget *AParent);
  void ShowControlStates();
  void BuildDesktop();
  void BuildBatchSummary();
  void StartBatchSummary();
  void EndBatchSummary();
  // The status line forgets the last batch (the list was cleared or grew).
  void ForgetBatchSummary();
  void ShowStatusLine();
  [[nodiscard]] int64_t SummaryNowUs() const;
  QString FStatusHint, FStatusNotice, FSummaryText;
  QTimer *FNoticeTimer = nullptr;
  TBatchSummary FSummary;
  QTimer *FSummaryTimer = nullptr;
  QElapsedTimer FSummaryClock;
  TSourceFacts FProbedFacts;  // of the source probed last
  std::string FProbedSource;
  [[nodiscard]] QString RowOutputFile(int ARow) const;
  void SetSnapshotType(const std::string &AType);

  // Adding and running (MainWindowConvert.cpp).
  void BuildConversion();
  void ShutdownConversion();
  bool AddCommonBeginning();
  // The media libraries' folder: "LibAV" beside the program (or the installed one).
  [[nodiscard]] std::string LibraryFolder() const;
  // Every way of adding ends here: APaths (a folder's files already listed) are screened
  // before the format chooser, then added after one choice of format; what was not
  // added is named in one message. OneFile: the options dialog names the output.
  enum class TAddFlow { OneFile, Files, Folder, Dropped };
  void AddSources(const std::vector<std::string> &APaths, TAddFlow AFlow);
  // The format chooser; false when it was cancelled. The choice is kept for next time.
  bool ChooseFormat();
  // Where the file and folder choosers of the add entries open.
  [[nodiscard]] std::string AddChooserFolder() const;
  void TellNotAdded(const std::vector<TNotAdded> &ANotAdded, bool ANothingFromFolder);
  void AddOneSource(const TScreenedSource &ASource);
  enum class TAddOutcome { Added, Skipped, StopAll };
  TAddOutcome AddGroupSource(const TScreenedSource &ASource, std::vector<TNotAdded> &ANotAdded);
  void AddLogFramed(const std::string &ALine);
  void EndOfBatch();
  // Asks AQuestion about the running batch (OK / Cancel). Withdrawn when the batch ends
  // while it is open.
  TMsgResult AskAboutTheBatch(const std::string &AQuestion, TMsgIcon AIcon);
  bool FBatchQuestionOpen = false;
  // Writes the recovery file from the model (atomically), or removes it when the list
  // is empty; AFinal: the window is closing normally, nothing is left to restore.
  void SaveRecovery(bool AFinal = false);
  // Not written until the list left behind was offered, nor after the last save.
  bool FRecoveryOff = true;
  bool FRecoveryOffered = false;
  bool FRecoverySavePending = false;
  // How many rows run at once: the run settings' choice for this list and machine.
  [[nodiscard]] int BatchJobCount() const;
  // Gives each task of the batch its codec threads for AJobs at once (CodecThreadPlan).
  void ShareCodecThreads(int AJobs);
  // The one final state of a row from its task's notification.
  void EndRow(const TTerminateInfo &AInfo);
  // The output folder can take the batch (asks when space looks short); false: not started.
  bool CheckOutputFolderAtStart();
  bool CheckFreeSpace(const std::vector<int> &ARows);
  // Where the task queue joins the window. Until it does there is no queue: nothing is
  // working and there is no task to remove or clear.
  [[nodiscard]] bool QueueWorking() const;
  void QueueRemoveTaskOfRow(int ARow);
  void QueueClearTasks();
  void QueueDetachHandlers();
  void QueueStopAndWait();
  // Where the preview player joins the window.
  void Button31Click();  // open T_Movie_PLayer_FileName paused in the preview
  // Loads the player's libraries when they are not, logging the loader's reason; with
  // AShowFailure the user sees it too. The missing sound library is said once.
  bool LoadPlayerLibraries(bool AShowFailure);
  bool FSoundLibTold = false;
  void PlayerStop();
  void PlayerDetachHandlers();
  void BuildPreviewPlayer();
  void ShutdownPreviewPlayer();
  std::string FLastSnapshot;
  std::unique_ptr<TQtMainThreadCaller> FMainThreadCaller;  // installed by this window
  // Where the logger joins the window.
  void LoggerDetachHandler();
  std::shared_ptr<TLogPipe> FLogPipe;  // log lines from any thread into mmoLog
  bool FLoggerWasInMainThread = true;  // the logger's delivery mode before this window
  // Where the conversion profile joins the window.
  void Button7Click();  // reset the profile
  void ShowLastPreset();

  IPlatform &FPlatform;
  TAppPaths FPaths;
  TIniFile FIni;
  TControlStates FControls;
  bool FCentred = false;
};
