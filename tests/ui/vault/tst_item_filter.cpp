#include "ui/vault/item_filter.h"
#include "vault/item_display.h"

#include <QCollator>
#include <QRandomGenerator>
#include <QTest>

#include <thread>

using namespace qh::ui;
using qh::client::VaultItem;
using qh::vault::ItemType;

namespace {

VaultItem item(const std::string& id, ItemType type, const std::string& name, const std::string& username = {},
               const std::string& url = {}, const std::string& notes = {})
{
    VaultItem made;
    made.id = id;
    made.type = std::int32_t(type);
    made.payload = qh::vault::ItemPayload::blank(type);
    made.payload.setString("name", name);
    for (const auto& [key, value] :
         {std::pair{"username", username}, std::pair{"url", url}, std::pair{"notes", notes}}) {
        if (!value.empty()) {
            made.payload.setString(key, value);
        }
    }
    return made;
}

QStringList idsOf(const std::vector<const VaultItem*>& items)
{
    QStringList ids;
    for (const VaultItem* each : items) {
        ids << QString::fromStdString(each->id);
    }
    return ids;
}

// The list's rules done the plain way, everything derived again on every call.
std::vector<const VaultItem*> plainFilter(const std::vector<VaultItem>& items, const ItemQuery& query)
{
    const QString needle = query.search.trimmed().toLower();
    std::vector<const VaultItem*> kept;
    for (const VaultItem& each : items) {
        const bool category = query.category == 0 || (query.category == 1 && each.isFavorite) ||
                              (query.category >= 2 && each.type == query.category - 2);
        const bool folder = query.folderMode == 0 || (query.folderMode == 1 && !each.folderId) ||
                            (query.folderMode == 2 && each.folderId == query.folderId);
        const auto field = [&](const char* key) {
            return QString::fromStdString(each.payload.string(key).value_or("")).toLower();
        };
        const bool login = each.type == 0;
        const bool matches = needle.isEmpty() ||
                             QString::fromStdString(each.payload.name()).toLower().contains(needle) ||
                             (login && (field("username").contains(needle) || field("url").contains(needle)));
        if (category && folder && matches) {
            kept.push_back(&each);
        }
    }
    QCollator collator;
    const auto byTitle = [&](const VaultItem* a, const VaultItem* b) {
        return collator.compare(qh::client::itemTitle(*a), qh::client::itemTitle(*b)) < 0;
    };
    if (query.sort == 0) {
        std::stable_sort(kept.begin(), kept.end(), byTitle);
    } else {
        const auto time = [&](const VaultItem* each) {
            const auto& value = query.sort == 1 ? each->lastUsedAt : each->updatedAt;
            return value ? value->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        };
        std::stable_sort(kept.begin(), kept.end(), [&](const VaultItem* a, const VaultItem* b) {
            return time(a) != time(b) ? time(a) > time(b) : byTitle(a, b);
        });
    }
    return kept;
}

} // namespace

class TestItemFilter : public QObject
{
    Q_OBJECT

private slots:
    // Titles sort as people read them, not by character code; the test machine's locale may be C.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // A login matches by name, user name or address; other types by name only.
    void search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("address of a login, not a card's notes") << "mail" << QStringList{"login"};
        QTest::newRow("user name, any case, spaces trimmed") << "  ROBIN " << QStringList{"login"};
        QTest::newRow("name of any type") << "visa" << QStringList{"card"};
        QTest::newRow("identity user name is not searched") << "robin@" << QStringList{"login"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
        QTest::newRow("empty shows all by title") << "" << QStringList{"identity", "login", "card"};
    }

