#include "ui/vault/watchtower_page.h"

#include "client/core/app_controller.h"
#include "client/security/watchtower_scan.h"
#include "ui/vault/score_ring.h"
#include "ui/window/notice_label.h"
#include "ui/window/widget_helpers.h"
#include "vault/item_display.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace qh::ui {

namespace {

using client::watchtower::FindingKind;

struct KindText
{
    QString key;
    QString severity;
    QString description;
};

KindText kindText(FindingKind kind)
{
    switch (kind) {
    case FindingKind::Compromised:
        return {QStringLiteral("compromised"), QStringLiteral("critical"),
                QObject::tr("Found in a known data breach. Change it now.")};
    case FindingKind::Weak:
        return {QStringLiteral("weak"), QStringLiteral("high"),
                QObject::tr("Easy to guess. Generate a stronger password.")};
    case FindingKind::Reused:
        return {QStringLiteral("reused"), QStringLiteral("high"),
                QObject::tr("Used by more than one item: a breach on one site exposes the others.")};
    case FindingKind::Aging:
        return {QStringLiteral("old"), QStringLiteral("medium"),
                QObject::tr("Hasn't been changed in over a year. Consider changing it.")};
    }
    return {QString(), QStringLiteral("medium"), QString()};
}

// Out of the page at once, deleted once control is back in the event loop: the widget may be
// the row whose click is being handled.
void discard(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QLabel* plainLabel(const QString& text, const QString& kind, QWidget* parent, bool wrap)
{
    QLabel* label = makeLabel(text, kind, parent, wrap);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

WatchtowerPage::WatchtowerPage(client::AppController& appController, QWidget* parent)
    : QScrollArea(parent)
    , controller(appController)
{
    setObjectName(QStringLiteral("watchtowerPage"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus); // Tab goes to its controls, not to an invisible stop

    auto* content = new QWidget(this);
    pageLayout = new QVBoxLayout(content);
    pageLayout->setContentsMargins(28, 24, 28, 24);
    pageLayout->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(tr("Watchtower"), QStringLiteral("itemTitle"), content, false), 1);
    rescanButton = makeSecondaryButton(tr("Scan again"), QStringLiteral("watchtowerRescan"), content);
    header->addWidget(rescanButton);
    pageLayout->addLayout(header);

    progressPanel = new QWidget(content);
    auto* progress = new QVBoxLayout(progressPanel);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(6);
    progressLabel = makeLabel(QString(), QStringLiteral("hint"), progressPanel, true);
    progressLabel->setObjectName(QStringLiteral("watchtowerProgress"));
    progress->addWidget(progressLabel);
    progressBar = new QProgressBar(progressPanel);
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(6);
    progressBar->setAccessibleName(tr("Scan progress"));
    progress->addWidget(progressBar);
    pageLayout->addWidget(progressPanel);
    pageLayout->addStretch(1);
    setWidget(content);

    client::WatchtowerScan& scan = controller.watchtower();
    connect(rescanButton, &QPushButton::clicked, this, [&scan] { scan.scan(true); });
    connect(&scan, &client::WatchtowerScan::progressChanged, this, &WatchtowerPage::updateProgress);
    connect(&scan, &client::WatchtowerScan::reportChanged, this, [this] {
        if (isVisible()) {
            render();
        } else {
            stale = true;
        }
    });
    // A report of a large vault is thousands of rows: built when the page is first shown.
    stale = true;
}

void WatchtowerPage::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    if (stale) {
        render();
    } else {
        updateProgress();
    }
}

void WatchtowerPage::updateProgress()
{
    const client::WatchtowerScan& scan = controller.watchtower();
    const bool running = scan.running();
    progressPanel->setVisible(running);
    rescanButton->setEnabled(!running);
    if (running) {
        progressLabel->setText(
            tr("Checked %1 of %2 unique passwords").arg(scan.progressDone()).arg(scan.progressTotal()));
        progressBar->setRange(0, std::max(scan.progressTotal(), 1));
        progressBar->setValue(scan.progressDone());
    }
    for (QWidget* part : verdictParts) {
        part->setVisible(!running);
    }
}

void WatchtowerPage::render()
{
    stale = false;
    const std::optional<client::watchtower::Report>& report = controller.watchtower().report();
    if (!report) {
        dropReport();
        updateProgress();
        return;
    }
    if (reportWidget == nullptr) {
        reportWidget = new QWidget(widget());
        reportWidget->setObjectName(QStringLiteral("watchtowerReport"));
        reportLayout = new QVBoxLayout(reportWidget);
        reportLayout->setContentsMargins(0, 0, 0, 0);
        reportLayout->setSpacing(12);
        pageLayout->insertWidget(pageLayout->count() - 1, reportWidget);
    }
    if (summary != nullptr) {
        discard(summary);
    }
    verdictParts.clear();
    // New parts are shown at once rather than on the next turn, as a layout would, so that the
    // page is never laid out with a part missing.
    summary = buildSummary(*report);
    reportLayout->insertWidget(0, summary);
    summary->show();
    std::size_t at = 0;
    for (const FindingKind kind : client::watchtower::allKinds) {
        updateSection(sections[at++], kind, report->findingsOfKind(kind));
    }
    updateProgress();
}

void WatchtowerPage::dropReport()
{
    if (reportWidget != nullptr) {
        discard(reportWidget);
    }
    reportWidget = nullptr;
    reportLayout = nullptr;
    summary = nullptr;
    sections = {};
    verdictParts.clear();
}

QWidget* WatchtowerPage::buildSummary(const client::watchtower::Report& report)
{
    auto* built = new QWidget(reportWidget);
    auto* layout = new QVBoxLayout(built);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    const int score = report.score();
    const QString grade = report.grade();
    auto* card = new QFrame(built);
    card->setProperty("kind", QStringLiteral("fieldCard"));
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(20, 16, 20, 16);
    cardLayout->setSpacing(20);
    auto* ring = new ScoreRing(score, grade, card);
    ring->setFixedSize(84, 84);
    ring->setObjectName(QStringLiteral("watchtowerRing"));
    ring->setAccessibleName(tr("Grade %1").arg(grade));
    cardLayout->addWidget(ring);
    auto* numbers = new QVBoxLayout;
    numbers->setSpacing(2);
    QLabel* scoreLabel = plainLabel(QString::number(score), QStringLiteral("scoreNumber"), card, false);
    scoreLabel->setObjectName(QStringLiteral("watchtowerScore"));
    numbers->addWidget(scoreLabel);
    QLabel* scoreName = plainLabel(tr("Security score"), QStringLiteral("fieldName"), card, false);
    scoreName->setObjectName(QStringLiteral("watchtowerScoreName"));
    numbers->addWidget(scoreName);
    if (report.unchecked > 0) {
        // Unchecked passwords weigh as compromised, so any score shown now would be a guess that
        // alarms more than it tells: none until the breach service has answered for every one.
        ring->hide();
        scoreLabel->hide();
        scoreName->setText(tr("No security score until every password has been checked for breaches."));
        scoreName->setWordWrap(true);
        verdictParts << scoreName;
    } else {
        verdictParts << ring << scoreLabel << scoreName;
    }
    std::set<std::string> flagged;
    for (const auto& finding : report.findings) {
        flagged.insert(finding.itemId);
    }
    const int attention = int(flagged.size());
    QLabel* summaryLine = makeLabel(
        tr("%1 checked, %2 %3 attention")
            .arg(QStringLiteral("%1 %2").arg(report.checked).arg(report.checked == 1 ? tr("login") : tr("logins")))
            .arg(attention)
            .arg(attention == 1 ? tr("needs") : tr("need")),
        QStringLiteral("hint"), card, true);
    summaryLine->setObjectName(QStringLiteral("watchtowerSummary"));
    numbers->addWidget(summaryLine);
    cardLayout->addLayout(numbers, 1);
    layout->addWidget(card);

    QLabel* privacy = makeLabel(tr("Breach check: only the first 5 characters of each password's SHA-1 hash leave "
                                   "this PC (%1 range API). Weak, reused and old run entirely on this PC.")
                                    .arg(controller.watchtower().breachSiteName()),
                                QStringLiteral("hint"), built, true);
    privacy->setObjectName(QStringLiteral("watchtowerPrivacy"));
    privacy->setTextFormat(Qt::PlainText);
    layout->addWidget(privacy);

    if (report.unchecked > 0) {
        auto* unchecked = new NoticeLabel(QStringLiteral("watchtowerUnchecked"), built);
        showNotice(unchecked,
                   tr("%1 couldn't be checked for breaches. They aren't marked safe.")
                       .arg(QStringLiteral("%1 %2")
                                .arg(report.unchecked)
                                .arg(report.unchecked == 1 ? tr("password") : tr("passwords"))),
                   NoticeLevel::Warning);
        layout->addWidget(unchecked);
    }

    if (report.allClear()) {
        QLabel* clear = plainLabel(tr("All clear."), QStringLiteral("itemTitle"), built, false);
        clear->setObjectName(QStringLiteral("watchtowerClear"));
        layout->addWidget(clear);
        QLabel* none =
            makeLabel(tr("No breached, weak, reused or old passwords."), QStringLiteral("subtitle"), built, true);
        none->setAlignment(Qt::AlignHCenter);
        layout->addWidget(none);
        verdictParts << clear << none;
    } else if (report.findings.empty()) {
        // Some passwords went unchecked: nothing else was found, but the vault isn't clear.
        QLabel* none = makeLabel(tr("No weak, reused or old passwords."), QStringLiteral("subtitle"), built, true);
        none->setObjectName(QStringLiteral("watchtowerNoFindings"));
        none->setAlignment(Qt::AlignHCenter);
        layout->addWidget(none);
    }

    return built;
}

void WatchtowerPage::updateSection(Section& section, FindingKind kind,
                                   std::vector<client::watchtower::Finding> findings)
{
    if (findings.empty()) {
        if (section.box != nullptr) {
            discard(section.box);
        }
        section = Section{};
        return;
    }
    if (section.box != nullptr && findings == section.findings) {
        return;
    }
    const KindText text = kindText(kind);
    if (section.box == nullptr) {
        section.box = new QWidget(reportWidget);
        section.layout = new QVBoxLayout(section.box);
        section.layout->setContentsMargins(0, 0, 0, 0);
        section.layout->setSpacing(12);
        section.layout->addSpacing(8);
        section.heading = plainLabel(QString(), QStringLiteral("findingHeading"), section.box, false);
        section.heading->setObjectName(QStringLiteral("watchtowerKind:") + text.key);
        section.heading->setProperty("severity", text.severity);
        section.layout->addWidget(section.heading);
        section.layout->addWidget(plainLabel(text.description, QStringLiteral("hint"), section.box, true));
        // Below the summary and the kinds before this one.
        int position = 1;
        for (const Section& other : sections) {
            if (&other == &section) {
                break;
            }
            position += other.box != nullptr ? 1 : 0;
        }
        reportLayout->insertWidget(position, section.box);
        section.box->show();
    }
    section.heading->setText(QStringLiteral("%1 · %2").arg(client::watchtower::kindLabel(kind)).arg(findings.size()));

    // A row whose finding is unchanged stays where it is among the others; the rest are made
    // anew. Kept rows keep their order, so that only the new ones need a place in the Tab order.
    std::unordered_map<std::string, std::size_t> oldIndex;
    oldIndex.reserve(section.findings.size());
    for (std::size_t i = 0; i < section.findings.size(); ++i) {
        oldIndex.emplace(section.findings[i].itemId, i);
    }
    std::vector<QPushButton*> rows(findings.size(), nullptr);
    std::vector<bool> kept(section.rows.size(), false);
    std::size_t nextOld = 0;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const auto old = oldIndex.find(findings[i].itemId);
        if (old != oldIndex.end() && old->second >= nextOld && section.findings[old->second] == findings[i]) {
            rows[i] = section.rows[old->second];
            kept[old->second] = true;
            nextOld = old->second + 1;
        }
    }
    for (std::size_t i = 0; i < section.rows.size(); ++i) {
        if (!kept[i]) {
            discard(section.rows[i]);
        }
    }
    // Taken out from the end, where each step is cheap, and put back in report order.
    constexpr int firstRow = 3; // after the spacing, the heading and the description
    while (section.layout->count() > firstRow) {
        delete section.layout->takeAt(section.layout->count() - 1);
    }
    // A new row joins the Tab order at the end; it belongs after the row above it.
    QWidget* previous = rescanButton;
    for (const Section& other : sections) {
        if (&other == &section) {
            break;
        }
        previous = other.rows.empty() ? previous : other.rows.back();
    }
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (rows[i] == nullptr) {
            rows[i] = buildRow(findings[i], text.key, section.box);
            rows[i]->show();
            QWidget::setTabOrder(previous, rows[i]);
        }
        section.layout->addWidget(rows[i]);
        previous = rows[i];
    }
    section.rows = std::move(rows);
    section.findings = std::move(findings);
}

