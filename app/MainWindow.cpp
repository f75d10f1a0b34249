/*
 * Builds and runs the converter's main window: its constructor lays out a fixed-size form of
 * toolbar, job list, preview and options panels, then FormCreate loads the saved settings into
 * those widgets and starts keeping the list on disk. Button and menu handlers change the list
 * model (Model) and its view (AdvListView1) together, keeping row indexes aligned, and then call
 * SetSituation so every control's enabled state follows the new situation. Settings go through
 * FIni: each user choice is written when it is made, and start-up reads them back. Closing asks
 * first when a batch is running, and FormCloseQuery detaches handlers before stopping the queue.
 */
#include "MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTimer>

#include "AboutBox.h"
#include "JobListView.h"
#include "PreviewIcons.h"
#include "QtMainThreadCaller.h"
#include "Skins.h"
#include "ToolIcons.h"
#include "core/OutputFolder.h"
#include "core/FileFilters.h"
#include "core/RunSettings.h"
#include "core/Settings.h"
#include "core/StreamCopy.h"

namespace {

// Converts a std::string to a QString, reading its bytes as UTF-8 as fromStdString does.
QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// Shown over the empty list, on the list's ground with the skin's text colour.
QPixmap PlaceholderPicture(QSize ASize, const QColor &AGround, const QColor &AInk) {
  // Paints on a pixmap of the given size, so the picture matches the list it covers; ApplySkin
  // repaints it whenever the colours change.
  QPixmap pm(ASize);
  pm.fill(AGround);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The picture's centre sits 24 pixels above the middle so that the caption drawn below the film
  // still fits.
  const QPoint c(ASize.width() / 2, ASize.height() / 2 - 24);
  // A strip of film with a plus sign: "put something here".
  QRect film(c.x() - 60, c.y() - 40, 120, 80);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xc4, 0xd3, 0xe6));
  p.drawRoundedRect(film, 8, 8);
  p.setBrush(AGround);
  // Six perforations along each edge, painted in the ground colour so they read as holes: they
  // start 8 pixels in at an 18-pixel pitch, so the last one spans 98 to 108 of the film's 120
  // pixels.
  for (int i = 0; i < 6; ++i) {
    p.drawRect(film.left() + 8 + i * 18, film.top() + 6, 10, 8);
    p.drawRect(film.left() + 8 + i * 18, film.bottom() - 13, 10, 8);
  }
  // A plus sign made of two 36 by 8 bars crossing at the centre.
  p.setBrush(QColor(0x3b, 0x6f, 0xb6));
  p.drawRect(c.x() - 4, c.y() - 18, 8, 36);
  p.drawRect(c.x() - 18, c.y() - 4, 36, 8);
  // The caption uses the application font at 1.15 times its size, in a 28-pixel band 14 pixels
  // below the film.
  QFont f = QApplication::font();
  f.setPointSizeF(f.pointSizeF() * 1.15);
  p.setFont(f);
  p.setPen(AInk);
  p.drawText(QRect(0, film.bottom() + 14, ASize.width(), 28), Qt::AlignCenter,
             QStringLiteral("点击“添加”按钮，添加要转换的视频或音频文件"));
  return pm;
}

// Builds a 70 by 80 toolbar button with its text under a 40-pixel icon, adds it to the bar and
// returns it so the caller can wire it.
QToolButton *LargeButton(QToolBar *ABar, const QString &AText, TToolIcon AIcon, const char *AName,
                         const QString &AHint) {
  auto *b = new QToolButton(ABar);
  b->setObjectName(QString::fromLatin1(AName));
  b->setText(AText);
  b->setIcon(ToolIcon(AIcon));
  b->setIconSize(QSize(40, 40));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setFixedSize(70, 80);
  // An empty hint sets no status tip at all, as for the pause button.
  if (!AHint.isEmpty()) b->setStatusTip(AHint);
  ABar->addWidget(b);
  return b;
}

// A plain push button at a fixed place in its parent; the panels here are laid out in absolute
// pixels.
QPushButton *SmallButton(QWidget *AParent, const char *AName, const QString &AText, QRect AGeom) {
  auto *b = new QPushButton(AText, AParent);
  b->setObjectName(QString::fromLatin1(AName));
  b->setGeometry(AGeom);
  return b;
}

// The picture is drawn in the skin's colours (ApplySkin).
QPushButton *IconButton(QWidget *AParent, const char *AName, const QString &AHint, QRect AGeom) {
  // A button with no text, only an icon and a tooltip; the icon itself is set later by ApplySkin.
  auto *b = new QPushButton(AParent);
  b->setObjectName(QString::fromLatin1(AName));
  b->setIconSize(QSize(18, 18));
  b->setToolTip(AHint);
  b->setGeometry(AGeom);
  return b;
}

}  // namespace

// Every builder runs before FormCreate, because FormCreate and the ApplySkin it calls touch
// widgets from all of the panels.
TForm1::TForm1(IPlatform &APlatform, const TAppPaths &APaths, QWidget *AParent)
    : QMainWindow(AParent), FPlatform(APlatform), FPaths(APaths), FIni(APaths.SettingsFile()) {
  setObjectName(QStringLiteral("Form1"));
  BuildToolBar();
  auto *client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);
  BuildListPanel(client);
  BuildPreviewPanel(client);
  BuildOptionsPanel(client);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  setStatusBar(StatusBar1);
  mmoLog = new QPlainTextEdit(this);
  mmoLog->setObjectName(QStringLiteral("mmoLog"));
  mmoLog->setReadOnly(true);
  mmoLog->hide();
  SkinChooser = new TSkinChooser(this);
  // The window has a fixed 874 by 528 size, matching the absolute geometry given to every panel.
  setFixedSize(874, 528);
  BuildConversion();
  BuildDesktop();
  BuildBatchSummary();
  // Loads the saved settings into the widgets built above and schedules the offer of a recovered
  // list.
  FormCreate();
}

