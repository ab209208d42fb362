#pragma once

#include <QWidget>

class QLabel;

namespace qh::client {

// The window the entry shows until the vault pages exist: it names the application and
// comes forward when a later start asks for it.
class StartWindow : public QWidget
{
    Q_OBJECT

public:
    explicit StartWindow(QWidget* parent = nullptr);

    void bringToFront();
    void setStatusText(const QString& text);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* status = nullptr;
};

} // namespace qh::client
