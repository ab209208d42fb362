#pragma once

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace qh::ui {

// The frame of the pages shown before the vault opens: one column, 320 to 420 pixels wide,
// centred in the window and scrolling when the window is too short. Starts with the brand mark.
class CenteredPage : public QScrollArea
{
    Q_OBJECT

public:
    explicit CenteredPage(QWidget* parent = nullptr);

protected:
    QWidget* column() const { return columnWidget; }
    QVBoxLayout* columnLayout() const { return layout; }

    // Adds a centred, word-wrapped label of the kind to the column. A label that shows what the
    // user typed or the server sent is plain text, so that none of it renders as markup.
    QLabel* addCenteredLabel(const QString& text, const QString& kind, const QString& objectName = {},
                             Qt::TextFormat format = Qt::AutoText);
    // Adds the area below the texts that holds the page's notices, inputs and buttons, 12 pixels
    // apart; returns its layout.
    QVBoxLayout* addForm();

private:
    QWidget* columnWidget = nullptr;
    QVBoxLayout* layout = nullptr;
};

} // namespace qh::ui
