/*
 * Implements the platform interface for the desktop: messages and choosers are modal Qt dialogs
 * over FParent, paths and URLs open through QDesktopServices, power-off starts systemctl, sound
 * goes to TWavSound, and notifications go to a TNotificationBus on the D-Bus session bus.
 * MessageBox stacks each open box in FOpenBoxes so that WithdrawMessage, called while exec's event
 * loop runs, can close the newest one and have MessageBox report Withdrawn. Notifications are sent
 * asynchronously; the bus object remembers the folder for each id the service returns and, when
 * that notification's action arrives, asks its owner to open the folder.
 */
#include "DesktopPlatform.h"

#include <sys/utsname.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QMap>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <stdexcept>

#include "DesktopLocale.h"
#include "core/WavSound.h"

namespace {

QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// "Name (a b c)": Qt takes the patterns from the last parentheses.
QString NameFilters(const std::vector<TFileFilter> &AFilters) {
  // A filter named "Video" with patterns "*.mp4;*.mkv" gives "Video (*.mp4 *.mkv)"; simplified()
  // collapses the doubled spaces that "; " or ";;" would leave. Filters are joined with ";;",
  // which the callers split again.
  QStringList list;
  for (const TFileFilter &f : AFilters) {
    QString patterns = Q(f.Patterns);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    list << Q(f.Name) + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')');
  }
  return list.join(QStringLiteral(";;"));
}

constexpr char kNotifyService[] = "org.freedesktop.Notifications";
constexpr char kNotifyPath[] = "/org/freedesktop/Notifications";

}  // namespace

// Keeps, per notification the service accepted, the folder its click opens.
class TNotificationBus : public QObject {
  Q_OBJECT
 public:
  // Without a session bus no signal is connected, and Send returns false too. The string-based
  // SLOT names must match the D-Bus signal arguments, (uint, string) and (uint, uint); the slots
  // need moc, hence the .moc include at the end.
  explicit TNotificationBus(TDesktopPlatform *AOwner) : FOwner(AOwner) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(QString::fromLatin1(kNotifyService), QString::fromLatin1(kNotifyPath),
                QString::fromLatin1(kNotifyService), QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
    bus.connect(QString::fromLatin1(kNotifyService), QString::fromLatin1(kNotifyPath),
                QString::fromLatin1(kNotifyService), QStringLiteral("NotificationClosed"), this,
                SLOT(Closed(uint, uint)));
  }

  bool Send(const QString &ATitle, const QString &ABody, const QString &AFolder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kNotifyService), QString::fromLatin1(kNotifyPath),
        QString::fromLatin1(kNotifyService), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quorvel"));
    // Arguments follow the freedesktop Notify call: application name, replaces id 0 for a new
    // notification, icon, summary, body, action key and label pairs ("default" is the click on the
    // notification), hints, and timeout -1 for the server's default.
    call << QCoreApplication::applicationName() << uint(0) << QStringLiteral("quorvel") << ATitle
         << ABody << QStringList{QStringLiteral("default"), QStringLiteral("打开输出文件夹")}
         << hints << int(-1);
    // Asynchronous: a missing or slow service never holds the window up.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    // The folder is recorded only when the service returns an id, so true from Send means the call
    // was queued, not that a notification appeared. The watcher, a child of this, deletes itself
    // once finished.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, AFolder](QDBusPendingCallWatcher *AWatcher) {
              QDBusPendingReply<uint> reply = *AWatcher;
              if (!reply.isError()) FFolders.insert(reply.value(), AFolder);
              AWatcher->deleteLater();
            });
    return true;
  }

 private slots:
  // Any action on a known id opens its folder; the entry is erased so a second report for the same
  // id does nothing.
  void ActionInvoked(uint AId, const QString &) {
    const auto it = FFolders.find(AId);
    if (it == FFolders.end()) return;  // another program's notification
    (void)FOwner->OpenWithDefaultHandler(it.value().toStdString());
    FFolders.erase(it);
  }
  // Dropping closed notifications keeps FFolders from growing with notifications nobody clicked.
  void Closed(uint AId, uint) { FFolders.remove(AId); }

 private:
  TDesktopPlatform *FOwner;
  QMap<uint, QString> FFolders;
};

// Members are built before the body runs, so the test check throws after both unique_ptr members
// exist; they are destroyed as the exception leaves.
TDesktopPlatform::TDesktopPlatform()
    : FNotifications(std::make_unique<TNotificationBus>(this)), FSound(std::make_unique<TWavSound>()) {
  if (RunningUnderTest())
    throw std::logic_error("the desktop platform is not available inside the tests");
}

// Defined here, where TNotificationBus and TWavSound are complete, as the unique_ptr members
// require.
TDesktopPlatform::~TDesktopPlatform() = default;