TForm1::~TForm1() {
  // Cleared first, so the shutdown steps below cannot schedule another recovery save on a window
  // that is being destroyed.
  Model.OnChanged = nullptr;
  // Saving with true marks a normal end, as in FormCloseQuery.
  if (FRecoveryOffered) SaveRecovery(true);
  ShutdownConversion();
  ShutdownPreviewPlayer();
  // Only now that no thread of this window can log: a thread that read the old mode
  // would wait for a UI thread that no longer serves it.
  GlobalLogger().SetTriggerEventInMainThread(FLoggerWasInMainThread);
}

void TForm1::BuildToolBar() {
  // The toolbar is fixed at the top and 90 pixels high, leaving room for the 80-pixel buttons.
  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setFixedHeight(90);
  // The bar hands its own sizes to the buttons placed on it.
  ToolBar1->setIconSize(QSize(40, 40));
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
  addToolBar(Qt::TopToolBarArea, ToolBar1);

  ToolButtonAdd = LargeButton(ToolBar1, QStringLiteral("添加"), TToolIcon::Add, "ToolButtonAdd",
                              QStringLiteral("添加要转换的视频音频文件"));
  // The add button has no click handler of its own: InstantPopup opens this menu on a press.
  PopupAdd = new QMenu(this);
  AddOneFile = PopupAdd->addAction(QStringLiteral("添加一个文件"));
  AddSeveralFiles = PopupAdd->addAction(QStringLiteral("添加多个文件"));
  AddFolder = PopupAdd->addAction(QStringLiteral("添加整个目录"));
  ToolButtonAdd->setMenu(PopupAdd);
  ToolButtonAdd->setPopupMode(QToolButton::InstantPopup);

  btnRemove = LargeButton(ToolBar1, QStringLiteral("删除"), TToolIcon::Remove, "btnRemove",
                          QStringLiteral("从列表中删除选中的文件"));
  btnClear = LargeButton(ToolBar1, QStringLiteral("清空"), TToolIcon::Clear, "btnClear",
                         QStringLiteral("清空转换列表"));
  ToolBar1->addSeparator();
  ToolButton3 = LargeButton(ToolBar1, QStringLiteral("开始"), TToolIcon::Start, "ToolButton3",
                            QStringLiteral("开始转换视频"));
  btnPause = LargeButton(ToolBar1, QStringLiteral("暂停"), TToolIcon::Pause, "btnPause", QString());
  btnStop = LargeButton(ToolBar1, QStringLiteral("停止"), TToolIcon::Stop, "btnStop",
                        QStringLiteral("停止视频转换"));
  ToolBar1->addSeparator();
  ToolButton11 = LargeButton(ToolBar1, QStringLiteral("皮肤"), TToolIcon::Skin, "ToolButton11",
                             QStringLiteral("更换软件外观皮肤"));
  ToolButtonHelp = LargeButton(ToolBar1, QStringLiteral("帮助"), TToolIcon::Help, "ToolButtonHelp",
                               QStringLiteral("软件帮助"));
  PopupHelp = new QMenu(this);
  HelpSystem = PopupHelp->addAction(QStringLiteral("帮助系统？"));
  HelpSystem->setShortcut(QKeySequence(Qt::Key_F1));
  HelpSystem->setShortcutContext(Qt::WindowShortcut);
  addAction(HelpSystem);  // F1 works without opening the menu
  PopupHelp->addSeparator();
  HelpWebSite = PopupHelp->addAction(QStringLiteral("软件网站"));
  HelpMail = PopupHelp->addAction(QStringLiteral("联系信箱"));
  PopupHelp->addSeparator();
  HelpAbout = PopupHelp->addAction(QStringLiteral("关于软件"));
  ToolButtonHelp->setMenu(PopupHelp);
  ToolButtonHelp->setPopupMode(QToolButton::InstantPopup);

  connect(btnRemove, &QToolButton::clicked, this, &TForm1::btnRemoveClick);
  connect(btnClear, &QToolButton::clicked, this, &TForm1::btnClearClick);
  connect(ToolButton11, &QToolButton::clicked, this, &TForm1::ToolButton11Click);
  connect(HelpSystem, &QAction::triggered, this, &TForm1::HelpSystemClick);
  connect(HelpWebSite, &QAction::triggered, this, &TForm1::WebSiteClick);
  connect(HelpMail, &QAction::triggered, this, &TForm1::MailClick);
  connect(HelpAbout, &QAction::triggered, this, &TForm1::AboutClick);
  // 开始 / 暂停 / 停止 and the three add entries are wired by the run control and the
  // add feature.

  // Once a button's menu or dialog is gone, and whenever the window is active again.
  const auto later = [this] { QTimer::singleShot(0, this, &TForm1::ForgetStaleHover); };
  // Collects every tool button on the bar, the ones made by LargeButton included, since they are
  // its children.
  for (QToolButton *b : ToolBar1->findChildren<QToolButton *>())
    connect(b, &QToolButton::clicked, this, later);
  connect(PopupAdd, &QMenu::aboutToHide, this, later);
  connect(PopupHelp, &QMenu::aboutToHide, this, later);
}

