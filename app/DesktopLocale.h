// The program speaks Chinese whatever the desktop's language: Qt's own texts (file
// choosers, standard buttons, text-field menus) come from Qt's zh_CN translations, and
// a machine without a font for Chinese is told so in the log.
#pragma once

#include <QString>

class QCoreApplication;
class QFileDialog;

// Installs Qt's zh_CN base translations into AApp and makes Chinese the default locale.
// False when the translation files are not installed (Qt's English texts stay).
bool InstallChineseTranslations(QCoreApplication &AApp);

// True when some installed font can draw Simplified Chinese.
[[nodiscard]] bool ChineseFontInstalled();

// Makes the application's font a Simplified Chinese one ("Noto Sans CJK SC" first), so
// that the window looks the same under any locale: outside zh_CN the desktop's font
// matching falls back to the Japanese forms of the shared characters. Returns the family
// chosen, empty when no such font is installed (the font stays as it was).
QString PreferSimplifiedChineseFont();

// The warning logged at start when ChineseFontInstalled() is false.
[[nodiscard]] QString MissingChineseFontWarning();

// A file or folder chooser as the program shows it: dates in the program's Chinese locale
// (Qt's file model writes them in the system's, "12 Dec 2026" on an English desktop) and
// columns wide enough for Chinese type names, sizes and dates. Qt's own dialog only; a
// native one is left as the desktop draws it.
void PrepareChooser(QFileDialog &ADialog);
