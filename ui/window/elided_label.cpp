#include "ui/window/elided_label.h"

#include "ui/window/widget_helpers.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace qh::ui {

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Without this the label would demand its full text's width and never get narrower.
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    full = text;
    setPlainToolTip(this, text);
    setAccessibleName(text);
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(full, Qt::ElideRight, contentsRect().width()));
}

} // namespace qh::ui
