#pragma once

#include <QLabel>

class QBoxLayout;
class QVBoxLayout;

namespace qh::ui {

// How loud a notice is; anything past Info is shown as Info.
enum class NoticeLevel : int {
    Error = 0,
    Warning = 1,
    Info = 2,
};

// A page's message line: hidden until showNotice gives it text.
class NoticeLabel : public QLabel
{
    Q_OBJECT

public:
    NoticeLabel(const QString& objectName, QWidget* parent);
};

// Works on any QLabel: styles it for the level, sets the text and shows it only when the text is not empty.
void showNotice(QLabel* label, const QString& text, NoticeLevel level);
void clearNotice(QLabel* label);

// Adds a column for a page's notices that keeps the height of a one-line notice while empty, so
// that a short notice coming or going does not move the form below it; returns its layout.
QVBoxLayout* addNoticeSlot(QBoxLayout* layout, QWidget* parent, const QString& objectName);

} // namespace qh::ui
