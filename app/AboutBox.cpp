/*
 * Builds a modal About dialog with a picture painted at run time, the product name, the version,
 * and two link labels for the web site and support mail, set in a grid beside the picture above a
 * right-aligned OK button. Link clicks are not opened by the labels themselves: they go through
 * OpenOrExplain on the platform given to the constructor, which the dialog holds by reference for
 * its whole life. The two links are also kept in FLinks so that changeEvent can reload their text
 * when the palette changes.
 */
#include "AboutBox.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Platform.h"

namespace {

// The box's picture: a film frame with a play mark, drawn rather than shipped.
QPixmap AboutPicture() {
  // The canvas is 96 by 96 pixels; the rounded body spans y 12 to 84, leaving room for nothing
  // outside it but transparency.
  QPixmap pm(96, 96);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 96);
  g.setColorAt(0, QColor(0x4a, 0x8b, 0xdf));
  g.setColorAt(1, QColor(0x1d, 0x4f, 0x9a));
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(4, 12, 88, 72, 10, 10);
  p.setBrush(QColor(255, 255, 255, 210));
  // Five sprocket holes per edge, 8 pixels wide at a 16-pixel step: x = 12, 28, 44, 60, 76, so the
  // last ends at 84, inside the body's right edge at 92.
  for (int i = 0; i < 5; ++i) {
    p.drawRect(12 + i * 16, 16, 8, 6);
    p.drawRect(12 + i * 16, 74, 8, 6);
  }
  // Vertices (40,34), (40,62) and (64,48) make a right-pointing triangle 28 pixels tall, centred
  // on the body's middle height of 48.
  QPainterPath tri;
  tri.moveTo(40, 34);
  tri.lineTo(40, 62);
  tri.lineTo(64, 48);
  tri.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(tri);
  return pm;
}

}  // namespace

TForm4::TForm4(IPlatform &APlatform, QWidget *AParent) : QDialog(AParent), FPlatform(APlatform) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral("关于"));
  setModal(true);
  auto *picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("Image1"));
  picture->setPixmap(AboutPicture());

  auto *name = new QLabel(QStringLiteral("Quorvel手机视频格式转换器"), this);
  QFont f = name->font();
  f.setPointSizeF(f.pointSizeF() * 1.3);
  f.setBold(true);
  name->setFont(f);
  auto *version = new QLabel(QString::fromUtf8(kProductVersion), this);

  const QString site = QString::fromUtf8(kProductWebSite);
  const QString mail = QString::fromUtf8(kProductSupportMail);
  // The single %1 fills both the href and the visible text, so each label shows exactly the
  // address it opens.
  auto *siteLink = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(site), this);
  auto *mailLink = new QLabel(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(mail), this);
  for (QLabel *link : {siteLink, mailLink}) {
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setOpenExternalLinks(false);  // through the platform, like every other "open"
    // The lambda captures this and reads FPlatform, so the platform must outlive the dialog; the
    // result of OpenOrExplain is ignored.
    connect(link, &QLabel::linkActivated, this,
            [this](const QString &AUrl) { (void)OpenOrExplain(FPlatform, AUrl.toStdString()); });
  }
  FLinks = {siteLink, mailLink};
  siteLink->setObjectName(QStringLiteral("LinkSite"));
  mailLink->setObjectName(QStringLiteral("LinkMail"));

  auto *grid = new QGridLayout;
  grid->addWidget(name, 0, 0, 1, 2);
  grid->addWidget(version, 1, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("官方网站："), this), 2, 0);
  grid->addWidget(siteLink, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("联系信箱："), this), 3, 0);
  grid->addWidget(mailLink, 3, 1);

  auto *top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(grid, 1);

  auto *ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("Button1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto *bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(ok);

  auto *layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addLayout(bottom);
  // The size never shrinks below 380 by 180: a size hint of 350 by 200 gives a fixed 380 by 200.
  setFixedSize(sizeHint().expandedTo(QSize(380, 180)));
}

void TForm4::changeEvent(QEvent *AEvent) {
  QDialog::changeEvent(AEvent);
  if (AEvent->type() != QEvent::PaletteChange) return;
  // A link's colour is fixed when its text is read, from the palette of that moment:
  // read again, it takes the skin's.
  for (QLabel *link : FLinks) {
    const QString text = link->text();
    // Clearing first makes the following setText a real change rather than the same text set
    // again.
    link->clear();
    link->setText(text);
  }
}
