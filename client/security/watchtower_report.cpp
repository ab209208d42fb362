#include "client/security/watchtower_report.h"

#include <algorithm>
#include <cmath>

namespace qh::client::watchtower {

namespace {

double weightOf(FindingKind kind)
{
    switch (kind) {
    case FindingKind::Compromised:
        return 0.0;
    case FindingKind::Weak:
    case FindingKind::Reused:
        return 0.4;
    case FindingKind::Aging:
        return 0.75;
    }
    return 0.0;
}

} // namespace

int Report::score() const
{
    if (checked == 0) {
        return 100;
    }
    std::map<std::string, double> weights;
    for (const auto& [itemId, kind] : worstKinds()) {
        weights.emplace(itemId, weightOf(kind));
    }
    for (const std::string& itemId : uncheckedItems) {
        weights[itemId] = weightOf(FindingKind::Compromised);
    }
    double weightSum = 0.0;
    for (const auto& [itemId, weight] : weights) {
        weightSum += weight;
    }
    const double total = checked;
    const double raw = (total - double(weights.size()) + weightSum) / total * 100.0;
    // std::round takes halves away from zero.
    const int rounded = std::clamp(static_cast<int>(std::round(raw)), 0, 100);
    return allClear() ? rounded : std::min(rounded, 99);
}

QString Report::grade() const
{
    const QString byScore = gradeFor(score());
    return !allClear() && byScore == QLatin1String("A") ? gradeFor(89) : byScore;
}

std::vector<Finding> Report::findingsOfKind(FindingKind kind) const
{
    std::vector<Finding> picked;
    std::copy_if(findings.begin(), findings.end(), std::back_inserter(picked),
                 [kind](const Finding& finding) { return finding.kind == kind; });
    return picked;
}

std::vector<Finding> Report::findingsFor(const std::string& itemId) const
{
    std::vector<Finding> picked;
    for (const FindingKind kind : allKinds) {
        for (const Finding& finding : findings) {
            if (finding.kind == kind && finding.itemId == itemId) {
                picked.push_back(finding);
            }
        }
    }
    return picked;
}

std::map<std::string, FindingKind> Report::worstKinds() const
{
    std::map<std::string, FindingKind> worst;
    for (const Finding& finding : findings) {
        const auto [at, inserted] = worst.emplace(finding.itemId, finding.kind);
        if (!inserted && static_cast<int>(finding.kind) < static_cast<int>(at->second)) {
            at->second = finding.kind;
        }
    }
    return worst;
}

QString kindLabel(FindingKind kind)
{
    switch (kind) {
    case FindingKind::Compromised:
        return QStringLiteral("Compromised");
    case FindingKind::Weak:
        return QStringLiteral("Weak");
    case FindingKind::Reused:
        return QStringLiteral("Reused");
    case FindingKind::Aging:
        return QStringLiteral("Aging");
    }
    return {};
}

QString findingLine(const Finding& finding)
{
    if (finding.detail.isEmpty()) {
        return finding.message;
    }
    // The detail of a breach is the service's host name, which alone would read as a stray word.
    const QString detail =
        finding.kind == FindingKind::Compromised ? QStringLiteral("Source: %1.").arg(finding.detail) : finding.detail;
    return finding.message + QLatin1Char(' ') + detail;
}

QString gradeFor(int score)
{
    if (score >= 90) {
        return QStringLiteral("A");
    }
    if (score >= 80) {
        return QStringLiteral("B");
    }
    if (score >= 70) {
        return QStringLiteral("C");
    }
    if (score >= 60) {
        return QStringLiteral("D");
    }
    return QStringLiteral("F");
}

} // namespace qh::client::watchtower
