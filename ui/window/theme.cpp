#include "ui/window/theme.h"

#include "ui/window/widget_helpers.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QtDebug>

namespace qh::ui {

namespace {

// Rules that select on [kind="..."] match the property the widget makers set.
const QString styleSheet = QStringLiteral(R"css(
* { font-family: 'Inter','Segoe UI',sans-serif; }
QWidget#quickSearch { background: #16191e; border: 1px solid rgba(255,255,255,0.14); }
QLabel[kind="title"] { font-family: 'Fraunces',Georgia,serif; font-size: 20pt; font-weight: 500; color: #f5f3ee; }
QLabel[kind="subtitle"] { font-size: 11pt; color: #a8a299; }
QLabel[kind="fieldLabel"] { font-size: 10pt; font-weight: 500; color: #a8a299; padding-bottom: 4px; }
QLabel[kind="hint"] { font-size: 9pt; color: #8a857d; }
QLabel[kind="hint"][attention="true"] { color: #ff8a7d; }
QLabel[kind="fieldNote"] { font-size: 9pt; color: #ff8a7d; padding-top: 4px; }
QLineEdit[kind="field"] { background: #111317; color: #f5f3ee; border: 1px solid rgba(255,255,255,0.14); border-radius: 8px; padding: 0 12px; font-size: 11pt; selection-background-color: #d4ff3a; selection-color: #0a0b0d; }
QLineEdit[kind="field"]:focus { border-color: #d4ff3a; }
QLineEdit[kind="field"]:disabled { color: #8a857d; background: #0d0f12; border-color: rgba(255,255,255,0.06); }
QPushButton[kind="primary"], QPushButton[kind="secondary"], QPushButton[kind="quiet"] { outline: none; }
QPushButton[kind="primary"] { background: #d4ff3a; color: #0a0b0d; border: none; border-radius: 8px; padding: 0 16px; font-size: 11pt; font-weight: 600; }
QPushButton[kind="primary"]:hover { background: #e1ff6b; }
QPushButton[kind="primary"]:focus { border: 2px solid #f5f3ee; }
QPushButton[kind="primary"]:disabled { background: #232830; color: #8a857d; }
QPushButton[kind="secondary"] { background: #1c2027; color: #f5f3ee; border: 1px solid rgba(255,255,255,0.14); border-radius: 8px; padding: 0 16px; font-size: 10pt; }
QPushButton[kind="secondary"]:hover, QPushButton[kind="secondary"]:focus { border-color: #d4ff3a; color: #d4ff3a; }
QPushButton[kind="secondary"]:disabled { background: #111317; color: #8a857d; border-color: rgba(255,255,255,0.06); }
QPushButton[kind="quiet"] { background: transparent; color: #a8a299; border: none; padding: 4px 6px; font-size: 9pt; font-weight: 600; }
QPushButton[kind="quiet"]:hover, QPushButton[kind="quiet"]:focus { color: #d4ff3a; }
QPushButton[kind="quiet"]:disabled { color: #8a857d; }
QWidget#vaultSidebar { background: #111317; }
QLabel[kind="brandName"] { font-family: 'Fraunces',Georgia,serif; font-size: 13pt; font-weight: 500; color: #f5f3ee; }
QLabel[kind="itemTitle"] { font-family: 'Fraunces',Georgia,serif; font-size: 20pt; font-weight: 500; color: #f5f3ee; }
QPushButton#itemFavorite { font-size: 14pt; font-weight: 400; padding: 0 6px; border: 1px solid transparent; border-radius: 6px; }
QPushButton#itemFavorite[favorite="true"] { color: #ffb547; }
QPushButton#itemFavorite:focus { border-color: #d4ff3a; }
QPushButton#newItem::menu-indicator { subcontrol-origin: padding; subcontrol-position: center right; right: 14px; }
QFrame[kind="fieldCard"] { background: #16191e; border: 1px solid rgba(255,255,255,0.06); border-radius: 8px; }
QLabel[kind="fieldName"] { font-size: 9pt; color: #8a857d; }
QLabel[kind="fieldValue"] { font-size: 11pt; color: #f5f3ee; }
QLabel[kind="fieldValueMono"] { font-family: 'JetBrains Mono',Consolas,monospace; font-size: 11pt; color: #f5f3ee; }
QLabel[kind="totpCode"] { font-family: 'JetBrains Mono',Consolas,monospace; font-size: 16pt; font-weight: 500; color: #d4ff3a; }
QListView#itemList { background: transparent; outline: none; }
QListWidget#vaultFilters { background: transparent; outline: none; font-size: 10pt; }
QListWidget#vaultFilters::item { color: #a8a299; padding: 6px 10px; border-radius: 6px; }
QListWidget#vaultFilters::item:hover { background: #1c2027; }
QListWidget#vaultFilters::item:selected { background: #232830; color: #f5f3ee; }
QListWidget#vaultFilters::item:disabled { color: #8a857d; font-size: 8pt; padding-top: 12px; }
QPlainTextEdit[kind="field"] { background: #111317; color: #f5f3ee; border: 1px solid rgba(255,255,255,0.14); border-radius: 8px; padding: 8px 8px; font-size: 11pt; selection-background-color: #d4ff3a; selection-color: #0a0b0d; }
QPlainTextEdit[kind="field"]:focus { border-color: #d4ff3a; }
QLineEdit[mono="true"] { font-family: 'JetBrains Mono',Consolas,monospace; }
QWidget#editorFooter { border-top: 1px solid rgba(255,255,255,0.06); }
QRadioButton { color: #a8a299; font-size: 10pt; spacing: 8px; }
QRadioButton::indicator { width: 14px; height: 14px; border: 1px solid #8a857d; border-radius: 8px; background: #111317; }
QRadioButton::indicator:hover, QRadioButton::indicator:focus { border-color: #d4ff3a; }
QRadioButton::indicator:checked { border-color: #d4ff3a; background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 #d4ff3a, stop:0.55 #d4ff3a, stop:0.65 #111317, stop:1 #111317); }
QRadioButton::indicator:disabled { border-color: #4a4742; background: #0a0b0d; }
QMenu { background: #16191e; color: #f5f3ee; border: 1px solid rgba(255,255,255,0.14); padding: 4px; }
QMenu::item { padding: 6px 22px; border-radius: 4px; }
QMenu::item:selected { background: #232830; }
QLabel[kind="scoreNumber"] { font-size: 26pt; font-weight: 600; color: #f5f3ee; }
QLabel[kind="findingHeading"] { font-size: 12pt; font-weight: 600; color: #a8a299; }
QLabel[kind="findingHeading"][severity="critical"] { color: #ff5544; }
QLabel[kind="findingHeading"][severity="high"] { color: #ffb547; }
QPushButton[kind="findingRow"] { background: #111317; border: 1px solid rgba(255,255,255,0.09); border-radius: 8px; text-align: left; }
QPushButton[kind="findingRow"]:hover { background: #1c2027; }
QPushButton[kind="findingRow"]:focus { border-color: #d4ff3a; }
QLabel[kind="findingName"] { font-size: 10pt; font-weight: 500; color: #f5f3ee; background: transparent; }
QLabel[kind="findingMessage"] { font-size: 9pt; color: #8a857d; background: transparent; }
QListWidget#quickSearchResults { background: transparent; color: #f5f3ee; outline: none; font-size: 10pt; }
QListWidget#quickSearchResults::item { padding: 6px 10px; border-radius: 6px; }
QListWidget#quickSearchResults::item:selected { background: #232830; color: #f5f3ee; }
QListWidget#foldersList, QListWidget#generatorHistory { background: #111317; border: 1px solid rgba(255,255,255,0.09); border-radius: 8px; color: #f5f3ee; outline: none; }
QListWidget#foldersList::item, QListWidget#generatorHistory::item { padding: 6px 8px; }
QListWidget#foldersList::item:selected, QListWidget#generatorHistory::item:selected { background: #232830; color: #f5f3ee; }
QComboBox { background: #111317; color: #a8a299; border: 1px solid rgba(255,255,255,0.09); border-radius: 6px; padding: 4px 10px; font-size: 9pt; }
QComboBox:focus { border-color: #d4ff3a; }
QSplitter::handle { background: rgba(255,255,255,0.06); }
QCheckBox { color: #a8a299; font-size: 10pt; spacing: 10px; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #8a857d; border-radius: 4px; background: #111317; }
QCheckBox::indicator:hover, QCheckBox::indicator:focus { border-color: #d4ff3a; }
QCheckBox::indicator:checked { background: #d4ff3a; border-color: #d4ff3a; image: url(:/passwords/icons/check.svg); }
QCheckBox::indicator:disabled { border-color: #4a4742; background: #0a0b0d; }
QCheckBox::indicator:checked:disabled { border-color: #6a7a2c; background: #6a7a2c; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px 2px 2px; }
QScrollBar::handle { background: #6b665f; border-radius: 4px; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: #a8a299; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QProgressBar { background: #232830; border: none; border-radius: 3px; }
QProgressBar::chunk { background: #ff5544; border-radius: 3px; }
QProgressBar[score="2"]::chunk { background: #ffb547; }
QProgressBar[score="3"]::chunk, QProgressBar[score="4"]::chunk { background: #5eddb1; }
QProgressBar#signInActivity::chunk { background: #d4ff3a; }
)css");

} // namespace

int loadBundledFonts(const QString& directory)
{
    int loaded = 0;
    for (const char* name : {"Inter", "Fraunces", "JetBrainsMono"}) {
        const QString path = QDir(directory).filePath(QString::fromLatin1(name) + QStringLiteral(".ttf"));
        if (QFontDatabase::addApplicationFont(path) < 0) {
            qWarning("Failed to load bundled font %s", name);
            continue;
        }
        ++loaded;
    }
    // None of the bundled typefaces has emoji, and names and item titles often do: without a
    // named fallback Qt may settle on a font that draws them as empty boxes.
    for (const char* family : {"Inter", "Fraunces", "JetBrains Mono"}) {
        QFont::insertSubstitution(QString::fromLatin1(family), emojiFontFamily);
    }
    return loaded;
}

QPalette themePalette()
{
    const QColor ink(0x0a, 0x0b, 0x0d);
    const QColor paper(0xf5, 0xf3, 0xee);
    const QColor base(0x16, 0x19, 0x1e);
    const QColor raised(0x1c, 0x20, 0x27);
    const QColor light(0x23, 0x28, 0x30);
    const QColor lime(0xd4, 0xff, 0x3a);

    QPalette palette;
    for (const auto role : {QPalette::Window, QPalette::Dark, QPalette::Shadow, QPalette::HighlightedText}) {
        palette.setColor(role, ink);
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
        palette.setColor(role, paper);
    }
    for (const auto role : {QPalette::Base, QPalette::ToolTipBase}) {
        palette.setColor(role, base);
    }
    for (const auto role : {QPalette::AlternateBase, QPalette::Button, QPalette::Mid}) {
        palette.setColor(role, raised);
    }
    for (const auto role : {QPalette::Light, QPalette::Midlight}) {
        palette.setColor(role, light);
    }
    palette.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x85, 0x7d));
    for (const auto role : {QPalette::BrightText, QPalette::Highlight, QPalette::Link, QPalette::LinkVisited}) {
        palette.setColor(role, lime);
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(0x4a, 0x47, 0x42));
    }
    return palette;
}

const QString& applicationStyleSheet()
{
    return styleSheet;
}

void applyTheme(const QString& fontDirectory)
{
    loadBundledFonts(fontDirectory);
    // Qt 6.4 has no colour-scheme switch; the palette below is what makes the widgets dark.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(themePalette());
    qApp->setStyleSheet(applicationStyleSheet());
    QApplication::setWindowIcon(appIcon());
}

} // namespace qh::ui
