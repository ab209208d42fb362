// The item list's rows: what each role answers, and the signals the view depends on.
#include "ui/vault/item_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>

using qh::client::VaultItem;
using qh::client::watchtower::FindingKind;
using qh::ui::ItemListModel;
using qh::vault::ItemPayload;
using qh::vault::ItemType;

namespace {

// Builds a test item: the type goes in both as the stored integer and as the blank payload's
// template, then the name and any extra string fields are set on that payload.
VaultItem itemOf(const char* id, ItemType type, const QString& name,
                 std::initializer_list<std::pair<const char*, const char*>> fields = {})
{
    VaultItem item;
    item.id = id;
    item.type = static_cast<std::int32_t>(type);
    item.payload = ItemPayload::blank(type);
    item.payload.setString("name", name.toStdString());
    for (const auto& [key, value] : fields) {
        item.payload.setString(key, std::string(value));
    }
    return item;
}

// An id no FindingKind value has: a newer scan may report kinds this client does not know.
const auto unknownKind = static_cast<FindingKind>(9);

} // namespace

// Checks the model through its public calls only, with QAbstractItemModelTester watching every
// call for breaches of the model contract.
class TestItemListModel : public QObject
{
    Q_OBJECT

private:
    // The store the rows point into; filled once, so the pointers stay valid.
    std::vector<VaultItem> store;
    // Recreated by init for each test function, so signal counts and findings never carry over
    // between tests.
    std::unique_ptr<ItemListModel> model;
    // Reports contract breaches as QtTest failures of whichever test function caused them.
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Pointers in store order, so row i is store[i]; they stay valid because the store is never
    // resized after initTestCase.
    std::vector<const VaultItem*> allItems() const
    {
        std::vector<const VaultItem*> items;
        for (const VaultItem& item : store) {
            items.push_back(&item);
        }
        return items;
    }

    // rowOf gives -1 for an id not in the list, and index(-1) is invalid; roles() checks that
    // before reading data.
    QModelIndex indexOf(const std::string& id) const { return model->index(model->rowOf(id)); }

private slots:
    // The order is relied on: rowsAndItems expects "login" at row 0 and "unknown" last, and
    // setItemsResets uses store[7] ("compromised") and store[0] ("login").
    void initTestCase()
    {
        store.push_back(itemOf("login", ItemType::Login, "Bank", {{"username", "ann@example.com"}}));
        // An empty name gives the "Untitled" title, the bullet letter and the id as avatar key.
        store.push_back(itemOf("blank", ItemType::Login, QString()));
        store.push_back(itemOf("spaces", ItemType::Login, "   "));
        store.push_back(itemOf("emoji", ItemType::Login, QStringLiteral("\U0001F600 Games")));
        store.push_back(itemOf("lower", ItemType::Login, QStringLiteral("  \u00e9cole")));
        store.push_back(itemOf("deseret", ItemType::Login, QStringLiteral("\U00010428x")));
        store.push_back(itemOf("note", ItemType::Note, "Wifi", {{"notes", "\n  guest network  \nsecond"}}));
        // store.back() is the note just pushed; it is the only favourite.
        store.back().isFavorite = true;
        store.push_back(itemOf("compromised", ItemType::Login, "Mail", {{"username", "bo"}}));
        store.push_back(itemOf("weak", ItemType::Login, "Forum", {{"username", "cy"}}));
        store.push_back(itemOf("reused", ItemType::Login, "Shop", {{"username", "di"}}));
        store.push_back(itemOf("aging", ItemType::Login, "Router", {{"url", "https://www.router.lan/x"}}));
        store.push_back(itemOf("unknown", ItemType::Login, "Odd", {{"username", "ed"}}));
    }

    // The tester is attached before setItems, so it also watches the reset that fills the model.
    void init()
    {
        model = std::make_unique<ItemListModel>();
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setItems(allItems());
        // Findings are set after the items; "login", "blank" and the other rows without an entry
        // here have no finding.
        model->setFindings({{"compromised", FindingKind::Compromised},
                            {"weak", FindingKind::Weak},
                            {"reused", FindingKind::Reused},
                            {"aging", FindingKind::Aging},
                            {"unknown", unknownKind}});
    }

    void cleanup()
    {
        // The tester goes first so it never outlives the model it watches.
        tester.reset();
        model.reset();
    }

    void roles_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");

        // Each table row names a case and gives the item id, the role to read and the exact
        // expected value, including its type.
        const auto row = [](const char* name, const char* id, int role, const QVariant& value) {
            QTest::newRow(name) << QString::fromLatin1(id) << role << value;
        };
        constexpr int display = Qt::DisplayRole;
        constexpr int accessible = Qt::AccessibleTextRole;

