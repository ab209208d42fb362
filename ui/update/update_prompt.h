#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace qh::update {
class UpdateController;
}

namespace qh::ui {

class UpdateDialog;

// The window's side of updating: opens the one update dialog for the current offer, from the
// vault page's update button or from the settings.
class UpdatePrompt : public QObject
{
    Q_OBJECT

public:
    explicit UpdatePrompt(update::UpdateController& controller, QObject* parent = nullptr);

    update::UpdateController& controller() const { return updates; }
    // Opens the dialog over parent, or raises the one already open; nothing without an offer.
    void showOffer(QWidget* parent);

private:
    update::UpdateController& updates;
    QPointer<UpdateDialog> dialog;
};

} // namespace qh::ui
