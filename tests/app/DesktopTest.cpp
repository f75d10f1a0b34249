// The window on the desktop: drops, command-line files, keys, the row menu and a list
// whose columns all fit.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "CommandLine.h"
#include "JobListView.h"
#include "MediaFixtures.h"
#include "PresetCatalogue.h"
#include "Skins.h"
#include "WindowWithDialogs.h"

namespace fs = std::filesystem;

namespace {

class DesktopTest : public ::testing::Test, protected TWindowWithDialogs {
 protected:
  std::string out = dir / "out";
  std::string src = dir / "src";
  int ChooserShown = 0;

  void SetUp() override {
    OpenWindow({out, src});
    SetOutputFolder(out);
  }
  void TearDown() override { CloseWindow(); }

  // The next format chooser picks the preset and confirms its options.
  void AnswerChooser(int APresetId = kMp4Mpeg4) {
    TWindowWithDialogs::AnswerChooser(APresetId, [this] { ++ChooserShown; });
  }

  // Drops APaths on AWidget as a file manager would, and lets the add flow run.
  void Drop(const std::vector<std::string> &APaths, QWidget *AWidget = nullptr) {
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string &p : APaths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    data->setUrls(urls);
    QWidget *target = AWidget ? AWidget : form1.get();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    QApplication::processEvents();
    delete data;
  }

  std::string Names() const {
    std::string s;
    for (int r = 0; r < Rows(); ++r) {
      if (r) s += "|";
      s += fs::path(form1->AdvListView1->Cell(r, TAdvListView::colSource).toStdString())
               .filename()
               .string();
    }
    return s;
  }
};

// A drop goes through the add flow with one format choice, whatever it holds.
TEST_F(DesktopTest, DroppedFilesFoldersAndAMixAreAddedWithOneChoice) {
  const std::string a = Copy(qvtest::TFixture::Mp4, src + "/a.mp4");
  const std::string b = Copy(qvtest::TFixture::Avi, src + "/b.avi");
  const std::string folder = src + "/films";
  Copy(qvtest::TFixture::Mkv, folder + "/d.mkv");
  Copy(qvtest::TFixture::Mp3, folder + "/c.mp3");
  Touch(folder + "/notes.txt");
  const std::string textOnly = src + "/texts";
  fs::create_directories(textOnly);
  Touch(textOnly + "/x.txt");
  const std::string notes = src + "/notes.avi";
  Touch(notes);

  const struct {
    const char *Name;
    std::vector<std::string> Paths;
    const char *Rows;  // file names of the list after the drop
    const char *Message;  // the start of the one message; none when empty
  } cases[] = {
      {"files", {a, b}, "a.mp4|b.avi", ""},
      // The text file of the folder is named in the one message after the rows are added.
      {"folder", {folder}, "c.mp3|d.mkv", "这个文件没有添加到转换列表：\n\nnotes.txt：文本文件"},
      {"mix", {folder, a}, "c.mp3|d.mkv|a.mp4", "这个文件没有添加到转换列表："},
      // Nothing usable: said before the format chooser would open, which it does not.
      {"folder without media", {textOnly}, "", "在该目录没有发现可以用的视频或音频文件！\n\nx.txt"},
      {"unreadable file", {notes}, "", "这个文件没有添加到转换列表：\n\nnotes.avi：无法识别"},
  };
  for (const auto &c : cases) {
    form1->btnClearClick();
    platform.Messages.clear();
    ChooserShown = 0;
    const bool message = c.Message[0] != '\0';
    const bool rows = c.Rows[0] != '\0';
    if (rows) AnswerChooser();
    Drop(c.Paths, rows ? form1->AdvListView1->viewport() : form1.get());
    EXPECT_EQ(Names(), c.Rows) << c.Name;
    EXPECT_EQ(ChooserShown, rows ? 1 : 0) << c.Name;
    ASSERT_EQ(platform.Messages.size(), message ? 1u : 0u) << c.Name;
    if (message) {
      EXPECT_EQ(platform.Messages[0].Text.rfind(c.Message, 0), 0u) << c.Name << "\n"
                                                                   << platform.Messages[0].Text;
    }
    if (!c.Rows[0]) continue;
    // Every row has its own output in the output folder and the last one is selected.
    EXPECT_EQ(form1->AdvListView1->SelectedRow(), Rows() - 1) << c.Name;
    EXPECT_EQ(fs::path(form1->AdvListView1->OutputFile(0).toStdString()).parent_path(), out);
  }

  // No drop is taken while a batch runs.
  form1->SetSituation(TListSituation::BatchRunning);
  auto *data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(a))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form1.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  delete data;
  form1->SetSituation(TListSituation::BatchEnded);
}

