// Folder names as people read them: the order of lists and which names count as the same.
#include "ui/vault/folder_names.h"

#include <QTest>

using qh::client::Folder;

namespace {

std::vector<Folder> foldersNamed(const QStringList& names)
{
    std::vector<Folder> folders;
    for (const QString& name : names) {
        // Ids in creation order, as the store keeps them.
        folders.push_back(Folder{"f" + std::to_string(folders.size()), name, std::nullopt, int(folders.size())});
    }
    return folders;
}

} // namespace

class TestFolderNames : public QObject
{
    Q_OBJECT

private slots:
    void readingOrder_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("numbers by value")
            << QStringList{"Bulk folder 2", "Bulk folder 1", "Bulk folder 3", "Bulk folder 0", "Bulk folder 10"}
            << QStringList{"Bulk folder 0", "Bulk folder 1", "Bulk folder 2", "Bulk folder 3", "Bulk folder 10"};
        QTest::newRow("letter case aside") << QStringList{"banking", "Archive", "Cars", "archive 2"}
                                           << QStringList{"Archive", "archive 2", "banking", "Cars"};
        QTest::newRow("accents beside their letter")
            << QStringList{"Zoo", "Éte", "Ete", "Fall"} << QStringList{"Ete", "Éte", "Fall", "Zoo"};
        QTest::newRow("names alike keep the store's order")
            << QStringList{"Work", "work", "Home"} << QStringList{"Home", "Work", "work"};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }

    void readingOrder()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, shown);
        const std::vector<Folder> folders = foldersNamed(stored);
        QStringList names;
        for (const Folder* folder : qh::ui::foldersByName(folders)) {
            names << folder->name;
        }
        QCOMPARE(names, shown);
    }

    void takenNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("except"); // the folder being renamed; empty: a new folder
        QTest::addColumn<QString>("taken");  // id of the folder already so named; empty: the name is free
        QTest::newRow("same") << "Work"
                              << ""
                              << "f0";
        QTest::newRow("letter case") << "WORK"
                                     << ""
                                     << "f0";
        QTest::newRow("spaces around and between") << "  Tax   returns "
                                                   << ""
                                                   << "f1";
        QTest::newRow("full-width letters") << "\uff37ork"
                                            << ""
                                            << "f0";
        QTest::newRow("its own name, in other letters") << "work"
                                                        << "f0"
                                                        << "";
        QTest::newRow("another's name on rename") << "tax returns"
                                                  << "f0"
                                                  << "f1";
        QTest::newRow("a longer name") << "Workshop"
                                       << ""
                                       << "";
        QTest::newRow("another number") << "Tax returns 2"
                                        << ""
                                        << "";
    }

    void takenNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, except);
        QFETCH(QString, taken);
        const std::vector<Folder> folders = foldersNamed({"Work", "Tax returns"});
        std::optional<std::string> exceptId;
        if (!except.isEmpty()) {
            exceptId = except.toStdString();
        }
        const Folder* found = qh::ui::folderNamed(folders, typed, exceptId);
        QCOMPARE(found ? QString::fromStdString(found->id) : QString(), taken);
    }
};

QTEST_MAIN(TestFolderNames)
#include "tst_folder_names.moc"
