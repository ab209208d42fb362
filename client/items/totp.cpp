#include "client/items/totp.h"

#include <QByteArray>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cctype>

namespace qh::client {

namespace {

constexpr std::string_view scheme = "otpauth://";
constexpr int maxDigits = 18;
constexpr int maxPeriod = 1000000000;
constexpr int maxSecondsShown = 30;

std::string_view trimSpace(std::string_view text)
{
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Query values as authenticator apps write them: "+" is a space, a stray "%" stays.
std::string formDecode(std::string_view text)
{
    QByteArray bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            bytes.append(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            bytes.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.append(text[i]);
        }
    }
    return QString::fromUtf8(bytes).toStdString();
}

// The label is shown to the user: a malformed escape makes the whole link suspect.
std::optional<std::string> strictDecode(std::string_view text)
{
    QByteArray bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.append(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
            return std::nullopt;
        }
        bytes.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
        i += 2;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return bytes.toStdString();
}

int positiveNumber(const std::optional<std::string>& value, int fallback, int maximum)
{
    if (!value) {
        return fallback;
    }
    std::string_view text = trimSpace(*value);
    if (!text.empty() && text.front() == '-') {
        return fallback;
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    long long number = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        number = number * 10 + (text[digits] - '0');
        ++digits;
        if (number > maximum) {
            return fallback;
        }
    }
    if (digits == 0 || number == 0) {
        return fallback;
    }
    return static_cast<int>(number);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string toLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string toUpper(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

int stepOf(const TotpParams& params)
{
    return params.period > 0 ? params.period : 1;
}

QCryptographicHash::Algorithm hashOf(TotpAlgorithm algorithm)
{
    switch (algorithm) {
    case TotpAlgorithm::Sha256:
        return QCryptographicHash::Sha256;
    case TotpAlgorithm::Sha512:
        return QCryptographicHash::Sha512;
    case TotpAlgorithm::Sha1:
        break;
    }
    return QCryptographicHash::Sha1;
}

} // namespace

std::optional<TotpParams> parseTotp(std::string_view text)
{
    text = trimSpace(text);
    if (text.empty()) {
        return std::nullopt;
    }
    TotpParams params;
    if (!startsWithIgnoringCase(text, scheme)) {
        params.secret = std::string(text);
        return params;
    }

    std::string_view rest = text.substr(scheme.size());
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
    const std::size_t slash = path.find('/');
    const std::string_view type = path.substr(0, slash);
    const std::string_view rawLabel = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (toLower(type) != "totp") {
        return std::nullopt;
    }

    std::vector<std::pair<std::string, std::string>> parameters;
    auto lookup = [&parameters](const char* key) -> std::optional<std::string> {
        for (const auto& [name, value] : parameters) {
            if (name == key) {
                return value;
            }
        }
        return std::nullopt;
    };
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view part = query.substr(start, end - start);
        if (!part.empty()) {
            const std::size_t equals = part.find('=');
            const std::string key = formDecode(part.substr(0, equals));
            const std::string value =
                equals == std::string_view::npos ? std::string() : formDecode(part.substr(equals + 1));
            if (!lookup(key.c_str())) {
                parameters.emplace_back(key, value);
            }
        }
        start = end + 1;
    }

    const auto secret = lookup("secret");
    if (!secret || secret->empty()) {
        return std::nullopt;
    }
    const auto label = strictDecode(rawLabel);
    if (!label) {
        return std::nullopt;
    }
    params.secret = *secret;
    const std::string algorithm = toUpper(lookup("algorithm").value_or("SHA1"));
    params.algorithm = algorithm == "SHA256"   ? TotpAlgorithm::Sha256
                       : algorithm == "SHA512" ? TotpAlgorithm::Sha512
                                               : TotpAlgorithm::Sha1;
    params.digits = positiveNumber(lookup("digits"), 6, maxDigits);
    params.period = positiveNumber(lookup("period"), 30, maxPeriod);
    if (!label->empty()) {
        params.label = *label;
    }
    params.issuer = lookup("issuer");
    return params;
}

std::vector<unsigned char> base32Decode(std::string_view text)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::vector<unsigned char> bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const auto index = alphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (index == std::string_view::npos) {
            continue;
        }
        buffer = (buffer << 5) | static_cast<unsigned>(index);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xff));
        }
    }
    return bytes;
}

std::string totpCode(const TotpParams& params, std::int64_t unixSeconds)
{
    const int n = std::clamp(params.digits, 1, maxDigits);
    const std::vector<unsigned char> key = base32Decode(params.secret);
    if (key.empty()) {
        return std::string(static_cast<std::size_t>(n), '0');
    }
    // Floor division, so that a time before 1970 still lands in the right step.
    const std::int64_t step = stepOf(params);
    std::int64_t counter = unixSeconds / step;
    if (unixSeconds % step != 0 && unixSeconds < 0) {
        --counter;
    }
    std::array<char, 8> message{};
    for (int i = 7; i >= 0; --i) {
        message[std::size_t(i)] = static_cast<char>(static_cast<std::uint64_t>(counter) >> (8 * (7 - i)) & 0xff);
    }
    const QByteArray keyBytes(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
    const QByteArray mac =
        QMessageAuthenticationCode::hash(QByteArray(message.data(), 8), keyBytes, hashOf(params.algorithm));

    const int offset = static_cast<unsigned char>(mac.back()) & 0x0f;
    const std::uint64_t value = (std::uint64_t(static_cast<unsigned char>(mac[offset]) & 0x7f) << 24) |
                                (std::uint64_t(static_cast<unsigned char>(mac[offset + 1])) << 16) |
                                (std::uint64_t(static_cast<unsigned char>(mac[offset + 2])) << 8) |
                                std::uint64_t(static_cast<unsigned char>(mac[offset + 3]));
    std::uint64_t modulus = 1;
    for (int i = 0; i < n; ++i) {
        modulus *= 10;
    }
    std::string code = std::to_string(value % modulus);
    code.insert(0, static_cast<std::size_t>(n) - code.size(), '0');
    return code;
}

std::optional<TotpNow> currentTotp(const VaultItem& item)
{
    return currentTotp(item, QDateTime::currentMSecsSinceEpoch());
}

std::optional<TotpNow> currentTotp(const VaultItem& item, std::int64_t nowMilliseconds)
{
    const auto field = item.payload.string("totp");
    if (!field) {
        return std::nullopt;
    }
    const auto params = parseTotp(*field);
    if (!params) {
        return std::nullopt;
    }
    const std::int64_t now = nowMilliseconds / 1000;
    const std::string code = totpCode(*params, now);
    if (code.size() < 6 || code.size() > 8) {
        return std::nullopt;
    }
    const std::int64_t step = stepOf(*params);
    const auto remaining = static_cast<int>(std::clamp<std::int64_t>(step - now % step, 0, maxSecondsShown));
    return TotpNow{QString::fromStdString(code), remaining};
}

} // namespace qh::client
