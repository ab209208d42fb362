/*
 * Tests the vault page: its list, search, sort and filters, its detail pane, the row menu, offline
 * mode, the dialogs it opens, locking and keyboard use. Each test builds its own unlocked driver,
 * secret clipboard and shown page, and enter makes the page ask the store for a refresh. serve
 * answers that refresh, and serveAgain starts and answers another, as a background sync would.
 * Checks go by object names and shown texts, and rows are read through rowTexts.
 */
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "ui/shell/secret_clipboard.h"
#include "ui/vault/folders_dialog.h"
#include "ui/vault/generator_dialog.h"
#include "ui/vault/item_editor_dialog.h"
#include "ui/vault/vault_page.h"
#include "vault/json_text.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace qh::client;
using namespace qh::ui;
using qh::test::ControllerDriver;
using qh::test::must;
using qh::test::textOf;
using qh::vault::OrderedJson;

namespace {

using Sample = qh::test::SampleItem;
using qh::test::loginPayload;

} // namespace

class TestVaultPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerDriver> driver;
    std::unique_ptr<SecretClipboard> clipboard;
    std::unique_ptr<VaultPage> page;

    // Answers the store's pending refresh with these items and folders.
    void serve(const std::vector<Sample>& items, const qh::test::SampleFolders& folders = {})
    {
        QVERIFY(qh::test::serveVault(*driver, items, folders));
    }

    // Another refresh, as F5 or the hub would ask for.
    void serveAgain(const std::vector<Sample>& items,
                    const std::vector<std::pair<std::string, std::string>>& folders = {})
    {
        driver->app().store().refresh([] {});
        serve(items, folders);
    }

    QListView* list() const { return must<QListView>(*page, "itemList"); }
    QListWidget* filters() const { return must<QListWidget>(*page, "vaultFilters"); }

    // Filters are found by their UserRole key; an empty key reaches the FOLDERS heading row. A
    // missing key fails the test.
    void pickFilter(const QString& key)
    {
        for (int row = 0; row < filters()->count(); ++row) {
            if (filters()->item(row)->data(Qt::UserRole).toString() == key) {
                filters()->setCurrentRow(row);
                return;
            }
        }
        QFAIL(qPrintable("no filter " + key));
    }

    // Assumes a current filter row; init leaves "all" current once the vault is served.
    QString currentFilterKey() const { return filters()->currentItem()->data(Qt::UserRole).toString(); }

    std::vector<Sample> everyday()
    {
        // The note's name is only spaces and is listed as "Untitled". The default title order is
        // therefore Post office, Untitled, Visa, and the card's notes mention mail only to show
        // that search ignores card notes.
        Sample mail{"mail", 0,
                    loginPayload("Post office", "robin@example.com", "hunter2-but-longer", "https://mail.example.com")};
        Sample card{"card", 1,
                    OrderedJson{{"v", 1},
                                {"type", "card"},
                                {"name", "Visa"},
                                {"number", "4111 1111 1111 1111"},
                                {"notes", "pay the mail order"}}};
        Sample blank{"blank", 2, OrderedJson{{"v", 1}, {"type", "note"}, {"name", "  "}}};
        return {mail, card, blank};
    }

