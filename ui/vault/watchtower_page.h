#pragma once

#include "client/security/watchtower_report.h"

#include <QList>
#include <QScrollArea>

#include <array>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace qh::client {
class AppController;
}

namespace qh::ui {

// The security review in place of the list and detail: the score ring and counts, a section
// per kind of finding with a row per item, and the progress of a running scan.
class WatchtowerPage : public QScrollArea
{
    Q_OBJECT

public:
    explicit WatchtowerPage(client::AppController& controller, QWidget* parent = nullptr);

    // Rebuilds the report part; updateProgress refreshes the progress panel and the button.
    void render();
    void updateProgress();

signals:
    void openItem(const QString& itemId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One kind's heading, description and rows, in a box of its own so that a new report
    // replaces only the kinds and rows that changed.
    struct Section
    {
        QWidget* box = nullptr;
        QVBoxLayout* layout = nullptr;
        QLabel* heading = nullptr;
        std::vector<client::watchtower::Finding> findings;
        std::vector<QPushButton*> rows; // in the order of findings
    };

    void dropReport();
    QWidget* buildSummary(const client::watchtower::Report& report);
    void updateSection(Section& section, client::watchtower::FindingKind kind,
                       std::vector<client::watchtower::Finding> findings);
    QPushButton* buildRow(const client::watchtower::Finding& finding, const QString& kindKey, QWidget* parent);

    client::AppController& controller;
    QPushButton* rescanButton = nullptr;
    QWidget* progressPanel = nullptr;
    QLabel* progressLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QWidget* reportWidget = nullptr;
    QVBoxLayout* reportLayout = nullptr;
    QWidget* summary = nullptr; // the card and the notes above the kinds, rebuilt with every report
    std::array<Section, std::size(client::watchtower::allKinds)> sections;
    // The parts of the report that judge the whole vault (score, grade, "All clear"): hidden while
    // a scan runs, as the items they judged have changed since.
    QList<QWidget*> verdictParts;
    QVBoxLayout* pageLayout = nullptr;
    // A report that arrived while the page was hidden is built when it is shown: a large
    // report takes milliseconds to lay out, and the vault page rescans on every change.
    bool stale = false;
};

} // namespace qh::ui
