#include "ui/update/update_dialog.h"

#include "ui/window/widget_helpers.h"
#include "update/update_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui {

UpdateDialog::UpdateDialog(update::UpdateController& controller, update::UpdateInfo offered, QWidget* parent)
    : QDialog(parent)
    , controller(controller)
    , offer(std::move(offered))
{
    setObjectName(QStringLiteral("updateDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Update available"));
    setMinimumWidth(480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);

    QLabel* version = makeLabel(tr("Tarnwick Passwords %1").arg(offer.version), QStringLiteral("brandName"), this);
    version->setObjectName(QStringLiteral("updateVersion"));
    version->setTextFormat(Qt::PlainText);
    column->addWidget(version);

    QString hint = tr("You have version %1.").arg(controller.version());
    if (offer.size > 0) {
        hint +=
            u' ' + tr("Download size: %1.").arg(QLocale().formattedDataSize(offer.size, 2, QLocale::DataSizeIecFormat));
    }
    QLabel* sizeHint = makeLabel(hint, QStringLiteral("hint"), this, true);
    sizeHint->setObjectName(QStringLiteral("updateHint"));
    sizeHint->setTextFormat(Qt::PlainText);
    column->addWidget(sizeHint);

    if (!offer.notes.trimmed().isEmpty()) {
        auto* notes = new QPlainTextEdit(offer.notes, this);
        notes->setObjectName(QStringLiteral("updateNotes"));
        notes->setAccessibleName(tr("What's new"));
        notes->setReadOnly(true);
        notes->setMinimumHeight(140);
        column->addWidget(notes, 1);
    }

    QLabel* installHint =
        makeLabel(tr("Installing locks your vault and closes the app. Your system asks for your permission."),
                  QStringLiteral("hint"), this, true);
    installHint->setObjectName(QStringLiteral("updateInstallHint"));
    column->addWidget(installHint);

    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("updateProgress"));
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    progress->setAccessibleName(tr("Download progress"));
    progress->hide();
    column->addWidget(progress);

    status = makeLabel(QString(), QStringLiteral("hint"), this, true);
    status->setObjectName(QStringLiteral("updateStatus"));
    status->setTextFormat(Qt::PlainText);
    column->addWidget(status);

    auto* buttons = new QHBoxLayout;
    QPushButton* skip = makeQuietButton(tr("Skip this version"), QStringLiteral("updateSkip"), this);
    skip->setVisible(!offer.mandatory);
    buttons->addWidget(skip);
    buttons->addStretch(1);
    QPushButton* later = makeSecondaryButton(tr("Later"), QStringLiteral("updateLater"), this);
    buttons->addWidget(later);
    install = makePrimaryButton(tr("Download and install"), QStringLiteral("updateInstall"), this);
    buttons->addWidget(install);
    column->addLayout(buttons);

    connect(skip, &QPushButton::clicked, this, [this] {
        this->controller.skip(offer.version);
        close();
    });
    connect(later, &QPushButton::clicked, this, &QDialog::close);
    connect(install, &QPushButton::clicked, this, &UpdateDialog::startDownload);
    connect(&controller, &update::UpdateController::downloadProgress, this, &UpdateDialog::showProgress);
    connect(&controller, &update::UpdateController::downloadFailed, this, &UpdateDialog::showFailure);
    // Closed by any means, the dialog takes its download and the partial file with it.
    connect(this, &QObject::destroyed, &controller, &update::UpdateController::cancelDownload);
}

void UpdateDialog::startDownload()
{
    install->setEnabled(false);
    progress->setRange(0, 0);
    progress->show();
    status->setText(tr("Downloading…"));
    controller.download(offer);
}

void UpdateDialog::showProgress(qint64 received, qint64 total)
{
    // Without a known total the bar stays busy until the download ends.
    if (total > 0) {
        progress->setRange(0, 1000);
        progress->setValue(static_cast<int>(received * 1000 / total));
    }
}

void UpdateDialog::showFailure(const QString& reason)
{
    status->setText(reason);
    progress->hide();
    install->setEnabled(true);
}

} // namespace qh::ui