// Clears the hover look left on toolbar buttons once the pointer has moved away while a menu or
// dialog held the mouse.
void TForm1::ForgetStaleHover() {
  const QPoint pointer = QCursor::pos();
  for (QToolButton *b : ToolBar1->findChildren<QToolButton *>()) {
    // Skips buttons that are not marked as hovered and those the pointer really is over.
    if (!b->testAttribute(Qt::WA_UnderMouse) || b->rect().contains(b->mapFromGlobal(pointer)))
      continue;
    // The attribute is cleared by hand and a Leave event is sent so that the style drops its hover
    // drawing; update then repaints the button.
    b->setAttribute(Qt::WA_UnderMouse, false);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b, &leave);
    b->update();
  }
}

// The list panel holds the list view, the placeholder picture laid over it, and a row of five
// buttons under it at a 78-pixel pitch.
void TForm1::BuildListPanel(QWidget *AParent) {
  ListPanel = new QFrame(AParent);
  ListPanel->setObjectName(QStringLiteral("ListPanel"));
  ListPanel->setGeometry(3, 4, 570, 278);
  AdvListView1 = new TAdvListView(ListPanel);
  AdvListView1->setGeometry(2, 2, 566, 240);
  // The placeholder takes exactly the list's geometry, so it hides the list completely while it is
  // shown.
  ImagePlaceholder = new QLabel(ListPanel);
  ImagePlaceholder->setObjectName(QStringLiteral("ImagePlaceholder"));
  ImagePlaceholder->setGeometry(AdvListView1->geometry());
  ImagePlaceholder->setPixmap(
      PlaceholderPicture(AdvListView1->size(), SkinBaseColour(0), SkinTextColour(0)));
  // The buttons sit at y 246, just under the list, which ends at 242.
  const int y = 246, h = 26;
  Button10 = SmallButton(ListPanel, "Button10", QStringLiteral("上移"), QRect(8, y, 72, h));
  Button11 = SmallButton(ListPanel, "Button11", QStringLiteral("下移"), QRect(86, y, 72, h));
  btnRemove2 = SmallButton(ListPanel, "btnRemove2", QStringLiteral("删除"), QRect(164, y, 72, h));
  btnClear2 = SmallButton(ListPanel, "btnClear2", QStringLiteral("清空"), QRect(242, y, 72, h));
  btnInfo = SmallButton(ListPanel, "btnInfo", QStringLiteral("信息"), QRect(320, y, 72, h));

  connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
  connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
  connect(btnRemove2, &QPushButton::clicked, this, &TForm1::btnRemoveClick);
  connect(btnClear2, &QPushButton::clicked, this, &TForm1::btnClearClick);
  connect(AdvListView1, &QTableWidget::itemSelectionChanged, this, &TForm1::AdvListView1SelectItem);
  // The filter catches clicks on the viewport, which eventFilter turns into AdvListView1Click.
  AdvListView1->viewport()->installEventFilter(this);
  connect(btnInfo, &QPushButton::clicked, this, &TForm1::suiButton12Click);
  // Double-clicking a row does the same as the info button.
  connect(AdvListView1, &QAbstractItemView::doubleClicked, this, &TForm1::suiButton12Click);
}

