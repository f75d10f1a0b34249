/*
 * Builds the modal options dialog and moves the chosen preset's settings between the conversion
 * profile and its widgets. Each showing runs showEvent, which centres the dialog and calls
 * FormShow. FormShow clears the selectors, switches video on and applies the preset row. Each of
 * those steps reads the combo boxes into a TOptionSelectors, changes it with a rule function and
 * writes it back. The codecs and note labels follow the selectors and the cut start. On OK,
 * Button4Click checks the extras, tries a target size on a copy of the profile, then writes the
 * profile and closes this dialog and the chooser it was given.
 */
#include "OptionsDialog.h"

#include <array>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "EncoderInUse.h"
#include "CopyDecision.h"
#include "FormatChooser.h"
#include "PresetsHost.h"

namespace {

// Copies a combo box into selector state: every item text, the current index (-1 when nothing is
// selected) and whether the box is enabled.
void ReadCombo(const QComboBox *combo, TSelectorState &state) {
  state.Items.clear();
  for (int i = 0; i < combo->count(); ++i) state.Items.push_back(combo->itemText(i).toStdString());
  state.Index = combo->currentIndex();
  state.Enabled = combo->isEnabled();
}

// Rebuilds a combo box from selector state. Clearing and adding items emits currentIndexChanged,
// which reaches the handlers connected in the constructor.
void WriteCombo(QComboBox *combo, const TSelectorState &state) {
  combo->clear();
  for (const std::string &item : state.Items) combo->addItem(QString::fromStdString(item));
  combo->setCurrentIndex(state.Index);
  combo->setEnabled(state.Enabled);
}

// Tooltip of the loudness box when the row allows loudness adjustment; kLoudnessNotOffered is
// shown otherwise.
constexpr const char *kLoudnormTip =
    "先测量再调整：各文件的响度统一为 -16 LUFS（EBU R128），真峰值不超过 -1.5 dBTP；"
    "无声的文件保持原样。音频将重新编码。";

// Every selector is a fixed-list combo box at least 150 px wide that shows up to 16 items before
// scrolling.
QComboBox *NewCombo(QWidget *parent) {
  auto *combo = new QComboBox(parent);
  combo->setEditable(false);
  combo->setMinimumWidth(150);
  combo->setMaxVisibleItems(16);
  return combo;
}

}  // namespace

