#pragma once

#include "import/bitwarden/import_data.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qh::client {
class AppController;
}

namespace qh::ui {

// Between a parsed export and the upload: what the file holds and what will be lost or
// doubled, then the run's progress with a way to stop it, then what became of it.
class ImportDialog : public QDialog
{
    Q_OBJECT

public:
    ImportDialog(client::AppController& controller, client::ImportData data, QWidget* parent = nullptr);

    // Escape, the close button and "Cancel" close it; while a run goes on they stop the run instead.
    void reject() override;
    bool isRunning() const { return running; }
    // Where the file chooser starts: the downloads folder, where exports land, when there is one.
    static QString startFolder();

private:
    void start();
    void fitHeight();
    void showCount(int done);

    client::AppController& controller;
    client::ImportData data;
    bool running = false;
    QLabel* summary = nullptr;
    QLabel* notes = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* count = nullptr; // "n of N" under the bar
    QLabel* result = nullptr;
    QPushButton* importButton = nullptr;
    QPushButton* closeButton = nullptr;
};

} // namespace qh::ui