TEST_F(DesktopTest, CommandLineFilesAreAddedTheSameWay) {
  const std::string a = Copy(qvtest::TFixture::Mp4, src + "/电影 一.mp4");
  const std::string b = Copy(qvtest::TFixture::Wav, src + "/b.wav");
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(src)));
  const std::vector<std::string> files = CommandLineFiles(
      {QStringLiteral("电影 一.mp4"), QUrl::fromLocalFile(QString::fromStdString(b)).toString(),
       QStringLiteral("https://example.org/c.mp4"), QStringLiteral("missing.avi")});
  QDir::setCurrent(before);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], a);
  EXPECT_EQ(files[1], b);
  EXPECT_EQ(files[2], src + "/missing.avi");

  AnswerChooser();
  form1->AddDroppedFiles(files);
  EXPECT_EQ(Names(), "电影 一.mp4|b.wav");
  EXPECT_EQ(ChooserShown, 1);
  // The name that is not there is said, the others are added all the same.
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text, "这个文件没有添加到转换列表：\n\nmissing.avi：文件不存在");
  EXPECT_NE(platform.Messages[0].Detail.find(src + "/missing.avi"), std::string::npos);
}

TEST_F(DesktopTest, KeysFollowTheirButtons) {
  form1->show();
  form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form1.get()));
  const std::string a = Copy(qvtest::TFixture::Mp4, src + "/a.mp4");

  // Ctrl+O asks for files, Ctrl+Shift+O for a folder.
  QTest::keyClick(form1.get(), Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(form1.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(platform.ChooserTitles.size(), 2u);
  EXPECT_EQ(platform.ChooserTitles[0], "打开文件");
  EXPECT_EQ(platform.ChooserTitles[1], "选择目录");

  AnswerChooser();
  form1->AddDroppedFiles({a});
  ASSERT_EQ(Rows(), 1);
  // Delete on the list removes the selected row as "删除" does.
  form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form1.get()));
  QApplication::processEvents();
  form1->AdvListView1->setFocus();
  QApplication::processEvents();
  form1->AdvListView1->SelectRow(0);
  ASSERT_EQ(QApplication::focusWidget(), form1->AdvListView1)
      << QApplication::focusWidget()->metaObject()->className() << " "
      << QApplication::focusWidget()->objectName().toStdString();
  QTest::keyClick(form1->AdvListView1, Qt::Key_Delete);
  EXPECT_EQ(Rows(), 0);

  // F5 starts only when "开始" may; during a batch the add keys are off.
  QTest::keyClick(form1.get(), Qt::Key_F5);
  EXPECT_FALSE(form1->FFmpegQueue1.Working());
  form1->SetSituation(TListSituation::BatchRunning);
  QTest::keyClick(form1.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(platform.ChooserTitles.size(), 2u);
  form1->SetSituation(TListSituation::BatchEnded);

  // The hints name the keys.
  EXPECT_TRUE(form1->ToolButtonAdd->statusTip().contains(QStringLiteral("Ctrl+O")));
  EXPECT_TRUE(form1->btnRemove->statusTip().contains(QStringLiteral("Delete")));
  EXPECT_TRUE(form1->ToolButton3->statusTip().contains(QStringLiteral("F5")));
}

