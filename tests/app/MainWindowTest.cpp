/*
 * Tests the main window (TForm1) end to end through a scripted platform double and a temporary
 * program and home folder, plus a few checks of the desktop locale helpers. Each fixture test
 * builds fresh paths, then calls Open() to construct a window that reads and repairs system.ini
 * during construction. Tests drive the window by calling its click handlers directly or by
 * emitting Qt signals. They read results back from the widgets, from the ini file on disk, and
 * from what the platform double recorded (messages, opened targets, chooser titles and start
 * folders). AddRows, Rows and SlotNames turn the list view and the slot table into short strings,
 * so row order and slot order can be compared in one assertion.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QAction>
#include <QGuiApplication>
#include <QPainter>
#include <QFontDatabase>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "AboutBox.h"
#include "DesktopLocale.h"
#include "DesktopPlatform.h"
#include "JobListView.h"
#include "MainWindow.h"
#include "ScriptedPlatform.h"
#include "Settings.h"
#include "Skins.h"
#include "TempDir.h"

namespace {

// Members are initialised in declaration order, so dir must stay above paths, and paths above ini
// and defaultOut. MakePaths uses dir, and the two strings are built from paths.
class MainWindowTest : public ::testing::Test {
 protected:
  TTempDir dir;
  // Tests push one entry into FolderAnswers before each folder chooser call (std::nullopt acts as
  // a cancel). They set System and OpenSucceeds to steer the window, and inspect Messages, Opened,
  // ChooserTitles and FolderChooserStarts afterwards.
  TScriptedPlatform platform;
  TAppPaths paths = MakePaths();
  std::string ini = paths.ProgramDir + "/system.ini";
  // This is the output folder the window is expected to create and store whenever the ini holds no
  // usable OutPath.
  std::string defaultOut = paths.HomeDir + "/Quorvel视频输出";

  // Only ProgramDir and HomeDir are created here. ConfigHome is left for the code under test. The
  // ini file sits in ProgramDir.
  TAppPaths MakePaths() {
    TAppPaths p;
    p.ProgramDir = dir / "bin";
    p.HomeDir = dir / "home";
    p.ConfigHome = dir / "home/.config";
    std::filesystem::create_directories(p.ProgramDir);
    std::filesystem::create_directories(p.HomeDir);
    return p;
  }
  // Each call constructs a new window, which reads the ini on construction. Tests that open twice
  // therefore check what survived on disk, not what the first window still holds in memory.
  std::unique_ptr<TForm1> Open() { return std::make_unique<TForm1>(platform, paths); }
  std::string Read(const char *ASection, const char *AKey) {
    // The "Error" default makes a missing key show up as a plain mismatch against the expected
    // value. A new TIniFile is made per read, so the value comes from the file as the window left
    // it.
    return TIniFile(ini).ReadString(ASection, AKey, "Error");
  }

  // Each name N becomes source /v/N.avi and target /out/N.mp4. ASSERT_GE in a void helper only
  // ends the helper, so the calling test carries on with fewer rows. Renumber runs last so the
  // number column reads 1..n.
  static void AddRows(TForm1 &f, std::initializer_list<const char *> ANames) {
    for (const char *name : ANames) {
      TInputOptions in;
      in.FileName = std::string("/v/") + name + ".avi";
      TOutputOptions out;
      out.FileName = std::string("/out/") + name + ".mp4";
      ASSERT_GE(f.AddListRow(in.FileName, in, out), 0);
    }
    f.AdvListView1->Renumber();
  }
  // "1 A|2 C": caption and source name of every row.
  static std::string Rows(TForm1 &f) {
    std::string s;
    for (int r = 0; r < f.AdvListView1->rowCount(); ++r) {
      if (r) s += "|";
      // stem() drops both folder and extension, so "/v/B.avi" contributes "B".
      s += f.AdvListView1->Cell(r, TAdvListView::colNumber).toStdString() + " " +
           std::filesystem::path(f.AdvListView1->Cell(r, TAdvListView::colSource).toStdString())
               .stem()
               .string();
    }
    return s;
  }
  // Concatenates the stems of the first n IO1 slots. After removing B from A, B, C this gives
  // "AC", which shows the slot table was compacted in the same order as the rows.
  static std::string SlotNames(TForm1 &f, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += std::filesystem::path(f.Slots.IO1[static_cast<std::size_t>(i)].FileName).stem().string();
    return s;
  }
};

}  // namespace

TEST_F(MainWindowTest, FirstRunWritesDefaultsAndShowsThem) {
  auto f = Open();
  EXPECT_EQ(f->windowTitle().toStdString(), kAppTitle);
  EXPECT_EQ(f->size(), QSize(874, 528));
  EXPECT_EQ(f->minimumSize(), f->maximumSize());  // not resizable
  // The whole file is compared byte for byte, so section order, key order and the blank line
  // between sections are all fixed by this expectation.
  EXPECT_EQ(ReadFileBytes(ini), "[OutPath]\nOutPath=" + defaultOut +
                                    "\n\n[Run]\nCpuPriority=3\nConcurrentFiles=Auto\n"
                                    "\n[SnapShot]\nPicture=BMP\n\n[Skin]\nSetSkin=0\n");
  EXPECT_TRUE(DirectoryExists(defaultOut));
  EXPECT_EQ(f->Edit1->text().toStdString(), defaultOut);
  EXPECT_EQ(f->FileOutPutPath, defaultOut);
  EXPECT_TRUE(f->Edit1->isReadOnly());
  EXPECT_TRUE(f->BMP1->isChecked());
  EXPECT_FALSE(f->JPEG1->isChecked());
  EXPECT_EQ(f->cbCompletionAction->currentText(), QStringLiteral("打开转换输出文件夹"));
  EXPECT_EQ(f->cbCpuPriority->currentText(), QStringLiteral("正常转换"));
  EXPECT_EQ(f->cbConcurrentFiles->currentText(), QStringLiteral("自动"));
  EXPECT_EQ(f->cbExistingFile->currentIndex(), 0);
  EXPECT_EQ(f->FFileFilters.size(), 42u);
  EXPECT_EQ(f->FFileFilters.front().Name, "支持的视频/音频文件格式");
  // A new window starts with every slot free; slots only become used or deleted through list
  // edits.
  EXPECT_EQ(f->Slots.Count(kSlotFree), kSlotCount);
  EXPECT_EQ(f->Form_pause, "NO");
  EXPECT_EQ(f->bsSkinSlider1_down_UP, "UP");
  EXPECT_FALSE(f->T_Down_UP_Move);
  EXPECT_EQ(f->FSkinIndex, 0);
  EXPECT_FALSE(f->ImagePlaceholder->isHidden());
  EXPECT_TRUE(platform.Messages.empty());
}

// Pre-writes ConcurrentFiles=4 and CpuPriority=1. The inner scope destroys the first window before
// the file is read and a second window is opened.
TEST_F(MainWindowTest, RunSettingsRowIsShownAndRemembered) {
  WriteFileBytes(ini, "[Run]\nConcurrentFiles=4\nCpuPriority=1\n");
  {
    auto f = Open();
    EXPECT_FALSE(f->cbConcurrentFiles->isHidden());
    EXPECT_FALSE(f->cbCpuPriority->isHidden());
    // Index 0 is the automatic entry, which is stored as the text "Auto" rather than a number.
    ASSERT_EQ(f->cbConcurrentFiles->count(), 11);
    EXPECT_EQ(f->cbConcurrentFiles->itemText(0), QStringLiteral("自动"));
    EXPECT_EQ(f->cbConcurrentFiles->currentText(), QStringLiteral("4个文件"));
    EXPECT_EQ(f->cbCpuPriority->currentText(), QStringLiteral("CPU占用最低"));
    // Inside the options panel, below its other rows.
    const QRect panel = f->OptionsPanel->rect();
    EXPECT_TRUE(panel.contains(f->cbConcurrentFiles->geometry()));
    EXPECT_TRUE(panel.contains(f->cbCpuPriority->geometry()));
    // The run-settings row must lie below the completion-action combo, within the options panel.
    EXPECT_GT(f->cbConcurrentFiles->y(), f->cbCompletionAction->geometry().bottom());
    // setCurrentIndex alone never emits activated, which Qt only sends for user choices, so the
    // test emits it by hand to reach the code that saves the choice.
    f->cbConcurrentFiles->setCurrentIndex(0);
    emit f->cbConcurrentFiles->activated(0);
    f->cbCpuPriority->setCurrentIndex(2);
    emit f->cbCpuPriority->activated(2);
  }
  TIniFile file(ini);
  // The automatic choice is stored as "Auto", while the priority is stored as its index, so index
  // 2 becomes "2".
  EXPECT_EQ(file.ReadString("Run", "ConcurrentFiles", ""), "Auto");
  EXPECT_EQ(file.ReadString("Run", "CpuPriority", ""), "2");
  auto f = Open();
  EXPECT_EQ(f->cbConcurrentFiles->currentIndex(), 0);
  EXPECT_EQ(f->cbCpuPriority->currentIndex(), 2);
}

// Each case overwrites the ini and opens a fresh window. Every stored value must end up valid both
// in the window and on disk, whether it was kept or replaced by its default.
TEST_F(MainWindowTest, StoredValuesRepairedOrUsed) {
  const struct {
    const char *Name;
    std::string File;
    std::string Out;      // expected output folder
    const char *Picture;  // expected stored and checked type
    int Skin;
  } cases[] = {
      {"Error everywhere",
       "[OutPath]\nOutPath=Error\n[SnapShot]\nPicture=Error\n[Skin]\nSetSkin=Error\n", defaultOut,
       "BMP", 0},
      {"empty values", "[OutPath]\nOutPath=\n[SnapShot]\nPicture=\n[Skin]\nSetSkin=\n", defaultOut,
       "BMP", 0},
      {"unknown picture type", "[SnapShot]\nPicture=TIF\n[Skin]\nSetSkin=2\n", defaultOut, "BMP",
       2},
      {"good values",
       "[OutPath]\nOutPath=" + (dir / "mine/out") +
           "\n[SnapShot]\nPicture=PNG\n[Skin]\nSetSkin=5\n",
       dir / "mine/out", "PNG", 5},
      {"wrong types", "[OutPath]\nOutPath=42\n[SnapShot]\nPicture=3.5\n[Skin]\nSetSkin=blue\n",
       defaultOut, "BMP", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(ini, c.File);
    auto f = Open();
    EXPECT_EQ(f->FileOutPutPath, c.Out);
    EXPECT_EQ(f->Edit1->text().toStdString(), c.Out);
    // The expected folder, either the default or the chosen one, must exist after opening, not
    // just be stored.
    EXPECT_TRUE(DirectoryExists(c.Out));
    EXPECT_EQ(Read("OutPath", "OutPath"), c.Out);
    EXPECT_EQ(Read("SnapShot", "Picture"), c.Picture);
    EXPECT_EQ(f->FSkinIndex, c.Skin);
    EXPECT_EQ(Read("Skin", "SetSkin"), std::to_string(c.Skin));
    // Only BMP and PNG occur as expected types in the table, so the checked action is chosen
    // between those two.
    QAction *checked = std::string(c.Picture) == "PNG" ? f->PNG1 : f->BMP1;
    EXPECT_TRUE(checked->isChecked());
  }
}

// Three damaged files: 20000 bytes of noise, a 2 MiB path value followed by a noisy skin value,
// and a file one byte over TIniFile::kMaxFileBytes. Each must leave every key at its default.
TEST_F(MainWindowTest, DamagedSettingsFileFallsBackToDefaults) {
  std::string garbage;
  // 97 is odd and therefore coprime to 256, so every run of 256 consecutive i yields each byte
  // value exactly once, including NUL, CR and LF.
  for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 97 + 13) % 256);
  const std::string files[] = {
      garbage,
      "[OutPath]\nOutPath=/" + std::string(2u << 20, 'x') + "\n[Skin]\nSetSkin=" + garbage + "\n",
      std::string(TIniFile::kMaxFileBytes + 1, '\0'),
  };
  for (const std::string &bytes : files) {
    WriteFileBytes(ini, bytes);
    auto f = Open();
    EXPECT_EQ(f->FileOutPutPath, defaultOut);
    EXPECT_EQ(f->FSkinIndex, 0);
    EXPECT_TRUE(f->BMP1->isChecked());
    EXPECT_EQ(Read("OutPath", "OutPath"), defaultOut);
    EXPECT_EQ(Read("SnapShot", "Picture"), "BMP");
    EXPECT_EQ(Read("Skin", "SetSkin"), "0");
  }
}

// A folder under "Documents and Settings" is refused only when the system string is Windows 7 or
// vista. XP, Linux, and a plain folder on any system are accepted. Refusal leaves the field, the
// member and the stored value unchanged and shows one OK message.
TEST_F(MainWindowTest, OutputFolderChoiceRefusedOnlyForDocumentsAndSettingsOnVistaAnd7) {
  const std::string das = dir / "Documents and Settings/me";
  const std::string plain = dir / "plain";
  std::filesystem::create_directories(das);
  std::filesystem::create_directories(plain);
  const struct {
    const char *System;
    std::string Folder;
    bool Accepted;
  } cases[] = {
      {"Windows 7", das, false},  {"Windows vista", das, false}, {"Windows Xp", das, true},
      {"Linux 6.1.0", das, true}, {"Windows 7", plain, true},    {"Windows vista", plain, true},
  };
  auto f = Open();
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.System) + " " + c.Folder);
    // Each case first restores the stored path, the member and the field, and clears the message
    // log, so an accepted folder from one case cannot become the expected value of the next.
    WriteOutputFolder(*std::make_unique<TIniFile>(ini), defaultOut);
    f->FileOutPutPath = defaultOut;
    f->Edit1->setText(QString::fromStdString(defaultOut));
    platform.Messages.clear();
    platform.System = c.System;
    platform.FolderAnswers.push_back(c.Folder);
    f->suiButton3Click();
    EXPECT_EQ(platform.ChooserTitles.back(), "选择输出目录");
    const std::string expect = c.Accepted ? c.Folder : defaultOut;
    EXPECT_EQ(f->FileOutPutPath, expect);
    EXPECT_EQ(f->Edit1->text().toStdString(), expect);
    EXPECT_EQ(Read("OutPath", "OutPath"), expect);
    if (c.Accepted) {
      EXPECT_TRUE(platform.Messages.empty());
    } else {
      ASSERT_EQ(platform.Messages.size(), 1u);
      EXPECT_EQ(
          platform.Messages[0].Text,
          "提示信息，Win 7和Vista系统权限不允许设置该目录，请您更换一个其他目录存放输出的文件！");
      EXPECT_EQ(platform.Messages[0].Caption, "提示");
      EXPECT_EQ(platform.Messages[0].Buttons, TMsgButtons::Ok);
    }
  }
  // Cancelled, or a folder that is gone: nothing changes.
  platform.FolderAnswers.push_back(std::nullopt);
  platform.FolderAnswers.push_back(dir / "gone");
  f->suiButton3Click();
  f->suiButton3Click();
  EXPECT_EQ(f->FileOutPutPath, plain);
  EXPECT_EQ(Read("OutPath", "OutPath"), plain);
  // The chooser starts in the output folder, or in the nearest folder above it while the
  // output folder is not made yet.
  EXPECT_EQ(platform.FolderChooserStarts.back(), plain);
  // plain/new/deeper does not exist on disk, so the chooser must start two levels up at plain, the
  // nearest existing ancestor.
  f->FileOutPutPath = plain + "/new/deeper";
  platform.FolderAnswers.push_back(std::nullopt);
  f->suiButton3Click();
  EXPECT_EQ(platform.FolderChooserStarts.back(), plain);
}

TEST_F(MainWindowTest, SkinChooserWritesIndexConfirmedOrNot) {
  auto f = Open();
  // Writes 4 behind the window's back. A rejected chooser still writes the window's own index 0
  // over it.
  WriteSkinIndex(*std::make_unique<TIniFile>(ini), 4);  // someone else's value on disk
  // Queued with zero delay, so it runs from the event loop that ToolButton11Click enters while the
  // chooser is open, and closes the chooser from inside it.
  QTimer::singleShot(0, f.get(), [&] { f->SkinChooser->reject(); });
  f->ToolButton11Click();
  EXPECT_EQ(f->FSkinIndex, 0);
  EXPECT_EQ(Read("Skin", "SetSkin"), "0");

  // SetSkinIndex selects skin 3 before accept, so the accepted path applies both the app style
  // sheet and the tool bar style sheet.
  QTimer::singleShot(0, f.get(), [&] {
    f->SkinChooser->SetSkinIndex(3);
    f->SkinChooser->accept();
  });
  f->ToolButton11Click();
  EXPECT_EQ(f->FSkinIndex, 3);
  EXPECT_EQ(Read("Skin", "SetSkin"), "3");
  EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(3));
  EXPECT_EQ(f->ToolBar1->styleSheet(), ToolBarStyleSheet(3));

  // Links read on every skin's grounds (4.5 : 1 at least; the dark skin's were dark blue
  // on dark grey), and the dark skin's tool bar is dark too.
  const auto luminance = [](const QColor &c) {
    // This is the WCAG relative-luminance formula: sRGB channels are linearised (the straight
    // segment up to 0.03928) and then weighted 0.2126, 0.7152 and 0.0722.
    const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const auto contrast = [&](const QColor &a, const QColor &b) {
    const double la = luminance(a), lb = luminance(b);
    // The ratio runs from 1 to 21. For example, black on white gives (1 + 0.05) / (0 + 0.05) = 21,
    // and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  // For every skin, the palette link colour must equal SkinLinkColour and reach 4.5:1 against the
  // window, panel and base grounds.
  for (int skin = 0; skin < kSkinCountUi; ++skin) {
    SCOPED_TRACE(skin);
    f->ApplySkin(skin);
    const QColor link = qApp->palette().color(QPalette::Link);
    EXPECT_EQ(link, SkinLinkColour(skin));
    for (const QColor &ground : {SkinWindowColour(skin), SkinPanelColour(skin), SkinBaseColour(skin)})
      EXPECT_GE(contrast(link, ground), 4.5) << ground.name().toStdString();
  }
  // The About box exists from the start: a skin chosen later still colours its links
  // (they kept the dark blue they were made with).
  f->ApplySkin(0);
  // The About box is created before the skin changes. The loop goes to the last skin and then back
  // to 0, so the label must follow a change in both directions.
  TForm4 about(platform, f.get());
  for (int skin : {kSkinCountUi - 1, 0}) {
    SCOPED_TRACE(skin);
    f->ApplySkin(skin);
    auto *site = about.findChild<QLabel *>(QStringLiteral("LinkSite"));
    ASSERT_NE(site, nullptr);
    const QImage shown = site->grab().toImage();
    const QColor want = SkinLinkColour(skin);
    bool inLinkColour = false;
    for (int y = 0; y < shown.height() && !inLinkColour; ++y)
      for (int x = 0; x < shown.width() && !inLinkColour; ++x) {
        const QColor c = shown.pixelColor(x, y);
        // A pixel counts when the summed channel differences from the link colour stay under 24,
        // which tolerates anti-aliased edges. For example, differences of 10, 10 and 3 give 23,
        // which matches.
        inLinkColour = std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                           std::abs(c.blue() - want.blue()) < 24;
      }
    EXPECT_TRUE(inLinkColour);
  }
  EXPECT_NE(ToolBarStyleSheet(kSkinCountUi - 1), ToolBarStyleSheet(0));
  f->ApplySkin(kSkinCountUi - 1);
  const QImage bar = f->ToolBar1->grab().toImage();
  // qGray weights red, green and blue as 11:16:5 out of 32. A value under 100 means the sampled
  // point near the bar's right edge, at mid-height, is dark.
  EXPECT_LT(qGray(bar.pixel(bar.width() - 3, bar.height() / 2)), 100);
  f->ApplySkin(3);

  // The empty list's picture sits on the skin's list ground (it stayed a light block in the
  // dark skin) and its words keep the skin's text colour.
  for (int skin : {0, kSkinCountUi - 1}) {
    SCOPED_TRACE(skin);
    f->ApplySkin(skin);
    // Pixel (2,2) must be the list's base colour. The lower half of the picture must contain at
    // least one pixel exactly in the skin's text colour.
    const QImage picture = f->ImagePlaceholder->pixmap().toImage();
    EXPECT_EQ(picture.pixelColor(2, 2), SkinBaseColour(skin));
    bool inked = false;
    for (int y = picture.height() / 2; y < picture.height() && !inked; ++y)
      for (int x = 0; x < picture.width() && !inked; ++x)
        inked = picture.pixelColor(x, y) == SkinTextColour(skin);
    EXPECT_TRUE(inked);
  }
}

TEST_F(MainWindowTest, RemoveMiddleRowKeepsRowsAndSlotsInStep) {
  auto f = Open();
  AddRows(*f, {"A", "B", "C"});
  EXPECT_TRUE(f->ImagePlaceholder->isHidden());
  EXPECT_EQ(Rows(*f), "1 A|2 B|3 C");
  // A new row shows the extensions in capitals, a zero duration and size, 0% progress and the
  // ready state.
  EXPECT_EQ(f->AdvListView1->Cell(0, TAdvListView::colSourceExt), QStringLiteral("AVI"));
  EXPECT_EQ(f->AdvListView1->Cell(0, TAdvListView::colTargetExt), QStringLiteral("MP4"));
  EXPECT_EQ(f->AdvListView1->Cell(0, TAdvListView::colTime), QStringLiteral("00:00:00"));
  EXPECT_EQ(f->AdvListView1->Cell(0, TAdvListView::colSize), QStringLiteral("0.00MB"));
  EXPECT_EQ(f->AdvListView1->ProgressText(0), QStringLiteral("0%"));
  EXPECT_EQ(f->AdvListView1->State(0), QStringLiteral("准备"));

  f->AdvListView1->SelectRow(1);
  f->btnRemoveClick();
  EXPECT_EQ(Rows(*f), "1 A|2 C");
  EXPECT_EQ(f->AdvListView1->SelectedRow(), -1);  // the selection went with the row
  // The remaining slots stay in row order, and the last slot becomes kSlotDeleted rather than
  // free. A removed row's slot is spent until the list is cleared.
  EXPECT_EQ(SlotNames(*f, 2), "AC");
  EXPECT_EQ(f->Slots.Marker(kSlotCount - 1), kSlotDeleted);
  EXPECT_TRUE(f->Slots.InvariantHolds(2));
  // With no selection left, both remove buttons turn off. Clear and start stay on because two rows
  // remain.
  EXPECT_FALSE(f->btnRemove->isEnabled());
  EXPECT_FALSE(f->btnRemove2->isEnabled());
  EXPECT_TRUE(f->btnClear->isEnabled());
  EXPECT_TRUE(f->ToolButton3->isEnabled());
  EXPECT_TRUE(f->ImagePlaceholder->isHidden());
}

// Button10 moves the selected row up and Button11 moves it down. The row's slot and the selection
// travel with it, and T_Movie_PLayer_FileName follows the selected row's source.
TEST_F(MainWindowTest, MoveUpTwiceCarriesRowSlotAndSelection) {
  auto f = Open();
  AddRows(*f, {"A", "B", "C"});
  f->AdvListView1->SelectRow(2);
  f->Button10Click();
  f->Button10Click();
  EXPECT_EQ(Rows(*f), "1 C|2 A|3 B");
  EXPECT_EQ(SlotNames(*f, 3), "CAB");
  EXPECT_EQ(f->AdvListView1->SelectedRow(), 0);
  EXPECT_EQ(f->T_Movie_PLayer_FileName, "/v/C.avi");
  EXPECT_FALSE(f->T_Down_UP_Move);
  f->Button10Click();  // first row: nothing moves
  EXPECT_EQ(Rows(*f), "1 C|2 A|3 B");
  f->Button11Click();
  EXPECT_EQ(Rows(*f), "1 A|2 C|3 B");
  EXPECT_EQ(SlotNames(*f, 3), "ACB");
  EXPECT_EQ(f->AdvListView1->SelectedRow(), 1);
  f->AdvListView1->SelectRow(2);
  f->Button11Click();  // last row: nothing moves
  EXPECT_EQ(Rows(*f), "1 A|2 C|3 B");
  EXPECT_TRUE(f->Slots.InvariantHolds(3));
}

// With rows present but none selected, remove shows one prompt and deletes nothing.
TEST_F(MainWindowTest, RemoveWithoutSelectionAsksForOne) {
  auto f = Open();
  AddRows(*f, {"A"});
  f->AdvListView1->clearSelection();
  f->btnRemoveClick();
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text, "请先选择您需要删除的项目！");
  EXPECT_EQ(platform.Messages[0].Caption, "提示");
  EXPECT_EQ(f->AdvListView1->rowCount(), 1);
}

TEST_F(MainWindowTest, RemovingTheOnlyRowShowsPlaceholderAndDisablesListButtons) {
  auto f = Open();
  AddRows(*f, {"A"});
  f->AdvListView1->SelectRow(0);
  // The slider is moved away from 0 so the test can see that emptying the list resets it.
  f->bsSkinSlider1->setValue(100);
  f->btnRemoveClick();
  EXPECT_EQ(f->AdvListView1->rowCount(), 0);
  EXPECT_FALSE(f->ImagePlaceholder->isHidden());
  EXPECT_EQ(f->bsSkinSlider1->value(), 0);
  for (QWidget *w :
       std::initializer_list<QWidget *>{f->Button10, f->Button11, f->btnClear, f->btnClear2,
                                        f->ToolButton3, f->btnRemove, f->btnRemove2})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(f->ToolButtonAdd->isEnabled());
}

// Three removes leave three spent slots. Clear must return every slot, spent ones included, to
// free, and switch off every control that acts on rows or on row details.
TEST_F(MainWindowTest, ClearAfterRemovesFreesEverySlot) {
  auto f = Open();
  AddRows(*f, {"A", "B", "C", "D"});
  for (int i = 0; i < 3; ++i) {
    f->AdvListView1->SelectRow(0);
    f->btnRemoveClick();
  }
  EXPECT_EQ(f->Slots.Count(kSlotDeleted), 3);
  f->btnClearClick();
  EXPECT_EQ(f->AdvListView1->rowCount(), 0);
  EXPECT_EQ(f->Slots.Count(kSlotFree), kSlotCount);
  EXPECT_FALSE(f->ImagePlaceholder->isHidden());
  EXPECT_TRUE(f->ToolButtonAdd->isEnabled());
  for (QWidget *w :
       std::initializer_list<QWidget *>{f->btnRemove, f->btnRemove2, f->btnClear, f->btnClear2,
                                        f->Button10, f->Button11, f->ToolButton3, f->btnInfo})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(MainWindowTest, ControlStatesAtStartUpAddAndSelection) {
  auto f = Open();
  struct Expect {
    QWidget *W;
    bool On;
  };
  // Only the listed widgets are checked at each step, so a widget missing from a list may hold any
  // state there.
  auto check = [](std::initializer_list<Expect> list) {
    for (const Expect &e : list)
      EXPECT_EQ(e.W->isEnabled(), e.On) << e.W->objectName().toStdString();
  };
  // An empty list offers nothing that acts on rows.
  check({{f->ToolButtonAdd, true},
         {f->btnRemove, false},
         {f->btnRemove2, false},
         {f->btnClear, false},
         {f->btnClear2, false},
         {f->Button10, false},
         {f->Button11, false},
         {f->ToolButton3, false},
         {f->btnPause, false},
         {f->btnStop, false},
         {f->suiButton3, true},
         {f->cbExistingFile, true},
         {f->ToolButton11, true},
         {f->ToolButtonHelp, true},
         {f->btnInfo, false},
         {f->suiButton11, true},
         {f->cbCompletionAction, true}});
  AddRows(*f, {"A"});
  check({{f->ToolButtonAdd, true},
         {f->btnRemove, true},
         {f->btnRemove2, true},
         {f->btnClear, true},
         {f->btnClear2, true},
         {f->Button10, true},
         {f->Button11, true},
         {f->ToolButton3, true},
         {f->btnPause, false},
         {f->btnStop, false}});
  // While a batch runs, list edits, start, the output-folder chooser and the existing-file choice
  // are off, and pause and stop are on.
  f->SetSituation(TListSituation::BatchRunning);
  check({{f->ToolButtonAdd, false},
         {f->btnRemove, false},
         {f->btnClear2, false},
         {f->ToolButton3, false},
         {f->btnPause, true},
         {f->btnStop, true},
         {f->suiButton3, false},
         {f->cbExistingFile, false}});
  f->SetSituation(TListSituation::BatchEnded);
  // After ending a batch and setting the after-remove situation, selecting a row must switch both
  // remove buttons back on.
  f->SetSituation(TListSituation::AfterRemove, true);
  f->AdvListView1->SelectRow(0);
  check({{f->btnRemove, true}, {f->btnRemove2, true}});
}

// Exactly kSlotCount adds succeed and each returns its row index. The next add returns -1, shows
// one prompt and leaves rows and slots untouched.
TEST_F(MainWindowTest, FullListRefusesAddAndStaysIntact) {
  auto f = Open();
  TInputOptions in;
  TOutputOptions out;
  out.FileName = "/out/x.mp4";
  for (int i = 0; i < kSlotCount; ++i) {
    in.FileName = "/v/" + std::to_string(i) + ".avi";
    ASSERT_EQ(f->AddListRow(in.FileName, in, out), i);
  }
  in.FileName = "/v/late.avi";
  EXPECT_EQ(f->AddListRow(in.FileName, in, out), -1);
  EXPECT_EQ(f->AdvListView1->rowCount(), kSlotCount);
  EXPECT_TRUE(f->Slots.InvariantHolds(kSlotCount));
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Caption, "提示");

  // Removes spend slots: after one remove the list still cannot take a row.
  f->AdvListView1->SelectRow(0);
  f->btnRemoveClick();
  EXPECT_EQ(f->AddListRow(in.FileName, in, out), -1);
  EXPECT_EQ(f->AdvListView1->rowCount(), kSlotCount - 1);
  EXPECT_TRUE(f->Slots.InvariantHolds(kSlotCount - 1));
}

TEST_F(MainWindowTest, ProgressCellShowsPercentOrUnknown) {
  auto f = Open();
  AddRows(*f, {"A"});
  // A set value shows as "N%". SetProgressUnknown shows "N/A".
  f->AdvListView1->SetProgress(0, 42);
  EXPECT_EQ(f->AdvListView1->ProgressText(0), QStringLiteral("42%"));
  EXPECT_EQ(f->AdvListView1->Progress(0), 42);
  f->AdvListView1->SetProgressUnknown(0);
  EXPECT_EQ(f->AdvListView1->ProgressText(0), QStringLiteral("N/A"));
  // The bar is drawn by the delegate; rendering must not trip over either state.
  f->show();
  QImage img(f->size(), QImage::Format_ARGB32);
  f->render(&img);
  f->AdvListView1->SetProgress(0, 250);  // reports are not clamped
  f->render(&img);
  // Row height is 20 px, there are 8 columns, and column 6 holds the progress bar.
  EXPECT_EQ(f->AdvListView1->verticalHeader()->defaultSectionSize(), 20);
  EXPECT_EQ(f->AdvListView1->columnCount(), 8);
  EXPECT_EQ(f->AdvListView1->horizontalHeaderItem(6)->text(), QStringLiteral("转换进度"));
}

TEST_F(MainWindowTest, HelpMenuAboutBoxAndOpenFolder) {
  auto f = Open();
  TForm4 about(platform, f.get());
  f->SetAboutBox(&about);
  QStringList items;
  // Separators are written as "-", so the joined string fixes both item order and separator
  // positions.
  for (QAction *a : f->PopupHelp->actions()) items << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(items.join(","), QStringLiteral("帮助系统？,-,软件网站,联系信箱,-,关于软件"));
  EXPECT_EQ(f->HelpSystem->shortcut(), QKeySequence(Qt::Key_F1));
  f->HelpSystem->trigger();
  f->HelpWebSite->trigger();
  f->HelpMail->trigger();
  f->suiButton11->click();
  // The three help entries and suiButton11 each record one open, in trigger order. The last one is
  // the output folder.
  ASSERT_EQ(platform.Opened.size(), 4u);
  EXPECT_EQ(platform.Opened[0], kProductHelpUrl);
  EXPECT_EQ(platform.Opened[1], kProductWebSite);
  EXPECT_EQ(platform.Opened[2], std::string("mailto:") + kProductSupportMail);
  EXPECT_EQ(platform.Opened[3], defaultOut);

  // Runs inside the About box's modal loop. It checks the box is visible and titled, then presses
  // its OK button. ASSERT_NE here only leaves the lambda.
  QTimer::singleShot(0, &about, [&] {
    EXPECT_TRUE(about.isVisible());
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于"));
    auto *ok = about.findChild<QPushButton *>(QStringLiteral("Button1"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    ok->click();
  });
  f->HelpAbout->trigger();
  EXPECT_FALSE(about.isVisible());
}

// A desktop without a program for folders, pages or mail: each action says what to open
// by hand instead of doing nothing.
TEST_F(MainWindowTest, OpeningWithoutADesktopHandlerSaysWhatToOpen) {
  auto f = Open();
  // Every open now fails. Website, mail and folder must each produce one message, in that order,
  // that names the target to open by hand.
  platform.OpenSucceeds = false;
  f->HelpWebSite->trigger();
  f->HelpMail->trigger();
  f->suiButton11->click();
  ASSERT_EQ(platform.Messages.size(), 3u);
  EXPECT_NE(platform.Messages[0].Text.find("浏览器"), std::string::npos);
  EXPECT_NE(platform.Messages[0].Text.find(kProductWebSite), std::string::npos);
  EXPECT_NE(platform.Messages[1].Text.find(kProductSupportMail), std::string::npos);
  // The mail message gives the bare address without the mailto: scheme.
  EXPECT_EQ(platform.Messages[1].Text.find("mailto:"), std::string::npos);
  EXPECT_NE(platform.Messages[2].Text.find("文件管理器"), std::string::npos);
  EXPECT_NE(platform.Messages[2].Text.find(defaultOut), std::string::npos);
}

TEST_F(MainWindowTest, ToolBarHintsReachTheStatusBar) {
  auto f = Open();
  const struct {
    QToolButton *B;
    const char *Hint;
  } cases[] = {
      // The hints name the keys of their buttons.
      {f->ToolButtonAdd, "添加要转换的视频音频文件（Ctrl+O 添加文件，Ctrl+Shift+O 添加目录）"},
      {f->btnRemove, "从列表中删除选中的文件（Delete）"},
      {f->btnClear, "清空转换列表"},
      {f->ToolButton3, "开始转换视频（F5 或 Ctrl+Enter）"},
      {f->btnStop, "停止视频转换"},
      {f->ToolButton11, "更换软件外观皮肤"},
      {f->ToolButtonHelp, "软件帮助"},
      {f->btnPause, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(c.B->statusTip().toStdString(), c.Hint);
  // Sending the status-tip event to the window itself must put the hint into lblStatusLine.
  QStatusTipEvent tip(f->btnStop->statusTip());
  QApplication::sendEvent(f.get(), &tip);
  EXPECT_EQ(f->lblStatusLine->text(), QStringLiteral("停止视频转换"));
  // The newer of a hint and a notice is shown; the notice again once a later hint is gone.
  f->ShowStatusNotice(QStringLiteral("快照已保存到 x.jpg"), 60000);
  EXPECT_EQ(f->lblStatusLine->text(), QStringLiteral("快照已保存到 x.jpg"));
  QApplication::sendEvent(f.get(), &tip);
  EXPECT_EQ(f->lblStatusLine->text(), QStringLiteral("停止视频转换"));
  QStatusTipEvent left{QString()};
  QApplication::sendEvent(f.get(), &left);
  EXPECT_EQ(f->lblStatusLine->text(), QStringLiteral("快照已保存到 x.jpg"));
}

TEST_F(MainWindowTest, SnapshotTypeEntriesWriteTheSetting) {
  auto f = Open();
  // GIF goes through the action's trigger and PNG through the slot called directly; both paths
  // must write the setting.
  f->GIF1->trigger();
  EXPECT_EQ(Read("SnapShot", "Picture"), "GIF");
  EXPECT_TRUE(f->GIF1->isChecked());
  EXPECT_FALSE(f->BMP1->isChecked());
  f->PNG1Click();
  EXPECT_EQ(Read("SnapShot", "Picture"), "PNG");
  // Snapshot folder: the default is created and stored, a chosen one is refused on the
  // two systems and stored elsewhere.
  const std::string snap = defaultOut + "/快照";
  // The default snapshot folder lies inside the output folder. Asking for it creates it and stores
  // it as SnapShot/Dir.
  EXPECT_EQ(f->SnapshotFolder(), snap);
  EXPECT_TRUE(DirectoryExists(snap));
  EXPECT_EQ(Read("SnapShot", "Dir"), snap);
  const std::string das = dir / "Documents and Settings";
  std::filesystem::create_directories(das);
  platform.System = "Windows 7";
  platform.FolderAnswers.push_back(das);
  // MenuItem2Click chooses the snapshot folder under the same refusal rule as the output folder,
  // with its own message. MenuItem1Click opens the stored folder.
  f->MenuItem2Click();
  ASSERT_EQ(platform.Messages.size(), 1u);
  EXPECT_EQ(platform.Messages[0].Text,
            "提示信息，Win 7和Vista系统权限不允许设置该目录，请您更换一个其他目录存放快照文件！");
  EXPECT_EQ(Read("SnapShot", "Dir"), snap);
  platform.System = "Windows Xp";
  platform.FolderAnswers.push_back(das);
  f->MenuItem2Click();
  EXPECT_EQ(Read("SnapShot", "Dir"), das);
  f->MenuItem1Click();
  EXPECT_EQ(platform.Opened.back(), das);
}

TEST_F(MainWindowTest, ClosingIsAlwaysAllowedAndWritesNothing) {
  auto f = Open();
  f->show();
  // The bytes from first-run setup are kept so the test can show close neither refuses nor
  // rewrites the ini.
  const std::string before = ReadFileBytes(ini);
  EXPECT_TRUE(f->close());
  EXPECT_EQ(ReadFileBytes(ini), before);
}

TEST(DesktopPlatform, CannotExistInsideTheTests) {
  ASSERT_TRUE(RunningUnderTest());
  // Under test the real desktop platform refuses to be built, so no test can open real dialogs or
  // programs.
  EXPECT_THROW(TDesktopPlatform(), std::logic_error);
}

namespace {

// Qt's own texts (choosers, standard buttons) are Chinese whatever the locale.
TEST(DesktopLocale, QtTextsAreChineseAndAChineseFontIsFound) {
  // Installation must succeed, after which a standard Qt button text and a file-dialog label come
  // back translated.
  ASSERT_TRUE(InstallChineseTranslations(*QCoreApplication::instance()));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
  // The choosers' type column for folders, which Qt's own translations leave in English.
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
            QStringLiteral("文件夹"));
  EXPECT_EQ(QLocale().language(), QLocale::Chinese);
  EXPECT_TRUE(ChineseFontInstalled());  // setup.sh installs one
}

// Outside zh_CN the desktop's font matching draws shared characters in their Japanese
// forms; the window takes the Simplified Chinese font whatever the locale.
TEST(DesktopLocale, SharedCharactersTakeTheirSimplifiedChineseFormsInAnyLocale) {
  const QStringList installed = QFontDatabase::families();
  // The test skips rather than fails when either reference font is missing.
  if (!installed.contains("Noto Sans CJK SC") || !installed.contains("Noto Sans CJK JP"))
    GTEST_SKIP() << "the CJK fonts of setup.sh are not installed";
  const auto draw = [](const QFont &AFont) {
    QImage img(64, 64, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f = AFont;
    // One glyph at 48 px on a 64 px white square is enough for the SC and JP forms to differ.
    f.setPixelSize(48);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("直"));  // its strokes differ
    return img;
  };
  const QFont before = QGuiApplication::font();
  EXPECT_EQ(PreferSimplifiedChineseFont(), QStringLiteral("Noto Sans CJK SC"));
  const QImage shown = draw(QGuiApplication::font());
  // The original application font is restored right away so later tests draw with it. The
  // references pass their fonts explicitly and do not need it.
  QGuiApplication::setFont(before);
  const QImage sc = draw(QFont(QStringLiteral("Noto Sans CJK SC")));
  const QImage jp = draw(QFont(QStringLiteral("Noto Sans CJK JP")));
  // If the two reference images were equal, the final comparison could not tell the forms apart,
  // so the test stops here.
  ASSERT_NE(sc, jp);
  EXPECT_EQ(shown, sc);
}

// The choosers' detail view writes dates the Chinese way and shows every column whole.
TEST(DesktopLocale, ChoosersShowChineseDatesWholeColumnsAndReadableNames) {
  ASSERT_TRUE(InstallChineseTranslations(*QCoreApplication::instance()));
  TTempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.Path()) / "第一集 山水风光纪录片 完整版.mp4";
  // A 40000-byte file with a long Chinese name gives the size and name columns real content to
  // fit.
  std::ofstream(file) << std::string(40000, 'x');
  QFileDialog dialog(nullptr, QStringLiteral("选择文件"));
  // The non-native dialog has a Qt widget tree, so its detail view can be found by the object name
  // "treeView".
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setDirectory(QString::fromStdString(dir.Path()));
  PrepareChooser(dialog);
  dialog.show();
  auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
  ASSERT_NE(view, nullptr);
  int row = -1;
  // The file system model lists folders asynchronously, so the test polls up to 200 times at 25 ms
  // (about 5 seconds) for the .mp4 row.
  for (int i = 0; i < 200 && row < 0; ++i) {
    QTest::qWait(25);
    for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
      if (view->model()->index(r, 0, view->rootIndex()).data().toString().endsWith(
              QStringLiteral(".mp4")))
        row = r;
  }
  ASSERT_GE(row, 0) << "the folder was never listed";
  const auto cell = [&](int AColumn) {
    return view->model()->index(row, AColumn, view->rootIndex()).data().toString();
  };
  const QDateTime written = QFileInfo(QString::fromStdString(file.string())).lastModified();
  // Column 3 is the date. It must match the Chinese short format and contain no Latin letters.
  EXPECT_EQ(cell(3).toStdString(),
            QLocale(QLocale::Chinese, QLocale::China).toString(written, QLocale::ShortFormat).toStdString());
  EXPECT_FALSE(cell(3).contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << cell(3).toStdString();
  int columns = 0;
  for (int c = 0; c < 4; ++c) {
    columns += view->header()->sectionSize(c);
    if (c > 0) {
      // Columns 1 to 3 must each be at least their text width plus 6 px. The first four columns
      // together must fit in the viewport.
      EXPECT_GE(view->header()->sectionSize(c), view->fontMetrics().horizontalAdvance(cell(c)) + 6)
          << c << " " << cell(c).toStdString();
    }
  }
  EXPECT_LE(columns, view->viewport()->width());

  // The names stand out from the list's ground in every skin (the dark one gave the text its
  // light colour and left the ground white).
  for (int skin = 0; skin < kSkinCountUi; ++skin) {
    SCOPED_TRACE(skin);
    // Each skin's style sheet is applied to the whole application, and processEvents lets the view
    // repaint before the grab.
    qApp->setStyleSheet(SkinStyleSheet(skin));
    QApplication::processEvents();
    const QImage shot = view->viewport()->grab().toImage();
    const QRect name = view->visualRect(view->model()->index(row, 0, view->rootIndex()));
    // The ground is sampled 4 px in from the viewport's bottom-right corner, below the single
    // listed row.
    const int ground = qGray(shot.pixel(shot.width() - 4, shot.height() - 4));
    int ink = 0;
    // The text only: the icon before it is drawn the same in every skin.
    const int text = name.left() + view->iconSize().width() + 8;
    for (int y = name.top(); y <= name.bottom(); ++y)
      for (int x = text; x <= name.right(); ++x)
        ink = std::max(ink, std::abs(qGray(shot.pixel(x, y)) - ground));
    EXPECT_GT(ink, 150);  // dark text on light ground reads about 215, light on white 105
  }
  // Clears the style sheet so tests that run later start without a skin.
  qApp->setStyleSheet(QString());
}

}  // namespace
