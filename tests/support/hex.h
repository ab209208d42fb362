#pragma once

#include <QByteArray>
#include <QString>

#include <span>
#include <vector>

namespace qh::test {

inline std::vector<unsigned char> fromHex(const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    return {bytes.begin(), bytes.end()};
}

inline QByteArray toHex(std::span<const unsigned char> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex();
}

inline std::vector<unsigned char> bytesOf(const QByteArray& text)
{
    return {text.begin(), text.end()};
}

} // namespace qh::test
