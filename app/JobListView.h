// AdvListView1: the conversion list. A report list with grid lines, whole-row single
// selection, rows 20 pixels high, and a progress bar drawn in the progress cell. The
// source column holds the full path but shows the file's own name (cut at its left when
// it must be), and takes the width the other columns leave, so that all eight fit the
// list without a horizontal scroll bar.
#pragma once

#include <QStyledItemDelegate>
#include <QTableWidget>

class TAdvListView : public QTableWidget {
  Q_OBJECT
 public:
  enum TColumn {
    colNumber = 0,  // "序号", the caption
    colSource = 1,  // sub-item 0: source path
    colSourceExt,   // sub-item 1
    colTargetExt,   // sub-item 2
    colTime,        // sub-item 3
    colSize,        // sub-item 4
    colProgress,    // sub-item 5
    colState,       // sub-item 6
  };
  static constexpr int kColumnCount = 8;

  explicit TAdvListView(QWidget *AParent = nullptr);

  // Appends a row whose cells are all empty; returns its index.
  int AppendRow();
  [[nodiscard]] QString Cell(int ARow, int AColumn) const;
  void SetCell(int ARow, int AColumn, const QString &AText);
  // The row's output file, named in the row's tooltip and used by its context menu.
  void SetOutputFile(int ARow, const QString &APath);
  [[nodiscard]] QString OutputFile(int ARow) const;
  // The source's duration as probed when the row was added (µs; 0 when unknown).
  void SetDuration(int ARow, int64_t ADurationUs);
  [[nodiscard]] int64_t Duration(int ARow) const;
  // The tooltip of a cell: the cell's own (a failure reason, say) over the row's source
  // path and output file.
  [[nodiscard]] QString RowToolTip(int ARow, int AColumn) const;
  // The row's state word (last column).
  [[nodiscard]] QString State(int ARow) const { return Cell(ARow, colState); }

  // Whole percentage shown as a bar with "%d%%"; unknown shows "N/A".
  void SetProgress(int ARow, int APercent);
  void SetProgressUnknown(int ARow);
  [[nodiscard]] int Progress(int ARow) const;
  [[nodiscard]] QString ProgressText(int ARow) const;

  // Deletes the row. The selection goes with it: no neighbour is selected in its place.
  void DeleteRow(int ARow);
  // Exchanges the contents (caption, every sub-item and the progress) of two rows.
  void ExchangeRows(int A, int B);
  // Caption of row k := k+1.
  void Renumber();
  [[nodiscard]] int SelectedRow() const;  // -1 when none
  void SelectRow(int ARow);

  static constexpr int kProgressRole = Qt::UserRole + 1;  // int percent, -1 = unknown
  static constexpr int kOutputRole = Qt::UserRole + 2;    // output path, on the source cell
  static constexpr int kDurationRole = Qt::UserRole + 3;  // source duration µs, same cell

 protected:
  bool viewportEvent(QEvent *AEvent) override;
};

// Shows a path as its file name, cut at the left when the cell is too narrow.
class TFileNameDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem *AOption, const QModelIndex &AIndex) const override;
};

// Draws the progress cell as a bar with its text.
class TProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *APainter, const QStyleOptionViewItem &AOption,
             const QModelIndex &AIndex) const override;
};