TEST_F(DesktopTest, RowMenuFollowsTheSituationAndTheOutputFile) {
  const std::string a = Copy(qvtest::TFixture::Mp4, src + "/a.mp4");
  AnswerChooser();
  form1->AddDroppedFiles({a});
  ASSERT_EQ(Rows(), 1);
  const std::string output = form1->AdvListView1->OutputFile(0).toStdString();
  ASSERT_EQ(output, out + "/a.mp4");
  fs::remove(output);  // the queue's set-up may have opened it already
  EXPECT_FALSE(form1->PrepareRowMenu(1));

  const auto shown = [&] {
    std::string s;
    for (QAction *act : {form1->RowInfo, form1->RowPreview, form1->RowOpenFolder,
                         form1->RowPlayOutput, form1->RowRemove})
      s += act->isEnabled() ? '1' : '0';
    return s;
  };
  ASSERT_TRUE(form1->PrepareRowMenu(0));
  EXPECT_EQ(shown(), "11101");  // no output file yet
  // A disabled entry is drawn fainter than an enabled one in every skin: the skins give
  // every widget their text colour, which the menu's entries took whatever their state.
  const auto ink = [&](const QImage &AShot, QAction *AAction) {
    const QRect r = form1->PopupRow->actionGeometry(AAction);
    const int background = qGray(AShot.pixel(r.right() - 2, r.center().y()));
    int most = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        most = std::max(most, std::abs(qGray(AShot.pixel(x, y)) - background));
    return most;
  };
  for (int skin = 0; skin < kSkinCountUi; ++skin) {
    SCOPED_TRACE(skin);
    form1->ApplySkin(skin);
    form1->PopupRow->popup(QPoint(0, 0));
    const QImage shot = form1->PopupRow->grab().toImage();
    form1->PopupRow->hide();
    const int enabled = ink(shot, form1->RowInfo), disabled = ink(shot, form1->RowPlayOutput);
    EXPECT_GT(enabled, 100);
    EXPECT_LT(disabled * 3, enabled * 2) << enabled << " " << disabled;
  }
  form1->ApplySkin(0);
  form1->RowPlayOutput->trigger();
  EXPECT_TRUE(platform.Opened.empty());
  form1->RowOpenFolder->trigger();
  ASSERT_EQ(platform.Opened.size(), 1u);
  EXPECT_EQ(platform.Opened.back(), out);

  Touch(output);
  form1->SetSituation(TListSituation::BatchRunning);
  ASSERT_TRUE(form1->PrepareRowMenu(0));
  EXPECT_EQ(shown(), "11110");  // nothing is removed during a batch
  form1->SetSituation(TListSituation::BatchEnded);
  form1->RowPlayOutput->trigger();
  EXPECT_EQ(platform.Opened.back(), output);

  ASSERT_TRUE(form1->PrepareRowMenu(0));
  form1->RowRemove->trigger();
  EXPECT_EQ(Rows(), 0);
}

// Long and Chinese names: every column, "状态" included, inside the 566-pixel list.
TEST_F(DesktopTest, AllColumnsFitAndTheNameColumnShowsTheFileName) {
  form1->show();
  TAdvListView *list = form1->AdvListView1;
  for (int i = 0; i < 14; ++i) {  // more rows than fit, so the vertical bar shows
    TInputOptions in;
    in.FileName = "/媒体/很长的文件夹名字/第" + std::to_string(i) +
                  "集 非常非常长的中文电影文件名字 (2024) [1080p].mkv";
    TOutputOptions o;
    o.FileName = out + "/第" + std::to_string(i) + "集.mp4";
    ASSERT_GE(form1->AddListRow(in.FileName, in, o), 0);
  }
  QApplication::processEvents();
  EXPECT_EQ(list->width(), 566);
  int sum = 0;
  for (int c = 0; c < TAdvListView::kColumnCount; ++c) sum += list->columnWidth(c);
  EXPECT_LE(sum, list->viewport()->width());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  EXPECT_GE(list->columnWidth(TAdvListView::colSource), 100);
  // Each column is wide enough for its header, the state column for its longest word.
  const QFontMetrics fm = list->horizontalHeader()->fontMetrics();
  for (int c = 0; c < TAdvListView::kColumnCount; ++c)
    EXPECT_GE(list->columnWidth(c),
              fm.horizontalAdvance(list->horizontalHeaderItem(c)->text()) + 8)
        << c;
  EXPECT_GE(list->columnWidth(TAdvListView::colState),
            list->fontMetrics().horizontalAdvance(QStringLiteral("转换中...")) + 8);

  // The cell holds the path, shows the name, and the tooltip names source and output.
  QStyleOptionViewItem opt;
  const QModelIndex cell = list->model()->index(3, TAdvListView::colSource);
  auto *names = dynamic_cast<TFileNameDelegate *>(list->itemDelegateForColumn(cell.column()));
  ASSERT_NE(names, nullptr);
  names->initStyleOption(&opt, cell);
  EXPECT_EQ(opt.text, QStringLiteral("第3集 非常非常长的中文电影文件名字 (2024) [1080p].mkv"));
  EXPECT_EQ(opt.textElideMode, Qt::ElideLeft);
  EXPECT_TRUE(list->Cell(3, TAdvListView::colSource).startsWith(QStringLiteral("/媒体/")));
  const QString tip = list->RowToolTip(3, TAdvListView::colState);
  EXPECT_TRUE(tip.contains(QStringLiteral("/媒体/很长的文件夹名字/第3集"))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QString::fromStdString(out + "/第3集.mp4"))) << tip.toStdString();
}

}  // namespace
