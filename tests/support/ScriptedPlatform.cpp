/*
 * Implements the scripted platform: each dialog records its arguments, then takes the next answer
 * from its queue, falling back to Ok, no file or an empty list when that queue is empty.
 * MessageBox keeps the indices of messages still open in FOpen, newest last, so WithdrawMessage
 * called from inside OnMessage marks the innermost one. Desktop actions are only recorded and
 * report success.
 */
#include "ScriptedPlatform.h"

TMsgResult TScriptedPlatform::MessageBox(const std::string &AText, const std::string &ACaption,
                                         TMsgIcon AIcon, TMsgButtons AButtons,
                                         const std::string &ADetail) {
  Messages.push_back({AText, ACaption, AIcon, AButtons, ADetail});
  // An index, not a reference: nested MessageBox calls from OnMessage push onto Messages, which
  // may reallocate.
  const std::size_t index = Messages.size() - 1;
  FOpen.push_back(index);
  // A copy: OnMessage may serve events that show further messages.
  if (OnMessage) OnMessage(TMessage(Messages[index]));
  FOpen.pop_back();
  // Checked before the script, so a withdrawn message leaves MessageAnswers untouched for later
  // messages.
  if (Messages[index].Withdrawn) return TMsgResult::Withdrawn;
  if (MessageAnswers.empty()) return TMsgResult::Ok;
  TMsgResult r = MessageAnswers.front();
  MessageAnswers.pop_front();
  return r;
}

std::optional<std::string> TScriptedPlatform::ChooseFile(const std::string &ATitle,
                                                         const std::vector<TFileFilter> &AFilters,
                                                         const std::string &AStartFolder) {
  ChooserTitles.push_back(ATitle);
  FileChooserStarts.push_back(AStartFolder);
  ChooserFilters.push_back(AFilters);
  // The title, start folder and filters are recorded even when no answer is scripted, so every
  // chooser call is counted.
  if (FileAnswers.empty()) return std::nullopt;
  auto r = FileAnswers.front();
  FileAnswers.pop_front();
  return r;
}

std::vector<std::string> TScriptedPlatform::ChooseFiles(const std::string &ATitle,
                                                        const std::vector<TFileFilter> &AFilters,
                                                        const std::string &AStartFolder) {
  ChooserTitles.push_back(ATitle);
  FileChooserStarts.push_back(AStartFolder);
  ChooserFilters.push_back(AFilters);
  if (FilesAnswers.empty()) return {};
  auto r = FilesAnswers.front();
  FilesAnswers.pop_front();
  return r;
}

std::optional<std::string> TScriptedPlatform::ChooseFolder(const std::string &ATitle,
                                                           const std::string &AStartFolder) {
  ChooserTitles.push_back(ATitle);
  FolderChooserStarts.push_back(AStartFolder);
  if (FolderAnswers.empty()) return std::nullopt;
  auto r = FolderAnswers.front();
  FolderAnswers.pop_front();
  return r;
}

bool TScriptedPlatform::OpenWithDefaultHandler(const std::string &APathOrUrl) {
  Opened.push_back(APathOrUrl);
  return OpenSucceeds;
}

bool TScriptedPlatform::RequestPowerOff() {
  ++PowerOffRequests;
  return true;
}

bool TScriptedPlatform::PlaySoundAsync(const std::string &AWavFile) {
  Sounds.push_back(AWavFile);
  return true;
}

void TScriptedPlatform::WithdrawMessage() {
  // Outside OnMessage FOpen is empty and nothing changes.
  if (!FOpen.empty()) Messages[FOpen.back()].Withdrawn = true;
}
