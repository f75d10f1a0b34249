/*
 * Paints each preview-button picture on a transparent 32-pixel square. PreviewIcon puts two
 * paintings into one QIcon: the given colour for the enabled state and a 35 % opaque copy for the
 * disabled state.
 */
#include "PreviewIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int kSize = 32;

void DrawSpeaker(QPainter &p) {
  QPainterPath s;
  s.moveTo(5, 12);
  s.lineTo(10, 12);
  s.lineTo(17, 6);
  s.lineTo(17, 26);
  s.lineTo(10, 20);
  s.lineTo(5, 20);
  s.closeSubpath();
  p.drawPath(s);
}

QPixmap Paint(TPreviewIcon AKind, const QColor &AColour) {
  QPixmap pm(kSize, kSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // By default shapes are filled in the colour with no outline; the speaker's waves and cross
  // switch to the round-capped pen.
  p.setPen(Qt::NoPen);
  p.setBrush(AColour);
  const QPen line(AColour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (AKind) {
    case TPreviewIcon::Play: {
      QPainterPath tri;
      tri.moveTo(10, 6);
      tri.lineTo(26, 16);
      tri.lineTo(10, 26);
      tri.closeSubpath();
      p.drawPath(tri);
      break;
    }
    case TPreviewIcon::Pause:
      p.drawRoundedRect(QRectF(8, 6, 6, 20), 1.5, 1.5);
      p.drawRoundedRect(QRectF(18, 6, 6, 20), 1.5, 1.5);
      break;
    case TPreviewIcon::Stop:
      p.drawRoundedRect(QRectF(8, 8, 16, 16), 2, 2);
      break;
    case TPreviewIcon::Volume:
      DrawSpeaker(p);
      p.setBrush(Qt::NoBrush);
      p.setPen(line);
      // Angles are in sixteenths of a degree, so each arc starts at −60° and spans 120°: the part
      // of the ellipse facing right, away from the speaker.
      p.drawArc(QRectF(14, 10, 8, 12), -60 * 16, 120 * 16);
      p.drawArc(QRectF(13, 6, 14, 20), -60 * 16, 120 * 16);
      break;
    case TPreviewIcon::Muted:
      DrawSpeaker(p);
      p.setPen(line);
      p.drawLine(QPointF(20, 12), QPointF(27, 20));
      p.drawLine(QPointF(27, 12), QPointF(20, 20));
      break;
    case TPreviewIcon::Snapshot: {
      // A camera: body, lens and the shutter bump.
      QPainterPath body;
      body.addRoundedRect(QRectF(4, 10, 24, 16), 3, 3);
      body.addRect(QRectF(11, 7, 10, 4));
      QPainterPath lens;
      lens.addEllipse(QPointF(16, 18), 5, 5);
      // Cutting the lens circle out of the body leaves a ring of background, and the smaller dot
      // drawn next sits inside it.
      p.drawPath(body.subtracted(lens));
      p.drawEllipse(QPointF(16, 18), 2.5, 2.5);
      break;
    }
    case TPreviewIcon::Settings: {
      // A gear.
      QPainterPath gear;
      const QPointF c(16, 16);
      for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(c.x(), c.y());
        t.rotate(i * 45.0);
        QPainterPath tooth;
        // Before rotation each tooth spans 6 to 12 pixels from the centre, so it overlaps the
        // 8.5-pixel disc.
        tooth.addRect(QRectF(-2.5, -12, 5, 6));
        gear.addPath(t.map(tooth));
      }
      gear.addEllipse(c, 8.5, 8.5);
      // Merges teeth and disc into one outline; without this, the path's default odd-even fill
      // would leave their overlaps empty.
      gear = gear.simplified();
      QPainterPath hole;
      hole.addEllipse(c, 3.5, 3.5);
      p.drawPath(gear.subtracted(hole));
      break;
    }
  }
  return pm;
}

}  // namespace

QIcon PreviewIcon(TPreviewIcon AKind, const QColor &AColour) {
  QIcon icon;
  icon.addPixmap(Paint(AKind, AColour), QIcon::Normal);
  QColor faded = AColour;
  faded.setAlphaF(0.35);
  icon.addPixmap(Paint(AKind, faded), QIcon::Disabled);
  return icon;
}
