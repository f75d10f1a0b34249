// The platform of the running program: Qt dialogs, the desktop's default handlers, the
// system's power-off request and SDL sound. It refuses to be built inside the tests.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "core/Platform.h"

class QMessageBox;
class TWavSound;
class TNotificationBus;

class TDesktopPlatform : public IPlatform {
 public:
  // Throws std::logic_error when QUORVEL_TEST is set.
  TDesktopPlatform();
  ~TDesktopPlatform() override;

  // Dialogs open over this window.
  void SetParentWindow(QWidget *AWindow) { FParent = AWindow; }

  TMsgResult MessageBox(const std::string &AText, const std::string &ACaption, TMsgIcon AIcon,
                        TMsgButtons AButtons, const std::string &ADetail = {}) override;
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
  std::string SystemName() override;
  // freedesktop notifications over the session bus; the click is handled when the
  // service reports the notification's action.
  bool Notify(const std::string &ATitle, const std::string &ABody,
              const std::string &AFolder) override;

 private:
  std::unique_ptr<TNotificationBus> FNotifications;
  QPointer<QWidget> FParent;
  std::vector<QPointer<QMessageBox>> FOpenBoxes;  // the message boxes open now, newest last
  std::unique_ptr<TWavSound> FSound;
};