void TForm1::BuildPreviewPanel(QWidget *AParent) {
  PreviewPanel = new QFrame(AParent);
  PreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
  PreviewPanel->setGeometry(594, 4, 277, 278);
  PanelVideo = new QFrame(PreviewPanel);
  PanelVideo->setObjectName(QStringLiteral("PanelVideo"));
  PanelVideo->setGeometry(11, 10, 254, 173);
  // A native window gives the preview player a window of its own to draw into.
  PanelVideo->setAttribute(Qt::WA_NativeWindow);  // the player draws into its window
  bsSkinSlider1 = new QSlider(Qt::Horizontal, PreviewPanel);
  bsSkinSlider1->setObjectName(QStringLiteral("bsSkinSlider1"));
  bsSkinSlider1->setGeometry(11, 188, 254, 20);
  // The range 0 to 254 matches the 254-pixel width of the slider and of the video frame above it.
  bsSkinSlider1->setRange(0, 254);
  bsSkinSlider1->setSingleStep(5);
  bsSkinSlider1->setPageStep(5);
  lblPreviewTime = new QLabel(PreviewPanel);
  lblPreviewTime->setObjectName(QStringLiteral("lblPreviewTime"));
  lblPreviewTime->setGeometry(11, 207, 254, 18);
  lblPreviewTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const int y = 230, w = 36, h = 30, gap = 7, x0 = 11;
  // Button i goes at x = 11 + i * 43, so the sixth button (i = 5) spans 226 to 262 of the
  // 277-pixel panel.
  auto at = [&](int i) { return QRect(x0 + i * (w + gap), y, w, h); };
  bsSkinButton13 = IconButton(PreviewPanel, "bsSkinButton13", QStringLiteral("播放"), at(0));
  bsSkinButton14 = IconButton(PreviewPanel, "bsSkinButton14", QStringLiteral("暂停"), at(1));
  bsSkinButton15 = IconButton(PreviewPanel, "bsSkinButton15", QStringLiteral("停止"), at(2));
  bsSkinButton16 = IconButton(PreviewPanel, "bsSkinButton16", QStringLiteral("静音"), at(3));
  // The muted button shares slot 3 with the volume button and starts hidden, so only one of the
  // two shows at a time.
  bsSkinButton20 = IconButton(PreviewPanel, "bsSkinButton20", QStringLiteral("静音"), at(3));
  bsSkinButton20->hide();
  bsSkinButton22 = IconButton(PreviewPanel, "bsSkinButton22", QStringLiteral("快照"), at(4));
  bsSkinButton23 = IconButton(PreviewPanel, "bsSkinButton23", QStringLiteral("设置"), at(5));

  // The snapshot menu opens from the settings button and holds the folder entries and the choice
  // of picture format.
  PopupSnapshot = new QMenu(this);
  MenuItem1 = PopupSnapshot->addAction(QStringLiteral("打开快照目录"));
  MenuItem2 = PopupSnapshot->addAction(QStringLiteral("设置快照目录"));
  PopupSnapshot->addSeparator();
  QMenu *types = PopupSnapshot->addMenu(QStringLiteral("快照保存类型"));
  auto *group = new QActionGroup(this);
  // Exclusive, so checking one format unchecks the other three; SetSnapshotType relies on this.
  group->setExclusive(true);
  BMP1 = types->addAction(QStringLiteral("BMP文件"));
  JPEG1 = types->addAction(QStringLiteral("JPG文件"));
  GIF1 = types->addAction(QStringLiteral("GIF文件"));
  PNG1 = types->addAction(QStringLiteral("PNG文件"));
  for (QAction *a : {BMP1, JPEG1, GIF1, PNG1}) {
    a->setCheckable(true);
    group->addAction(a);
  }
  // The menu opens on press, at the pointer, rather than when the click completes.
  connect(bsSkinButton23, &QPushButton::pressed, this,
          [this] { PopupSnapshot->popup(QCursor::pos()); });
  connect(MenuItem1, &QAction::triggered, this, &TForm1::MenuItem1Click);
  connect(MenuItem2, &QAction::triggered, this, &TForm1::MenuItem2Click);
  connect(BMP1, &QAction::triggered, this, &TForm1::BMP1Click);
  connect(JPEG1, &QAction::triggered, this, &TForm1::JPEG1Click);
  connect(GIF1, &QAction::triggered, this, &TForm1::GIF1Click);
  connect(PNG1, &QAction::triggered, this, &TForm1::PNG1Click);
  BuildPreviewPlayer();
}

void TForm1::BuildOptionsPanel(QWidget *AParent) {
  OptionsPanel = new QFrame(AParent);
  OptionsPanel->setObjectName(QStringLiteral("OptionsPanel"));
  OptionsPanel->setGeometry(3, 286, 868, 107);
  // Makes a right-aligned caption at the given place in the options panel.
  auto label = [&](const QString &AText, QRect AGeom) {
    auto *l = new QLabel(AText, OptionsPanel);
    l->setGeometry(AGeom);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
  };
  // Three rows: the output folder, what happens at the end and to existing files, and
  // the run settings.
  label(QStringLiteral("输出文件存放目录："), QRect(8, 8, 130, 26));
  Edit1 = new QLineEdit(OptionsPanel);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setReadOnly(true);
  Edit1->setGeometry(142, 8, 534, 26);
  suiButton3 =
      SmallButton(OptionsPanel, "suiButton3", QStringLiteral("浏览..."), QRect(686, 8, 80, 26));
  suiButton11 =
      SmallButton(OptionsPanel, "suiButton11", QStringLiteral("打开"), QRect(774, 8, 80, 26));

  label(QStringLiteral("当完成转换任务后："), QRect(8, 40, 130, 26));
  // The item order matters: Button19Click selects index 2 by number.
  cbCompletionAction = new QComboBox(OptionsPanel);
  cbCompletionAction->setObjectName(QStringLiteral("cbCompletionAction"));
  cbCompletionAction->addItems({QStringLiteral("什么也不做"), QStringLiteral("关闭计算机"),
                                QStringLiteral("打开转换输出文件夹"),
                                QStringLiteral("播放提醒音乐")});
  cbCompletionAction->setGeometry(142, 40, 220, 26);
  label(QStringLiteral("如果输出文件存在："), QRect(400, 40, 130, 26));
  cbExistingFile = new QComboBox(OptionsPanel);
  cbExistingFile->setObjectName(QStringLiteral("cbExistingFile"));
  cbExistingFile->addItems(
      {QStringLiteral("自动生成相应的新文件名"), QStringLiteral("直接覆盖该文件")});
  cbExistingFile->setGeometry(534, 40, 232, 26);

  label(QStringLiteral("同时转换："), QRect(8, 72, 130, 26));
  cbConcurrentFiles = new QComboBox(OptionsPanel);
  cbConcurrentFiles->setObjectName(QStringLiteral("cbConcurrentFiles"));
  // Both lists come from shared helpers, so the saved indexes written on activation count through
  // these same items.
  for (const std::string &item : ConcurrentFileItems()) cbConcurrentFiles->addItem(Q(item));
  cbConcurrentFiles->setGeometry(142, 72, 220, 26);
  cbConcurrentFiles->setToolTip(
      QStringLiteral("“自动”按处理器核数、预设编码器的多线程能力和内存决定同时转换几个文件"));
  label(QStringLiteral("转换优先级："), QRect(400, 72, 130, 26));
  cbCpuPriority = new QComboBox(OptionsPanel);
  cbCpuPriority->setObjectName(QStringLiteral("cbCpuPriority"));
  for (const std::string &item : CpuPriorityItems()) cbCpuPriority->addItem(Q(item));
  cbCpuPriority->setGeometry(534, 72, 232, 26);
  cbCopyFitting = new QCheckBox(QStringLiteral("直接复制"), OptionsPanel);
  cbCopyFitting->setObjectName(QStringLiteral("cbCopyFitting"));
  cbCopyFitting->setGeometry(776, 72, 88, 26);
  cbCopyFitting->setToolTip(QStringLiteral(
      "已经符合预设的视频或音频（编码、画面大小、帧速率、采样率、声道、码率）直接复制（不重新编码）："
      "更快，画质不损失"));
  // Written on every toggle; Button19Click blocks this signal while it loads the saved value.
  connect(cbCopyFitting, &QCheckBox::toggled, this,
          [this](bool AOn) { WriteCopyFittingStreams(FIni, AOn); });
  // Only the user's choices are remembered, not the values start-up puts in.
  connect(cbConcurrentFiles, &QComboBox::activated, this,
          [this](int AIndex) { WriteConcurrentFiles(FIni, AIndex); });
  connect(cbCpuPriority, &QComboBox::activated, this,
          [this](int AIndex) { WriteCpuPriority(FIni, AIndex); });

  connect(suiButton3, &QPushButton::clicked, this, &TForm1::suiButton3Click);
  // The rows' tooltips name the file a start would write, which this choice decides.
  connect(cbExistingFile, &QComboBox::currentIndexChanged, this, [this] {
    // Repaints every row, because currentIndexChanged fires for changes made in code as well as by
    // the user.
    for (int r = 0; r < Model.Count(); ++r) ShowRow(r);
  });
  connect(suiButton11, &QPushButton::clicked, this, &TForm1::suiButton11Click);
}

