#pragma once

#include "client/security/password_verdicts.h"
#include "client/security/watchtower_report.h"
#include "client/security/watchtower_run.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qh::client {

class HttpTransport;
class Strength;
class VaultSession;
class VaultStore;

// Keeps the security review of the open vault current: scans when the items changed, keeps the
// latest report and the breach service's answers, and drops all of it when the vault locks.
class WatchtowerScan : public QObject
{
    Q_OBJECT

public:
    // rangeUrl: the breach range endpoint, ending in "/range/"; empty leaves every password
    // unchecked. The strength script is replaceable for tests.
    WatchtowerScan(VaultStore& store, VaultSession& session, HttpTransport& transport, QString rangeUrl,
                   QString strengthScript = QString(), QObject* parent = nullptr);
    ~WatchtowerScan() override;

    // Starts a run when the items changed since the last report, or always with force.
    void scan(bool force);

    const std::optional<watchtower::Report>& report() const { return latest; }
    bool running() const { return isRunning; }
    int progressDone() const { return done; }
    int progressTotal() const { return total; }
    // The range service's host, named where the check is explained.
    const QString& breachSiteName() const { return breachSite; }

signals:
    void reportChanged();
    void progressChanged();

private:
    // Which items at which versions a report was made from: the item signature, kept as a
    // map so that the check on every store change is one lookup per item, with no sorting. The
    // run builds it while it reads the items, a slice per turn.
    using ItemVersions = WatchtowerRun::ItemVersions;
    bool sameItems(const ItemVersions& versions) const;
    void runWith();
    void checkBreach(const QString& password, WatchtowerRun::BreachCompletion completion);
    void answerLookups(const QString& prefix, const std::optional<QByteArray>& body);
    void reset();
    void setProgress(int doneCount, int totalCount);

    struct Lookup
    {
        QString suffix;
        WatchtowerRun::BreachCompletion completion;
    };

    VaultStore& store;
    VaultSession& session;
    HttpTransport& transport;
    QString rangeUrl;
    QString breachSite;
    QString strengthScript;
    std::unique_ptr<Strength> strength;
    // Until the vault locks; the run reads and fills it.
    PasswordVerdicts verdicts;
    std::unique_ptr<WatchtowerRun> run;
    std::optional<watchtower::Report> latest;
    ItemVersions reportItems;
    bool isRunning = false;
    bool rescan = false;
    int done = 0;
    int total = 0;
    std::map<QString, QByteArray> cache; // answers by hash prefix, until the vault locks
    // Lookups waiting for a prefix already asked for: one request serves them all.
    std::map<QString, std::vector<Lookup>> asked;
    int generation = 0;
};

} // namespace qh::client
