// The pictures of the preview panel's buttons, drawn in the skin's text colour so that
// they stand out on light and dark skins alike.
#pragma once

#include <QColor>
#include <QIcon>

enum class TPreviewIcon { Play, Pause, Stop, Volume, Muted, Snapshot, Settings };

// AColour for the enabled picture; the disabled one is a faded copy.
[[nodiscard]] QIcon PreviewIcon(TPreviewIcon AKind, const QColor &AColour);
