#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qh::client::watchtower {

// Worst first: every walk over the kinds goes in this order.
enum class FindingKind : int {
    Compromised = 0,
    Weak = 1,
    Reused = 2,
    Aging = 3,
};

inline constexpr FindingKind allKinds[] = {FindingKind::Compromised, FindingKind::Weak, FindingKind::Reused,
                                           FindingKind::Aging};

struct Finding
{
    FindingKind kind = FindingKind::Compromised;
    std::string itemId;
    QString title; // the item's title when the scan started
    QString message;
    QString detail; // may be empty

    bool operator==(const Finding&) const = default;
};

// How often a password occurs in the breach corpus.
struct Breach
{
    bool found = false; // count > 0
    std::int64_t count = 0;
};

// One pass over the vault's logins: findings in the order the run produced them.
struct Report
{
    std::vector<Finding> findings;
    int checked = 0;   // logins with a non-empty password
    int unchecked = 0; // distinct passwords whose breach check got no answer
    // The logins behind those passwords, in report order: they count as compromised in the score,
    // so that an unreachable breach service never makes a vault look better.
    std::vector<std::string> uncheckedItems;

    // Nothing found and every password checked.
    bool allClear() const { return findings.empty() && unchecked == 0; }
    // 0–100; flagged items weigh by their worst kind. Below 100 unless allClear(): rounding must
    // not hide a finding in a large vault.
    int score() const;
    // gradeFor(score()), but never "A" unless allClear().
    QString grade() const;
    std::vector<Finding> findingsOfKind(FindingKind kind) const;
    // In kind order, report order within a kind.
    std::vector<Finding> findingsFor(const std::string& itemId) const;
    // Every flagged item with its first kind in kind order.
    std::map<std::string, FindingKind> worstKinds() const;

    bool operator==(const Report&) const = default;
};

QString kindLabel(FindingKind kind);
// The finding as one line of sentences: its message, then its detail.
QString findingLine(const Finding& finding);
// "A" to "F" in steps of ten from 90 down.
QString gradeFor(int score);

} // namespace qh::client::watchtower
