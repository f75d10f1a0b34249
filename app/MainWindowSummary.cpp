// TForm1: the whole batch at a glance. The status bar and the title follow the batch
// (app/core BatchSummary does the arithmetic); its end is told by a desktop
// notification whose click opens the output folder.
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTimer>

#include "JobListView.h"
#include "MainWindow.h"

void TForm1::BuildBatchSummary() {
  lblBatchSummary = new QLabel(StatusBar1);
  lblBatchSummary->setObjectName(QStringLiteral("lblBatchSummary"));
  // A normal status-bar item: a tool-bar hint covers it for a moment, then it is back.
  StatusBar1->addWidget(lblBatchSummary, 1);
  FSummaryTimer = new QTimer(this);
  FSummaryTimer->setInterval(500);
  connect(FSummaryTimer, &QTimer::timeout, this, &TForm1::ShowBatchSummary);
  FSummaryClock.start();
}

int64_t TForm1::SummaryNowUs() const {
  return FSummaryClock.nsecsElapsed() / 1000;
}

void TForm1::StartBatchSummary() {
  // One entry per task of this batch, weighed by its source's duration.
  std::vector<int64_t> durations;
  durations.reserve(FTaskRows.size());
  for (const int row : FTaskRows) durations.push_back(AdvListView1->Duration(row));
  FSetUpFailures = std::max(0, AdvListView1->rowCount() - static_cast<int>(FTaskRows.size()));
  FSummary.Start(durations, SummaryNowUs());
  FSummaryTimer->start();
  ShowBatchSummary();
}

void TForm1::ShowBatchSummary() {
  if (!FSummary.Running()) return;
  const int64_t now = SummaryNowUs();
  lblBatchSummary->setText(QString::fromStdString(FSummary.StatusText(now)));
  setWindowTitle(QString::fromStdString(FSummary.TitleText(kAppTitle)));
}

void TForm1::EndBatchSummary() {
  FSummaryTimer->stop();
  setWindowTitle(QString::fromUtf8(kAppTitle));
  const int finished = FSummary.FilesFinished();
  const int failed = FSummary.FilesFailed() + FSetUpFailures;
  const bool stopped = Form_stop == "YES";
  std::string body;
  if (stopped) {
    const int open = FSummary.FilesTotal() - FSummary.FilesEnded();
    body = std::to_string(finished) + " 个文件已完成，" + std::to_string(failed + open) +
           " 个文件未完成";
  } else {
    body = std::to_string(finished) + " 个文件转换完成";
    if (failed > 0) body += "，" + std::to_string(failed) + " 个文件失败";
  }
  const std::string title = stopped ? "转换已停止" : "转换完成";
  lblBatchSummary->setText(QString::fromStdString(title + "：" + body));
  (void)FPlatform.Notify(title, body, Edit1->text().toStdString());
}
