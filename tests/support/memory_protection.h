#pragma once

#include "client/access/data_protection.h"

namespace qh::test {

// DataProtection that can be told to fail, for the paths where protection is unavailable.
class FailingProtection : public client::DataProtection
{
public:
    std::optional<QByteArray> protect(const QByteArray&, const QByteArray&) override { return std::nullopt; }
    client::Unprotected unprotect(const QByteArray&, const QByteArray&) override { return {}; }
};

} // namespace qh::test
