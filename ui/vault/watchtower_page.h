#pragma once

#include <QList>
#include <QScrollArea>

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
    QWidget* buildReport();

    client::AppController& controller;
    QPushButton* rescanButton = nullptr;
    QWidget* progressPanel = nullptr;
    QLabel* progressLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QWidget* reportWidget = nullptr;
    // The parts of the report that judge the whole vault (score, grade, "All clear"): hidden while
    // a scan runs, as the items they judged have changed since.
    QList<QWidget*> verdictParts;
    QVBoxLayout* pageLayout = nullptr;
    // A report that arrived while the page was hidden is built when it is shown: a large
    // report takes milliseconds to lay out, and the vault page rescans on every change.
    bool stale = false;
};

} // namespace qh::ui
