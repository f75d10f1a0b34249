// TForm4, the About box.
#pragma once

#include <QDialog>
#include <vector>

#include "ProductInfo.h"

class IPlatform;
class QLabel;

class TForm4 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm4(IPlatform &APlatform, QWidget *AParent = nullptr);

 protected:
  // A skin chosen after the box was made: its links take the new link colour.
  void changeEvent(QEvent *AEvent) override;

 private:
  IPlatform &FPlatform;
  std::vector<QLabel *> FLinks;
};
