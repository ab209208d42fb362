#pragma once

#include <QLabel>

namespace qh::ui {

// A one-line label that shortens its text with an ellipsis to fit its width; the tool tip
// and accessible name keep the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return full; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full;
};

} // namespace qh::ui