// The dialog has a fixed 576 × 430 size. The three group boxes and the bottom row are placed by
// absolute geometry, and only their contents use grid layouts. Nothing is read from the profile
// here; the widgets are filled on each showing.
TForm8::TForm8(TConversionProfile &profile, TPresetsHost &host, TForm7 *chooser, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FProfile(profile),
      FHost(host),
      FChooser(chooser) {
  setWindowTitle(QStringLiteral("选项设置"));
  setFixedSize(576, 430);
  setModal(true);

  VideoBox = new QGroupBox(QStringLiteral("视频选项"), this);
  VideoBox->setGeometry(12, 8, 552, 112);
  auto *video = new QGridLayout(VideoBox);
  video->setHorizontalSpacing(10);
  video->setVerticalSpacing(12);
  suiComboBox3 = NewCombo(VideoBox);
  suiComboBox2 = NewCombo(VideoBox);
  suiComboBox4 = NewCombo(VideoBox);
  suiComboBox8 = NewCombo(VideoBox);
  video->addWidget(new QLabel(QStringLiteral("视频分辨率："), VideoBox), 0, 0, Qt::AlignRight);
  video->addWidget(suiComboBox3, 0, 1);
  video->addWidget(new QLabel(QStringLiteral("视频比特率："), VideoBox), 0, 2, Qt::AlignRight);
  video->addWidget(suiComboBox2, 0, 3);
  video->addWidget(new QLabel(QStringLiteral("视频帧率："), VideoBox), 1, 0, Qt::AlignRight);
  video->addWidget(suiComboBox4, 1, 1);
  video->addWidget(new QLabel(QStringLiteral("视频缩放比："), VideoBox), 1, 2, Qt::AlignRight);
  video->addWidget(suiComboBox8, 1, 3);
  video->setColumnStretch(1, 1);
  video->setColumnStretch(3, 1);

  AudioBox = new QGroupBox(QStringLiteral("音频选项"), this);
  AudioBox->setGeometry(12, 130, 552, 118);
  auto *audio = new QGridLayout(AudioBox);
  audio->setHorizontalSpacing(24);
  suiComboBox6 = NewCombo(AudioBox);
  suiComboBox7 = NewCombo(AudioBox);
  suiComboBox10 = NewCombo(AudioBox);
  // Each audio column holds a label over its combo box, and the three columns stretch equally.
  const std::pair<const char16_t *, QComboBox *> columns[] = {{u"音频比特率：", suiComboBox6},
                                                              {u"音频采样率：", suiComboBox7},
                                                              {u"声道设置：", suiComboBox10}};
  for (int c = 0; c < 3; ++c) {
    audio->addWidget(new QLabel(QString::fromUtf16(columns[c].first), AudioBox), 0, c);
    audio->addWidget(columns[c].second, 1, c);
    audio->setColumnStretch(c, 1);
  }
  LoudnormBox = new QCheckBox(QStringLiteral("音量标准化"), AudioBox);
  audio->addWidget(LoudnormBox, 2, 0, 1, 3);

  ExtrasBox = new QGroupBox(QStringLiteral("剪切与其他"), this);
  ExtrasBox->setGeometry(12, 256, 552, 120);
  auto *extras = new QGridLayout(ExtrasBox);
  extras->setHorizontalSpacing(10);
  StartEdit = new QLineEdit(ExtrasBox);
  EndEdit = new QLineEdit(ExtrasBox);
  StartEdit->setPlaceholderText(QStringLiteral("从头开始，如 1:05"));
  EndEdit->setPlaceholderText(QStringLiteral("到结尾，如 2:30.5"));
  extras->addWidget(new QLabel(QStringLiteral("开始时间："), ExtrasBox), 0, 0, Qt::AlignRight);
  extras->addWidget(StartEdit, 0, 1);
  extras->addWidget(new QLabel(QStringLiteral("结束时间："), ExtrasBox), 0, 2, Qt::AlignRight);
  extras->addWidget(EndEdit, 0, 3);
  SizeEdit = new QLineEdit(ExtrasBox);
  SizeEdit->setPlaceholderText(QStringLiteral("不限，如 25（MB）"));
  extras->addWidget(new QLabel(QStringLiteral("压缩到指定大小："), ExtrasBox), 1, 0,
                    Qt::AlignRight);
  extras->addWidget(SizeEdit, 1, 1);
  extras->addWidget(new QLabel(QStringLiteral("MB"), ExtrasBox), 1, 2, Qt::AlignLeft);
  NoteLabel = new QLabel(ExtrasBox);
  NoteLabel->setWordWrap(true);
  extras->addWidget(NoteLabel, 2, 0, 1, 4);
  extras->setColumnStretch(1, 1);
  extras->setColumnStretch(3, 1);
  // The note depends on whether a cut start is typed, so it is redrawn on each edit of the start.
  // The end field is not watched because ShowNote does not read it.
  connect(StartEdit, &QLineEdit::textChanged, this, &TForm8::ShowNote);

  // The disc target selector is never placed or shown, yet Selectors and ShowSelectors read and
  // write it with the others, so the target chosen by the row survives each round trip.
  suiComboBox1 = NewCombo(this);
  suiComboBox1->hide();

  CodecsLabel = new QLabel(this);
  CodecsLabel->setGeometry(14, 388, 362, 30);

  suiButton1 = new QPushButton(QStringLiteral("确定"), this);
  suiButton2 = new QPushButton(QStringLiteral("取消"), this);
  suiButton1->setGeometry(384, 388, 84, 30);
  suiButton2->setGeometry(480, 388, 84, 30);
  // Enter confirms.
  suiButton1->setDefault(true);
  connect(suiButton1, &QPushButton::clicked, this, &TForm8::suiButton1Click);
  connect(suiButton2, &QPushButton::clicked, this, &TForm8::suiButton2Click);
  // Whether a stream is copied depends on the choices (size, rate, bit rates...).
  for (QComboBox *box : {suiComboBox3, suiComboBox2, suiComboBox4, suiComboBox8, suiComboBox6,
                         suiComboBox7, suiComboBox10})
    connect(box, &QComboBox::currentIndexChanged, this, [this] {
      // The visibility check skips the signals fired while the lists are filled before the dialog
      // is shown; Button1Click calls ShowCodecs itself at its end.
      if (isVisible()) ShowCodecs();
    });

  // From here on the chooser holds a pointer to this dialog. With a null chooser the dialog still
  // works, and confirming then closes only itself.
  if (FChooser) FChooser->SetOptionsDialog(this);
}

// Read from the host on each call, so a check or confirm uses the folder in effect at that moment.
std::string TForm8::OutputFolder() const {
  return FHost.OutputFolderText().toStdString();
}

namespace {

// Each selector and the combo box that shows it.
template <class TDialog>
auto SelectorCombos(TDialog &d) {
  using TField = TSelectorState TOptionSelectors::*;
  // The template serves both the const Selectors and ShowSelectors, and decltype gives QComboBox *
  // in both. One table keeps reading and writing in the same pairing of box and field.
  return std::array<std::pair<decltype(d.suiComboBox1), TField>, 8>{{
      {d.suiComboBox3, &TOptionSelectors::Resolution},
      {d.suiComboBox2, &TOptionSelectors::VideoBitrate},
      {d.suiComboBox4, &TOptionSelectors::FrameRate},
      {d.suiComboBox8, &TOptionSelectors::Aspect},
      {d.suiComboBox6, &TOptionSelectors::AudioBitrate},
      {d.suiComboBox7, &TOptionSelectors::SampleRate},
      {d.suiComboBox10, &TOptionSelectors::Channels},
      {d.suiComboBox1, &TOptionSelectors::Target},
  }};
}

}  // namespace

TOptionSelectors TForm8::Selectors() const {
  TOptionSelectors s;
  for (const auto &[combo, field] : SelectorCombos(*this)) ReadCombo(combo, s.*field);
  return s;
}

void TForm8::ShowSelectors(const TOptionSelectors &s) {
  for (const auto &[combo, field] : SelectorCombos(*this)) WriteCombo(combo, s.*field);
}

// Clearing first removes what the previous preset left in the lists, so Button1Click starts from
// empty selectors.
void TForm8::FormShow() {
  Button3Click();
  Button1Click();
}

void TForm8::Button3Click() {
  SourceFileName.clear();
  // Each step reads the current lists, lets a rule function change the state and writes it back;
  // between steps the state lives only in the widgets.
  TOptionSelectors s = Selectors();
  ClearOptionSelectors(s, FProfile);
  ShowSelectors(s);
}

void TForm8::Button7Click() {
  TOptionSelectors s = Selectors();
  EnableVideoOptions(s, FProfile);
  ShowSelectors(s);
}

void TForm8::Button1Click() {
  // Selectors is read again after Button7Click, so ApplyPresetRow sees the lists as switching
  // video on left them.
  SourceFileName = QString::fromStdString(FProfile.AFileName);
  Button7Click();
  TOptionSelectors s = Selectors();
  ApplyPresetRow(s, FProfile, OutputFolder());
  ShowSelectors(s);
  // The cut starts empty for every add, and so does even loudness; rows that copy the
  // sound as it is cannot change its loudness.
  StartEdit->clear();
  EndEdit->clear();
  LoudnormBox->setChecked(false);
  LoudnormBox->setEnabled(LoudnessOffered(FProfile));
  LoudnormBox->setToolTip(LoudnessOffered(FProfile) ? QString::fromUtf8(kLoudnormTip)
                                                    : QString::fromUtf8(kLoudnessNotOffered));
  // The size starts empty too; it is for the pictures, and a disc's rates are fixed.
  SizeEdit->clear();
  // Example: a row with a disc target, one with video disabled or one that extracts streams leaves
  // the size field disabled. Button4Click then ignores its text.
  SizeEdit->setEnabled(!FProfile.Video_DisableVideo && FProfile.Video_TargetType.empty() &&
                       FProfile.Video_StreamHandling != "extract");
  ShowCodecs();
  ShowNote();
}

void TForm8::ShowNote() {
  QString note;
  // An empty handling leaves the note blank. Any handling other than "copy" is treated as audio
  // extraction.
  if (!FProfile.Video_StreamHandling.empty()) {
    std::string text;
    if (!FProfile.AFileName.empty()) {
      const TStreamHandling handling = FProfile.Video_StreamHandling == "copy"
                                           ? TStreamHandling::CopyStreams
                                           : TStreamHandling::ExtractAudio;
      text = DecideStreamCopy(handling, FProfile.Video_FileExt,
                              ReadSourceCodecs(FProfile.AFileName))
                 .Note;
    }
    // Without a source file, or when the copy decision gives no note, a general sentence for the
    // handling is shown instead.
    if (text.empty())
      text = FProfile.Video_StreamHandling == "copy"
                 ? "各个流直接复制；文件类型不支持的流将重新编码（视频H.264，音频AAC）。"
                 : "音频流直接复制到与其编码相符的文件类型中。";
    // Only the start field is checked, so a typed end alone adds no cut note.
    if (!StartEdit->text().trimmed().isEmpty() && FProfile.Video_StreamHandling == "copy")
      text += kCopyCutNote;
    note = QString::fromStdString(text);
  }
  NoteLabel->setText(note);
}

// The encoder names come from FProfile. The copy check, however, runs on a copy of the profile
// with the current selectors confirmed, so FProfile is untouched while the user browses.
void TForm8::ShowCodecs() {
  // The engine chooses when the row names no encoder; a disc target names its own.
  const std::string target = FProfile.Video_TargetType;
  // Example: "AUTO" or an empty encoder shows 自动 without a target and 按光盘标准 with one; any other
  // encoder shows its display name.
  auto shown = [&](const std::string &AEncoder) {
    if (!AEncoder.empty() && AEncoder != "AUTO")
      return QString::fromStdString(EncoderDisplayName(AEncoder));
    return target.empty() ? QStringLiteral("自动") : QStringLiteral("按光盘标准");
  };
  std::string videoEncoder = FProfile.Video_VideoCodec;
  // With neither an encoder nor a target, the container's video encoder is looked up from the
  // format and the output file name.
  if (videoEncoder.empty() && target.empty())
    videoEncoder = ContainerVideoEncoder(FProfile.Video_FileFormat, FProfile.Video_OutPutFileName);
  const QString video = FProfile.Video_DisableVideo ? QStringLiteral("无") : shown(videoEncoder);
  const QString audio = shown(AudioEncoderInUse(
      FProfile.Video_AudioCodec, FProfile.Video_FileFormat, FProfile.Video_OutPutFileName));
  // Streams that already are what the row writes are copied as they are.
  TConversionProfile chosen = FProfile;
  ConfirmOptions(chosen, ChosenOptions(Selectors()), OutputFolder());
  bool copyVideo = false, copyAudio = false;
  // The host reports through the two flags whether each stream would be copied. A copied stream
  // shows kStreamCopyText in place of the encoder name, and with video off the video part reads 无.
  FHost.StreamsCopied(chosen, copyVideo, copyAudio);
  const QString copied = QString::fromUtf8(kStreamCopyText);
  CodecsLabel->setText(QStringLiteral("视频编码：%1　音频编码：%2")
                           .arg(copyVideo && !FProfile.Video_DisableVideo ? copied : video,
                                copyAudio ? copied : audio));
}

// Validation comes in two stages before anything is written: the extras text must read, then a
// size target must be reachable for this source, tried on a copy of the profile. A failure shows a
// message and returns false, with FProfile unchanged and the dialog still open.
bool TForm8::Button4Click() {
  TChosenOptions chosen = ChosenOptions(Selectors());
  chosen.CutStart = StartEdit->text().toStdString();
  chosen.CutEnd = EndEdit->text().toStdString();
  // A disabled loudness box never turns loudness on, even when checked.
  chosen.Loudnorm = LoudnormBox->isEnabled() && LoudnormBox->isChecked();
  // With the size field disabled, its text is ignored and TargetSize keeps whatever ChosenOptions
  // set.
  if (SizeEdit->isEnabled()) chosen.TargetSize = SizeEdit->text().toStdString();
  if (const std::string why = CheckChosenExtras(chosen); !why.empty()) {
    FHost.ShowInformation(QStringLiteral("提示"), QString::fromStdString(why));
    return false;
  }
  if (TargetSizeFromText(chosen.TargetSize)) {
    // A size too small for a watchable picture of this source is said here, with the
    // least size that works.
    TConversionProfile trial = FProfile;
    ConfirmOptions(trial, chosen, OutputFolder());
    if (const std::string why = FHost.SizeTargetProblem(trial); !why.empty()) {
      FHost.ShowInformation(QStringLiteral("提示"), QString::fromStdString(why));
      return false;
    }
  }
  // Only here is the real profile changed.
  ConfirmOptions(FProfile, chosen, OutputFolder());
  // Both dialogs end; the chooser's modal loop returns once this one has.
  if (FChooser) FChooser->done(QDialog::Accepted);
  accept();
  return true;
}

void TForm8::suiButton1Click() {
  if (!Button4Click()) return;
  // Set only after a successful confirm; a failed confirm leaves the chooser's flag as it was.
  if (FChooser) FChooser->NextorCancel = QStringLiteral("1");
}

void TForm8::suiButton2Click() {
  // Closes only this dialog; the chooser stays open and its flag is not changed here.
  reject();
}

void TForm8::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // Centres over the main window when it is visible, else over the available area of the dialog's
  // screen. Example: with the parent's frame centred at (960, 540) and rect().center() at (287,
  // 214) for 576 × 430, the dialog moves to (673, 326).
  if (const QWidget *main = parentWidget(); main && main->isVisible()) {
    move(main->frameGeometry().center() - rect().center());
  } else if (const QScreen *s = screen()) {
    move(s->availableGeometry().center() - rect().center());
  }
  // Reloads from the profile on every showing, so edits left from an earlier cancelled showing are
  // dropped.
  FormShow();
}
