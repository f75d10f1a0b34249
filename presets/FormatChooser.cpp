/*
 * Builds a modal dialog for choosing a conversion preset, with a bar of categories on the left and
 * the chosen category's presets as icons on the right. A click on a bar row runs that row's entry
 * in kBarHandlers, which calls DisplayCategory with a fixed category number. DisplayCategory
 * refills the icon list, updates the count labels and selects the first preset. Each selection
 * change writes a preset id, built from Number_NEW_3GP and the selected row, into the profile's
 * VideoSelectType, so Number_NEW_3GP must be set before the list gets a selection. Next, or a
 * double click on a preset, opens the options dialog; Cancel and Esc both go through
 * suiButton2Click.
 */
#include "FormatChooser.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolBox>
#include <QVBoxLayout>

#include "OptionsDialog.h"
#include "PresetCatalogue.h"
#include "PresetIcons.h"
#include "PresetsHost.h"

namespace {

QString U(const std::string &s) {
  return QString::fromStdString(s);
}

// The bar's handlers in bar order, so a click on entry i runs the i-th handler.
using Handler = void (TForm7::*)();
// For example, a click on bar row 2 runs Button14Click, which shows category 4.
constexpr Handler kBarHandlers[] = {
    &TForm7::Button38Click, &TForm7::Button29Click, &TForm7::Button14Click, &TForm7::Button16Click,
    &TForm7::Button22Click, &TForm7::Button15Click, &TForm7::Button13Click, &TForm7::Button17Click,
    &TForm7::Button37Click, &TForm7::Button25Click, &TForm7::Button20Click, &TForm7::Button10Click,
    &TForm7::Button11Click, &TForm7::Button12Click, &TForm7::Button39Click};

}  // namespace

TForm7::TForm7(TConversionProfile &profile, TPresetsHost &host, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FProfile(profile),
      FHost(host) {
  setWindowTitle(QStringLiteral("选择转换格式"));
  setFixedSize(731, 490);
  setModal(true);

  InstructionLabel = new QLabel(QStringLiteral("请选择您要转换的影片格式："), this);
  InstructionLabel->setGeometry(27, 8, 400, 20);

  CategoryBox = new QToolBox(this);
  CategoryBox->setGeometry(27, 32, 145, 374);
  // Created without a parent; addItem below reparents it into the tool box.
  CategoryBar = new QListWidget;
  // All 14 entries fit the bar without scrolling.
  CategoryBar->setIconSize(QSize(22, 22));
  CategoryBar->setGridSize(QSize(128, 23));
  CategoryBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  CategoryBar->setFrameShape(QFrame::NoFrame);
  for (const TPresetCategory &c : PresetCategories())
    new QListWidgetItem(QIcon(CategoryIcon(c.Number)), U(c.BarText), CategoryBar);
  CategoryBox->addItem(CategoryBar, QStringLiteral("视频类别"));
  // itemClicked comes only from user clicks, so code that calls setCurrentRow on the bar
  // highlights a row without running its handler.
  connect(CategoryBar, &QListWidget::itemClicked, this,
          [this](QListWidgetItem *item) { CategoryBarClicked(CategoryBar->row(item)); });

  auto *listFrame = new QFrame(this);
  listFrame->setFrameShape(QFrame::StyledPanel);
  listFrame->setFrameShadow(QFrame::Sunken);
  listFrame->setGeometry(186, 32, 517, 373);
  suiListView4 = new QListWidget(listFrame);
  suiListView4->setViewMode(QListView::IconMode);
  suiListView4->setIconSize(QSize(48, 48));
  suiListView4->setGridSize(QSize(120, 104));
  suiListView4->setWordWrap(true);
  suiListView4->setMovement(QListView::Static);
  suiListView4->setResizeMode(QListView::Adjust);
  suiListView4->setSelectionMode(QAbstractItemView::SingleSelection);
  suiListView4->setFrameShape(QFrame::NoFrame);
  auto *frameLayout = new QVBoxLayout(listFrame);
  frameLayout->setContentsMargins(2, 2, 2, 2);
  frameLayout->addWidget(suiListView4);
  // Mouse events on an item view arrive at its viewport, so the filter is installed there rather
  // than on the list widget.
  suiListView4->viewport()->installEventFilter(this);
  connect(suiListView4, &QListWidget::itemSelectionChanged, this, &TForm7::suiListView4SelectItem);

  auto *footer = new QWidget(this);
  footer->setGeometry(27, 420, 676, 40);
  auto *row = new QHBoxLayout(footer);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("软件共计："), footer));
  CategoryTotalLabel = new QLabel(footer);
  row->addWidget(CategoryTotalLabel);
  row->addWidget(new QLabel(QStringLiteral("大类"), footer));
  row->addSpacing(24);
  SummaryLabel = new QLabel(footer);
  row->addWidget(SummaryLabel);
  PresetCountLabel = new QLabel(footer);
  row->addWidget(PresetCountLabel);
  row->addWidget(new QLabel(QStringLiteral("小类"), footer));
  row->addStretch(1);
  suiButton1 = new QPushButton(QStringLiteral("下一步"), footer);
  suiButton2 = new QPushButton(QStringLiteral("取消"), footer);
  // With autoDefault off, a focused Cancel button does not become the default, so Enter stays with
  // the Next button set as default just below.
  for (QPushButton *b : {suiButton1, suiButton2}) {
    b->setFixedSize(84, 30);
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  suiButton1->setDefault(true);
  connect(suiButton1, &QPushButton::clicked, this, &TForm7::suiButton1Click);
  connect(suiButton2, &QPushButton::clicked, this, &TForm7::suiButton2Click);

  FormCreate();
}