// ---------------------------------------------------------------- start-up

void TForm1::FormCreate() {
  QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
  setWindowTitle(QString::fromUtf8(kAppTitle));
  // The conversion profile's output name is emptied here once the profile joins.
  Form_pause = "NO";
  // Start-up order: clear the model, read the output folder, the options, the file filters and the
  // snapshot format, and last apply the saved skin.
  Button15Click();
  Button17Click();
  Button19Click();
  Button21Click();
  Button55Click();
  Button3Click();
  // Resets the preview slider's state and the flag that stops preview loading while rows are being
  // moved.
  bsSkinSlider1_down_UP = "UP";
  T_Down_UP_Move = false;
  SetSituation(TListSituation::StartUp);
  ShowPlaceholder(true);
  // The list is kept on disk from every change on, once a list left behind by a run
  // that did not end normally was offered back (when the window's events run). The
  // changes of one turn of the event loop are written once; during a batch, whose rows
  // change state by the hundred on a long list, at most twice a second.
  Model.OnChanged = [this] {
    // Nothing is scheduled while recovery is off or while a save is already waiting.
    if (FRecoveryOff || FRecoverySavePending) return;
    // The flag stops further timers until it is cleared again, so many changes in a row give only
    // one save.
    FRecoverySavePending = true;
    // The timer uses a delay of 0 when idle, so a save runs once the event loop regains control,
    // and 500 ms while the queue works.
    QTimer::singleShot(QueueWorking() ? 500 : 0, this, [this] { SaveRecovery(); });
  };
  // Deferred, so the offer comes once the window's events run and not inside the constructor.
  QTimer::singleShot(0, this, [this] { OfferRecoveredList(); });
}

void TForm1::Button17Click() {
  // Falls back to the default output folder given by FPaths when none is saved.
  FileOutPutPath = ReadOutputFolder(FIni, FPaths.DefaultOutputFolder());
  Edit1->setText(Q(FileOutPutPath));
}

void TForm1::Button16Click() {
  WriteOutputFolder(FIni, FileOutPutPath);
}

void TForm1::Button3Click() {
  ApplySkin(ReadSkinIndex(FIni));
}

void TForm1::Button4Click() {
  WriteSkinIndex(FIni, FSkinIndex);
}

void TForm1::Button55Click() {
  SetSnapshotType(ReadSnapshotPicture(FIni));
}

void TForm1::Button19Click() {
  // Selects the third completion action, which opens the output folder; this choice is set here
  // and not read back from the settings.
  cbCompletionAction->setCurrentIndex(2);
  cbCpuPriority->setCurrentIndex(ReadCpuPriority(FIni));
  cbConcurrentFiles->setCurrentIndex(ReadConcurrentFiles(FIni));
  {
    // Blocked so that loading the saved value does not fire toggled and write that same value
    // straight back.
    const QSignalBlocker quiet(cbCopyFitting);
    cbCopyFitting->setChecked(ReadCopyFittingStreams(FIni));
  }
}

void TForm1::Button15Click() {
  Model.Clear();
}

void TForm1::Button21Click() {
  FFileFilters = SourceFileFilters();
}

