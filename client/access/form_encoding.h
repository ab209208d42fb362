#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace qh::client {

using FormFields = std::vector<std::pair<QString, QString>>;

// application/x-www-form-urlencoded: names and values percent-encoded, joined by "=" and "&".
QByteArray formEncode(const FormFields& fields);

} // namespace qh::client