    void search()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, ids);
        const std::vector<VaultItem> items{
            item("login", ItemType::Login, "Post office", "robin@example.com", "https://mail.example.com"),
            item("card", ItemType::Card, "Visa", {}, {}, "pay the mail order"),
            item("identity", ItemType::Identity, "Me", "robin@example.com"),
        };
        ItemFilter filter;
        filter.update(items);
        ItemQuery query;
        query.search = search;
        QCOMPARE(idsOf(filter.apply(query)), ids);
    }

    void recentlyUsedPutsNeverUsedLastByTitle()
    {
        std::vector<VaultItem> items{item("never-b", ItemType::Login, "Beta"), item("old", ItemType::Login, "Zulu"),
                                     item("never-a", ItemType::Note, "alpha"), item("new", ItemType::Login, "Yankee")};
        items[1].lastUsedAt = QDateTime(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
        items[3].lastUsedAt = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
        ItemFilter filter;
        filter.update(items);
        ItemQuery query;
        query.sort = ItemQuery::RecentlyUsed;
        QCOMPARE(idsOf(filter.apply(query)), QStringList({"new", "old", "never-a", "never-b"}));
        query.sort = ItemQuery::RecentlyUpdated; // no item has an update time: by title
        QCOMPARE(idsOf(filter.apply(query)), QStringList({"never-a", "never-b", "new", "old"}));
    }

    void categoriesAndFolders_data()
    {
        QTest::addColumn<int>("category");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("favourites") << 1 << 0 << QStringList{"fav", "odd"};
        QTest::newRow("logins") << 2 << 0 << QStringList{"fav", "login"};
        QTest::newRow("cards") << 3 << 0 << QStringList{"card"};
        QTest::newRow("unknown type only in all and favourites")
            << 0 << 0 << QStringList{"card", "fav", "login", "odd"};
        QTest::newRow("no folder") << 0 << 1 << QStringList{"card", "odd"};
        QTest::newRow("in the folder") << 0 << 2 << QStringList{"fav", "login"};
    }

    void categoriesAndFolders()
    {
        QFETCH(int, category);
        QFETCH(int, folderMode);
        QFETCH(QStringList, ids);
        std::vector<VaultItem> items{item("login", ItemType::Login, "b"), item("card", ItemType::Card, "a"),
                                     item("fav", ItemType::Login, "ab"), item("odd", ItemType(9), "c")};
        items[0].folderId = "f1";
        items[2].folderId = "f1";
        items[2].isFavorite = true;
        items[3].isFavorite = true;
        ItemFilter filter;
        filter.update(items);
        ItemQuery query;
        query.category = category;
        query.folderMode = folderMode;
        query.folderId = "f1";
        QCOMPARE(idsOf(filter.apply(query)), ids);
    }

    void keptKeysGiveThePlainResult_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("derived on update") << false;
        QTest::newRow("prepared from snapshots") << true;
    }

    // Keys kept between changes give the same lists as deriving everything on every keystroke,
    // also after items change, go and come, and when the store's snapshots derive them on another
    // thread first (some of them stale by the time the filter sees them, and after a lock).
    void keptKeysGiveThePlainResult()
    {
        QFETCH(bool, prepared);
        QRandomGenerator random(7);
        const QStringList words{"Mail",   "mail", "Bank", "bänk",    "Zoë",    "zoe",    "Ärzte", "git",
                                "GitHub", "",     "  ",   "😀 Smile", "Éclair", "eclair", "work",  "Work"};
        std::vector<VaultItem> items;
        const auto randomItem = [&](int i) {
            VaultItem made = item("i" + std::to_string(i), ItemType(random.bounded(5)),
                                  words[random.bounded(int(words.size()))].toStdString(),
                                  words[random.bounded(int(words.size()))].toStdString() + "@example.com",
                                  "https://" + words[random.bounded(int(words.size()))].toStdString() + ".example");
            made.version = int(random.bounded(3));
            made.isFavorite = random.bounded(2) == 0;
            if (random.bounded(3) == 0) {
                made.folderId = "f" + std::to_string(random.bounded(2));
            }
            if (random.bounded(2) == 0) {
                made.lastUsedAt = QDateTime::fromSecsSinceEpoch(random.bounded(5), Qt::UTC);
            }
            if (random.bounded(2) == 0) {
                made.updatedAt = QDateTime::fromSecsSinceEpoch(random.bounded(5), Qt::UTC);
            }
            return made;
        };
        for (int i = 0; i < 200; ++i) {
            items.push_back(randomItem(i));
        }
        ItemFilter filter;
        std::vector<VaultItem> preparedFrom;
        for (int round = 0; round < 5; ++round) {
            if (prepared) {
                std::thread([&] { filter.snapshotObserver()->prepare(preparedFrom); }).join();
            }
            if (round == 3) {
                filter.update({}); // a lock: everything goes, then comes back as it was
                if (prepared) {
                    std::thread([&] { filter.snapshotObserver()->prepare(items); }).join();
                }
            }
            filter.update(items);
            for (const QString search : {"", "mail", "A", "git", "zo", "é", "😀", " work "}) {
                for (int sort = 0; sort < 3; ++sort) {
                    for (int category = 0; category < 6; ++category) {
                        for (int folderMode = 0; folderMode < 3; ++folderMode) {
                            ItemQuery query{category, folderMode, "f1", search, sort};
                            QCOMPARE(idsOf(filter.apply(query)), idsOf(plainFilter(items, query)));
                        }
                    }
                }
            }
            // Some items change (a new version), some go, some come; the snapshot prepared next
            // is sometimes taken before the last changes.
            preparedFrom = items;
            for (int i = 0; i < 30; ++i) {
                if (i == 20 && round % 2 == 0) {
                    preparedFrom = items;
                }
                VaultItem& changed = items[random.bounded(quint32(items.size()))];
                VaultItem replacement = randomItem(0);
                replacement.id = changed.id;
                replacement.version = changed.version + 1;
                changed = std::move(replacement);
            }
            items.erase(items.begin(), items.begin() + 10);
            for (int i = 0; i < 5; ++i) {
                items.push_back(randomItem(1000 + round * 10 + i));
            }
            if (round % 2 == 1) {
                preparedFrom = items;
            }
        }
    }

    void typingGivesThePlainResult_data()
    {
        QTest::addColumn<QStringList>("texts");
        const auto typedAndDeleted = [](const QString& word) {
            QStringList texts;
            for (qsizetype length = 0; length <= word.size(); ++length) {
                texts << word.left(length);
            }
            for (qsizetype length = word.size() - 1; length >= 0; --length) {
                texts << word.left(length);
            }
            return texts;
        };
        QTest::newRow("a word typed and deleted") << typedAndDeleted("github");
        QTest::newRow("capitals and spaces") << typedAndDeleted(" Mail Wo");
        QTest::newRow("accents and surrogates") << typedAndDeleted("zoë😀");
        QTest::newRow("grows at the front") << QStringList{"t", "it", "git", "agit", "git", "it"};
        QTest::newRow("replaced, then narrowed") << QStringList{"git", "mail", "mai", "ail", "mail.", "gmail"};
        QTest::newRow("nothing, then something again") << QStringList{"gitx", "gitxy", "gitx", "git", ""};
        const QString nul(QChar(0));
        QTest::newRow("a character between no keys") << QStringList{"t", "t" + nul + "r", nul, ""};
    }

    // Each keystroke narrows or reuses what the one before found; whatever the order of texts,
    // every list equals searching and sorting everything afresh. Equal titles, equal times and
    // never-used items keep the ties that only a stable order breaks the same way.
    void typingGivesThePlainResult()
    {
        QFETCH(QStringList, texts);
        std::vector<VaultItem> items;
        const QStringList names{"GitHub", "github", "Mail", "Zoë", "zoe 😀", "Work mail", "Agit", "GitLab"};
        for (int i = 0; i < 48; ++i) {
            VaultItem made = item("i" + std::to_string(i), ItemType(i % 5), names[i % names.size()].toStdString(),
                                  i % 3 == 0 ? "robin@gmail.example" : "", i % 4 == 0 ? "https://git.example" : "");
            made.isFavorite = i % 7 == 0;
            if (i % 3 != 0) {
                made.folderId = "f" + std::to_string(i % 2);
            }
            if (i % 4 != 0) {
                made.lastUsedAt = QDateTime::fromSecsSinceEpoch(i % 3, Qt::UTC);
            }
            if (i % 5 != 0) {
                made.updatedAt = QDateTime::fromSecsSinceEpoch(i % 2, Qt::UTC);
            }
            items.push_back(std::move(made));
        }
        ItemFilter filter;
        filter.update(items);
        for (int sort = 0; sort < 3; ++sort) {
            for (int category = 0; category < 6; ++category) {
                for (int folderMode = 0; folderMode < 3; ++folderMode) {
                    for (const QString& text : texts) {
                        ItemQuery query{category, folderMode, "f1", text, sort};
                        QCOMPARE(idsOf(filter.apply(query)), idsOf(plainFilter(items, query)));
                    }
                }
            }
        }
        // Across sorts and filters between keystrokes, and with the items changing under the text.
        ItemQuery query;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            query.search = texts[i];
            query.sort = int(i % 3);
            QCOMPARE(idsOf(filter.apply(query)), idsOf(plainFilter(items, query)));
            query.category = int(i % 2);
            QCOMPARE(idsOf(filter.apply(query)), idsOf(plainFilter(items, query)));
            VaultItem& changed = items[std::size_t(i * 7) % items.size()];
            changed.payload.setString("name", names[(i + 3) % names.size()].toStdString());
            changed.version += 1;
            changed.lastUsedAt = QDateTime::fromSecsSinceEpoch(i % 3, Qt::UTC);
            std::rotate(items.begin(), items.begin() + 1, items.end()); // the store may reorder too
            filter.update(items);
            QCOMPARE(idsOf(filter.apply(query)), idsOf(plainFilter(items, query)));
        }
    }
};

QTEST_MAIN(TestItemFilter)
#include "tst_item_filter.moc"
