#pragma once

#include <QString>
#include <QTextDocument>

namespace qh::test {

// What a QLabel puts on screen for `text` in `format`; a tool tip is such a label in Qt::AutoText.
struct ShownText
{
    QString text;
    bool rich = false;
};

// Markup is parsed as a label would, but never laid out: an <img src="/dev/zero"> in the text
// under test shows as an object character here instead of being loaded.
inline ShownText shownText(const QString& text, Qt::TextFormat format)
{
    ShownText shown;
    shown.rich = format != Qt::PlainText && (format != Qt::AutoText || Qt::mightBeRichText(text));
    if (!shown.rich) {
        shown.text = text;
        return shown;
    }
    QTextDocument document;
    if (format == Qt::MarkdownText) {
        document.setMarkdown(text);
    } else {
        document.setHtml(text);
    }
    shown.text = document.toPlainText();
    return shown;
}

} // namespace qh::test
