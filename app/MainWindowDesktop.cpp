// TForm1 on the desktop: files and folders dropped on the window, the keys people
// expect, and the context menu of a list row.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <filesystem>

#include "FormatChooser.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "core/AddSources.h"

namespace {

// The local files of a drag; nothing when it carries anything else.
std::vector<std::string> LocalFiles(const QMimeData *AData) {
  std::vector<std::string> files;
  if (!AData || !AData->hasUrls()) return files;
  for (const QUrl &url : AData->urls())
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  return files;
}

}  // namespace

void TForm1::BuildDesktop() {
  setAcceptDrops(true);

  // Keys. The add entries show theirs in the menu; the actions live on the window so
  // the keys work while the menu is closed.
  AddSeveralFiles->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  AddFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  addAction(AddSeveralFiles);
  addAction(AddFolder);
  ActStartKey = new QAction(QStringLiteral("开始"), this);
  ActStartKey->setShortcuts({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_Return),
                             QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  addAction(ActStartKey);
  connect(ActStartKey, &QAction::triggered, this, &TForm1::ToolButton3Click);
  // Delete only where a row can be meant: on the list.
  ActRemoveKey = new QAction(QStringLiteral("删除"), AdvListView1);
  ActRemoveKey->setShortcut(QKeySequence::Delete);
  ActRemoveKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  AdvListView1->addAction(ActRemoveKey);
  connect(ActRemoveKey, &QAction::triggered, this, &TForm1::btnRemoveClick);

  ToolButtonAdd->setStatusTip(
      QStringLiteral("添加要转换的视频音频文件（Ctrl+O 添加文件，Ctrl+Shift+O 添加目录）"));
  btnRemove->setStatusTip(QStringLiteral("从列表中删除选中的文件（Delete）"));
  ToolButton3->setStatusTip(QStringLiteral("开始转换视频（F5 或 Ctrl+Enter）"));

  // The row menu.
  PopupRow = new QMenu(this);
  PopupRow->setObjectName(QStringLiteral("PopupRow"));
  RowInfo = PopupRow->addAction(QStringLiteral("信息"));
  RowPreview = PopupRow->addAction(QStringLiteral("预览"));
  PopupRow->addSeparator();
  RowOpenFolder = PopupRow->addAction(QStringLiteral("打开输出文件夹"));
  RowPlayOutput = PopupRow->addAction(QStringLiteral("播放输出文件"));
  PopupRow->addSeparator();
  RowRemove = PopupRow->addAction(QStringLiteral("删除"));
  RowRemove->setShortcut(QKeySequence::Delete);  // shown only; ActRemoveKey does the work
  RowRemove->setShortcutContext(Qt::WidgetShortcut);
  connect(RowInfo, &QAction::triggered, this, &TForm1::suiButton12Click);
  connect(RowPreview, &QAction::triggered, this, &TForm1::RowPreviewClick);
  connect(RowOpenFolder, &QAction::triggered, this, &TForm1::RowOpenFolderClick);
  connect(RowPlayOutput, &QAction::triggered, this, &TForm1::RowPlayOutputClick);
  connect(RowRemove, &QAction::triggered, this, &TForm1::btnRemoveClick);
  AdvListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(AdvListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint &APos) {
    if (PrepareRowMenu(AdvListView1->rowAt(APos.y())))
      PopupRow->popup(AdvListView1->viewport()->mapToGlobal(APos));
  });
}

// ---------------------------------------------------------------- drops

void TForm1::dragEnterEvent(QDragEnterEvent *AEvent) {
  // Nothing is added while a batch runs, as the add button says.
  if (FControls.Add && !LocalFiles(AEvent->mimeData()).empty())
    AEvent->acceptProposedAction();
  else
    AEvent->ignore();
}

void TForm1::dragMoveEvent(QDragMoveEvent *AEvent) {
  if (FControls.Add && !LocalFiles(AEvent->mimeData()).empty())
    AEvent->acceptProposedAction();
  else
    AEvent->ignore();
}

void TForm1::dropEvent(QDropEvent *AEvent) {
  std::vector<std::string> files = LocalFiles(AEvent->mimeData());
  if (!FControls.Add || files.empty()) {
    AEvent->ignore();
    return;
  }
  AEvent->acceptProposedAction();
  // The dialogs of the add flow open after the drop has ended, so the program the files
  // came from is not kept waiting.
  QTimer::singleShot(0, this, [this, files = std::move(files)] { AddDroppedFiles(files); });
}

void TForm1::AddDroppedFiles(const std::vector<std::string> &APaths) {
  if (!FControls.Add || APaths.empty()) return;
  if (!AddCommonBeginning()) return;
  // In the drop's order, a folder's files in natural order; a name that is not there
  // is said with the rest.
  std::vector<std::string> files;
  bool onlyFolders = true;
  for (const TDroppedSource &s : ExpandDroppedPaths(APaths)) {
    files.push_back(s.Path);
    onlyFolders = onlyFolders && s.FromFolder;
  }
  AddSources(files, onlyFolders ? TAddFlow::Folder : TAddFlow::Dropped);
}

// ---------------------------------------------------------------- the row menu

QString TForm1::RowOutputFile(int ARow) const {
  return AdvListView1->OutputFile(ARow);
}

bool TForm1::PrepareRowMenu(int ARow) {
  if (ARow < 0 || ARow >= AdvListView1->rowCount()) return false;
  if (AdvListView1->SelectedRow() != ARow) AdvListView1->SelectRow(ARow);
  const QString output = RowOutputFile(ARow);
  const TRowMenuStates m =
      RowMenuStates(FControls, true, !output.isEmpty() && QFileInfo(output).isFile());
  RowInfo->setEnabled(m.Info);
  RowPreview->setEnabled(m.Preview);
  RowOpenFolder->setEnabled(m.OpenFolder);
  RowPlayOutput->setEnabled(m.PlayOutput);
  RowRemove->setEnabled(m.Remove);
  return true;
}

void TForm1::RowPreviewClick() {
  const int row = AdvListView1->SelectedRow();
  if (row < 0) return;
  const std::string source = AdvListView1->Cell(row, TAdvListView::colSource).toStdString();
  if (FFPlayer.PlayState() == psStop || T_Movie_PLayer_FileName != source) {
    T_Movie_PLayer_FileName = source;
    Button31Click();
  }
  bsSkinButton13Click();
}

void TForm1::RowOpenFolderClick() {
  const int row = AdvListView1->SelectedRow();
  if (row < 0) return;
  // Where the row's file is once written; before that, where the next batch writes.
  const QFileInfo output(RowOutputFile(row));
  const QString folder =
      output.exists() ? output.absolutePath() : Edit1->text();
  (void)OpenOrExplain(FPlatform, folder.toStdString());
}

void TForm1::RowPlayOutputClick() {
  const int row = AdvListView1->SelectedRow();
  if (row < 0) return;
  const QString output = RowOutputFile(row);
  if (output.isEmpty() || !QFileInfo(output).isFile()) {
    FPlatform.MessageBox("这一行还没有输出文件。", "提示", TMsgIcon::Information, TMsgButtons::Ok);
    return;
  }
  (void)OpenOrExplain(FPlatform, output.toStdString());
}
