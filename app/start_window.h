#pragma once

#include <QWidget>

namespace qh::client {

// The window the entry shows until the vault pages exist: it names the application and
// comes forward when a later start asks for it.
class StartWindow : public QWidget
{
    Q_OBJECT

public:
    explicit StartWindow(QWidget* parent = nullptr);

    void bringToFront();

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace qh::client