TMsgResult TDesktopPlatform::MessageBox(const std::string &AText, const std::string &ACaption,
                                        TMsgIcon AIcon, TMsgButtons AButtons,
                                        const std::string &ADetail) {
  QMessageBox box(FParent);
  box.setWindowTitle(Q(ACaption));
  box.setText(Q(AText));
  if (!ADetail.empty()) box.setDetailedText(Q(ADetail));
  box.setIcon(AIcon == TMsgIcon::Warning    ? QMessageBox::Warning
              : AIcon == TMsgIcon::Question ? QMessageBox::Question
                                            : QMessageBox::Information);
  QPushButton *ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  if (AButtons == TMsgButtons::OkCancel)
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  // Pushed before exec and popped after, so nested boxes opened inside exec's loop stack newest
  // last; the QPointer turns null if a box is destroyed early.
  FOpenBoxes.emplace_back(&box);
  box.exec();
  FOpenBoxes.pop_back();
  // The property set by WithdrawMessage tells a withdrawal apart from a rejection; any other
  // outcome except clicking ok, closing the window included, gives Cancel.
  if (box.property("withdrawn").toBool()) return TMsgResult::Withdrawn;
  return box.clickedButton() == static_cast<QAbstractButton *>(ok) ? TMsgResult::Ok
                                                                   : TMsgResult::Cancel;
}

void TDesktopPlatform::WithdrawMessage() {
  // Only the newest open box is withdrawn; with none open, nothing happens.
  if (FOpenBoxes.empty() || FOpenBoxes.back().isNull()) return;
  QMessageBox *box = FOpenBoxes.back();
  box->setProperty("withdrawn", true);
  box->done(QDialog::Rejected);
}

std::optional<std::string> TDesktopPlatform::ChooseFile(const std::string &ATitle,
                                                        const std::vector<TFileFilter> &AFilters,
                                                        const std::string &AStartFolder) {
  QFileDialog dlg(FParent, Q(ATitle));
  if (!AStartFolder.empty()) dlg.setDirectory(Q(AStartFolder));
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setNameFilters(NameFilters(AFilters).split(QStringLiteral(";;")));
  dlg.setOption(QFileDialog::HideNameFilterDetails);
  PrepareChooser(dlg);
  // Cancel or an empty selection gives nullopt; only the first selected file is returned.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().first().toStdString();
}

std::vector<std::string> TDesktopPlatform::ChooseFiles(const std::string &ATitle,
                                                       const std::vector<TFileFilter> &AFilters,
                                                       const std::string &AStartFolder) {
  QFileDialog dlg(FParent, Q(ATitle));
  if (!AStartFolder.empty()) dlg.setDirectory(Q(AStartFolder));
  dlg.setFileMode(QFileDialog::ExistingFiles);
  dlg.setNameFilters(NameFilters(AFilters).split(QStringLiteral(";;")));
  dlg.setOption(QFileDialog::HideNameFilterDetails);
  PrepareChooser(dlg);
  std::vector<std::string> files;
  // A cancelled dialog returns the empty list.
  if (dlg.exec() != QDialog::Accepted) return files;
  for (const QString &f : dlg.selectedFiles()) files.push_back(f.toStdString());
  return files;
}

std::optional<std::string> TDesktopPlatform::ChooseFolder(const std::string &ATitle,
                                                          const std::string &AStartFolder) {
  QFileDialog dlg(FParent, Q(ATitle));
  if (!AStartFolder.empty()) dlg.setDirectory(Q(AStartFolder));
  // A folder chooser has no name filters, and ShowDirsOnly hides files in the list.
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly);
  PrepareChooser(dlg);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().first().toStdString();
}

bool TDesktopPlatform::OpenWithDefaultHandler(const std::string &APathOrUrl) {
  QString s = Q(APathOrUrl);
  QUrl url = s.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(s) : QUrl(s);
  return url.isValid() && QDesktopServices::openUrl(url);
}

bool TDesktopPlatform::RequestPowerOff() {
  // Under test this returns false rather than starting anything.
  if (RunningUnderTest()) return false;
  // logind decides whether this user may power off; no privilege juggling of our own.
  return QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
}

bool TDesktopPlatform::PlaySoundAsync(const std::string &AWavFile) {
  return FSound->Play(AWavFile);
}

std::string TDesktopPlatform::SystemName() {
  utsname u{};
  // When uname fails the name is just "Linux"; otherwise it is the kernel's sysname and release
  // joined by a space.
  if (::uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

bool TDesktopPlatform::Notify(const std::string &ATitle, const std::string &ABody,
                              const std::string &AFolder) {
  // True only means Send queued the D-Bus call.
  return FNotifications->Send(Q(ATitle), Q(ABody), Q(AFolder));
}

#include "DesktopPlatform.moc"