void TForm7::FormCreate() {
  DisplayCategory(kInitialCategoryNumber);
  // The highlighted bar row is set apart from the category shown, and no bar handler runs here.
  CategoryBar->setCurrentRow(1);
  FormActivate();
}

void TForm7::ShowPreset(int APresetId) {
  const std::optional<TPresetRef> ref = FindPreset(APresetId);
  if (!ref) return;
  const auto &categories = PresetCategories();
  for (std::size_t bar = 0; bar < categories.size(); ++bar) {
    // The bar rows were added in PresetCategories order, so the matching index is also the bar
    // row. Selecting ref->Position afterwards replaces the first-row selection made by
    // DisplayCategory, and that selection change records this preset's id.
    if (&categories[bar] != ref->Category) continue;
    DisplayCategory(categories[bar].Number);
    CategoryBar->setCurrentRow(static_cast<int>(bar));
    suiListView4->setCurrentRow(ref->Position);
    return;
  }
}

void TForm7::FormShow() {
  // Each showing resets NextorCancel to "2", the same value Cancel leaves.
  NextorCancel = QStringLiteral("2");
  suiListView4->setFocus();
}

void TForm7::FormActivate() {
  CategoryTotalLabel->setText(QString::number(CategoryBar->count()));
}

void TForm7::DisplayCategory(int categoryNumber) {
  const TPresetCategory *category = FindCategory(categoryNumber);
  if (!category) return;
  // Clearing empties the selection; suiListView4SelectItem then returns early, so VideoSelectType
  // keeps its old value until a new row is selected.
  suiListView4->clear();
  // Must be set before the selection below, because suiListView4SelectItem builds the preset id
  // from this number.
  Number_NEW_3GP = categoryNumber;
  for (size_t i = 0; i < category->Names.size(); ++i) {
    const int id = PresetId(categoryNumber, static_cast<int>(i));
    auto *item = new QListWidgetItem(QIcon(PresetIcon(id)), U(PresetItemText(category->Names[i])),
                                     suiListView4);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    item->setToolTip(U(category->Names[i]));
  }
  SummaryLabel->setText(U(category->SummaryText));
  PresetCountLabel->setText(QString::number(suiListView4->count()));
  suiListView4->setCurrentRow(0);  // selects it, which records the preset id
}

void TForm7::CategoryBarClicked(int row) {
  // Rows beyond the handler table are ignored.
  if (row >= 0 && row < static_cast<int>(std::size(kBarHandlers))) (this->*kBarHandlers[row])();
}

