// A platform for tests: dialogs answer from a script, everything the program asks of
// the desktop is recorded, and nothing reaches the real desktop or power switch.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform.h"

class TScriptedPlatform : public IPlatform {
 public:
  struct TMessage {
    std::string Text, Caption;
    TMsgIcon Icon;
    TMsgButtons Buttons;
    std::string Detail;
    bool Withdrawn = false;  // closed by the program before it was answered
  };

  // Answers, consumed in order. An empty script answers Ok / cancels choosers.
  std::deque<TMsgResult> MessageAnswers;
  // Called while a message is open, before it is answered (e.g. to let a batch end).
  std::function<void(const TMessage &)> OnMessage;
  std::deque<std::optional<std::string>> FileAnswers;
  std::deque<std::vector<std::string>> FilesAnswers;
  std::deque<std::optional<std::string>> FolderAnswers;
  std::vector<std::string> FolderChooserStarts;  // where each folder chooser started
  std::vector<std::string> FileChooserStarts;    // where each file chooser started
  std::string System = "Linux 6.1.0";
  bool OpenSucceeds = true;

  // What the program asked for.
  std::vector<TMessage> Messages;
  std::vector<std::string> ChooserTitles;
  std::vector<std::vector<TFileFilter>> ChooserFilters;
  std::vector<std::string> Opened;
  std::vector<std::string> Sounds;
  int PowerOffRequests = 0;

  TMsgResult MessageBox(const std::string &AText, const std::string &ACaption, TMsgIcon AIcon,
                        TMsgButtons AButtons, const std::string &ADetail = {}) override;
  // Marks the newest message still open (inside OnMessage) as withdrawn: it returns
  // Withdrawn and takes no scripted answer.
  void WithdrawMessage() override;
  std::optional<std::string> ChooseFile(const std::string &ATitle,
                                        const std::vector<TFileFilter> &AFilters,
                                        const std::string &AStartFolder) override;
  std::vector<std::string> ChooseFiles(const std::string &ATitle,
                                       const std::vector<TFileFilter> &AFilters,
                                       const std::string &AStartFolder) override;
  std::optional<std::string> ChooseFolder(const std::string &ATitle,
                                          const std::string &AStartFolder) override;
  bool OpenWithDefaultHandler(const std::string &APathOrUrl) override;
  bool RequestPowerOff() override;
  bool PlaySoundAsync(const std::string &AWavFile) override;
  std::string SystemName() override { return System; }
  struct TNotification {
    std::string Title, Body, Folder;
  };
  std::vector<TNotification> Notifications;
  bool Notify(const std::string &ATitle, const std::string &ABody,
              const std::string &AFolder) override {
    Notifications.push_back({ATitle, ABody, AFolder});
    return true;
  }
 private:
  std::vector<std::size_t> FOpen;  // Messages open now (being answered), newest last
};
