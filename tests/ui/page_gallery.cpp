// Renders every page the main window can show, one PNG each, for looking at the design.
// Drives a real controller with scripted services, so each page shows what a user would see.
// Usage: page_gallery OUTPUT_DIR
#include "client/security/breach_range.h"
#include "client/security/strength.h"
#include "client/security/watchtower_scan.h"
#include "import/bitwarden/bitwarden_export.h"
#include "support/controller_driver.h"
#include "support/fake_hello_keystore.h"
#include "support/sample_vault.h"
#include "ui/bridge/bridge_prompt_dialog.h"
#include "ui/dialogs/import_dialog.h"
#include "ui/pages/sign_in_page.h"
#include "ui/vault/folders_dialog.h"
#include "ui/vault/generator_dialog.h"
#include "ui/vault/item_editor_dialog.h"
#include "ui/vault/quick_search.h"
#include "ui/window/about_dialog.h"
#include "ui/window/app_window.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/window/theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

using qh::test::ControllerDriver;

struct Scene
{
    const char* name;
    std::function<bool(ControllerDriver&)> reach;
    // What a user would have done on the page by then.
    std::function<bool(qh::ui::AppWindow&)> arrange = {};
    // At the smallest size the window allows, to see that everything is still reachable.
    bool smallest = false;
    // With a breach range service, answered by answerBreachLookups.
    bool breachLookups = false;
};

constexpr auto rangeUrl = "https://range.test/range/";

void showSignInMode(qh::ui::AppWindow& window, int mode)
{
    auto* page = window.findChild<qh::ui::SignInPage*>();
    page->findChild<QLineEdit*>(QStringLiteral("accountEmail"))->setText(QStringLiteral("ada@example.com"));
    page->setMode(mode);
}

// Layouts with word-wrapped text settle over more than one pass of posted layout requests.
void settle()
{
    for (int pass = 0; pass < 3; ++pass) {
        QApplication::processEvents();
    }
}