QPushButton* WatchtowerPage::buildRow(const client::watchtower::Finding& finding, const QString& kindKey,
                                      QWidget* parent)
{
    const QString line = client::watchtower::findingLine(finding);
    auto* row = new QPushButton(parent);
    row->setProperty("kind", QStringLiteral("findingRow"));
    row->setObjectName(QStringLiteral("finding:%1:%2").arg(kindKey, QString::fromStdString(finding.itemId)));
    row->setCursor(Qt::PointingHandCursor);
    pressOnEnter(row); // Enter opens a focused row, as Space does
    row->setAccessibleName(QStringLiteral("%1. %2").arg(finding.title, line));
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(14, 8, 14, 8);
    rowLayout->setSpacing(2);
    for (QLabel* label : {plainLabel(client::displayLine(finding.title), QStringLiteral("findingName"), row, false),
                          plainLabel(line, QStringLiteral("findingMessage"), row, true)}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(label);
    }
    // As tall as the message needs at the row's width: a wrapped label's size hint guesses
    // a narrow width, and a height fixed from it spread one-line rows apart.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);
    const QString itemId = QString::fromStdString(finding.itemId);
    connect(row, &QPushButton::clicked, this, [this, itemId] { emit openItem(itemId); });
    return row;
}

} // namespace qh::ui
