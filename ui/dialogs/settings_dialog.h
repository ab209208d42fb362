#pragma once

#include "client/core/security_settings.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QUrl;
class QVBoxLayout;

namespace qh::client {
class AppController;
}

namespace qh::ui {

class UpdatePrompt;

// The device's security settings, the signed-in account and the version. Every control writes
// its setting at once, so closing the dialog any way keeps what was changed.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // What the desktop shell knows about the desktop the window runs on.
    struct Shell
    {
        bool trayAvailable = false;
        QString hotkeyProblem; // empty when the quick-search hotkey works
        bool idleTimeAvailable = true; // false: the desktop doesn't say how long the user has been away
        bool captureExclusionAvailable = true; // false: windows can't be kept out of screenshots here
        UpdatePrompt* updates = nullptr;       // null: this build doesn't update itself
    };

    // False when no browser could be started.
    using UrlOpener = std::function<bool(const QUrl&)>;

    SettingsDialog(client::AppController& controller, Shell shell, QWidget* parent = nullptr);

    // Tests see which page would open instead of starting a browser.
    void setUrlOpener(UrlOpener opener);

private:
    void addSecurity(QVBoxLayout* layout, const Shell& shell);
    void addAccount(QVBoxLayout* layout);
    void addAbout(QVBoxLayout* layout, UpdatePrompt* updates);
    void addRow(QVBoxLayout* layout, const QString& caption, QWidget* control);
    // The small print under a setting, as plain text.
    QLabel* addHint(QVBoxLayout* layout, const QString& text, const QString& objectName);
    // A check box or a choice that writes one setting whenever the user changes it.
    void addSwitch(QVBoxLayout* layout, const QString& text, const QString& objectName,
                   bool client::SecuritySettings::*field);
    void addChoice(QVBoxLayout* layout, const QString& caption, const QString& objectName,
                   const std::vector<std::pair<int, QString>>& choices, int client::SecuritySettings::*field);
    void toggleHello(bool on);
    void refreshHello();
    void openPage(const QUrl& url);

    client::AppController& controller;
    UrlOpener openUrl;
    QCheckBox* helloToggle = nullptr;
    QLabel* helloHint = nullptr;
    QLabel* helloError = nullptr;
    QLabel* linkError = nullptr;
    bool helloBusy = false;
    QString helloStatus;
};

} // namespace qh::ui
