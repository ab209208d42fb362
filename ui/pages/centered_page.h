#pragma once

#include <QScrollArea>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qh::ui {

// The frame of the pages shown before the vault opens: one column, 320 to 420 pixels wide,
// centred in the window and scrolling when the window is too short. Starts with the brand mark;
// an optional footer of quiet links sits at the bottom of the window.
class CenteredPage : public QScrollArea
{
    Q_OBJECT

public:
    explicit CenteredPage(QWidget* parent = nullptr);

signals:
    // The footer's "About" link was pressed.
    void aboutRequested();

protected:
    QWidget* column() const { return columnWidget; }
    QVBoxLayout* columnLayout() const { return layout; }

    // Adds a centred, word-wrapped label of the kind to the column; plain text, so that nothing
    // the user typed or the server sent renders as markup.
    QLabel* addCenteredLabel(const QString& text, const QString& kind, const QString& objectName = {},
                             Qt::TextFormat format = Qt::PlainText);
    // Adds the area below the texts that holds the page's notices, inputs and buttons, 12 pixels
    // apart; returns its layout.
    QVBoxLayout* addForm();
    // Adds the "About" link to the footer. Call it last, so that Tab reaches it after the form.
    QPushButton* addAboutLink(const QString& objectName);

private:
    QWidget* columnWidget = nullptr;
    QVBoxLayout* layout = nullptr;
    QWidget* footer = nullptr;
};

} // namespace qh::ui
