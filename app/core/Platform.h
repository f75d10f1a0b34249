// What the desktop does for the program: modal messages, file and folder choosers,
// opening folders and addresses with their default handler, the power-off request,
// sounds, notifications and the system's name. The window uses nothing else of the desktop, so tests
// hand it a scripted double, and the real power-off cannot be reached from a test.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class TMsgIcon { Information, Warning, Question };
enum class TMsgButtons { Ok, OkCancel };
// Withdrawn: the program closed the box itself before it was answered (WithdrawMessage).
enum class TMsgResult { Ok, Cancel, Withdrawn };

struct TFileFilter {
  std::string Name;      // "AVI文件 (*.avi)"
  std::string Patterns;  // "*.avi;*.AVI", separated by ';'
};

class IPlatform {
 public:
  virtual ~IPlatform() = default;

  // ADetail: the engine's own texts behind the sentence, shown on request.
  virtual TMsgResult MessageBox(const std::string &AText, const std::string &ACaption,
                                TMsgIcon AIcon, TMsgButtons AButtons,
                                const std::string &ADetail = {}) = 0;
  // Closes the newest message box still open, unanswered: its MessageBox returns
  // Withdrawn. For a question that things have answered meanwhile (the batch it asks
  // about ended while it was open). Nothing happens when no box is open.
  virtual void WithdrawMessage() = 0;
  // One existing file; nothing when cancelled. The first filter is preselected; the
  // chooser starts in AStartFolder (the desktop's choice when empty).
  virtual std::optional<std::string> ChooseFile(const std::string &ATitle,
                                                const std::vector<TFileFilter> &AFilters,
                                                const std::string &AStartFolder) = 0;
  // Several files; empty when cancelled.
  virtual std::vector<std::string> ChooseFiles(const std::string &ATitle,
                                               const std::vector<TFileFilter> &AFilters,
                                               const std::string &AStartFolder) = 0;
  // A folder, the chooser starting in AStartFolder (the desktop's choice when empty);
  // nothing when cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string &ATitle,
                                                  const std::string &AStartFolder) = 0;
  // A folder, a web address or a "mailto:" link with the desktop's default handler.
  virtual bool OpenWithDefaultHandler(const std::string &APathOrUrl) = 0;
  // Asks the system to power the machine off.
  virtual bool RequestPowerOff() = 0;
  // Starts playing a WAV file and returns at once.
  virtual bool PlaySoundAsync(const std::string &AWavFile) = 0;
  // The running system's name ("Linux 6.1.0-18-amd64").
  virtual std::string SystemName() = 0;
  // A desktop notification; clicking it opens AFolder. Nothing happens (false) when no
  // notification service runs.
  virtual bool Notify(const std::string &ATitle, const std::string &ABody,
                      const std::string &AFolder) = 0;
};

// True inside the test suites (CTest sets QUORVEL_TEST=1): the real platform refuses
// to exist there, so no test can power the machine off or block on a dialog.
[[nodiscard]] bool RunningUnderTest();

// What to tell the user when the desktop has no program for APathOrUrl (a folder, a
// file, a web address or a "mailto:" link): what could not be opened and the path or
// address to open by hand.
[[nodiscard]] std::string CannotOpenText(const std::string &APathOrUrl);

// Opens APathOrUrl with the desktop's default handler; when nothing takes it, says so
// in a message with CannotOpenText. Returns whether it was opened.
bool OpenOrExplain(IPlatform &APlatform, const std::string &APathOrUrl);
