/*
 * Answers the preset dialogs' questions from the main window: its output-folder field, message
 * boxes through the platform, and which streams of a profile's source could be copied.
 */
#include "PresetsLink.h"

#include <QCheckBox>
#include <QLineEdit>

#include "MainWindow.h"
#include "core/BatchModel.h"
#include "core/TaskRecords.h"

QString TPresetsLink::OutputFolderText() const {
  return FForm1.Edit1->text();
}

void TPresetsLink::FocusOutputFolder() {
  FForm1.Edit1->setFocus();
  FForm1.update();
}

void TPresetsLink::ShowInformation(const QString &ATitle, const QString &AText) {
  FPlatform.MessageBox(AText.toStdString(), ATitle.toStdString(), TMsgIcon::Information,
                       TMsgButtons::Ok);
}

void TPresetsLink::StreamsCopied(const TConversionProfile &AProfile, bool &AVideo, bool &AAudio) {
  AVideo = AAudio = false;
  if (!FForm1.cbCopyFitting || !FForm1.cbCopyFitting->isChecked() || AProfile.AFileName.empty())
    return;
  // A source's streams are read again only when its name differs from the last one asked about.
  if (FFactsOf != AProfile.AFileName) {
    FFacts = ReadSourceStreams(AProfile.AFileName);
    FFactsOf = AProfile.AFileName;
  }
  const std::string name =
      AProfile.Video_OutPutFileName.empty() ? "out" + AProfile.Video_FileExt : AProfile.Video_OutPutFileName;
  const TStreamCopy copy =
      StreamsThatFit(FFacts, BuildOutputOptions(name, AProfile, TAddKind::OneFile));
  AVideo = copy.Video;
  AAudio = copy.Audio;
}

std::string TPresetsLink::SizeTargetProblem(const TConversionProfile &AProfile) {
  // The global qualifier calls the free function of that name rather than this member, which would
  // call itself.
  return ::SizeTargetProblem(AProfile.AFileName, AProfile);
}
