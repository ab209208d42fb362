#include "client/security/watchtower_run.h"

#include "bridge-common/qt_wipe.h"
#include "client/security/password_verdicts.h"
#include "client/security/strength.h"
#include "crypto/wipe.h"
#include "vault/item_display.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>

namespace qh::client {

using watchtower::Finding;
using watchtower::FindingKind;

WatchtowerRun::WatchtowerRun(Strength& strength, QString breachSite, PasswordVerdicts* verdicts, QObject* parent)
    : QObject(parent)
    , strength(strength)
    , breachSite(std::move(breachSite))
    , verdicts(verdicts)
{}

WatchtowerRun::~WatchtowerRun()
{
    cancel();
}

void WatchtowerRun::start(const std::vector<VaultItem>& items, const QDateTime& now, BreachCheck check,
                          Progress progressFunction, Completion completionFunction)
{
    cancel();
    breachCheck = std::move(check);
    progress = std::move(progressFunction);
    completion = std::move(completionFunction);

    agingBefore = now.addDays(-365);
    source = &items;
    collected = 0;
    // Reserved at once: a map that grows rehashes everything read so far within one turn.
    versions.reserve(items.size());
    collect();
}

void WatchtowerRun::collect()
{
    const std::size_t end = std::min(source->size(), collected + itemsPerSlice);
    for (; collected < end; ++collected) {
        const VaultItem& item = (*source)[collected];
        versions.emplace(item.id, item.version);
        if (item.type != 0) {
            continue;
        }
        std::optional<std::string> bytes = item.payload.string("password");
        if (!bytes || bytes->empty()) {
            continue;
        }
        ++report.checked;
        QString password = QString::fromStdString(*bytes);
        crypto::wipe(*bytes);
        const QString title = itemTitle(item);
        std::size_t group = groups.size();
        if (const auto known = groupOf.constFind(password); known != groupOf.constEnd()) {
            group = known.value();
        } else {
            groups.push_back(PasswordGroup{password, {}, {}, {}, false, {}});
            groupOf.insert(groups.back().password, group);
            recall(groups.back());
        }
        wipe(password); // only released when the group shares it
        groups[group].members.push_back(Target{item.id, title});
        if (item.updatedAt && *item.updatedAt < agingBefore) {
            aging.push_back(Target{item.id, title});
        }
    }
    if (collected < source->size()) {
        QTimer::singleShot(0, this, [this, started = generation] {
            if (generation == started) {
                collect();
            }
        });
        return;
    }
    source = nullptr;
    groupOf.clear();

    if (progress) {
        const Progress notify = progress;
        notify(0, int(groups.size()));
    }
    pump();
}

void WatchtowerRun::cancel()
{
    ++generation;
    source = nullptr;
    collected = 0;
    versions.clear();
    groupOf.clear();
    pending.clear();
    resumeQueued = false;
    for (PasswordGroup& group : groups) {
        wipe(group.password);
    }
    groups.clear();
    aging.clear();
    index = 0;
    nextEstimate = 0;
    nextLookup = 0;
    breachCheck = {};
    progress = {};
    completion = {};
    report = {};
}

void WatchtowerRun::onMeasured(int id, int score, const QString& warning)
{
    // Answers come in request order; anything else belongs to a cancelled run.
    if (pending.empty() || pending.front().id != id) {
        return;
    }
    PasswordGroup& group = groups[pending.front().group];
    group.estimate = Estimate{score, warning};
    if (verdicts) {
        verdicts->rememberEstimate(group.verdictKey, score, warning);
    }
    pending.pop_front();
    pump();
}

// Finishes every group whose answers are all in, in group order, and keeps the estimator and
// the lookups supplied. Answers that arrive while it runs are picked up by the loop itself.
void WatchtowerRun::pump()
{
    if (pumping) {
        return;
    }
    pumping = true;
    const int started = generation;
    std::size_t finished = 0;
    for (;;) {
        requestAhead();
        if (generation != started || index >= groups.size() || !ready(groups[index])) {
            break;
        }
        if (finished == groupsPerSlice) {
            resumeNextTurn();
            break;
        }
        finishGroup(groups[index]);
        ++index;
        ++finished;
        if (progress) {
            const Progress notify = progress; // the call may cancel the run
            notify(int(index), int(groups.size()));
        }
        if (generation != started) {
            break;
        }
    }
    pumping = false;
    if (generation == started && index == groups.size()) {
        finish();
    }
}

void WatchtowerRun::resumeNextTurn()
{
    if (resumeQueued) {
        return;
    }
    resumeQueued = true;
    QTimer::singleShot(0, this, [this, started = generation] {
        if (generation == started) {
            resumeQueued = false;
            pump();
        }
    });
}

void WatchtowerRun::requestAhead()
{
    while (nextEstimate < groups.size() && pending.size() < std::size_t(estimatesAhead)) {
        const std::size_t group = nextEstimate++;
        if (!groups[group].estimate) {
            pending.push_back(PendingEstimate{strength.measure(groups[group].password), group});
        }
    }
    if (!breachCheck) {
        return;
    }
    const BreachCheck check = breachCheck;
    const int started = generation;
    while (generation == started && nextLookup < groups.size() && nextLookup < index + std::size_t(lookupsAhead)) {
        const std::size_t group = nextLookup++;
        if (groups[group].looked) {
            continue;
        }
        check(groups[group].password,
              [run = QPointer<WatchtowerRun>(this), started, group](std::optional<watchtower::Breach> answer) {
                  if (!run || run->generation != started) {
                      return;
                  }
                  PasswordGroup& answered = run->groups[group];
                  answered.looked = true;
                  answered.breach = answer;
                  if (answer && run->verdicts) {
                      run->verdicts->rememberBreach(answered.verdictKey, *answer);
                  }
                  run->pump();
              });
    }
}

// Takes what the session already knows about the group's password.
void WatchtowerRun::recall(PasswordGroup& group)
{
    if (!verdicts) {
        return;
    }
    group.verdictKey = verdicts->keyFor(group.password);
    const PasswordVerdicts::Verdict* known = verdicts->find(group.verdictKey);
    if (!known) {
        return;
    }
    if (known->estimate) {
        group.estimate = Estimate{known->estimate->score, known->estimate->warning};
    }
    if (known->breach && breachCheck) {
        group.looked = true;
        group.breach = known->breach;
    }
}

bool WatchtowerRun::ready(const PasswordGroup& group) const
{
    return group.estimate && (!breachCheck || group.looked);
}

void WatchtowerRun::finishGroup(PasswordGroup& group)
{
    const auto add = [&](FindingKind kind, const QString& message, const QString& detail) {
        for (const Target& member : group.members) {
            report.findings.push_back(Finding{kind, member.itemId, member.title, message, detail});
        }
    };
    if (group.members.size() >= 2) {
        add(FindingKind::Reused, QStringLiteral("Reused across %1 items.").arg(group.members.size()), {});
    }
    if (group.estimate->score < 3) {
        add(FindingKind::Weak, Strength::scoreLabel(group.estimate->score) + QStringLiteral(" password."),
            group.estimate->warning);
    }
    if (breachCheck) {
        if (!group.breach) {
            ++report.unchecked;
            for (const Target& member : group.members) {
                report.uncheckedItems.push_back(member.itemId);
            }
        } else if (group.breach->found) {
            const QString times =
                QLocale(QLocale::English, QLocale::UnitedStates).toString(qlonglong(group.breach->count));
            add(FindingKind::Compromised, QStringLiteral("Found in known breaches (%1 times).").arg(times), breachSite);
        }
    }
    wipe(group.password);
}

void WatchtowerRun::finish()
{
    for (const Target& old : aging) {
        report.findings.push_back(Finding{FindingKind::Aging,
                                          old.itemId,
                                          old.title,
                                          QStringLiteral("Password hasn't been changed in over a year."),
                                          {}});
    }
    watchtower::Report done = std::move(report);
    ItemVersions read = std::move(versions);
    const Completion then = std::move(completion);
    cancel();
    if (then) {
        then(std::move(done), std::move(read));
    }
}

} // namespace qh::client
