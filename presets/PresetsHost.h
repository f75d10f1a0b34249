// What the chooser and the options dialog need from the main window. The main window
// implements it; tests give a double that answers messages without a real box.
#pragma once

#include <QString>

#include "ConversionProfile.h"

class TPresetsHost {
 public:
  virtual ~TPresetsHost() = default;
  // The output folder as shown in the main window's output-folder field.
  virtual QString OutputFolderText() const = 0;
  // After the chooser was cancelled: focus the output-folder field, repaint the window.
  virtual void FocusOutputFolder() = 0;
  // A modal information box with a single OK button.
  virtual void ShowInformation(const QString &title, const QString &text) = 0;
  // Which streams of the source being added are copied as they are under the profile
  // (they already are what it writes); none where the host does not copy.
  virtual void StreamsCopied(const TConversionProfile &profile, bool &video, bool &audio) {
    (void)profile;
    video = audio = false;
  }
  // Why the profile's size target cannot be met for the source being added (too small
  // for a watchable picture at its length), in Chinese; empty when it can, or when the
  // host cannot tell.
  virtual std::string SizeTargetProblem(const TConversionProfile &profile) {
    (void)profile;
    return {};
  }
};