        row("title", "login", display, QStringLiteral("Bank"));
        row("id", "login", ItemListModel::IdRole, QStringLiteral("login"));
        row("subtitle", "login", ItemListModel::SubtitleRole, QStringLiteral("ann@example.com"));
        row("not a favourite", "login", ItemListModel::FavoriteRole, false);
        row("key is the name", "login", ItemListModel::AvatarKeyRole, QStringLiteral("Bank"));
        row("letter", "login", ItemListModel::AvatarLetterRole, QStringLiteral("B"));
        row("no finding label", "login", ItemListModel::FindingLabelRole, QString());
        // No finding and Compromised both give severity 0, so only the label tells them apart.
        row("no finding severity", "login", ItemListModel::FindingSeverityRole, 0);
        row("accessible without finding", "login", accessible, QStringLiteral("Bank, ann@example.com"));

        row("blank title", "blank", display, QStringLiteral("Untitled"));
        row("blank letter", "blank", ItemListModel::AvatarLetterRole, QStringLiteral("\u2022"));
        row("blank key is the id", "blank", ItemListModel::AvatarKeyRole, QStringLiteral("blank"));
        row("spaces title", "spaces", display, QStringLiteral("Untitled"));
        row("spaces letter", "spaces", ItemListModel::AvatarLetterRole, QStringLiteral("\u2022"));
        // Only an empty name falls back to the id; a name of spaces is still the item's own key.
        row("spaces key is the name", "spaces", ItemListModel::AvatarKeyRole, QStringLiteral("   "));

        // The letter is the whole surrogate pair, not only its first UTF-16 unit.
        row("emoji letter is the whole pair", "emoji", ItemListModel::AvatarLetterRole, QStringLiteral("\U0001F600"));
        // Leading spaces are skipped before the letter is taken: "  école" gives É.
        row("letter after spaces, upper-cased", "lower", ItemListModel::AvatarLetterRole, QStringLiteral("\u00c9"));
        row("key keeps the spaces", "lower", ItemListModel::AvatarKeyRole, QStringLiteral("  \u00e9cole"));
        // U+10428 upper-cases to U+10400, which takes case mapping over the whole code point
        // rather than single UTF-16 units.
        row("letter beyond the basic plane, upper-cased", "deseret", ItemListModel::AvatarLetterRole,
            QStringLiteral("\U00010400"));

        row("favourite", "note", ItemListModel::FavoriteRole, true);
        row("note subtitle", "note", ItemListModel::SubtitleRole, QString());
        row("accessible note, name only", "note", accessible, QStringLiteral("Wifi"));

        row("compromised label", "compromised", ItemListModel::FindingLabelRole, QStringLiteral("Compromised"));
        row("compromised severity", "compromised", ItemListModel::FindingSeverityRole, 0);
        row("weak label", "weak", ItemListModel::FindingLabelRole, QStringLiteral("Weak"));
        row("weak severity", "weak", ItemListModel::FindingSeverityRole, 1);
        row("reused label", "reused", ItemListModel::FindingLabelRole, QStringLiteral("Reused"));
        row("reused severity", "reused", ItemListModel::FindingSeverityRole, 1);
        row("aging label", "aging", ItemListModel::FindingLabelRole, QStringLiteral("Aging"));
        row("aging severity", "aging", ItemListModel::FindingSeverityRole, 2);
        // A kind the client does not know has no label and ranks with Aging at severity 2.
        row("unknown kind label", "unknown", ItemListModel::FindingLabelRole, QString());
        row("unknown kind severity", "unknown", ItemListModel::FindingSeverityRole, 2);