bool save(QWidget& widget, const QDir& output, const char* name)
{
    const QString path = output.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (!widget.grab().save(path, "PNG")) {
        std::fprintf(stderr, "page_gallery: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// What a person's vault looks like after a year or two: every type, folders, favourites.
bool serveSampleVault(ControllerDriver& d)
{
    using qh::test::loginPayload;
    using qh::test::SampleItem;
    using Json = qh::vault::OrderedJson;
    std::vector<SampleItem> items{
        {"gh", 0,
         loginPayload("GitHub", "ada.lovelace@example.com", "correct-horse-battery-staple",
                      "https://github.com/login")},
        {"gm", 0, loginPayload("Gmail", "ada.lovelace@gmail.com", "hunter2", "https://accounts.google.com")},
        {"bk", 0,
         loginPayload("Northwind Bank", "ada1815", "Vq7#pL2!xR9$mT4&", "https://online.northwind-bank.example")},
        {"nf", 0, loginPayload("Netflix", "ada.lovelace@gmail.com", "hunter2", "https://www.netflix.com/login")},
        {"wk", 0, loginPayload("Work VPN", "alovelace", "Analytical-Engine-1843", "https://vpn.babbage-works.example")},
        {"vs", 1,
         Json{{"v", 1},
              {"type", "card"},
              {"name", "Visa Platinum"},
              {"cardholderName", "Ada Lovelace"},
              {"number", "4111111111111111"},
              {"brand", "visa"},
              {"expiry", "08/29"}}},
        {"am", 1,
         Json{{"v", 1},
              {"type", "card"},
              {"name", "Amex"},
              {"cardholderName", "Ada Lovelace"},
              {"number", "378282246310005"},
              {"brand", "amex"}}},
        {"wf", 2, Json{{"v", 1}, {"type", "note"}, {"name", "Home Wi-Fi"}, {"notes", "Network: Difference Engine"}}},
        {"pp", 3,
         Json{{"v", 1}, {"type", "identity"}, {"name", "Passport"}, {"firstName", "Ada"}, {"lastName", "Lovelace"}}},
        {"ns", 2, Json{{"v", 1}, {"type", "note"}, {"name", " "}}},
    };
    items[0].favorite = true;
    items[0].folderId = "work";
    items[4].folderId = "work";
    items[4].updatedAt = "2024-03-11T08:00:00Z"; // not changed for well over a year
    items[5].favorite = true;
    items[0].lastUsedAt = "2026-12-01T09:30:00Z";
    items[1].payload["totp"] = "JBSWY3DPEHPK3PXP";
    items[1].payload["notes"] = "Recovery codes are in the safe.";
    items[1].payload["customFields"] = Json::array({Json{{"name", "Recovery email"}, {"value", "ada@example.org"}},
                                                    Json{{"name", "PIN"}, {"value", "1815"}, {"hidden", true}}});
    return qh::test::serveVault(d, items, {{"work", "Work"}, {"home", "Home"}});
}

// Answers the review's breach lookups as the range service would, with "hunter2" as the one
// breached password, until the review of the sample vault is done.
bool answerBreachLookups(ControllerDriver& d)
{
    const qh::client::watchtower::RangeKey breached = qh::client::watchtower::rangeKeyFor(QStringLiteral("hunter2"));
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QString url;
        for (const auto& pending : d.transport.pending) {
            if (pending.request.url.startsWith(QLatin1String(rangeUrl))) {
                url = pending.request.url;
                break;
            }
        }
        if (!url.isEmpty()) {
            const bool hit = url.endsWith(breached.prefix);
            d.transport.answerUrl(url, 200, hit ? breached.suffix.toLatin1() + ":17043\r\n" : QByteArray());
            continue;
        }
        const qh::client::WatchtowerScan& scan = d.app().watchtower();
        if (scan.report() && !scan.running() && !scan.report()->findings.empty()) {
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

bool reachReview(ControllerDriver& d)
{
    return d.toUnlocked() && serveSampleVault(d) && answerBreachLookups(d);
}

// Opens the Watchtower page once it shows the section of one kind of finding, scrolled to it
// on request.
bool showReview(qh::ui::AppWindow& w, const QString& kindKey, bool scroll)
{
    auto* filters = w.findChild<QListWidget*>(QStringLiteral("vaultFilters"));
    for (int row = 0; row < filters->count(); ++row) {
        if (filters->item(row)->data(Qt::UserRole).toString() == QLatin1String("watchtower")) {
            filters->setCurrentRow(row);
        }
    }
    auto* heading = w.findChild<QWidget*>(QStringLiteral("watchtowerKind:") + kindKey);
    if (heading == nullptr) {
        return false;
    }
    if (!scroll) {
        return true;
    }
    settle(); // laid out before it can be scrolled to
    auto* page = w.findChild<QScrollArea*>(QStringLiteral("watchtowerPage"));
    page->verticalScrollBar()->setValue(heading->mapTo(page->widget(), QPoint()).y() - 24);
    return true;
}

} // namespace

// The browser's confirmation prompt for each question, and with the warning for a login saved
// elsewhere; shown once "allow" is enabled, as the user decides.
bool saveBridgePrompts(const QDir& output)
{
    using qh::client::QuestionKind;
    struct Prompt
    {
        const char* name;
        QuestionKind kind;
        bool hostMismatch;
        const char* itemHost;
        const char* itemName = "Mail";
    };
    const Prompt prompts[] = {
        {"bridge-prompt-fill", QuestionKind::FillPassword, false, "mail.example.com"},
        {"bridge-prompt-fill-mismatch", QuestionKind::FillPassword, true, "accounts.mail-provider.example.com"},
        {"bridge-prompt-fill-mismatch-unknown", QuestionKind::FillPassword, true, ""},
        {"bridge-prompt-code", QuestionKind::UseOneTimeCode, false, "mail.example.com"},
        {"bridge-prompt-save", QuestionKind::SaveLogin, false, "mail.example.com"},
        {"bridge-prompt-update", QuestionKind::UpdateLogin, false, "mail.example.com"},
        // Names and hosts as long as people and sites make them: wrapped, never cut.
        {"bridge-prompt-fill-mismatch-long", QuestionKind::FillPassword, true,
         "customer-accounts.eu-west.regional-banking-services.example-financial-group.com",
         "Joint savings account at the regional bank (shared with the family, ask before changing)"},
    };
    for (const Prompt& prompt : prompts) {
        qh::client::BridgeQuestion question;
        question.kind = prompt.kind;
        question.itemName = QString::fromUtf8(prompt.itemName);
        question.username = QStringLiteral("ada.lovelace@example.com");
        question.pageHost = prompt.hostMismatch ? QStringLiteral("signin.mail-provider-login.example.net")
                                                : QStringLiteral("mail.example.com");
        question.itemHost = QString::fromLatin1(prompt.itemHost);
        question.hostMismatch = prompt.hostMismatch;
        qh::ui::BridgePromptDialog dialog(question, std::chrono::milliseconds(0));
        dialog.show();
        auto* allow = dialog.findChild<QPushButton*>(QStringLiteral("bridgeAllow"));
        if (!QTest::qWaitFor([allow] { return allow->isEnabled(); })) {
            std::fprintf(stderr, "page_gallery: the prompt's allow button stayed off\n");
            return false;
        }
        settle();
        if (!save(dialog, output, prompt.name)) {
            return false;
        }
    }
    return true;
}

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_gallery OUTPUT_DIR\n");
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    if (!output.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "page_gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    qh::ui::applyTheme();

    const QString later = QStringLiteral("2030-05-01T16:30:00Z");
    const std::vector<Scene> scenes{
        {"signed-out",
         [](ControllerDriver& d) {
             d.app().start();
             return true;
         }},
        {"create-account",
         [](ControllerDriver& d) {
             d.app().start();
             return true;
         },
         [](qh::ui::AppWindow& w) {
             showSignInMode(w, qh::ui::SignInPage::CreateAccount);
             return true;
         }},
        {"create-account-smallest",
         [](ControllerDriver& d) {
             d.app().start();
             return true;
         },
         [](qh::ui::AppWindow& w) {
             showSignInMode(w, qh::ui::SignInPage::CreateAccount);
             return true;
         },
         true},
        {"verify-email",
         [](ControllerDriver& d) {
             d.app().start();
             return true;
         },
         [](qh::ui::AppWindow& w) {
             showSignInMode(w, qh::ui::SignInPage::CreateAccount);
             w.findChild<QLineEdit*>(QStringLiteral("newEmail"))->setText(QStringLiteral("ada@example.com"));
             w.findChild<qh::ui::SignInPage*>()->setMode(qh::ui::SignInPage::VerifyEmail);
             return true;
         }},
        {"two-step",
         [](ControllerDriver& d) {
             d.app().start();
             return true;
         },
         [](qh::ui::AppWindow& w) {
             showSignInMode(w, qh::ui::SignInPage::TwoStep);
             return true;
         }},
        {"forgot-password",
         [](ControllerDriver& d) {
             d.app().start();
             return true;
         },
         [](qh::ui::AppWindow& w) {
             showSignInMode(w, qh::ui::SignInPage::ForgotPassword);
             return true;
         }},
        {"loading", [](ControllerDriver& d) { return d.signIn(); }},
        {"needs-setup", [](ControllerDriver& d) { return d.toSetup(); }},
        {"needs-setup-typed", [](ControllerDriver& d) { return d.toSetup(); },
         [](qh::ui::AppWindow& w) {
             QTest::keyClicks(w.findChild<QLineEdit*>(QStringLiteral("newMasterPassword")),
                              QStringLiteral("correct horse battery"));
             auto* label = w.findChild<QLabel*>(QStringLiteral("strengthLabel"));
             return QTest::qWaitFor([label] { return !label->text().isEmpty(); }, 120000);
         }},
        {"locked-paused",
         [](ControllerDriver& d) {
             return d.signIn() &&
                    d.load("{\"status\":\"active\",\"unlockAllowed\":false,\"message\":\"Too many wrong master "
                           "passwords.\",\"until\":\"2030-05-01T16:30:00Z\"}",
                           "{\"hasVault\":true,\"kdf\":{\"algorithm\":\"argon2id\",\"iterations\":3,"
                           "\"memoryKiB\":65536,\"parallelism\":1,\"saltBase64\":\"AAAAAAAAAAAAAAAAAAAAAA==\"}}");
         }},
        {"locked", [](ControllerDriver& d) { return d.toLocked(); }},
        {"locked-with-message",
         [](ControllerDriver& d) {
             if (!d.toUnlocked()) {
                 return false;
             }
             d.app().lock(
                 QStringLiteral("Your master password was changed on another device. Unlock with the new one."));
             return true;
         }},
        {"unlocked", [](ControllerDriver& d) { return d.toUnlocked(); }},
        {"vault", [](ControllerDriver& d) { return d.toUnlocked() && serveSampleVault(d); },
         [](qh::ui::AppWindow& w) {
             w.showItem(QStringLiteral("gh"));
             return true;
         }},
        {"vault-login-code-findings", [](ControllerDriver& d) { return d.toUnlocked() && serveSampleVault(d); },
         [](qh::ui::AppWindow& w) {
             w.showItem(QStringLiteral("gm"));
             // The review runs after the sync; its findings come a moment later.
             return QTest::qWaitFor(
                 [&w] { return !w.findChild<QLabel*>(QStringLiteral("itemFindings"))->text().isEmpty(); }, 30000);
         }},
        {"watchtower", reachReview, [](qh::ui::AppWindow& w) { return showReview(w, "compromised", false); }, false, true},
        // The rest of the same report in the smallest window, scrolled to its last section.
        {"watchtower-end", reachReview, [](qh::ui::AppWindow& w) { return showReview(w, "old", true); }, true, true},
        {"vault-card", [](ControllerDriver& d) { return d.toUnlocked() && serveSampleVault(d); },
         [](qh::ui::AppWindow& w) {
             w.showItem(QStringLiteral("am"));
             w.findChild<QPushButton*>(QStringLiteral("reveal:Number"))->click();
             return true;
         }},
        {"vault-smallest", [](ControllerDriver& d) { return d.toUnlocked() && serveSampleVault(d); }, {}, true},
        {"vault-search", [](ControllerDriver& d) { return d.toUnlocked() && serveSampleVault(d); },
         [](qh::ui::AppWindow& w) {
             w.findChild<QLineEdit*>(QStringLiteral("vaultSearch"))->setText(QStringLiteral("gmail"));
             return true;
         }},
        {"account-suspended",
         [&](ControllerDriver& d) {
             return d.signIn() &&
                    d.load("{\"status\":\"suspended\",\"closed\":true,\"deletionDueAt\":\"" + later.toLatin1() + "\"}",
                           {});
         }},
        {"account-deleted",
         [](ControllerDriver& d) { return d.signIn() && d.load("{\"status\":\"erased\",\"closed\":true}", {}); }},
        {"maintenance",
         [&](ControllerDriver& d) {
             return d.signIn() && d.answer("/me", 503,
                                           "{\"error\":\"maintenance\",\"message\":\"We're moving vaults to faster "
                                           "storage. Your vault is safe.\",\"until\":\"" +
                                               later.toLatin1() + "\"}");
         }},
        {"start-failed",
         [](ControllerDriver& d) {
             return d.signIn() &&
                    d.answer("/me", 500, "{\"error\":\"server_error\",\"message\":\"The server had a problem.\"}");
         }},
    };

    for (const Scene& scene : scenes) {
        ControllerDriver driver(nullptr, scene.breachLookups ? QString::fromLatin1(rangeUrl) : QString());
        qh::ui::AppWindow window(driver.app());
        if (scene.smallest) {
            window.resize(window.minimumSize());
        }
        window.show();
        if (!scene.reach(driver)) {
            std::fprintf(stderr, "page_gallery: could not reach %s\n", scene.name);
            return 1;
        }
        if (scene.arrange && !scene.arrange(window)) {
            std::fprintf(stderr, "page_gallery: could not arrange %s\n", scene.name);
            return 1;
        }
        settle();
        if (!save(window, output, scene.name)) {
            return 1;
        }
    }

    // The editor is a window of its own: an existing login, and a new card as it is typed.
    for (const bool card : {false, true}) {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        if (!driver.toUnlocked() || !serveSampleVault(driver)) {
            std::fprintf(stderr, "page_gallery: could not reach the editor\n");
            return 1;
        }
        qh::ui::ItemEditorDialog editor(driver.app(), card ? std::nullopt : std::optional<std::string>("gm"),
                                        card ? qh::vault::ItemType::Card : qh::vault::ItemType::Login, std::nullopt,
                                        &window);
        if (card) {
            editor.findChild<QLineEdit*>(QStringLiteral("edit:name"))->setText(QStringLiteral("Visa Platinum"));
            editor.findChild<QLineEdit*>(QStringLiteral("edit:cardholderName"))->setText(QStringLiteral("Ada Lovelace"));
            editor.findChild<QLineEdit*>(QStringLiteral("edit:number"))->setText(QStringLiteral("4111 1111 1111 1112"));
        }
        editor.show();
        settle();
        if (!save(editor, output, card ? "editor-card" : "editor-login")) {
            return 1;
        }
    }

    // The three small windows around the vault page.
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        if (!driver.toUnlocked() || !serveSampleVault(driver)) {
            std::fprintf(stderr, "page_gallery: could not reach the vault tools\n");
            return 1;
        }
        qh::ui::QuickSearch search(driver.app(), window.clipboard());
        search.refreshResults();
        search.queryField()->setText(QStringLiteral("a"));
        search.adjustSize();
        search.show();
        settle();
        // Before the other windows take the focus, which dismisses it.
        if (!save(search, output, "quick-search")) {
            return 1;
        }
        qh::client::Strength strength;
        QStringList history{QStringLiteral("correct-Horse-battery-staple-42")};
        qh::ui::GeneratorDialog generator(qh::ui::GeneratorDialog::Host{&strength, &history, {}},
                                          [](const QString&) {}, &window);
        generator.show();
        qh::ui::FoldersDialog folders(driver.app(), &window);
        folders.show();
        // The strength estimate arrives from its worker a moment later.
        QTest::qWait(1500);
        settle();
        if (!save(generator, output, "generator") || !save(folders, output, "folders")) {
            return 1;
        }
    }

    // The settings, with a keyring to offer unlocking without the master password.
    {
        qh::test::FakeHelloKeystore keystore;
        ControllerDriver driver(&keystore);
        qh::ui::AppWindow window(driver.app());
        window.setTrayAvailable(true);
        window.show();
        if (!driver.toUnlocked()) {
            std::fprintf(stderr, "page_gallery: could not reach the settings\n");
            return 1;
        }
        qh::ui::SettingsDialog settings(driver.app(), window.shell(), &window);
        settings.show();
        QTest::qWait(100); // the keystore's answer
        settle();
        if (!save(settings, output, "settings")) {
            return 1;
        }
        // A desktop that keeps the idle time to itself, and a portal that refused the shortcut.
        qh::ui::SettingsDialog::Shell hidden = window.shell();
        hidden.idleTimeAvailable = false;
        hidden.hotkeyProblem = QStringLiteral("Another app is using Ctrl+Shift+\\, so Quick Search can't open.");
        qh::ui::SettingsDialog wayland(driver.app(), hidden, &window);
        wayland.show();
        QTest::qWait(100);
        settle();
        if (!save(wayland, output, "settings-no-idle-time")) {
            return 1;
        }
    }

    // The import window for an export with a bit of everything, before and after the run.
    {
        ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        window.show();
        if (!driver.toUnlocked() || !serveSampleVault(driver)) {
            std::fprintf(stderr, "page_gallery: could not reach the import\n");
            return 1;
        }
        const QByteArray exported = R"({"encrypted":false,"folders":[{"id":"f","name":"Work"}],"items":[
            {"type":1,"name":"Mail","folderId":"f","login":{"username":"ada","password":"pw",
             "uris":[{"uri":"https://mail.example"},{"uri":"https://webmail.example"}]}},
            {"type":1,"name":"Shop","login":{"username":"ada","password":"pw2"}},
            {"type":3,"name":"Visa","card":{"number":"4111111111111111","expMonth":"8","expYear":"2029"}},
            {"type":2,"name":"Wi-Fi","notes":"Key: difference engine"},
            {"type":4,"name":"Me","identity":{"firstName":"Ada"}},
            {"type":5,"name":"Server key"}]})";
        qh::ui::ImportDialog import(driver.app(), qh::client::parseBitwardenExport(exported), &window);
        import.show();
        settle();
        if (!save(import, output, "import")) {
            return 1;
        }
    }

    if (!saveBridgePrompts(output)) {
        return 1;
    }

    qh::ui::AboutDialog about;
    about.resize(620, 720);
    about.show();
    settle();
    return save(about, output, "about") ? 0 : 1;
}
