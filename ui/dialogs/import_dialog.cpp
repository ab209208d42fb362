#include "ui/dialogs/import_dialog.h"

#include "client/core/app_controller.h"
#include "ui/window/notice_label.h"
#include "ui/window/widget_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace qh::ui {

namespace {

QString countText(int count, const QString& one, const QString& many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

QString itemsText(int count)
{
    return countText(count, QObject::tr("item"), QObject::tr("items"));
}

} // namespace

ImportDialog::ImportDialog(client::AppController& appController, client::ImportData importData, QWidget* parent)
    : QDialog(parent)
    , controller(appController)
    , data(std::move(importData))
{
    setObjectName(QStringLiteral("importDialog"));
    setWindowTitle(tr("Import from Bitwarden"));
    setFixedWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(10);

    const int total = int(data.items.size());
    QString found;
    if (total == 0) {
        found = tr("There's nothing to import in this file.");
    } else {
        QStringList kinds;
        const std::tuple<int, QString, QString> counts[] = {{data.logins, tr("login"), tr("logins")},
                                                            {data.cards, tr("card"), tr("cards")},
                                                            {data.notes, tr("note"), tr("notes")},
                                                            {data.identities, tr("identity"), tr("identities")}};
        for (const auto& [count, one, many] : counts) {
            if (count > 0) {
                kinds << countText(count, one, many);
            }
        }
        found = tr("Found %1: %2.").arg(itemsText(total), kinds.join(QStringLiteral(", ")));
    }
    summary = makeLabel(found, QStringLiteral("subtitle"), this, true);
    summary->setObjectName(QStringLiteral("importSummary"));
    summary->setAlignment(Qt::AlignLeft);
    column->addWidget(summary);

    QStringList lines;
    if (data.unsupported > 0) {
        lines << tr("%1 of a kind this app doesn't support will be skipped.").arg(itemsText(data.unsupported));
    }
    if (data.extraUris > 0) {
        lines << tr("Each login keeps its first website: %1 won't be imported.")
                     .arg(countText(data.extraUris, tr("other address"), tr("other addresses")));
    }
    lines << tr("Items you already have will be added again: import checks nothing for duplicates.")
          << tr("That export file holds your passwords unencrypted. Delete it when you're done.");
    notes = makeLabel(lines.join(QLatin1Char('\n')), QStringLiteral("hint"), this, true);
    notes->setObjectName(QStringLiteral("importNotes"));
    column->addWidget(notes);

    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("importProgress"));
    progress->setRange(0, std::max(total, 1));
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    progress->setAccessibleName(tr("Import progress"));
    progress->hide();
    column->addWidget(progress);
    count = makeLabel(QString(), QStringLiteral("hint"), this);
    count->setObjectName(QStringLiteral("importCount"));
    count->setTextFormat(Qt::PlainText);
    count->hide();
    column->addWidget(count);

    result = new NoticeLabel(QStringLiteral("importResult"), this);
    column->addWidget(result);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    closeButton = makeSecondaryButton(tr("Cancel"), QStringLiteral("importClose"), this);
    importButton = makePrimaryButton(tr("Import"), QStringLiteral("importStart"), this);
    importButton->setMinimumWidth(120);
    buttons->addWidget(closeButton);
    buttons->addWidget(importButton);
    column->addLayout(buttons);

    const QString readOnly = controller.readOnlyReason();
    importButton->setEnabled(total > 0 && readOnly.isEmpty());
    if (!readOnly.isEmpty()) {
        showNotice(result, readOnly, NoticeLevel::Warning);
    }
    connect(importButton, &QPushButton::clicked, this, &ImportDialog::start);
    connect(closeButton, &QPushButton::clicked, this, &ImportDialog::reject);
    fitHeight();
}

void ImportDialog::fitHeight()
{
    layout()->activate();
    setFixedHeight(layout()->totalHeightForWidth(width()));
}

QString ImportDialog::startFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return !downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads : QDir::homePath();
}

void ImportDialog::showCount(int done)
{
    const QLocale locale;
    count->setText(tr("%1 of %2").arg(locale.toString(done), locale.toString(qlonglong(progress->maximum()))));
    progress->setValue(done);
    progress->setAccessibleDescription(count->text());
}

void ImportDialog::reject()
{
    if (!running) {
        QDialog::reject();
        return;
    }
    controller.store().stopImportRun();
}

void ImportDialog::start()
{
    if (running || data.items.empty()) {
        return;
    }
    running = true;
    importButton->hide();
    progress->show();
    showCount(0);
    count->show();
    closeButton->setText(tr("Stop"));
    clearNotice(result);
    fitHeight();
    controller.store().startImport(
        std::move(data), whileAlive(this, [this](int done, int) { showCount(done); }),
        whileAlive(this, [this](const client::VaultStore::ImportOutcome& outcome) {
            running = false;
            progress->hide();
            count->hide();
            closeButton->setText(tr("Close"));
            QStringList lines{tr("Imported %1.").arg(itemsText(outcome.imported))};
            if (outcome.failed > 0) {
                lines << tr("%1 couldn't be saved.").arg(outcome.failed);
            }
            if (outcome.stopped) {
                lines << tr("Stopped: %1 not imported.").arg(itemsText(outcome.notImported));
            } else if (!outcome.error.isEmpty()) {
                lines << outcome.error << tr("%1 not imported.").arg(itemsText(outcome.notImported));
            }
            const bool incomplete = outcome.failed > 0 || outcome.notImported > 0;
            showNotice(result, lines.join(QLatin1Char(' ')), incomplete ? NoticeLevel::Warning : NoticeLevel::Info);
            fitHeight();
        }));
}

} // namespace qh::ui
