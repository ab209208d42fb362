#pragma once

#include "client/security/watchtower_report.h"
#include "vault/vault_item.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qh::client {

class PasswordVerdicts;
class Strength;

// One pass of the security review over the vault's logins: each distinct password is
// estimated and looked up once, and the findings come out group by group in order of first
// appearance, then the aging ones. Estimates and breach lookups of later groups are started
// ahead while earlier ones are pending, so the network hides behind the estimator; the report
// is the one a strictly sequential pass would make.
class WatchtowerRun : public QObject
{
    Q_OBJECT

public:
    using BreachCompletion = std::function<void(std::optional<watchtower::Breach>)>;
    // May answer at once, inside the call.
    using BreachCheck = std::function<void(const QString& password, BreachCompletion completion)>;
    using Progress = std::function<void(int done, int total)>;
    // Every item the run read (all types) by id, with the version it had.
    using ItemVersions = std::unordered_map<std::string, std::int32_t>;
    using Completion = std::function<void(watchtower::Report, ItemVersions)>;

    // breachSite: named as the detail of compromised findings. verdicts, when given, outlives the
    // run: passwords it knows are neither estimated nor looked up again, and what the run learns
    // goes into it.
    WatchtowerRun(Strength& strength, QString breachSite, PasswordVerdicts* verdicts = nullptr,
                  QObject* parent = nullptr);
    ~WatchtowerRun() override;

    // breachCheck may be empty: then nothing is looked up and nothing counts as unchecked.
    // The items are read a slice per event-loop turn, so they must stay as they are while
    // collecting(); whoever changes them starts the run again.
    void start(const std::vector<VaultItem>& items, const QDateTime& now, BreachCheck breachCheck, Progress progress,
               Completion completion);
    bool collecting() const { return source != nullptr; }
    // Complete once the run is no longer collecting().
    const ItemVersions& itemsRead() const { return versions; }
    // Drops the run and overwrites its password copies; late answers are ignored.
    void cancel();

    // How many estimates, and how many groups' breach lookups, may be outstanding at once.
    static constexpr int estimatesAhead = 4;
    static constexpr int lookupsAhead = 32;
    // What one event-loop turn may do, so that no turn grows with the vault: items read, and
    // groups turned into findings when their answers are all in (a rescan knows most of them).
    static constexpr std::size_t itemsPerSlice = 250;
    static constexpr std::size_t groupsPerSlice = 250;

public slots:
    void onMeasured(int id, int score, const QString& warning);

private:
    struct Target
    {
        std::string itemId;
        QString title;
    };
    struct Estimate
    {
        int score = 0;
        QString warning;
    };
    struct PasswordGroup
    {
        QString password;      // private copy, overwritten once the group is done
        QByteArray verdictKey; // the password's name among the verdicts
        std::vector<Target> members;
        std::optional<Estimate> estimate;
        bool looked = false; // the breach lookup answered
        std::optional<watchtower::Breach> breach;
    };
    struct PendingEstimate
    {
        int id = 0;
        std::size_t group = 0;
    };

    void collect();
    void recall(PasswordGroup& group);
    void pump();
    void resumeNextTurn();
    void requestAhead();
    bool ready(const PasswordGroup& group) const;
    void finishGroup(PasswordGroup& group);
    void finish();

    Strength& strength;
    QString breachSite;
    PasswordVerdicts* verdicts;
    const std::vector<VaultItem>* source = nullptr; // while collecting
    std::size_t collected = 0;
    ItemVersions versions;
    QDateTime agingBefore;
    // Keyed by the groups' own copies, so the map adds no copy of a password. Payload text is
    // valid UTF-8, so equal texts are equal bytes.
    QHash<QString, std::size_t> groupOf;
    std::vector<PasswordGroup> groups;
    std::vector<Target> aging;
    std::size_t index = 0;        // the group whose findings come next
    std::size_t nextEstimate = 0; // the next group to send to the estimator
    std::size_t nextLookup = 0;   // the next group to look up
    std::deque<PendingEstimate> pending;
    int generation = 0;
    bool pumping = false;
    bool resumeQueued = false;
    BreachCheck breachCheck;
    Progress progress;
    Completion completion;
    watchtower::Report report;
};

} // namespace qh::client
