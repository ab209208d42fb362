#pragma once

#include <QScrollArea>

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

private:
    QWidget* columnWidget = nullptr;
    QVBoxLayout* layout = nullptr;
};

} // namespace qh::ui
