#include "ui/dialogs/settings_dialog.h"

#include "client/core/app_controller.h"
#include "client/hello/hello_keystore.h"
#include "ui/update/update_prompt.h"
#include "ui/window/about_dialog.h"
#include "ui/window/notice_label.h"
#include "ui/window/sign_out_confirm.h"
#include "ui/window/widget_helpers.h"
#include "update/update_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace qh::ui {

namespace {

using Choices = std::vector<std::pair<int, QString>>;

// Fixed English texts: the values are the only ones the settings file accepts.
const Choices autoLockChoices{{1, QStringLiteral("After 1 minute")},
                              {5, QStringLiteral("After 5 minutes")},
                              {15, QStringLiteral("After 15 minutes")},
                              {60, QStringLiteral("After 1 hour")}};
const Choices clipboardChoices{{15, QStringLiteral("After 15 seconds")},
                               {30, QStringLiteral("After 30 seconds")},
                               {60, QStringLiteral("After 1 minute")},
                               {120, QStringLiteral("After 2 minutes")},
                               {0, QStringLiteral("Never")}};

QString helloOnHint()
{
    return QObject::tr("Opens the vault on this computer with a key kept in your desktop's keyring, once you "
                       "confirm it's you. Removing that key from the keyring turns it off.");
}

} // namespace

