// TForm1: the list kept on disk while the program runs, and offered back after a run
// that did not end normally. The text and its checks live in app/core/ListRecovery.
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "JobListView.h"
#include "MainWindow.h"
#include "core/ListRecovery.h"

std::string TForm1::RecoveryFile() const {
  return (std::filesystem::path(SettingsFile()).parent_path() / "list.recovery").string();
}

void TForm1::SaveRecovery(bool AFinal) {
  FRecoverySavePending = false;
  if (FRecoveryOff) return;
  const std::string file = RecoveryFile();
  std::error_code ec;
  if (AFinal || Model.Count() == 0) {
    // A normal end, or nothing to lose: nothing to offer at the next start.
    std::filesystem::remove(file, ec);
    if (AFinal) FRecoveryOff = true;
    return;
  }
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  std::string error;
  if (!ReplaceFileText(file, ListRecoveryText(Model), error))
    AddLog(QString::fromStdString("***不能保存转换列表: " + error));
}

void TForm1::OfferRecoveredList() {
  const std::string file = RecoveryFile();
  std::ifstream in(file, std::ios::binary);
  std::vector<TRecoveredRow> rows;
  bool restore = false;
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    if (!ParseListRecovery(text.str(), rows, error)) {
      // Never a reason not to start: the list is lost, the log says why.
      const std::string line = "转换列表的恢复文件已损坏，已忽略: " + file + " (" + error + ")";
      GlobalLogger().Log(nullptr, llWarning, line);
      AddLog(QString::fromStdString("***" + line));
    } else if (!rows.empty()) {
      restore = FPlatform.MessageBox(kRestoreListQuestion, kAppTitle, TMsgIcon::Question,
                                     TMsgButtons::OkCancel) == TMsgResult::Ok;
    }
  }
  if (restore) {
    // After rows added meanwhile (files named on the command line), if any.
    for (const TRecoveredRow &r : rows) {
      if (Model.Full()) break;
      AppendRowView(Model.Restore(r.Item, r.Input, r.Output));
    }
    AdvListView1->Renumber();
    SetSituation(TListSituation::AfterAdd);
    AddLogFramed("已恢复上次的转换列表: " + std::to_string(rows.size()) + " 个文件");
  }
  FRecoveryOffered = true;
  FRecoveryOff = false;
  SaveRecovery();
}