void TForm7::Button38Click() {
  DisplayCategory(27);
}
void TForm7::Button29Click() {
  DisplayCategory(19);
}
void TForm7::Button14Click() {
  DisplayCategory(4);
}
void TForm7::Button16Click() {
  DisplayCategory(6);
}
void TForm7::Button22Click() {
  DisplayCategory(12);
}
void TForm7::Button15Click() {
  DisplayCategory(5);
}
void TForm7::Button13Click() {
  DisplayCategory(3);
}
void TForm7::Button17Click() {
  DisplayCategory(7);
}
void TForm7::Button37Click() {
  DisplayCategory(26);
}
void TForm7::Button25Click() {
  DisplayCategory(15);
}
void TForm7::Button20Click() {
  DisplayCategory(10);
}
void TForm7::Button10Click() {
  DisplayCategory(0);
}
void TForm7::Button11Click() {
  DisplayCategory(1);
}
void TForm7::Button12Click() {
  DisplayCategory(2);
}
void TForm7::Button39Click() {
  DisplayCategory(kModernCategoryNumber);
}

void TForm7::suiListView4SelectItem() {
  const QList<QListWidgetItem *> selected = suiListView4->selectedItems();
  if (selected.isEmpty()) return;
  // For example, row 3 of the shown category records PresetId(Number_NEW_3GP, 3).
  FProfile.VideoSelectType = PresetId(Number_NEW_3GP, suiListView4->row(selected.first()));
}

void TForm7::suiListView4Click() {
  // Acts only when the click left nothing selected: it shows a prompt, then reselects the first
  // preset so that a preset id is recorded again.
  if (!suiListView4->selectedItems().isEmpty()) return;
  FHost.ShowInformation(QStringLiteral("提示"),
                        QStringLiteral("请选择一个要转换的类型，然后点击”下一步“按钮！"));
  suiListView4->setCurrentRow(0);
  suiListView4->item(0)->setSelected(true);
  suiListView4->setFocus();
}

void TForm7::suiListView4DblClick() {
  if (suiListView4->selectedItems().isEmpty()) {
    suiListView4Click();
    return;
  }
  OpenOptionsDialog();
}

void TForm7::suiButton1Click() {
  OpenOptionsDialog();
}

void TForm7::suiButton2Click() {
  NextorCancel = QStringLiteral("2");
  // Calls the base reject directly, because calling this->reject would re-enter this method.
  QDialog::reject();
  FHost.FocusOutputFolder();
}

void TForm7::reject() {
  // Esc and any other reject request take the same path as the Cancel button.
  suiButton2Click();
}

void TForm7::OpenOptionsDialog() {
  // exec runs the options dialog modally; nothing happens when no options dialog is set.
  if (FOptionsDialog) FOptionsDialog->exec();
}

void TForm7::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // When there is no visible parent, the dialog centres itself on its own screen.
  if (!parentWidget() || !parentWidget()->isVisible()) {
    if (const QScreen *s = screen()) move(s->availableGeometry().center() - rect().center());
  } else if (const QScreen *s = parentWidget()->screen()) {
    // Centred on the screen the main window is on.
    move(s->availableGeometry().center() - rect().center());
  }
  FormShow();
  FormActivate();
}

bool TForm7::event(QEvent *event) {
  // Each activation recounts the bar entries into the total label.
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(event);
}

bool TForm7::eventFilter(QObject *watched, QEvent *event) {
  if (watched == suiListView4->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        // A press on empty space drops the selection, which the click then reports.
        const auto *me = static_cast<QMouseEvent *>(event);
        if (!suiListView4->itemAt(me->position().toPoint())) {
          suiListView4->clearSelection();
          // Returning true stops the view from handling the press itself, so the press cannot
          // select an item or start a drag.
          return true;
        }
        break;
      }
      case QEvent::MouseButtonRelease:
        // The press has already settled the selection.
        suiListView4Click();
        break;
      case QEvent::MouseButtonDblClick: {
        // Decided by where the second press landed, not by what the first click restored.
        const auto *me = static_cast<QMouseEvent *>(event);
        if (!suiListView4->itemAt(me->position().toPoint())) suiListView4->clearSelection();
        suiListView4DblClick();
        // Consumed, so the view's own double-click handling does not run after
        // suiListView4DblClick.
        return true;
      }
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}