SettingsDialog::SettingsDialog(client::AppController& appController, Shell shell, QWidget* parent)
    : QDialog(parent)
    , controller(appController)
    , openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(tr("Settings"));
    setMinimumSize(520, 560);
    resize(560, 680);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(10);
    addSecurity(column, shell);
    column->addSpacing(14);
    addAccount(column);
    column->addSpacing(14);
    addAbout(column, shell.updates);
    column->addStretch(1);
    scroll->setWidget(content);
    frame->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 8, 24, 16);
    buttons->addStretch(1);
    QPushButton* close = makeSecondaryButton(tr("Close"), QStringLiteral("settingsClose"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    frame->addLayout(buttons);
}

void SettingsDialog::setUrlOpener(UrlOpener opener)
{
    openUrl = std::move(opener);
}

QLabel* SettingsDialog::addHint(QVBoxLayout* layout, const QString& text, const QString& objectName)
{
    QLabel* hint = makeLabel(text, QStringLiteral("hint"), layout->parentWidget(), true);
    hint->setObjectName(objectName);
    hint->setTextFormat(Qt::PlainText);
    layout->addWidget(hint);
    return hint;
}

void SettingsDialog::addRow(QVBoxLayout* layout, const QString& caption, QWidget* control)
{
    auto* row = new QHBoxLayout;
    QLabel* label = makeLabel(caption, QStringLiteral("fieldName"), control->parentWidget(), true);
    label->setBuddy(control);
    row->addWidget(label, 1);
    row->addWidget(control);
    layout->addLayout(row);
}

void SettingsDialog::addSwitch(QVBoxLayout* layout, const QString& text, const QString& objectName,
                               bool client::SecuritySettings::*field)
{
    client::Settings& settings = controller.settings();
    auto* box = new QCheckBox(text, layout->parentWidget());
    box->setObjectName(objectName);
    box->setChecked(settings.security().*field);
    connect(box, &QCheckBox::toggled, this, [&settings, field](bool on) {
        settings.update([field, on](client::SecuritySettings& values) { values.*field = on; });
    });
    layout->addWidget(box);
}

void SettingsDialog::addChoice(QVBoxLayout* layout, const QString& caption, const QString& objectName,
                               const Choices& choices, int client::SecuritySettings::*field)
{
    client::Settings& settings = controller.settings();
    auto* box = new QComboBox(layout->parentWidget());
    box->setObjectName(objectName);
    for (const auto& [value, text] : choices) {
        box->addItem(text, value);
    }
    // A value the list does not offer shows the first entry rather than nothing; the setting
    // itself changes only when the user picks one.
    box->setCurrentIndex(std::max(0, box->findData(settings.security().*field)));
    connect(box, &QComboBox::currentIndexChanged, this, [&settings, box, field] {
        const int value = box->currentData().toInt();
        settings.update([field, value](client::SecuritySettings& values) { values.*field = value; });
    });
    addRow(layout, caption, box);
}

void SettingsDialog::addSecurity(QVBoxLayout* layout, const Shell& shell)
{
    QWidget* parent = layout->parentWidget();
    layout->addWidget(makeSectionHeading(tr("Security"), parent));

    if (client::HelloKeystore* keystore = controller.config().helloKeystore) {
        helloToggle = new QCheckBox(tr("Unlock with Windows Hello"), parent);
        helloToggle->setObjectName(QStringLiteral("helloToggle"));
        helloToggle->setChecked(!controller.hello().enabledAccount().empty());
        helloToggle->setEnabled(false); // until the keystore says whether it can be used
        connect(helloToggle, &QCheckBox::clicked, this, &SettingsDialog::toggleHello);
        layout->addWidget(helloToggle);
        helloHint = addHint(layout, QString(), QStringLiteral("helloHint"));
        helloError = new NoticeLabel(QStringLiteral("helloError"), parent);
        layout->addWidget(helloError);
        keystore->checkAvailable(whileAlive(this, [this](const QString& problem) {
            helloStatus = problem;
            refreshHello();
        }));
    }

    addChoice(layout, tr("Lock when idle"), QStringLiteral("autoLock"), autoLockChoices,
              &client::SecuritySettings::autoLockMinutes);
    if (!shell.idleTimeAvailable) {
        // The choice stays: it applies again in a session whose desktop tells.
        addHint(layout,
                tr("Your desktop doesn't tell apps how long you've been away, so this can't apply. Locking when "
                   "the session locks or the computer sleeps still does."),
                QStringLiteral("autoLockProblem"));
    }
    addSwitch(layout, tr("Lock when the session locks or the computer sleeps"), QStringLiteral("lockWithWindows"),
              &client::SecuritySettings::lockWithWindows);
    addChoice(layout, tr("Clear copied passwords"), QStringLiteral("clipboardClear"), clipboardChoices,
              &client::SecuritySettings::clipboardSeconds);
    addHint(layout,
            tr("They're also cleared when the vault locks and when the app quits, and they're marked so that "
               "clipboard managers don't keep them in their history."),
            QStringLiteral("clipboardHint"));

    addSwitch(layout, tr("Hide Passwords from screenshots and screen sharing"), QStringLiteral("hideFromCapture"),
              &client::SecuritySettings::hideFromCapture);
    if (!shell.captureExclusionAvailable) {
        // The switch stays: it applies again on a desktop that can do it.
        addHint(layout,
                tr("This desktop can't keep windows out of screenshots or screen sharing, so this has no effect "
                   "here."),
                QStringLiteral("hideFromCaptureProblem"));
    }
    if (shell.trayAvailable) {
        addSwitch(layout, tr("Keep running in the tray when the window closes"), QStringLiteral("closeToTray"),
                  &client::SecuritySettings::closeToTray);
    }
    addSwitch(layout, tr("Quick Search with Ctrl+Shift+\\"), QStringLiteral("quickSearchToggle"),
              &client::SecuritySettings::quickSearch);
    addHint(layout,
            shell.hotkeyProblem.isEmpty() ? tr("Works from any app while Passwords is running.") : shell.hotkeyProblem,
            QStringLiteral("quickSearchProblem"));

    QPushButton* lockNow = makeSecondaryButton(tr("Lock now"), QStringLiteral("settingsLock"), parent);
    connect(lockNow, &QPushButton::clicked, this, [this] { controller.lock(QString()); });
    layout->addWidget(lockNow, 0, Qt::AlignLeft);
}

void SettingsDialog::addAccount(QVBoxLayout* layout)
{
    QWidget* parent = layout->parentWidget();
    layout->addWidget(makeSectionHeading(tr("Account"), parent));
    if (const QString name = controller.displayName(); !name.isEmpty()) {
        makeInfoRow(layout, tr("Name"), name, QStringLiteral("settingsName"));
    }
    makeInfoRow(layout, tr("Tarnwick account"), controller.displayEmail(), QStringLiteral("settingsEmail"));

    const client::Config& config = controller.config();
    auto* links = new QHBoxLayout;
    if (!config.webVaultUrl.isEmpty()) {
        QPushButton* web = makeSecondaryButton(tr("Open web vault"), QStringLiteral("openWebVault"), parent);
        connect(web, &QPushButton::clicked, this, [this, url = QUrl(config.webVaultUrl)] { openPage(url); });
        links->addWidget(web);
    }
    if (!config.accountSiteUrl.isEmpty()) {
        QPushButton* manage = makeSecondaryButton(tr("Manage Tarnwick account"), QStringLiteral("manageAccount"), parent);
        connect(manage, &QPushButton::clicked, this, [this, url = QUrl(config.accountSiteUrl)] { openPage(url); });
        links->addWidget(manage);
    }
    links->addStretch(1);
    layout->addLayout(links);

    auto* actions = new QHBoxLayout;
    QPushButton* signOut = makeQuietButton(tr("Sign out"), QStringLiteral("signOut"), parent);
    auto* signOutConfirm = new SignOutConfirm(QStringLiteral("signOut"), parent);
    connect(signOut, &QPushButton::clicked, signOutConfirm, &SignOutConfirm::ask);
    connect(signOutConfirm, &SignOutConfirm::confirmed, this, [this] { controller.signOut(); });
    connect(signOutConfirm, &SignOutConfirm::declined, signOut, [signOut] { signOut->setFocus(); });
    actions->addWidget(signOut);
    if (!config.accountSiteUrl.isEmpty()) {
        QPushButton* remove = makeQuietButton(tr("Delete account"), QStringLiteral("deleteAccount"), parent);
        QUrl page(config.accountSiteUrl);
        page.setPath(page.path() + QStringLiteral("/Settings/DeleteAccount"));
        connect(remove, &QPushButton::clicked, this, [this, page] { openPage(page); });
        actions->addWidget(remove);
    }
    actions->addStretch(1);
    layout->addLayout(actions);
    layout->addWidget(signOutConfirm);
    linkError = new NoticeLabel(QStringLiteral("linkError"), parent);
    layout->addWidget(linkError);
    addHint(layout,
            tr("Deleting removes your Tarnwick account and everything in it, this vault included, after 30 days."),
            QStringLiteral("deleteHint"));
}

void SettingsDialog::addAbout(QVBoxLayout* layout, UpdatePrompt* updates)
{
    QWidget* parent = layout->parentWidget();
    layout->addWidget(makeSectionHeading(tr("About"), parent));
    makeInfoRow(layout, tr("Version"), QStringLiteral(TARNWICK_VERSION), QStringLiteral("settingsVersion"));

    addSwitch(layout, tr("Check for updates automatically"), QStringLiteral("autoUpdates"),
              &client::SecuritySettings::checkForUpdates);
    if (updates != nullptr) {
        update::UpdateController& controller = updates->controller();
        QLabel* status = addHint(layout, QString(), QStringLiteral("updatesStatus"));
        auto* row = new QHBoxLayout;
        QPushButton* check = makeSecondaryButton(tr("Check for updates"), QStringLiteral("checkUpdates"), parent);
        connect(check, &QPushButton::clicked, &controller, &update::UpdateController::checkNow);
        row->addWidget(check);
        QPushButton* see = makePrimaryButton(tr("See the update"), QStringLiteral("seeUpdate"), parent);
        connect(see, &QPushButton::clicked, this, [this, updates] { updates->showOffer(this); });
        row->addWidget(see);
        row->addStretch(1);
        layout->addLayout(row);
        const auto refresh = [&controller, status, see] {
            status->setText(controller.statusText());
            status->setVisible(!controller.statusText().isEmpty());
            see->setVisible(controller.offer().has_value());
        };
        refresh();
        connect(&controller, &update::UpdateController::changed, this, refresh);
    }

    QPushButton* about = makeQuietButton(tr("About and licenses"), QStringLiteral("about"), parent);
    connect(about, &QPushButton::clicked, this, [this] {
        auto* dialog = new AboutDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    });
    layout->addWidget(about, 0, Qt::AlignLeft);
}

void SettingsDialog::openPage(const QUrl& url)
{
    if (openUrl(url)) {
        clearNotice(linkError);
    } else {
        showNotice(linkError, tr("No web browser could be started to open %1.").arg(url.toDisplayString()),
                   NoticeLevel::Error);
        // The notice sits below the account buttons, often past the scrolled view's edge.
        if (auto* scroll = findChild<QScrollArea*>()) {
            QTimer::singleShot(0, scroll, [scroll, notice = QPointer<QWidget>(linkError)] {
                if (notice) {
                    scroll->ensureWidgetVisible(notice);
                }
            });
        }
    }
}

void SettingsDialog::refreshHello()
{
    if (helloToggle == nullptr) {
        return;
    }
    // A setup that has failed three times still counts as on: the master password turns it back.
    const bool on = !controller.hello().enabledAccount().empty();
    helloToggle->setChecked(on);
    helloToggle->setEnabled(!helloBusy && (on || helloStatus.isEmpty()));
    helloHint->setText(on || helloStatus.isEmpty() ? helloOnHint() : helloStatus);
}

void SettingsDialog::toggleHello(bool on)
{
    clearNotice(helloError);
    if (!on) {
        controller.hello().forget();
        refreshHello();
        return;
    }
    helloBusy = true;
    refreshHello();
    helloToggle->setChecked(true);
    controller.enableHello(quintptr(winId()), whileAlive(this, [this](const QString& answer) {
                               helloBusy = false;
                               if (!answer.isEmpty()) {
                                   showNotice(helloError, answer, NoticeLevel::Error);
                               }
                               refreshHello();
                           }));
}

} // namespace qh::ui
