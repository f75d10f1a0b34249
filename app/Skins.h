// The six looks of the program (style sheets) and the skin chooser. The large tool-bar
// buttons wear a look of their own: a light one, and a dark one with the dark skin.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

class QListWidget;

struct TSkin {
  const char *Name;      // shown in the chooser
  const char *FileName;  // the name the skin is known by in settings and logs
};

inline constexpr int kSkinCountUi = 6;
[[nodiscard]] const TSkin &SkinAt(int AIndex);
// The style sheet of skin 0..5 (an index out of range gives skin 0).
[[nodiscard]] QString SkinStyleSheet(int AIndex);
// The text colour of skin 0..5, in which the preview buttons are drawn.
[[nodiscard]] QColor SkinTextColour(int AIndex);
// The ground of lists and text fields in the skin.
[[nodiscard]] QColor SkinBaseColour(int AIndex);
// The window's and the panels' ground, and the colour of links (readable on both).
[[nodiscard]] QColor SkinWindowColour(int AIndex);
[[nodiscard]] QColor SkinPanelColour(int AIndex);
[[nodiscard]] QColor SkinLinkColour(int AIndex);
// The look of the large tool-bar buttons: one light look, and a dark one for the dark skin.
[[nodiscard]] QString ToolBarStyleSheet(int AIndex);

class TSkinChooser : public QDialog {
  Q_OBJECT
 public:
  explicit TSkinChooser(QWidget *AParent = nullptr);
  void SetSkinIndex(int AIndex);
  [[nodiscard]] int SkinIndex() const;

 private:
  QListWidget *FList = nullptr;
};
