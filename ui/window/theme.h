#pragma once

#include <QPalette>
#include <QString>

namespace qh::ui {

inline const QString bundledFontDirectory = QStringLiteral(":/passwords/fonts");
// The colour emoji typeface the system provides (Debian's fonts-noto-color-emoji).
inline const QString emojiFontFamily = QStringLiteral("Noto Color Emoji");

// Loads Inter, Fraunces and JetBrains Mono from `directory` into the application's font
// database and names the emoji typeface as their fallback. A typeface that fails to load is
// logged and skipped: the style sheet's fallback families take over. Returns how many loaded.
int loadBundledFonts(const QString& directory = bundledFontDirectory);

QPalette themePalette();
const QString& applicationStyleSheet();

// The whole look, applied once before any window exists: typefaces, Fusion, the dark palette,
// the style sheet and the window icon.
void applyTheme(const QString& fontDirectory = bundledFontDirectory);

} // namespace qh::ui
