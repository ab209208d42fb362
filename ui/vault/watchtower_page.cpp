#include "ui/vault/watchtower_page.h"

#include "client/core/app_controller.h"
#include "client/security/watchtower_scan.h"
#include "ui/window/widget_helpers.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui {

WatchtowerPage::WatchtowerPage(client::AppController& appController, QWidget* parent)
    : QScrollArea(parent)
    , controller(appController)
{
    setObjectName(QStringLiteral("watchtowerPage"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus); // Tab goes to its controls, not to an invisible stop

    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(tr("Watchtower"), QStringLiteral("title"), content));
    summary = makeLabel(QString(), QStringLiteral("subtitle"), content, true);
    summary->setObjectName(QStringLiteral("watchtowerSummary"));
    layout->addWidget(summary);
    rescanButton = makeSecondaryButton(tr("Scan again"), QStringLiteral("watchtowerRescan"), content);
    layout->addWidget(rescanButton, 0, Qt::AlignLeft);
    layout->addStretch(1);
    setWidget(content);

    client::WatchtowerScan& scan = controller.watchtower();
    connect(rescanButton, &QPushButton::clicked, this, [&scan] { scan.scan(true); });
    connect(&scan, &client::WatchtowerScan::reportChanged, this, &WatchtowerPage::refresh);
    connect(&scan, &client::WatchtowerScan::progressChanged, this, &WatchtowerPage::refresh);
    refresh();
}

void WatchtowerPage::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    refresh();
}

// Only while shown: a scan reports progress for every password, and a large report takes
// milliseconds to summarise.
void WatchtowerPage::refresh()
{
    if (!isVisible()) {
        return;
    }
    const client::WatchtowerScan& scan = controller.watchtower();
    rescanButton->setEnabled(!scan.running());
    if (scan.running()) {
        summary->setText(tr("Checking your passwords… %1 of %2").arg(scan.progressDone()).arg(scan.progressTotal()));
    } else if (const auto& report = scan.report(); report && report->checked == 0) {
        summary->setText(tr("No login has a password to check yet."));
    } else if (report) {
        summary->setText(tr("Security score %1 (%2): %3 of %4 logins need attention.")
                             .arg(report->score())
                             .arg(client::watchtower::gradeFor(report->score()))
                             .arg(report->worstKinds().size())
                             .arg(report->checked));
    } else {
        summary->setText(tr("Your passwords haven't been checked yet."));
    }
}

} // namespace qh::ui
