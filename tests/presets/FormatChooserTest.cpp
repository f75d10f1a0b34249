/*
 * Drives the format chooser through a shared test harness. Each test builds a Dialogs set, selects
 * categories and rows in the preset list or sends mouse input to it, and checks the labels, the
 * selection and the preset id the chooser writes into the shared profile. RunChooser shows the
 * dialog modally and runs the given body while it is open; each body closes the dialog itself,
 * through a button or reject. Preset ids follow 100 + 100 × category number + row, so a category's
 * first and last rows can be checked from its count alone.
 */
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QToolBox>

#include "DialogHarness.h"

namespace {

// The preset's name, whole in the item's tip (its text puts "(*.ext)" on a line of its own).
QString SelectedName(const TForm7 &f) {
  // The tooltip is read rather than the text because the text splits name and extension over two
  // lines. An empty selection gives an empty string, so assertions fail instead of dereferencing
  // nothing.
  const auto selected = f.suiListView4->selectedItems();
  return selected.isEmpty() ? QString() : selected.first()->toolTip();
}

// A press and release at pos inside the preset list, as the mouse would send them.
void ClickList(TForm7 &f, QPoint pos, bool dbl = false) {
  // Events go to the viewport, not the list itself, since a scroll view takes mouse input on its
  // viewport. pos is in viewport coordinates, the same ones itemAt and visualItemRect use.
  QWidget *vp = f.suiListView4->viewport();
  const QPointF local(pos), global(vp->mapToGlobal(pos));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The release carries NoButton as its buttons state because no button is held once it is
  // released.
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(vp, &press);
  QApplication::sendEvent(vp, &release);
  // A real double click reaches a widget as press, release, then a double-click event in place of
  // the second press, so the double-click event follows the first pair.
  if (dbl) {
    QMouseEvent twice(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(vp, &twice);
  }
  // Lets anything the events queued run before the caller checks.
  QApplication::processEvents();
}

// Only valid for categories with few entries; the test that uses it first asserts that no item
// lies there.
const QPoint kEmptySpot(480, 330);  // below and beside the few entries of a small category

}  // namespace

TEST(FormatChooser, FirstShowingOpensOnAndroidWithItsFirstPreset) {
  Dialogs d;
  EXPECT_EQ(d.Chooser.windowTitle(), "选择转换格式");
  EXPECT_EQ(d.Chooser.size(), QSize(731, 490));
  EXPECT_FALSE(d.Chooser.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(d.Chooser.windowFlags() & Qt::WindowMinMaxButtonsHint);
  EXPECT_EQ(d.Chooser.CategoryBox->itemText(0), "视频类别");
  EXPECT_EQ(d.Chooser.InstructionLabel->text(), "请选择您要转换的影片格式：");

  // A stale value, so the test shows that opening the chooser sets it to "2" whatever it held.
  d.Chooser.NextorCancel = "1";  // left over from an earlier add
  const int result = d.RunChooser([&] {
    EXPECT_EQ(d.Chooser.NextorCancel, "2");
    EXPECT_EQ(d.Chooser.Number_NEW_3GP, 19);
    EXPECT_EQ(SelectedName(d.Chooser), "Android手机AVI视频(*.avi)");
    EXPECT_EQ(d.Chooser.suiListView4->currentItem()->text(), "Android手机AVI视频\n(*.avi)");
    // 2000 = 100 + 100 × 19 + row 0, the first preset of category number 19.
    EXPECT_EQ(d.Profile.VideoSelectType, 2000);
    EXPECT_EQ(d.Chooser.CategoryTotalLabel->text(), "15");
    EXPECT_EQ(d.Chooser.SummaryLabel->text(), "Android--类别中共计：");
    EXPECT_EQ(d.Chooser.PresetCountLabel->text(), "12");
    d.Chooser.suiButton2->click();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(d.Chooser.NextorCancel, "2");
  // One focus request per run of the chooser here; the reopening test sees 2 after two runs.
  EXPECT_EQ(d.Host.FocusCalls, 1);
}

// Every bar entry shows its own category with the first preset selected.
TEST(FormatChooser, BarEntriesShowTheirCategories) {
  // barRow is the position in the bar and number the category number it leads to; the two differ,
  // e.g. bar row 0 is number 27.
  struct Case {
    int barRow, number, count, lastId;
    const char *summary;
  };
  const Case cases[] = {
      {0, 27, 16, 2815, "智能手机--类别中共计："}, {2, 4, 15, 514, "iPhone视频--类别中共计："},
      {3, 6, 14, 713, "3GP视频--类别中共计："},    {9, 15, 7, 1606, "AVI视频--类别中共计："},
      {11, 0, 15, 114, "电脑视频--类别中共计："},  {12, 1, 13, 212, "经典音频--类别中共计："},
      {13, 2, 10, 309, "高清视频--类别中共计："},  {14, 30, 11, 3110, "新设备与常用--类别中共计："},
  };
  Dialogs d;
  ASSERT_EQ(d.Chooser.CategoryBar->count(), 15);
  for (const Case &c : cases) {
    d.Pick(c.barRow, 0);
    EXPECT_EQ(d.Chooser.Number_NEW_3GP, c.number);
    EXPECT_EQ(d.Chooser.suiListView4->count(), c.count);
    EXPECT_EQ(d.Chooser.suiListView4->iconSize(), QSize(48, 48));
    EXPECT_FALSE(d.Chooser.suiListView4->item(0)->icon().isNull());
    // Example: number 27 gives 2800 for row 0; with 16 entries, row 15 then gives lastId 2815.
    EXPECT_EQ(d.Profile.VideoSelectType, 100 + 100 * c.number);
    EXPECT_EQ(d.Chooser.SummaryLabel->text(), c.summary);
    EXPECT_EQ(d.Chooser.PresetCountLabel->text(), QString::number(c.count));
    // Selecting by row alone, with no click, must already update the profile.
    d.Chooser.suiListView4->setCurrentRow(c.count - 1);
    EXPECT_EQ(d.Profile.VideoSelectType, c.lastId);
  }
  // The handlers themselves, in bar order.
  d.Chooser.Button10Click();
  // Button10Click alone selects the first row of number 0, id 100.
  EXPECT_EQ(d.Profile.VideoSelectType, 100);
  // Button38Click leads to number 27, the category of bar row 0.
  d.Chooser.Button38Click();
  EXPECT_EQ(d.Chooser.Number_NEW_3GP, 27);
}

TEST(FormatChooser, RepeatedNamesAreSeparatePresets) {
  Dialogs d;
  // Bar row 3 is number 6, so row 10 gives 710 and row 13 gives 713.
  d.Pick(3, 10);
  EXPECT_EQ(d.Profile.VideoSelectType, 710);
  const QString first = SelectedName(d.Chooser);
  d.Chooser.suiListView4->setCurrentRow(13);
  EXPECT_EQ(d.Profile.VideoSelectType, 713);
  // Two rows share a display name yet keep their own ids, so the selection is tracked by row, not
  // by name.
  EXPECT_EQ(SelectedName(d.Chooser), first);
  EXPECT_EQ(first, "各种手机常用的MP4视频(*.mp4)");
}

TEST(FormatChooser, ReopeningKeepsCategoryAndSelection) {
  Dialogs d;
  d.RunChooser([&] {
    d.Pick(2, 12);
    d.Chooser.suiButton2->click();
  });
  EXPECT_EQ(d.Profile.VideoSelectType, 512);
  // Clears the profile as a new add would; the chooser has to restore id 512 from its own
  // remembered category and row.
  d.Profile.Reset();  // the next add
  d.RunChooser([&] {
    EXPECT_EQ(d.Chooser.Number_NEW_3GP, 4);
    EXPECT_EQ(d.Chooser.suiListView4->currentRow(), 12);
    EXPECT_EQ(SelectedName(d.Chooser), "iPhone 高清DivX视频(*.avi)");
    EXPECT_EQ(d.Profile.VideoSelectType, 512);
    // Ends the run like the cancel button, leaving NextorCancel at "2".
    d.Chooser.reject();  // Escape
  });
  EXPECT_EQ(d.Chooser.NextorCancel, "2");
  EXPECT_EQ(d.Host.FocusCalls, 2);
}

TEST(FormatChooser, ClickOnEmptySpaceAsksForAChoiceAndReselectsTheFirst) {
  Dialogs d;
  d.Chooser.show();
  // Row 3 gives 603, so bar row 5 is category number 5.
  d.Pick(5, 3);  // PSP: five entries leave the lower part of the list empty
  ASSERT_EQ(d.Profile.VideoSelectType, 603);
  ASSERT_EQ(d.Chooser.suiListView4->itemAt(kEmptySpot), nullptr);

  ClickList(d.Chooser, kEmptySpot);
  ASSERT_EQ(d.Host.Messages.size(), 1u);
  EXPECT_EQ(d.Host.Messages[0].first, "提示");
  EXPECT_EQ(d.Host.Messages[0].second, "请选择一个要转换的类型，然后点击”下一步“按钮！");
  EXPECT_EQ(SelectedName(d.Chooser), "PSP MPEG-4视频(*.mp4)");
  // The fallback selects row 0, so the id drops from 603 to 600.
  EXPECT_EQ(d.Profile.VideoSelectType, 600);

  // A click on an entry selects it and says nothing.
  const QRect second = d.Chooser.suiListView4->visualItemRect(d.Chooser.suiListView4->item(1));
  ClickList(d.Chooser, second.center());
  EXPECT_EQ(d.Host.Messages.size(), 1u);
  EXPECT_EQ(d.Profile.VideoSelectType, 601);

  // A double-click on empty space is answered like a click; the options stay closed.
  ClickList(d.Chooser, kEmptySpot, /*dbl=*/true);
  // At least two rather than exactly two: both the press and the double-click land on empty space.
  EXPECT_GE(d.Host.Messages.size(), 2u);
  // Unlike a double-click on an entry, this one must not open the options.
  EXPECT_FALSE(d.Options.isVisible());
  EXPECT_EQ(d.Profile.VideoSelectType, 600);
  d.Chooser.hide();
}

TEST(FormatChooser, DoubleClickOnAPresetOpensTheOptions) {
  Dialogs d;
  d.BeginAdd();
  int shown = 0;
  d.RunChooser([&] {
    d.Pick(12, 0);
    // Registered before the double-click, because the options run modally inside ClickList until
    // this callback closes them.
    Dialogs::WhenModal(&d.Options, [&] {
      ++shown;
      EXPECT_EQ(Current(d.Options.suiComboBox6), "128 kbps");
      d.Options.suiButton2->click();
    });
    const QRect first = d.Chooser.suiListView4->visualItemRect(d.Chooser.suiListView4->item(0));
    ClickList(d.Chooser, first.center(), /*dbl=*/true);
    // Once the options are cancelled, control is back in the chooser, which is then closed with
    // its own cancel button.
    d.Chooser.suiButton2->click();
  });
  EXPECT_EQ(shown, 1);
  // No prompt: a double-click on an entry is not answered as a click on empty space.
  EXPECT_EQ(d.Host.Messages.size(), 0u);
}
