// How the format chooser and the options dialog reach the main window: its
// output-folder field, and message boxes through the window's platform.
#pragma once

#include "PresetsHost.h"
#include "core/StreamCopy.h"

class IPlatform;
class TForm1;

class TPresetsLink : public TPresetsHost {
 public:
  TPresetsLink(TForm1 &AForm1, IPlatform &APlatform) : FForm1(AForm1), FPlatform(APlatform) {}

  QString OutputFolderText() const override;
  void FocusOutputFolder() override;
  void ShowInformation(const QString &ATitle, const QString &AText) override;
  void StreamsCopied(const TConversionProfile &AProfile, bool &AVideo, bool &AAudio) override;
  std::string SizeTargetProblem(const TConversionProfile &AProfile) override;

 private:
  TForm1 &FForm1;
  IPlatform &FPlatform;
  // The facts of the last source asked about (the dialog asks at every change).
  std::string FFactsOf;
  TSourceStreams FFacts;
};