        row("accessible with finding", "compromised", accessible, QStringLiteral("Mail, bo, Compromised"));
        row("accessible with host subtitle", "aging", accessible, QStringLiteral("Router, router.lan, Aging"));
        // Without a label, nothing is appended after the subtitle.
        row("accessible, unknown kind", "unknown", accessible, QStringLiteral("Odd, ed"));
    }

    // Reads one role of one row and checks both its type and its value against the table.
    void roles()
    {
        QFETCH(QString, id);
        QFETCH(int, role);
        QFETCH(QVariant, value);
        const QModelIndex index = indexOf(id.toStdString());
        QVERIFY(index.isValid());
        const QVariant actual = model->data(index, role);
        // Types are compared first so that, for example, false cannot pass for 0 or an empty
        // QString for an invalid QVariant.
        QCOMPARE(actual.metaType(), value.metaType());
        QCOMPARE(actual, value);
    }

    void nothingForUnknownRolesOrIndexes_data()
    {
        QTest::addColumn<int>("role");
        QTest::newRow("decoration") << int(Qt::DecorationRole);
        QTest::newRow("tool tip") << int(Qt::ToolTipRole);
        QTest::newRow("user role itself") << int(Qt::UserRole);
        QTest::newRow("gap between the roles") << int(Qt::UserRole + 6);
        QTest::newRow("after the last role") << int(Qt::UserRole + 9);
    }

    // Every role in the table must give an invalid QVariant, as must the null index and the row
    // one past the end.
    void nothingForUnknownRolesOrIndexes()
    {
        QFETCH(int, role);
        QVERIFY(!model->data(model->index(0), role).isValid());
        QVERIFY(!model->data(QModelIndex(), Qt::DisplayRole).isValid());
        QVERIFY(!model->data(model->index(model->rowCount()), Qt::DisplayRole).isValid());
    }

    void rowsAndItems()
    {
        QCOMPARE(model->rowCount(), int(store.size()));
        // The list is flat: a valid parent has no children.
        QCOMPARE(model->rowCount(model->index(0)), 0);
        QCOMPARE(model->rowOf("login"), 0);
        QCOMPARE(model->rowOf("unknown"), int(store.size()) - 1);
        QCOMPARE(model->rowOf("missing"), -1);
        QCOMPARE(model->rowOf(""), -1);
        // itemAt hands back the very pointer given to setItems, and nullptr on either side of the
        // range.
        QCOMPARE(model->itemAt(3), &store[3]);
        QCOMPARE(model->itemAt(-1), nullptr);
        QCOMPARE(model->itemAt(model->rowCount()), nullptr);
    }

    // The rows point into the store: an edit there shows without a new setItems.
    void rowsReadTheStoreNotACopy()
    {
        // The store outlives each model, so the name is put back before the check: a failing
        // QCOMPARE returns at once and would otherwise leave "Credit union" for later tests.
        VaultItem& item = store[0];
        const ItemPayload saved = item.payload;
        item.payload.setString("name", std::string("Credit union"));
        const QString title = model->data(model->index(0), Qt::DisplayRole).toString();
        item.payload = saved;
        QCOMPARE(title, QStringLiteral("Credit union"));
    }

    // Replacing the findings sends exactly one dataChanged, covering row 0 to the last row, with
    // only the roles that depend on a finding.
    void setFindingsAnnouncesEveryRow()
    {
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->setFindings({{"login", FindingKind::Reused}});

        QCOMPARE(changed.size(), 1);
        const QList<QVariant> arguments = changed.takeFirst();
        QCOMPARE(arguments.at(0).toModelIndex(), model->index(0));
        QCOMPARE(arguments.at(1).toModelIndex(), model->index(model->rowCount() - 1));
        // Sorted so the check does not depend on the order in which the model lists the roles.
        QList<int> roles = arguments.at(2).value<QList<int>>();
        std::sort(roles.begin(), roles.end());
        QCOMPARE(roles, (QList<int>{Qt::AccessibleTextRole, ItemListModel::FindingLabelRole,
                                    ItemListModel::FindingSeverityRole}));

        // The map is replaced, not merged.
        QCOMPARE(model->data(indexOf("login"), ItemListModel::FindingLabelRole).toString(), QStringLiteral("Reused"));
        // "compromised" is missing from the new map, so it loses its label and its accessible text
        // drops the finding.
        QCOMPARE(model->data(indexOf("compromised"), ItemListModel::FindingLabelRole).toString(), QString());
        QCOMPARE(model->data(indexOf("compromised"), Qt::AccessibleTextRole).toString(), QStringLiteral("Mail, bo"));
    }

    // With no rows there is no range to announce, so setFindings must emit no dataChanged at all.
    void setFindingsOnAnEmptyListIsQuiet()
    {
        model->setItems({});
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->setFindings({{"login", FindingKind::Weak}});
        QCOMPARE(changed.size(), 0);
    }

    void setItemsResets()
    {
        QSignalSpy aboutToReset(model.get(), &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        // The rows follow the order of the pointers given: "compromised" (store[7]) becomes row 0
        // and "login" row 1.
        model->setItems({&store[7], &store[0]});

        QCOMPARE(aboutToReset.size(), 1);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0), ItemListModel::IdRole).toString(), QStringLiteral("compromised"));
        QCOMPARE(model->rowOf("login"), 1);
        // Items left out of the new list are no longer found, even though they stay in the store.
        QCOMPARE(model->rowOf("weak"), -1);
        // Findings stay with their items across a new list.
        QCOMPARE(model->data(model->index(0), ItemListModel::FindingLabelRole).toString(),
                 QStringLiteral("Compromised"));
    }
};

// A QCoreApplication suffices because the model is tested without drawing anything.
QTEST_GUILESS_MAIN(TestItemListModel)
#include "tst_item_list_model.moc"