void TForm1::ApplySkin(int AIndex) {
  // Any index outside 0 to kSkinCountUi - 1 falls back to 0: with -1 or kSkinCountUi, skin 0 is
  // applied.
  FSkinIndex = (AIndex >= 0 && AIndex < kSkinCountUi) ? AIndex : 0;
  qApp->setStyleSheet(SkinStyleSheet(FSkinIndex));
  ToolBar1->setStyleSheet(ToolBarStyleSheet(FSkinIndex));
  // Links (the About box's) take the palette's colour, which style sheets leave alone.
  QPalette palette = qApp->palette();
  palette.setColor(QPalette::Link, SkinLinkColour(FSkinIndex));
  palette.setColor(QPalette::LinkVisited, SkinLinkColour(FSkinIndex));
  qApp->setPalette(palette);
  const QColor ink = SkinTextColour(FSkinIndex);
  // Each preview button's icon is drawn again in the new skin's text colour; the hidden muted
  // button is included so that it matches when shown.
  const std::pair<QPushButton *, TPreviewIcon> icons[] = {
      {bsSkinButton13, TPreviewIcon::Play},     {bsSkinButton14, TPreviewIcon::Pause},
      {bsSkinButton15, TPreviewIcon::Stop},     {bsSkinButton16, TPreviewIcon::Volume},
      {bsSkinButton20, TPreviewIcon::Muted},    {bsSkinButton22, TPreviewIcon::Snapshot},
      {bsSkinButton23, TPreviewIcon::Settings},
  };
  for (const auto &[button, kind] : icons) button->setIcon(PreviewIcon(kind, ink));
  // Repainted in the skin's ground colour, so the placeholder blends with the list under the new
  // skin.
  ImagePlaceholder->setPixmap(
      PlaceholderPicture(ImagePlaceholder->size(), SkinBaseColour(FSkinIndex), ink));
}

void TForm1::ToolButton11Click() {
  SkinChooser->SetSkinIndex(FSkinIndex);
  // Applies a skin only when the dialog is accepted.
  if (SkinChooser->exec() == QDialog::Accepted) ApplySkin(SkinChooser->SkinIndex());
  // Runs even on cancel; it then writes the unchanged index.
  Button4Click();
}

std::string TForm1::GetSystemStr() {
  return FPlatform.SystemName();
}

void TForm1::suiButton3Click() {
  // From the output folder, or the nearest folder above it when it is not made yet.
  std::optional<std::string> folder =
      FPlatform.ChooseFolder("选择输出目录", NearestExistingFolder(FileOutPutPath));
  // A cancelled dialog returns no folder; a folder that does not exist is also dropped without a
  // message.
  if (!folder || !DirectoryExists(*folder)) return;
  // Checked against the system name that GetSystemStr gives; a refused folder leaves the old
  // choice in place.
  if (FolderRefusedOnSystem(GetSystemStr(), *folder)) {
    FPlatform.MessageBox(
        "提示信息，Win 7和Vista系统权限不允许设置该目录，请您更换一个其他目录存放输出的文件！",
        "提示", TMsgIcon::Information, TMsgButtons::Ok);
    return;
  }
  // A non-empty text from FolderWriteProblem means the folder cannot be written, and it is
  // appended to the message.
  if (const std::string problem = FolderWriteProblem(*folder); !problem.empty()) {
    FPlatform.MessageBox("不能在该目录中写入文件，请您更换一个其他目录存放输出的文件！\n" + problem,
                         "提示", TMsgIcon::Information, TMsgButtons::Ok);
    return;
  }
  // Only a folder that passed every check is kept, shown and written to the settings.
  FileOutPutPath = *folder;
  Edit1->setText(Q(FileOutPutPath));
  Button16Click();
  // Rows not run yet will be written there: their tooltips say so.
  for (int r = 0; r < Model.Count(); ++r) ShowRow(r);
}

void TForm1::suiButton11Click() {
  Button20Click();
}

void TForm1::Button20Click() {
  (void)OpenOrExplain(FPlatform, Edit1->text().toStdString());
}

// ---------------------------------------------------------------- help

void TForm1::HelpSystemClick() {
  (void)OpenOrExplain(FPlatform, kProductHelpUrl);
}

void TForm1::WebSiteClick() {
  (void)OpenOrExplain(FPlatform, kProductWebSite);
}

// Opens a mailto: link built from the support address.
void TForm1::MailClick() {
  (void)OpenOrExplain(FPlatform, std::string("mailto:") + kProductSupportMail);
}

void TForm1::AboutClick() {
  // Shown only when the about box exists.
  if (Form4) Form4->exec();
}

// ---------------------------------------------------------------- the list

void TForm1::SetSituation(TListSituation ASituation, bool ARowsRemain) {
  // ApplySituation sets the flags in FControls for the situation, and ShowControlStates copies
  // them onto the widgets.
  ApplySituation(FControls, ASituation, ARowsRemain);
  ShowControlStates();
}

void TForm1::ShowControlStates() {
  ToolButtonAdd->setEnabled(FControls.Add);
  btnRemove->setEnabled(FControls.RemoveTool);
  btnRemove2->setEnabled(FControls.RemoveList);
  btnClear->setEnabled(FControls.ClearTool);
  btnClear2->setEnabled(FControls.ClearList);
  Button10->setEnabled(FControls.MoveUp);
  Button11->setEnabled(FControls.MoveDown);
  ToolButton3->setEnabled(FControls.Start);
  btnPause->setEnabled(FControls.Pause);
  btnStop->setEnabled(FControls.Stop);
  suiButton3->setEnabled(FControls.Browse);
  cbExistingFile->setEnabled(FControls.ExistingFile);
  btnInfo->setEnabled(FControls.Info);
  // The keys follow their buttons.
  if (ActStartKey) {
    // ActStartKey stands for the whole set: ActRemoveKey is also used under this one check.
    AddSeveralFiles->setEnabled(FControls.Add);
    AddFolder->setEnabled(FControls.Add);
    AddOneFile->setEnabled(FControls.Add);
    ActStartKey->setEnabled(FControls.Start);
    ActRemoveKey->setEnabled(FControls.RemoveList);
  }
}

