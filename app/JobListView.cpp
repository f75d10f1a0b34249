/*
 * Shows conversion jobs as a table with one row per job and a fixed set of columns, whose cell
 * items AppendRow creates up front so the setters can write into them. Beyond its visible text,
 * the source cell's item carries the output path and duration in custom roles, and the progress
 * item carries a percent in kProgressRole that TProgressDelegate paints as a bar, with -1 meaning
 * unknown. TFileNameDelegate shows only the file name of the full path the source cell holds,
 * while the tool tip built in viewportEvent shows the full source and output paths. Numbers in the
 * first column are not kept up to date automatically: Renumber rewrites them.
 */
#include "JobListView.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QToolTip>

namespace {

// Each array is indexed by column; the constructor reads both for columns 0 to kColumnCount - 1,
// so each needs that many entries.
const char *const kHeaders[] = {"序号",     "视频源文件", "源格式",   "目标格式",
                                "当前时间", "转换大小",   "转换进度", "状态"};
// The source column stretches over what the others leave (about 150 pixels in a
// 566-pixel list, a little less while the vertical scroll bar shows).
const int kWidths[] = {36, 150, 48, 60, 62, 62, 70, 72};

}  // namespace

TAdvListView::TAdvListView(QWidget *AParent) : QTableWidget(0, kColumnCount, AParent) {
  setObjectName(QStringLiteral("AdvListView1"));
  QStringList headers;
  for (const char *h : kHeaders) headers << QString::fromUtf8(h);
  setHorizontalHeaderLabels(headers);
  for (int c = 0; c < kColumnCount; ++c) setColumnWidth(c, kWidths[c]);
  horizontalHeader()->setMinimumSectionSize(24);
  // Every column keeps its fixed width except the source column, which takes whatever width the
  // others leave, so no horizontal scroll bar is ever needed.
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSectionResizeMode(colSource, QHeaderView::Stretch);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  verticalHeader()->setVisible(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(20);
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  // The delegates are children of the view and are deleted with it.
  setItemDelegateForColumn(colSource, new TFileNameDelegate(this));
  setItemDelegateForColumn(colProgress, new TProgressDelegate(this));
}

int TAdvListView::AppendRow() {
  int row = rowCount();
  insertRow(row);
  // Every cell gets an item here; SetProgress and SetProgressUnknown rely on it and do not check
  // for a missing item.
  for (int c = 0; c < kColumnCount; ++c) setItem(row, c, new QTableWidgetItem());
  return row;
}

// A missing item or an out-of-range row gives an empty string.
QString TAdvListView::Cell(int ARow, int AColumn) const {
  const QTableWidgetItem *it = item(ARow, AColumn);
  return it ? it->text() : QString();
}

void TAdvListView::SetCell(int ARow, int AColumn, const QString &AText) {
  if (ARow < 0 || ARow >= rowCount()) return;
  QTableWidgetItem *it = item(ARow, AColumn);
  if (!it) {
    it = new QTableWidgetItem();
    setItem(ARow, AColumn, it);
  }
  it->setText(AText);
}

void TAdvListView::SetOutputFile(int ARow, const QString &APath) {
  // Output path and duration live in the source cell's item, so they move with the row when
  // ExchangeRows swaps items; with no item, nothing is stored.
  if (QTableWidgetItem *it = item(ARow, colSource)) it->setData(kOutputRole, APath);
}

QString TAdvListView::OutputFile(int ARow) const {
  const QTableWidgetItem *it = item(ARow, colSource);
  return it ? it->data(kOutputRole).toString() : QString();
}

void TAdvListView::SetDuration(int ARow, int64_t ADurationUs) {
  if (QTableWidgetItem *it = item(ARow, colSource))
    it->setData(kDurationRole, static_cast<qlonglong>(ADurationUs));
}

int64_t TAdvListView::Duration(int ARow) const {
  const QTableWidgetItem *it = item(ARow, colSource);
  // A missing item or a duration never set reads as 0.
  return it ? it->data(kDurationRole).toLongLong() : 0;
}

QString TAdvListView::RowToolTip(int ARow, int AColumn) const {
  if (ARow < 0 || ARow >= rowCount()) return QString();
  QStringList lines;
  if (const QTableWidgetItem *it = item(ARow, AColumn); it && !it->toolTip().isEmpty())
    lines << it->toolTip();
  // The source line is always added, so a valid row always gets a tip, such as the cell's own tip,
  // then "源文件：/v/a.avi", then the output line when one was set.
  lines << QStringLiteral("源文件：") + Cell(ARow, colSource);
  const QString out = OutputFile(ARow);
  if (!out.isEmpty()) lines << QStringLiteral("输出文件：") + out;
  return lines.join(QLatin1Char('\n'));
}

bool TAdvListView::viewportEvent(QEvent *AEvent) {
  // Every tool-tip event is handled here and returns true, so Qt's per-item tips never show;
  // outside any cell the tip is hidden.
  if (AEvent->type() == QEvent::ToolTip) {
    auto *help = static_cast<QHelpEvent *>(AEvent);
    const QModelIndex index = indexAt(help->pos());
    const QString tip = index.isValid() ? RowToolTip(index.row(), index.column()) : QString();
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
    return true;
  }
  return QTableWidget::viewportEvent(AEvent);
}

void TFileNameDelegate::initStyleOption(QStyleOptionViewItem *AOption,
                                        const QModelIndex &AIndex) const {
  QStyledItemDelegate::initStyleOption(AOption, AIndex);
  // Only the display is shortened: "/home/u/clip.avi" is drawn as "clip.avi", while Cell and
  // RowToolTip still read the full path.
  AOption->text = QFileInfo(AOption->text).fileName();
  // The end of a name (its number, its extension) tells files apart more often.
  AOption->textElideMode = Qt::ElideLeft;
}

// The percent is stored unclamped: 105 is shown as "105%" in the text while the delegate caps the
// bar at full. Both the role, for the delegate, and the text, for ProgressText, are set.
void TAdvListView::SetProgress(int ARow, int APercent) {
  if (ARow < 0 || ARow >= rowCount()) return;
  QTableWidgetItem *it = item(ARow, colProgress);
  it->setData(kProgressRole, APercent);
  it->setText(QString::asprintf("%d%%", APercent));
}

void TAdvListView::SetProgressUnknown(int ARow) {
  if (ARow < 0 || ARow >= rowCount()) return;
  QTableWidgetItem *it = item(ARow, colProgress);
  // -1 in the role is the unknown mark the delegate draws as "N/A".
  it->setData(kProgressRole, -1);
  it->setText(QStringLiteral("N/A"));
}

int TAdvListView::Progress(int ARow) const {
  const QTableWidgetItem *it = item(ARow, colProgress);
  // A missing item or a row whose progress was never set reads as 0, the same as 0%; unknown reads
  // as -1.
  if (!it) return 0;
  QVariant v = it->data(kProgressRole);
  return v.isValid() ? v.toInt() : 0;
}

QString TAdvListView::ProgressText(int ARow) const {
  return Cell(ARow, colProgress);
}

void TAdvListView::DeleteRow(int ARow) {
  if (ARow < 0 || ARow >= rowCount()) return;
  // Clearing selection and current index first keeps a neighbouring row from becoming selected or
  // current after the removal.
  clearSelection();
  setCurrentIndex(QModelIndex());
  removeRow(ARow);
}

void TAdvListView::ExchangeRows(int A, int B) {
  if (A < 0 || B < 0 || A >= rowCount() || B >= rowCount() || A == B) return;
  for (int c = 0; c < kColumnCount; ++c) {
    // Both items are taken out before either is set back, because setItem on an occupied cell
    // deletes the item already there. The number column swaps too, so Renumber is needed
    // afterwards.
    QTableWidgetItem *a = takeItem(A, c);
    QTableWidgetItem *b = takeItem(B, c);
    setItem(A, c, b);
    setItem(B, c, a);
  }
}

void TAdvListView::Renumber() {
  for (int r = 0; r < rowCount(); ++r) SetCell(r, colNumber, QString::number(r + 1));
}

int TAdvListView::SelectedRow() const {
  const QList<QTableWidgetItem *> sel = selectedItems();
  // The row of the first selected item, or -1 when nothing is selected.
  return sel.isEmpty() ? -1 : sel.first()->row();
}

void TAdvListView::SelectRow(int ARow) {
  if (ARow < 0 || ARow >= rowCount()) {
    clearSelection();
    return;
  }
  // Selects the whole row and makes its first column current.
  setCurrentCell(ARow, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TProgressDelegate::paint(QPainter *APainter, const QStyleOptionViewItem &AOption,
                              const QModelIndex &AIndex) const {
  QVariant v = AIndex.data(TAdvListView::kProgressRole);
  if (!v.isValid()) {  // an empty cell: nothing to draw but the background
    QStyledItemDelegate::paint(APainter, AOption, AIndex);
    return;
  }
  int percent = v.toInt();
  QStyleOptionProgressBar bar;
  // The bar sits 1 pixel inside the cell's sides and 2 pixels inside its top and bottom.
  bar.rect = AOption.rect.adjusted(1, 2, -1, -2);
  bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
  bar.direction = AOption.direction;
  bar.fontMetrics = AOption.fontMetrics;
  // The bar's text takes the list's text colour, so it stays readable on every skin.
  bar.palette = AOption.palette;
  const QColor text = AOption.palette.color(QPalette::Text);
  bar.palette.setColor(QPalette::WindowText, text);
  bar.palette.setColor(QPalette::HighlightedText, text);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  if (percent < 0) {
    bar.progress = 0;
    bar.text = QStringLiteral("N/A");
  } else {
    // Reports are not clamped; the bar is.
    bar.progress = std::min(percent, 100);
    bar.text = QString::asprintf("%d%%", percent);
  }
  const QWidget *w = AOption.widget;
  QStyle *style = w ? w->style() : QApplication::style();
  // A selected row's highlight is filled first so the bar is drawn on top of it.
  if (AOption.state & QStyle::State_Selected)
    APainter->fillRect(AOption.rect, AOption.palette.highlight());
  style->drawControl(QStyle::CE_ProgressBar, &bar, APainter, w);
}
