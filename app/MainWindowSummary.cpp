// TForm1: the whole batch at a glance. The status bar and the title follow the batch
// (app/core BatchSummary does the arithmetic); its end is told by a desktop
// notification whose click opens the output folder. The status bar's line also carries
// the hints of the tool bar and menus and short notices.
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>

#include "JobListView.h"
#include "MainWindow.h"

void TForm1::BuildBatchSummary() {
  lblStatusLine = new QLabel(StatusBar1);
  lblStatusLine->setObjectName(QStringLiteral("lblStatusLine"));
  lblStatusLine->setContentsMargins(4, 0, 4, 0);
  StatusBar1->addWidget(lblStatusLine, 1);
  FSummaryTimer = new QTimer(this);
  FSummaryTimer->setInterval(500);
  connect(FSummaryTimer, &QTimer::timeout, this, &TForm1::ShowBatchSummary);
  FNoticeTimer = new QTimer(this);
  FNoticeTimer->setSingleShot(true);
  connect(FNoticeTimer, &QTimer::timeout, this, [this] {
    FStatusNotice.clear();
    ShowStatusLine();
  });
  FSummaryClock.start();
}

// Hints, notices and the summary share one label instead of going through the status
// bar's temporary messages: those hide the bar's items and show them again, and a hint
// that came as "开始" was pressed left the summary shown beneath it, both texts drawn over
// each other for the whole batch.
bool TForm1::event(QEvent *AEvent) {
  if (AEvent->type() == QEvent::StatusTip) {
    FStatusHint = static_cast<QStatusTipEvent *>(AEvent)->tip();
    ShowStatusLine();
    return true;
  }
  if (AEvent->type() == QEvent::WindowActivate)
    QTimer::singleShot(0, this, &TForm1::ForgetStaleHover);
  return QMainWindow::event(AEvent);
}

void TForm1::ShowStatusNotice(const QString &AText, int AMilliseconds) {
  // Newer than the hint shown: it goes; the next button the pointer rests on brings its own.
  FStatusHint.clear();
  FStatusNotice = AText;
  FNoticeTimer->start(AMilliseconds);
  ShowStatusLine();
}

void TForm1::ShowStatusLine() {
  lblStatusLine->setText(!FStatusHint.isEmpty()     ? FStatusHint
                         : !FStatusNotice.isEmpty() ? FStatusNotice
                                                    : FSummaryText);
}

int64_t TForm1::SummaryNowUs() const {
  return FSummaryClock.nsecsElapsed() / 1000;
}

void TForm1::StartBatchSummary() {
  // One entry per task of this batch, weighed by its source's duration.
  std::vector<int64_t> durations;
  durations.reserve(Model.TaskRows().size());
  for (const int row : Model.TaskRows()) durations.push_back(AdvListView1->Duration(row));
  FSummary.Start(durations, SummaryNowUs());
  FSummaryTimer->start();
  // The start is newer than the hint of the button that gave it (now disabled, and the
  // pointer often stays on it): the summary shows at once.
  FStatusHint.clear();
  ShowBatchSummary();
}

void TForm1::ShowBatchSummary() {
  if (!FSummary.Running()) return;
  const int64_t now = SummaryNowUs();
  FSummaryText = QString::fromStdString(FSummary.StatusText(now, Model.BatchCounts()));
  ShowStatusLine();
  setWindowTitle(QString::fromStdString(FSummary.TitleText(kAppTitle)));
}

void TForm1::EndBatchSummary() {
  FSummaryTimer->stop();
  setWindowTitle(QString::fromUtf8(kAppTitle));
  // Counted from the rows' final states, so the line says what the list shows.
  const TBatchEndText end = BatchEndText(Model.BatchCounts(), Form_stop == "YES");
  FSummaryText = QString::fromStdString(end.Title + "：" + end.Body);
  // Newer than a row's failure notice and the hint under the pointer: the end shows.
  FStatusHint.clear();
  FStatusNotice.clear();
  FNoticeTimer->stop();
  ShowStatusLine();
  (void)FPlatform.Notify(end.Title, end.Body, Edit1->text().toStdString());
}

void TForm1::ForgetBatchSummary() {
  FSummaryText.clear();
  FStatusNotice.clear();
  FNoticeTimer->stop();
  ShowStatusLine();
}