void TForm1::ShowPlaceholder(bool AShow) {
  ImagePlaceholder->setVisible(AShow);
  // Raised because the placeholder shares the list's geometry and must lie above it to be seen.
  if (AShow) ImagePlaceholder->raise();
}

int TForm1::AddListRow(const std::string &ASource, const TInputOptions &AInput,
                       const TOutputOptions &AOutput) {
  // Checked before the row exists, so a full list stays exactly as it was.
  if (Model.Full()) {
    // Returns -1 with no row added, so callers must check for a negative result.
    FPlatform.MessageBox("转换列表已满，没有空位再添加文件，请先清空转换列表！", "提示",
                         TMsgIcon::Information, TMsgButtons::Ok);
    return -1;
  }
  TBatchItem item;
  item.Source = ASource;
  item.PresetId = Profile.VideoSelectType;
  item.Output = AOutput.FileName;
  // When the source is the one probed last, its probe results are reused and the row is marked
  // probed.
  if (ASource == FProbedSource) {
    item.Facts = FProbedFacts;
    item.Probed = true;
  }
  // Model.Add returns the model index; AppendRowView then adds the matching view row at the end,
  // so both keep the same order.
  const int row = Model.Add(item, AInput, AOutput);
  // The last batch's summary no longer tells how this list stands.
  if (!QueueWorking()) ForgetBatchSummary();
  AppendRowView(row);
  AddLogFramed("装入成功.");
  SetSituation(TListSituation::AfterAdd);
  return row;
}

// Fills a new view row from model row ARow; the view row is appended, so it gets the same index
// only while the two lists match in length.
void TForm1::AppendRowView(int ARow) {
  ShowPlaceholder(false);
  const TBatchItem &item = Model.Item(ARow);
  const int row = AdvListView1->AppendRow();
  AdvListView1->SetCell(row, TAdvListView::colSource, Q(item.Source));
  AdvListView1->SetDuration(row, item.Facts.DurationUs);
  AdvListView1->SetCell(row, TAdvListView::colSourceExt,
                        QFileInfo(Q(item.Source)).suffix().toUpper());
  AdvListView1->SetCell(row, TAdvListView::colTargetExt,
                        QFileInfo(Q(Model.Output(ARow).FileName)).suffix().toUpper());
  // A row whose streams are copied says so where the pointer rests on its files.
  const std::string copyTip = StreamCopyTip(Model.Output(ARow));
  if (!copyTip.empty()) {
    AdvListView1->item(row, TAdvListView::colSource)->setToolTip(Q(copyTip));
    AdvListView1->item(row, TAdvListView::colTargetExt)->setToolTip(Q(copyTip));
  }
  ShowRow(row);
}

void TForm1::btnRemoveClick() {
  // SelectedRow gives -1 when nothing is selected, and a message is shown instead.
  const int i = AdvListView1->SelectedRow();
  if (i < 0) {
    FPlatform.MessageBox("请先选择您需要删除的项目！", "提示", TMsgIcon::Information,
                         TMsgButtons::Ok);
    return;
  }
  // Only a row still in the Ready state has a queued task to take out.
  if (Model.Item(i).State == TItemState::Ready) QueueRemoveTaskOfRow(i);
  // View and model drop the same index, one after the other, so the two stay aligned.
  AdvListView1->DeleteRow(i);
  Model.Remove(i);
  // After the removal the captions are numbered 1, 2, 3… again, closing the gap.
  AdvListView1->Renumber();
  // Cleared in case a move left it set, so the next selection loads its preview.
  T_Down_UP_Move = false;
  const bool rowsRemain = AdvListView1->rowCount() > 0;
  SetSituation(TListSituation::AfterRemove, rowsRemain);
  ResetPreview();
  // An empty list shows the placeholder again; otherwise the video frame is repainted.
  if (!rowsRemain)
    ShowPlaceholder(true);
  else
    PanelVideo->update();
}

void TForm1::btnClearClick() {
  // Order: reset the profile, drop the batch summary, clear the queued tasks, empty the view, then
  // the model.
  Button7Click();
  ForgetBatchSummary();
  QueueClearTasks();
  // Setting the row count to 0 removes every row without deleting them one at a time.
  AdvListView1->setRowCount(0);
  SetSituation(TListSituation::AfterClear);
  // Clears the model after the view, so both end up empty.
  Button15Click();
  ShowPlaceholder(true);
  ResetPreview();
}

void TForm1::Button10Click() {
  // Set while rows move so that the selection change caused by SelectRow does not load a preview.
  T_Down_UP_Move = true;
  const int i = AdvListView1->SelectedRow();
  // Needs a selected row below the top: with row 3 selected, rows 3 and 2 change places and row 2
  // is selected; row 0 or no selection (-1) does nothing.
  if (i > 0) {
    AdvListView1->ExchangeRows(i, i - 1);
    AdvListView1->SelectRow(i - 1);
    AdvListView1->setFocus();
    // Exchanges the same two indexes in the model as in the view, keeping them in step.
    Model.Exchange(i, i - 1);
    AdvListView1->Renumber();
  }
  T_Down_UP_Move = false;
}

void TForm1::Button11Click() {
  T_Down_UP_Move = true;
  const int i = AdvListView1->SelectedRow();
  // Needs a row below the selection: with five rows, selecting row 4 does nothing.
  if (i >= 0 && i + 1 < AdvListView1->rowCount()) {
    AdvListView1->ExchangeRows(i, i + 1);
    AdvListView1->SelectRow(i + 1);
    AdvListView1->setFocus();
    Model.Exchange(i, i + 1);
    AdvListView1->Renumber();
  }
  T_Down_UP_Move = false;
}

