#pragma once

#include <QPalette>
#include <QString>

namespace qh::ui {

inline const QString bundledFontDirectory = QStringLiteral(":/passwords/fonts");

// Loads Inter, Fraunces and JetBrains Mono from `directory` into the application's font
// database. A typeface that fails to load is logged and skipped: the style sheet's fallback
// families take over. Returns how many loaded.
int loadBundledFonts(const QString& directory = bundledFontDirectory);

QPalette themePalette();
const QString& applicationStyleSheet();

// The whole look, applied once before any window exists: typefaces, Fusion, the dark palette,
// the style sheet and the window icon.
void applyTheme(const QString& fontDirectory = bundledFontDirectory);

} // namespace qh::ui
