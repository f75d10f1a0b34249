/*
 * Shows a source's file, video and audio facts in a fixed-size modal dialog. The constructor lays
 * out three group boxes of caption and value labels by absolute coordinates. Each group sits 8
 * pixels under the one before, and the button and the window size follow the last group's bottom.
 * The fields given at construction become label text through MediaInfoLabels each time the dialog
 * is shown.
 */
#include "MediaInfoDialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kCaptionWidth = 96;
constexpr int kRowHeight = 20;

QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// One caption and its value label on row ARow of a group; the value starts out with
// its placeholder text until the dialog sets it.
// A stream description is long: it gets ALines rows and wraps.
QLabel *Row(QGroupBox *AGroup, int ARow, const QString &ACaption, const char *AName,
            const QString &APlaceholder = QStringLiteral("1111111"), int ALines = 1) {
  // Rows start 22 pixels below the group's top, under its title: row 3 sits at 22 + 3 × 20 = 82.
  const int y = 22 + ARow * kRowHeight;
  auto *caption = new QLabel(ACaption, AGroup);
  caption->setGeometry(12, y, kCaptionWidth, kRowHeight);
  caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto *value = new QLabel(APlaceholder, AGroup);
  value->setObjectName(QString::fromLatin1(AName));
  // The value takes the rest of the group less 24 pixels of margin, so AGroup must already have
  // its width. With Group's 520-pixel boxes that is 520 − 96 − 24 = 400.
  value->setGeometry(12 + kCaptionWidth, y + 1, AGroup->width() - kCaptionWidth - 24,
                     kRowHeight * ALines);
  value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  value->setWordWrap(ALines > 1);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return value;
}

QGroupBox *Group(QWidget *AParent, const QString &ATitle, int AY, int ARows) {
  auto *g = new QGroupBox(ATitle, AParent);
  // The height is 30 pixels of title and margin plus the rows. A 3-line stream row counts as 3
  // rows, so the video and audio groups need 6 rows for 4 captions.
  g->setGeometry(10, AY, 520, 30 + ARows * kRowHeight);
  return g;
}

}  // namespace

TForm9::TForm9(const TMediaInfoFields &AFields, QWidget *AParent)
    : QDialog(AParent), FFields(AFields) {
  setObjectName(QStringLiteral("Form9"));
  setWindowTitle(QStringLiteral("视频和音频信息"));
  setModal(true);

  QGroupBox *file = Group(this, QStringLiteral("文件格式信息"), 8, 7);
  lblFileName = Row(file, 0, QStringLiteral("文件名："), "lblFileName");
  lblFormatName = Row(file, 1, QStringLiteral("文件格式："), "lblFormatName");
  lblFileTime = Row(file, 2, QStringLiteral("播放时长："), "lblFileTime");
  lblFileSize = Row(file, 3, QStringLiteral("文件大小："), "lblFileSize");
  lblFileBit = Row(file, 4, QStringLiteral("比特率："), "lblFileBit");
  lblFormatLongName = Row(file, 5, QStringLiteral("文件格式全名：   "), "lblFormatLongName");
  lblExtension = Row(file, 6, QStringLiteral("文件扩展名："), "lblExtension");

  // QRect::bottom() is top + height − 1. The file group at 8 with 7 rows (170 high) ends at 177,
  // so this group starts at 185.
  QGroupBox *video = Group(this, QStringLiteral("视频格式信息"), file->geometry().bottom() + 8, 6);
  lblResolution = Row(video, 0, QStringLiteral("视频分辨率："), "lblResolution");
  lblFrameRate = Row(video, 1, QStringLiteral("视频帧率："), "lblFrameRate");
  lblVideoBitRate = Row(video, 2, QStringLiteral("视频比特率："), "lblVideoBitRate");
  lblVideoStream =
      Row(video, 3, QStringLiteral("视频流信息："), "lblVideoStream", QStringLiteral("1111111"), 3);

  QGroupBox *audio = Group(this, QStringLiteral("音频格式信息"), video->geometry().bottom() + 8, 6);
  lblSampleRate = Row(audio, 0, QStringLiteral("音频采样率："), "lblSampleRate");
  lblChannels =
      Row(audio, 1, QStringLiteral("音频声道："), "lblChannels", QStringLiteral("11111111111111"));
  lblAudioBitRate = Row(audio, 2, QStringLiteral("音频比特率："), "lblAudioBitRate");
  lblAudioStream =
      Row(audio, 3, QStringLiteral("音频流信息："), "lblAudioStream", QStringLiteral("1111111"), 3);

  const int bottom = audio->geometry().bottom();
  suiButton1 = new QPushButton(QStringLiteral("确定"), this);
  suiButton1->setObjectName(QStringLiteral("suiButton1"));
  suiButton1->setGeometry(230, bottom + 10, 80, 28);
  suiButton1->setDefault(true);
  connect(suiButton1, &QPushButton::clicked, this, &TForm9::suiButton1Click);
  // With the audio group ending at 491, the button spans 501 to 529 and the window is 539 high.
  setFixedSize(540, bottom + 48);
}

void TForm9::showEvent(QShowEvent *AEvent) {
  // The labels are filled before the base handler runs, so the dialog appears with its values
  // rather than the placeholders.
  Button2Click();
  QDialog::showEvent(AEvent);
}

void TForm9::Button2Click() {
  const TMediaInfoLabels l = MediaInfoLabels(FFields);
  // A long name is shortened in its middle, on whole characters; the tip has it whole.
  const QString name = Q(l.FileName).trimmed();
  // elidedText returns the text unchanged when it fits the label's width, which the two
  // comparisons below use to tell a shortened name from a whole one.
  const QString shown =
      lblFileName->fontMetrics().elidedText(name, Qt::ElideMiddle, lblFileName->width());
  // A name that fits is shown as given, outer spaces kept; only a shortened one gets a tooltip.
  lblFileName->setText(shown == name ? Q(l.FileName) : shown);
  lblFileName->setToolTip(shown == name ? QString() : name);
  lblFormatName->setText(Q(l.FormatName));
  lblFileTime->setText(Q(l.FileTime));
  lblFileSize->setText(Q(l.FileSize));
  lblFileBit->setText(Q(l.FileBit));
  lblFormatLongName->setText(Q(l.FormatLongName));
  lblExtension->setText(Q(l.Extension));
  lblResolution->setText(Q(l.Resolution));
  lblFrameRate->setText(Q(l.FrameRate));
  lblVideoBitRate->setText(Q(l.VideoBitRate));
  lblVideoStream->setText(Q(l.VideoStream));
  lblSampleRate->setText(Q(l.SampleRate));
  lblChannels->setText(Q(l.Channels));
  lblAudioBitRate->setText(Q(l.AudioBitRate));
  lblAudioStream->setText(Q(l.AudioStream));
}

void TForm9::suiButton1Click() {
  accept();
}