private slots:
    void init()
    {
        // Everything is rebuilt per test, so sort order, clipboard and lock state never carry
        // over.
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        clipboard = std::make_unique<SecretClipboard>(driver->app().settings());
        page = std::make_unique<VaultPage>(driver->app(), *clipboard);
        page->resize(1100, 700);
        page->show();
        page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        // enter runs once the window is active, so the focus checks in later tests see the real
        // focus.
        page->enter();
    }

    void cleanup()
    {
        // The page goes first, as it was built on the clipboard and the app, and must not outlive
        // them.
        page.reset();
        clipboard.reset();
        driver.reset();
    }

    void emptyVaultInvitesTheFirstItem()
    {
        serve({});
        // With nothing stored the list is hidden and invites a first item; any search then
        // switches to the no-match text instead.
        QVERIFY(!list()->isVisible());
        QCOMPARE(textOf(*page, "listEmpty"),
                 QStringLiteral("Nothing in your vault yet. Add your first item with New item."));
        qh::test::type(*page, "vaultSearch", QStringLiteral("x"));
        QCOMPARE(textOf(*page, "listEmpty"), QStringLiteral("Nothing matches."));
    }

    void searchFindsLoginsByAddressNotCardsByNotes()
    {
        serve(everyday());
        QCOMPARE(qh::test::rowTexts(list()), QStringList({"Post office", "Untitled", "Visa"}));
        qh::test::type(*page, "vaultSearch", QStringLiteral("mail"));
        QCOMPARE(qh::test::rowTexts(list()), QStringList({"Post office"}));
        qh::test::type(*page, "vaultSearch", QStringLiteral("nothing like it"));
        QVERIFY(!list()->isVisible());
        QCOMPARE(textOf(*page, "listEmpty"), QStringLiteral("Nothing matches."));
    }

    void sortByRecentUse()
    {
        std::vector<Sample> items = everyday();
        // Only the card has a last use, so sorting by recent use (index 1) puts Visa first, then
        // the rest by title.
        items[1].lastUsedAt = "2026-01-02T10:00:00Z";
        serve(items);
        must<QComboBox>(*page, "vaultSort")->setCurrentIndex(1);
        QCOMPARE(qh::test::rowTexts(list()), QStringList({"Visa", "Post office", "Untitled"}));
    }

    void headingAndWatchtowerLeaveTheListAlone()
    {
        serve(everyday(), {{"f1", "Work"}});
        QCOMPARE(currentFilterKey(), QStringLiteral("all"));
        const QStringList before = qh::test::rowTexts(list());
        auto* area = page->findChild<QStackedWidget*>();
        QVERIFY(area);

        // Picking the heading or the watchtower entry must not narrow the list or change the
        // current filter key.
        pickFilter(QString()); // the FOLDERS heading
        QCOMPARE(qh::test::rowTexts(list()), before);
        pickFilter(QStringLiteral("watchtower"));
        QCOMPARE(qh::test::rowTexts(list()), before);
        QCOMPARE(area->currentWidget()->objectName(), QStringLiteral("watchtowerPage"));

        // Find leaves the watchtower page for the list and focuses the search, with the filter
        // still on "all".
        QTest::keySequence(page.get(), QKeySequence::Find); // back to the list, in the search field
        QCOMPARE(area->currentWidget()->objectName(), QStringLiteral("vaultListAndDetail"));
        QVERIFY(must<QWidget>(*page, "vaultSearch")->hasFocus());
        QCOMPARE(currentFilterKey(), QStringLiteral("all"));
    }

    void folderFilterResetsWhenTheFolderGoes()
    {
        std::vector<Sample> items = everyday();
        // Only the mail item is in f1, so the Work filter shows Post office and the "none" filter
        // shows the other two.
        items[0].folderId = "f1";
        serve(items, {{"f1", "Work"}});
        pickFilter(QStringLiteral("Work"));
        QCOMPARE(qh::test::rowTexts(list()), QStringList({"Post office"}));
        pickFilter(QStringLiteral("none"));
        QCOMPARE(qh::test::rowTexts(list()), QStringList({"Untitled", "Visa"}));
        pickFilter(QStringLiteral("Work"));

        // The item leaves the folder and the folder is no longer served, so the page falls back to
        // "all" with three rows and drops the FOLDERS heading.
        items[0].folderId.reset();
        serveAgain(items);
        QCOMPARE(currentFilterKey(), QStringLiteral("all"));
        QCOMPARE(qh::test::rowTexts(list()).size(), 3);
        QVERIFY(filters()->findItems(QStringLiteral("FOLDERS"), Qt::MatchExactly).isEmpty());
    }

    void selectedItemDeletedElsewhere()
    {
        serve(everyday());
        page->selectItem(QStringLiteral("mail"));
        QCOMPARE(list()->currentIndex().row(), 0);
        QCOMPARE(textOf(*page, "itemTitle"), QStringLiteral("Post office"));

        std::vector<Sample> items = everyday();
        items.erase(items.begin());
        // The first sync after the deletion says the shown item is gone; the next one returns to
        // the plain empty detail.
        serveAgain(items);
        QCOMPARE(textOf(*page, "detailEmpty"), QStringLiteral("This item is no longer in your vault."));
        serveAgain(items);
        QCOMPARE(textOf(*page, "detailEmpty"), QStringLiteral("Select an item to view its details."));
    }

    void backgroundSyncKeepsSelectionAndScroll()
    {
        std::vector<Sample> items;
        for (int i = 0; i < 60; ++i) {
            // Names are zero-padded, Account 00 to 59, so title order matches the ids, and
            // selecting i45 scrolls the list down.
            items.emplace_back(
                "i" + std::to_string(i), 0,
                loginPayload(QStringLiteral("Account %1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "user", "pw"));
        }
        serve(items);
        page->selectItem(QStringLiteral("i45"));
        auto* bar = list()->verticalScrollBar();
        QVERIFY(bar->value() > 0);
        const int scrolled = bar->value();

        // "Account 03 renamed" still sorts between 03 and 04, so a sync that changes only another
        // row must keep both the selection and the scroll value.
        items[3].payload["name"] = "Account 03 renamed";
        items[3].version = 2;
        serveAgain(items);
        QCOMPARE(list()->currentIndex().data(Qt::UserRole + 1).toString(), QStringLiteral("i45"));
        QCOMPARE(bar->value(), scrolled);
    }

    void contextMenuCopiesAndMarksUsed()
    {
        serve(everyday());
        // Row 0 is Post office; the menu is opened by emitting the request for that row's centre.
        const QPoint row = list()->visualRect(list()->model()->index(0, 0)).center();
        emit list()->customContextMenuRequested(row);
        auto* menu = page->findChild<QMenu*>(QStringLiteral("itemMenu"));
        QVERIFY(menu);
        QStringList names;
        for (QAction* action : menu->actions()) {
            names << action->objectName();
        }
        QCOMPARE(names, QStringList({"copyUsername", "copyPassword"}));
        // Action 1 is copyPassword, per the names just compared.
        menu->actions().at(1)->trigger();
        menu->close();

        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(copied->text(), QStringLiteral("hunter2-but-longer"));
        QVERIFY(copied->hasFormat(QString::fromLatin1(SecretClipboard::markerFormat)));
        QCOMPARE(textOf(*page, "vaultToast"), QStringLiteral("Password copied"));
        QVERIFY(must<QLabel>(*page, "vaultToast")->isVisible());
        // The copy also sends a touch request for the item, marking it used.
        QVERIFY(driver->waitFor("/items/mail/touch")); // marking it used
    }

    void cardMenuCopiesDigitsOnly()
    {
        serve(everyday());
        const QPoint row = list()->visualRect(list()->model()->index(2, 0)).center(); // Visa
        emit list()->customContextMenuRequested(row);
        auto* menu = page->findChild<QMenu*>(QStringLiteral("itemMenu"));
        QVERIFY(menu);
        // A card's menu has one action, and it copies the number without spaces.
        QCOMPARE(menu->actions().size(), 1);
        menu->actions().front()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("4111111111111111"));
    }

    void emptyValueCopiesNothing()
    {
        serve({});
        // An empty value copies nothing, so no toast is shown.
        page->copy(QStringLiteral("Username"), QString(), false);
        QVERIFY(!must<QLabel>(*page, "vaultToast")->isVisible());
    }

    void offlineHidesTheWriters()
    {
        serve(everyday());
        // This refresh's answer leaves the store offline; QTRY polls because the state changes
        // only once events run.
        driver->app().store().refresh([] {});
        QVERIFY(driver->answer("/items", 0, {}));
        QTRY_VERIFY(driver->app().store().offline());
        QVERIFY(textOf(*page, "vaultBanner").startsWith(QStringLiteral("Offline: read-only.")));
        // The new-item, import and folder buttons are hidden, a retry button shows, and the three
        // items stay listed.
        for (const char* writer : {"newItem", "openImport", "openFolders"}) {
            QVERIFY2(!must<QWidget>(*page, writer)->isVisible(), writer);
        }
        QVERIFY(must<QPushButton>(*page, "vaultRetry")->isVisible());
        QCOMPARE(qh::test::rowTexts(list()).size(), 3); // still readable

        // F5 sends a new /items request, and answering it restores the writers, hides retry and
        // clears the banner.
        QTest::keyClick(page.get(), Qt::Key_F5);
        QVERIFY(driver->waitFor("/items"));
        serve(everyday());
        QVERIFY(must<QWidget>(*page, "openFolders")->isVisible());
        QVERIFY(!must<QPushButton>(*page, "vaultRetry")->isVisible());
        QVERIFY(textOf(*page, "vaultBanner").isEmpty());
    }

    void editorOpensFromMenuShortcutAndDetail()
    {
        serve(everyday());
        const auto openedEditor = [this] { return page->findChild<ItemEditorDialog*>(); };
        // The new-item menu's card action opens a "New card" editor, which must block its window,
        // whether as an application-modal or a window-modal dialog.
        must<QMenu>(*page, "newItemMenu")->findChild<QAction*>(QStringLiteral("new:card"))->trigger();
        QVERIFY(openedEditor());
        QCOMPARE(openedEditor()->windowTitle(), QStringLiteral("New card"));
        QVERIFY(openedEditor()->isModal() || openedEditor()->windowModality() == Qt::WindowModal);
        // Each editor is deleted before the next check, so findChild finds only the newly opened
        // one.
        delete openedEditor();

        QTest::keyClick(page.get(), Qt::Key_N, Qt::ControlModifier);
        QVERIFY(openedEditor());
        QCOMPARE(openedEditor()->windowTitle(), QStringLiteral("New login"));
        delete openedEditor();

        page->selectItem(QStringLiteral("mail"));
        QTest::mouseClick(must<QPushButton>(*page, "itemEdit"), Qt::LeftButton);
        QVERIFY(openedEditor());
        QCOMPARE(must<QLineEdit>(*openedEditor(), "edit:name")->text(), QStringLiteral("Post office"));

        // Saved elsewhere in the list: the page follows to the saved item.
        emit openedEditor()->saved(QStringLiteral("card"));
        QCOMPARE(list()->currentIndex().data(Qt::UserRole + 1).toString(), QStringLiteral("card"));
        delete openedEditor();
    }

    // The generator from the sidebar and from the editor's password field; what was copied
    // stays listed until the vault locks.
    void generatorFromTheSidebarAndTheEditor()
    {
        serve(everyday());
        QTest::mouseClick(must<QPushButton>(*page, "openGenerator"), Qt::LeftButton);
        // From the sidebar the generator has no Use button, since there is no field to fill.
        auto* generator = page->findChild<GeneratorDialog*>();
        QVERIFY(generator);
        QVERIFY(!generator->findChild<QPushButton*>(QStringLiteral("generatorUse")));
        QTest::mouseClick(must<QPushButton>(*generator, "generatorCopy"), Qt::LeftButton);
        QCOMPARE(must<QListWidget>(*generator, "generatorHistory")->count(), 1);
        delete generator;

        page->openEditor(std::nullopt, qh::vault::ItemType::Login);
        auto* editor = page->findChild<ItemEditorDialog*>();
        QVERIFY(editor);
        QTest::mouseClick(must<QPushButton>(*editor, "editGenerate"), Qt::LeftButton);
        generator = editor->findChild<GeneratorDialog*>();
        QVERIFY(generator);
        // The editor's generator already lists the value copied from the sidebar, so the history
        // outlives a single dialog.
        QCOMPARE(must<QListWidget>(*generator, "generatorHistory")->count(), 1);
        const QString value = textOf(*generator, "generatedValue");
        // Use writes the shown value into the editor's password field.
        QTest::mouseClick(must<QPushButton>(*generator, "generatorUse"), Qt::LeftButton);
        QCOMPARE(must<QLineEdit>(*editor, "edit:password")->text(), value);
        delete editor;

        // After a lock the generator opens with an empty history.
        driver->app().lock(QString());
        page->openGenerator();
        generator = page->findChild<GeneratorDialog*>();
        QVERIFY(generator);
        QCOMPARE(must<QListWidget>(*generator, "generatorHistory")->count(), 0);
        delete generator;
    }

    void foldersButtonOpensTheFolders()
    {
        serve(everyday(), {{"f1", "Work"}});
        QTest::mouseClick(must<QPushButton>(*page, "openFolders"), Qt::LeftButton);
        auto* folders = page->findChild<FoldersDialog*>();
        QVERIFY(folders);
        QVERIFY(folders->isVisible());
        delete folders;
    }

    // The sidebar's buttons answer Enter as they answer Space and a click.
    void sidebarButtonsAnswerEnter_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("settings") << "openSettings";
        QTest::newRow("folders") << "openFolders";
        QTest::newRow("lock") << "lock";
    }

    void sidebarButtonsAnswerEnter()
    {
        QFETCH(QString, button);
        serve(everyday(), {{"f1", "Work"}});
        QSignalSpy settings(page.get(), &VaultPage::settingsRequested);
        // The button under test is found by its object name from the data row.
        auto* pressed = must<QPushButton>(*page, qPrintable(button));
        pressed->setFocus();
        QTest::keyClick(pressed, Qt::Key_Return);
        if (button == QLatin1String("openSettings")) {
            QCOMPARE(settings.count(), 1);
        } else if (button == QLatin1String("openFolders")) {
            QVERIFY(page->findChild<FoldersDialog*>());
            delete page->findChild<FoldersDialog*>();
        } else {
            // The remaining row, lock, must leave the app in the locked phase.
            QCOMPARE(driver->app().state().phase, Phase::Locked);
        }
    }

    // Locking closes the editor at once, unsaved changes and all: it must not wait for an answer.
    void lockClosesTheEditor()
    {
        serve(everyday());
        page->selectItem(QStringLiteral("mail"));
        QTest::mouseClick(must<QPushButton>(*page, "itemEdit"), Qt::LeftButton);
        // QPointer turns null once the editor is deleted, and QTRY waits for that deletion.
        QPointer<ItemEditorDialog> editor = page->findChild<ItemEditorDialog*>();
        QVERIFY(editor);
        must<QLineEdit>(*editor, "edit:username")->setText(QStringLiteral("changed"));
        driver->app().lock(QString());
        QTRY_VERIFY(editor.isNull());
    }

    // Locking drops the shown item's values at once, revealed or not.
    void controlLLocks()
    {
        serve(everyday());
        page->selectItem(QStringLiteral("mail"));
        QTest::mouseClick(must<QPushButton>(*page, "reveal:Password"), Qt::LeftButton);
        // Zero-width spaces are removed before comparing, since a long revealed secret carries
        // them between its characters.
        QCOMPARE(textOf(*page, "field:Password").remove(QChar(0x200B)), QStringLiteral("hunter2-but-longer"));
        QTest::keyClick(page.get(), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(driver->app().state().phase, Phase::Locked);
        // Runs the pending deferred deletions, so the revealed field's label is gone before the
        // check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("field:Password")));
        QCOMPARE(textOf(*page, "detailEmpty"), QStringLiteral("Select an item to view its details."));
    }

    // Tab from the search field visits only controls a person can see and use.
    void tabVisitsVisibleControls()
    {
        serve({});
        QWidget* search = must<QWidget>(*page, "vaultSearch");
        QTRY_VERIFY(search->hasFocus());
        QStringList visited;
        // Tab is pressed at most twelve times, stopping once focus comes back to the search field;
        // each stop must be visible, and the detail pane itself is never one.
        for (int i = 0; i < 12 && (i == 0 || QApplication::focusWidget() != search); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            QVERIFY2(focused->isVisible(), qPrintable(focused->objectName()));
            visited << focused->objectName();
        }
        QVERIFY2(!visited.contains(QStringLiteral("itemDetail")), qPrintable(visited.join(u',')));
    }

    // Search and filter belong to one visit; the order is a preference and stays for the run.
    void enterForgetsTheLastVisitButNotTheOrder()
    {
        std::vector<Sample> items = everyday();
        items[1].lastUsedAt = "2026-01-02T10:00:00Z";
        serve(items);
        qh::test::type(*page, "vaultSearch", QStringLiteral("mail"));
        must<QComboBox>(*page, "vaultSort")->setCurrentIndex(1);
        pickFilter(QStringLiteral("cards"));
        // A second enter clears the search and the filter but keeps the recent-use sort, so all
        // three rows show with Visa first.
        page->enter(); // as after an unlock
        QCOMPARE(textOf(*page, "vaultSearch"), QString());
        QCOMPARE(currentFilterKey(), QStringLiteral("all"));
        QCOMPARE(must<QComboBox>(*page, "vaultSort")->currentIndex(), 1);
        QCOMPARE(qh::test::rowTexts(list()), QStringList({"Visa", "Post office", "Untitled"}));
    }

    // A search or filter that hides the selected item no longer shows it beside "Nothing matches".
    void filteringAwayTheSelectionClearsTheDetail_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("filter");
        QTest::newRow("search") << "nothing like it"
                                << "";
        QTest::newRow("category") << ""
                                  << "cards";
    }

    void filteringAwayTheSelectionClearsTheDetail()
    {
        QFETCH(QString, search);
        QFETCH(QString, filter);
        serve(everyday());
        page->selectItem(QStringLiteral("mail"));
        QVERIFY(must<QWidget>(*page, "itemTitle")->isVisible());
        // Either a search with no match or the cards filter hides the mail item, and with it the
        // detail's title and password field.
        if (!search.isEmpty()) {
            qh::test::type(*page, "vaultSearch", search);
        }
        if (!filter.isEmpty()) {
            pickFilter(filter);
        }
        QVERIFY(!must<QWidget>(*page, "itemTitle")->isVisible());
        QCOMPARE(textOf(*page, "detailEmpty"), QStringLiteral("Select an item to view its details."));
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("field:Password")));
    }

    // The results are reached from the search field without the mouse.
    void searchKeysReachTheResults_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("shown"); // the detail's title afterwards; empty: none
        QTest::addColumn<bool>("listFocused");
        QTest::addColumn<QString>("searchAfter");
        QTest::newRow("Down enters the list at the first row")
            << "" << int(Qt::Key_Down) << "Post office" << true << "";
        QTest::newRow("Enter opens the first match") << "vis" << int(Qt::Key_Return) << "Visa" << true << "vis";
        QTest::newRow("Enter without a match") << "zzz" << int(Qt::Key_Return) << "" << false << "zzz";
        QTest::newRow("Escape clears the search") << "vis" << int(Qt::Key_Escape) << "" << false << "";
    }

    void searchKeysReachTheResults()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QString, shown);
        QFETCH(bool, listFocused);
        QFETCH(QString, searchAfter);
        serve(everyday());
        auto* search = must<QLineEdit>(*page, "vaultSearch");
        search->setFocus();
        qh::test::type(*page, "vaultSearch", typed);
        // The key is stored as an int in the data table and turned back into a key here.
        QTest::keyClick(search, Qt::Key(key));
        QCOMPARE(search->text(), searchAfter);
        QCOMPARE(list()->hasFocus(), listFocused);
        QCOMPARE(must<QWidget>(*page, "itemTitle")->isVisible(), !shown.isEmpty());
        if (!shown.isEmpty()) {
            QCOMPARE(textOf(*page, "itemTitle"), shown);
            QVERIFY(list()->selectionModel()->isSelected(list()->currentIndex()));
        }
        if (key == Qt::Key_Escape) {
            // After Escape the full list of three is back.
            QCOMPARE(qh::test::rowTexts(list()).size(), 3);
        }
    }

    // Tabbing into the list puts the keyboard on its first row: that row is highlighted as the one shown.
    void tabbingIntoTheListHighlightsTheRow()
    {
        serve(everyday());
        // Focus by Tab makes a row current and selected, and the detail shows that row's title.
        list()->setFocus(Qt::TabFocusReason);
        QVERIFY(list()->currentIndex().isValid());
        QVERIFY(list()->selectionModel()->isSelected(list()->currentIndex()));
        QCOMPARE(textOf(*page, "itemTitle"), list()->currentIndex().data().toString());
    }

    // The row menu opens from the keyboard too, for the row the keyboard is on.
    void rowMenuFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
        QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    }

    void rowMenuFromTheKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        serve(everyday());
        // The card is selected so the menu must show only its copy-number action.
        page->selectItem(QStringLiteral("card"));
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        auto* menu = page->findChild<QMenu*>(QStringLiteral("itemMenu"));
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().front()->objectName(), QStringLiteral("copyCardNumber"));
        const QRect row = list()->visualRect(list()->currentIndex());
        // The menu must open at a point inside the current row's rectangle, in global coordinates.
        QVERIFY(QRect(list()->viewport()->mapToGlobal(row.topLeft()), row.size()).contains(menu->pos()));
        menu->close();
    }

    // Folders read as people read them: numbers by value, letter case aside.
    void foldersInReadingOrder()
    {
        serve(everyday(),
              {{"f1", "Bulk folder 2"}, {"f2", "Bulk folder 10"}, {"f3", "bulk folder 1"}, {"f4", "Archive"}});
        QStringList shown;
        for (int row = 0; row < filters()->count(); ++row) {
            // Only rows whose UserRole + 6 value is 3 are collected; the expected result is
            // exactly the four folder names.
            if (filters()->item(row)->data(Qt::UserRole + 6).toInt() == 3) {
                shown << filters()->item(row)->text();
            }
        }
        // Numbers compare by value, so 1, 2, 10 rather than 1, 10, 2, and "bulk" sorts with "Bulk"
        // regardless of case.
        QCOMPARE(shown, QStringList({"Archive", "bulk folder 1", "Bulk folder 2", "Bulk folder 10"}));
    }
};

QTEST_MAIN(TestVaultPage)
#include "tst_vault_page.moc"
