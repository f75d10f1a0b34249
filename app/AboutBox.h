// TForm4, the About box.
#pragma once

#include <QDialog>

#include "ProductInfo.h"

class IPlatform;

class TForm4 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm4(IPlatform &APlatform, QWidget *AParent = nullptr);

 private:
  IPlatform &FPlatform;
};
