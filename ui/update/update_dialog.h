#pragma once

#include "update/update_info.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qh::update {
class UpdateController;
}

namespace qh::ui {

// "Update available": what the offered version brings and how big it is, and from here the user
// downloads and installs it, postpones it or skips that version. Closing it stops a download and
// deletes what arrived.
class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateDialog(update::UpdateController& controller, update::UpdateInfo offer, QWidget* parent);

private:
    void startDownload();
    void showProgress(qint64 received, qint64 total);
    void showFailure(const QString& reason);

    update::UpdateController& controller;
    update::UpdateInfo offer;
    QLabel* status = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* install = nullptr;
};

} // namespace qh::ui