void TForm1::AdvListView1SelectItem() {
  // While the queue works the controls keep the running batch's situation.
  if (!QueueWorking()) SetSituation(TListSituation::RowSelected);
  // A new selection always starts its preview slider at 0.
  bsSkinSlider1->setValue(0);
  const int row = AdvListView1->SelectedRow();
  if (row >= 0) {
    T_Movie_PLayer_FileName = AdvListView1->Cell(row, TAdvListView::colSource).toStdString();
    // Loads the preview of the selected source unless the selection changed because of a move.
    if (!T_Down_UP_Move) Button31Click();
  } else if (!T_Down_UP_Move) {
    // The preview follows the selection: no row, no picture of one.
    ResetPreview();
  }
}

void TForm1::AdvListView1Click() {
  // A click that leaves no row selected stops the preview player.
  if (AdvListView1->SelectedRow() < 0) PlayerStop();
}

void TForm1::AddLog(const QString &ALine) {
  mmoLog->appendPlainText(ALine);
}

// ---------------------------------------------------------------- snapshot settings

void TForm1::SetSnapshotType(const std::string &AType) {
  // JPG, GIF and PNG pick their own entry; any other string, BMP included, checks BMP1.
  QAction *a = AType == "JPG" ? JPEG1 : AType == "GIF" ? GIF1 : AType == "PNG" ? PNG1 : BMP1;
  a->setChecked(true);
}

// Each format entry writes its choice first and then checks its entry.
void TForm1::BMP1Click() {
  WriteSnapshotPicture(FIni, "BMP");
  SetSnapshotType("BMP");
}

void TForm1::JPEG1Click() {
  WriteSnapshotPicture(FIni, "JPG");
  SetSnapshotType("JPG");
}

void TForm1::GIF1Click() {
  WriteSnapshotPicture(FIni, "GIF");
  SetSnapshotType("GIF");
}

void TForm1::PNG1Click() {
  WriteSnapshotPicture(FIni, "PNG");
  SetSnapshotType("PNG");
}

// Falls back to the default snapshot folder given by FPaths when none is saved.
std::string TForm1::SnapshotFolder() {
  return ReadSnapshotDir(FIni, FPaths.DefaultSnapshotFolder());
}

void TForm1::MenuItem1Click() {
  (void)OpenOrExplain(FPlatform, SnapshotFolder());
}

void TForm1::MenuItem2Click() {
  // Opens at the snapshot folder, or at the nearest existing folder above it.
  std::optional<std::string> folder =
      FPlatform.ChooseFolder("选择输出目录", NearestExistingFolder(SnapshotFolder()));
  if (!folder || !DirectoryExists(*folder)) return;
  if (FolderRefusedOnSystem(GetSystemStr(), *folder)) {
    FPlatform.MessageBox(
        "提示信息，Win 7和Vista系统权限不允许设置该目录，请您更换一个其他目录存放快照文件！",
        "提示", TMsgIcon::Information, TMsgButtons::Ok);
    return;
  }
  // Stored only after the checks above have passed.
  WriteSnapshotDir(FIni, *folder);
}

// ---------------------------------------------------------------- closing

void TForm1::FormCloseQuery() {
  // A normal end: nothing is left to restore.
  if (FRecoveryOffered) SaveRecovery(true);
  // Handlers first, so no late notification reaches a window on its way out.
  PlayerDetachHandlers();
  // The queue's handlers go before it is stopped, so its last notifications do not reach this
  // window.
  QueueDetachHandlers();
  // Waits for the queue to stop before the logger's handler is detached.
  QueueStopAndWait();
  LoggerDetachHandler();
}

// Only releases on the list's viewport are acted on; every event still goes on to the base class.
bool TForm1::eventFilter(QObject *AWatched, QEvent *AEvent) {
  // A click anywhere on the list, also below the last row.
  if (AWatched == AdvListView1->viewport() && AEvent->type() == QEvent::MouseButtonRelease)
    AdvListView1Click();
  // The base result is returned, so the list still gets the click.
  return QMainWindow::eventFilter(AWatched, AEvent);
}

void TForm1::closeEvent(QCloseEvent *AEvent) {
  // Closing would end the running conversions and their half-written files: ask first.
  // When the batch ends while the question is open, the question goes (it would no
  // longer be true) and the window closes as an idle one does.
  if (QueueWorking() && !FFmpegQueue1.Terminated() &&
      AskAboutTheBatch(kCloseDuringBatchQuestion, TMsgIcon::Question) == TMsgResult::Cancel) {
    // Ignoring the event keeps the window open when the user cancels.
    AEvent->ignore();
    return;
  }
  // Reached when idle, when the queue is terminating, or when the user confirms.
  FormCloseQuery();
  AEvent->accept();
}

void TForm1::showEvent(QShowEvent *AEvent) {
  QMainWindow::showEvent(AEvent);
  // Centres the window on its screen at the first show only; later shows keep wherever it was
  // moved to.
  if (FCentred) return;
  FCentred = true;
  if (QScreen *s = screen()) {
    QRect frame = frameGeometry();
    // Centred within the available geometry, which leaves out areas such as taskbars.
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

// ---------------------------------------------------------------- seams

void TForm1::Button7Click() {
  // Resets the conversion profile; btnClearClick calls this first.
  Profile.Reset();
}
