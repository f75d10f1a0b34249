/*
 * Receives pictures and subtitle text from the player on any thread and paints them on the
 * widget's thread. Present, Clear and SubtitleText change the image and strings under FLock, then
 * ask for a queued repaint. paintEvent takes the same lock and draws one of three things: the
 * notice, an idle film-frame sign, or the centred picture with an outlined subtitle. resizeEvent
 * keeps the size the player scales to in atomics, so ClientSize needs no lock.
 */
#include "VideoSurfaceWidget.h"

#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <algorithm>
#include <cstring>

TVideoSurfaceWidget::TVideoSurfaceWidget(QWidget *AParent) : QWidget(AParent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  FWidth = width();
  FHeight = height();
}

void TVideoSurfaceWidget::ClientSize(int &AWidth, int &AHeight) {
  AWidth = FWidth;
  AHeight = FHeight;
}

// Copies the picture row by row at 3 bytes a pixel into an RGB888 image, and reallocates only when
// the size changes; a 640x360 picture copies 360 rows of 1920 bytes. A picture with no width or no
// height is dropped, and the old image stays.
void TVideoSurfaceWidget::Present(const TPlayerBitmap &APicture) {
  if (APicture.Width <= 0 || APicture.Height <= 0) return;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FImage.width() != APicture.Width || FImage.height() != APicture.Height)
      FImage = QImage(APicture.Width, APicture.Height, QImage::Format_RGB888);
    for (int y = 0; y < APicture.Height; ++y)
      std::memcpy(FImage.scanLine(y), APicture.Row(y), static_cast<size_t>(APicture.Width) * 3);
    FNotice.clear();
  }
  ScheduleRepaint();
}

void TVideoSurfaceWidget::Clear() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FImage = QImage();
    FSubtitle.clear();
  }
  ScheduleRepaint();
}

void TVideoSurfaceWidget::SubtitleText(const std::string &AText) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSubtitle = QString::fromStdString(AText);
  }
  ScheduleRepaint();
}

void TVideoSurfaceWidget::SetNotice(const QString &AText) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FNotice = AText;
  }
  update();
}

QString TVideoSurfaceWidget::Notice() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FNotice;
}

QString TVideoSurfaceWidget::Subtitle() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSubtitle;
}

QImage TVideoSurfaceWidget::Picture() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FImage.copy();
}

// The first caller sets the flag and posts a lambda to the widget's thread. Later calls return
// until that lambda clears the flag, so a burst of frames yields one update. Clearing the flag
// before update() lets a frame presented after it schedule again.
void TVideoSurfaceWidget::ScheduleRepaint() {
  // One queued repaint at a time; the player is stopped before this widget goes away.
  if (FRepaintPending.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FRepaintPending = false;
        update();
      },
      Qt::QueuedConnection);
}

void TVideoSurfaceWidget::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  std::lock_guard<std::mutex> lock(FLock);
  if (FImage.isNull() && !FNotice.isEmpty()) {
    painter.setPen(QColor(0xd0, 0xd4, 0xda));
    painter.drawText(rect().adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap,
                     FNotice);
    return;
  }
  if (FImage.isNull()) {
    // Nothing open: a faint film frame with a play sign.
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    painter.setPen(QPen(QColor(0x50, 0x55, 0x5c), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(c.x() - 30, c.y() - 22, 60, 44), 6, 6);
    QPainterPath tri;
    tri.moveTo(c.x() - 8, c.y() - 11);
    tri.lineTo(c.x() + 12, c.y());
    tri.lineTo(c.x() - 8, c.y() + 11);
    tri.closeSubpath();
    painter.fillPath(tri, QColor(0x50, 0x55, 0x5c));
    return;
  }
  // Centred without scaling. A picture wider than the widget gets a negative offset and is cut
  // equally on both sides; for example, 800 pixels in a 600-pixel widget starts at -100.
  QPoint at((width() - FImage.width()) / 2, (height() - FImage.height()) / 2);
  painter.drawImage(at, FImage);
  if (FSubtitle.isEmpty()) return;
  // White text with a dark outline near the bottom of the picture, readable on any scene.
  QRect area(at, FImage.size());
  // For a 720-pixel-high picture the subtitle box ends 36 pixels (720/20) above its bottom, and
  // the font below is 60 pixels (720/12). The minimums of 4 and 10 hold for small pictures.
  area.adjust(4, 0, -4, -std::max(4, FImage.height() / 20));
  QFont font = painter.font();
  font.setPixelSize(std::max(10, FImage.height() / 12));
  painter.setFont(font);
  const int flags = Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap;
  painter.setPen(Qt::black);
  for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
    painter.drawText(area.translated(d), flags, FSubtitle);
  painter.setPen(Qt::white);
  painter.drawText(area, flags, FSubtitle);
}

void TVideoSurfaceWidget::resizeEvent(QResizeEvent *AEvent) {
  FWidth = AEvent->size().width();
  FHeight = AEvent->size().height();
  QWidget::resizeEvent(AEvent);
}
