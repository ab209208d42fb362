#include "vault/item_display.h"

#include "vault/item_type.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace qh::client {

namespace {

QString payloadText(const VaultItem& item, const char* key)
{
    return QString::fromStdString(item.payload.string(key).value_or(std::string()));
}

QString loginSubtitle(const VaultItem& item)
{
    const QString username = payloadText(item, "username");
    if (!username.trimmed().isEmpty()) {
        return username;
    }
    QString url = payloadText(item, "url").trimmed();
    if (url.isEmpty()) {
        return {};
    }
    static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*://"));
    if (!scheme.match(url).hasMatch()) {
        url.prepend(QStringLiteral("https://"));
    }
    QString host = QUrl(url).host(QUrl::FullyDecoded);
    if (host.startsWith(QStringLiteral("www."))) {
        host.remove(0, 4);
    }
    return host;
}

QString cardSubtitle(const VaultItem& item)
{
    QStringList parts;
    QString brand = payloadText(item, "brand").trimmed();
    if (!brand.isEmpty()) {
        brand[0] = brand[0].toUpper();
        parts << brand;
    }
    const QString digits = digitsOnly(payloadText(item, "number"));
    if (digits.size() >= 4) {
        parts << QStringLiteral("\u2022\u2022\u2022\u2022 ") + digits.right(4);
    }
    return parts.join(QLatin1Char(' '));
}

QString identitySubtitle(const VaultItem& item)
{
    QStringList parts;
    for (const char* key : {"firstName", "lastName"}) {
        const QString value = payloadText(item, key);
        if (!value.trimmed().isEmpty()) {
            parts << value;
        }
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

QString itemTitle(const VaultItem& item)
{
    const QString name = QString::fromStdString(item.payload.name());
    return name.trimmed().isEmpty() ? QStringLiteral("Untitled") : name;
}

QString itemSubtitle(const VaultItem& item)
{
    if (!vault::isKnownItemType(item.type)) {
        return QStringLiteral("Unsupported item type");
    }
    switch (static_cast<vault::ItemType>(item.type)) {
    case vault::ItemType::Login:
        return loginSubtitle(item);
    case vault::ItemType::Card:
        return cardSubtitle(item);
    case vault::ItemType::Note:
        // A note's text is often the secret itself: the list, quick search and screen readers get
        // its name only.
        return {};
    case vault::ItemType::Identity:
        return identitySubtitle(item);
    }
    return QStringLiteral("Unsupported item type");
}

QString displayLine(const QString& text)
{
    QString line;
    line.reserve(text.size() + 2);
    bool rightToLeft = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        const char16_t c = unit.unicode();
        if (c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 ||
            c == 0x2029) {
            line += QLatin1Char(' ');
            continue;
        }
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)) {
            line += QChar(QChar::ReplacementCharacter);
            continue;
        }
        char32_t point = c;
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(unit, text.at(i + 1));
            line += unit;
            line += text.at(++i);
        } else {
            line += unit;
        }
        const QChar::Direction direction = QChar::direction(point);
        rightToLeft = rightToLeft || direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
    }
    if (rightToLeft) {
        line.prepend(QChar(0x2068));
        line.append(QChar(0x2069));
    }
    return line;
}

QString digitsOnly(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits += c;
        }
    }
    return digits;
}

std::optional<QString> detectCardBrand(const QString& number)
{
    const QString d = digitsOnly(number);
    if (d.size() < 4) {
        return std::nullopt;
    }
    const int p2 = d.left(2).toInt();
    const int p3 = d.left(3).toInt();
    const int p4 = d.left(4).toInt();
    auto within = [](int value, int low, int high) { return value >= low && value <= high; };

    if (d.startsWith(QLatin1Char('4'))) {
        return QStringLiteral("visa");
    }
    if (within(p2, 51, 55) || within(p4, 2221, 2720)) {
        return QStringLiteral("mastercard");
    }
    if (p2 == 34 || p2 == 37) {
        return QStringLiteral("amex");
    }
    if (p4 == 6011 || p2 == 65 || within(p3, 644, 649)) {
        return QStringLiteral("discover");
    }
    if (within(p4, 3528, 3589)) {
        return QStringLiteral("jcb");
    }
    if (p2 == 36 || p2 == 38 || within(p3, 300, 305)) {
        return QStringLiteral("diners");
    }
    if (p2 == 62) {
        return QStringLiteral("unionpay");
    }
    return std::nullopt;
}

} // namespace qh::client
