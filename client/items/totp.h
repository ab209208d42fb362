#pragma once

#include "vault/vault_item.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::client {

enum class TotpAlgorithm {
    Sha1 = 0,
    Sha256 = 1,
    Sha512 = 2,
};

struct TotpParams
{
    std::string secret; // Base32 as written, decoded only when a code is made
    TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
    int digits = 6;
    int period = 30;
    std::optional<std::string> label;
    std::optional<std::string> issuer;
};

struct TotpNow
{
    QString code;
    int secondsRemaining = 0;
};

// A bare Base32 secret, or an "otpauth://totp/..." link; nothing for anything unusable.
std::optional<TotpParams> parseTotp(std::string_view text);

// Lenient RFC 4648 Base32: case, padding, spaces and hyphens are ignored.
std::vector<unsigned char> base32Decode(std::string_view text);

// RFC 6238 code at the given Unix time.
std::string totpCode(const TotpParams& params, std::int64_t unixSeconds);

// The code of the item's "totp" field now; nothing when the field is unusable or asks for
// a code length outside 6 to 8 digits.
std::optional<TotpNow> currentTotp(const VaultItem& item);
std::optional<TotpNow> currentTotp(const VaultItem& item, std::int64_t nowMilliseconds);

} // namespace qh::client
