#pragma once

#include <QScrollArea>

class QLabel;
class QPushButton;

namespace qh::client {
class AppController;
}

namespace qh::ui {

// The security review in place of the list and detail: the score and how far a scan is.
class WatchtowerPage : public QScrollArea
{
    Q_OBJECT

public:
    explicit WatchtowerPage(client::AppController& controller, QWidget* parent = nullptr);

signals:
    void openItem(const QString& itemId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    client::AppController& controller;
    QLabel* summary = nullptr;
    QPushButton* rescanButton = nullptr;
};

} // namespace qh::ui
