/*
 * Turns a QString password into UTF-8 bytes kept in one vector and zeroes them with libsodium on
 * wipe() and on destruction. UTF-16 surrogate pairs become four-byte sequences, and unpaired
 * surrogates become U+FFFD.
 */
#include "client/core/password_bytes.h"

#include <sodium.h>

namespace qh::client {

namespace {

// Picks the byte count by code point range; e.g. U+00E9 gives 0xC0|(0xE9>>6)=0xC3, then
// 0x80|(0xE9&0x3F)=0xA9.
void appendUtf8(std::vector<unsigned char>& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<unsigned char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<unsigned char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<unsigned char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<unsigned char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    }
}

} // namespace

PasswordBytes::PasswordBytes(const QString& password)
{
    // Reserved up front so that no reallocation leaves a copy of the password behind.
    utf8.reserve(std::size_t(password.size()) * 3);
    const qsizetype length = password.size();
    // Three bytes per UTF-16 unit covers every case: a pair of two units needs only four bytes.
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = password.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < length && QChar::isLowSurrogate(password.at(i + 1).unicode())) {
            appendUtf8(utf8, QChar::surrogateToUcs4(unit, password.at(i + 1).unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            // A high surrogate with no low one after it, or a stray low one, encodes as three
            // bytes.
            appendUtf8(utf8, 0xFFFD);
        } else {
            appendUtf8(utf8, unit);
        }
    }
}

PasswordBytes::~PasswordBytes()
{
    wipe();
}

void PasswordBytes::wipe()
{
    // Zeroes the bytes before clear(), which drops the size but does not overwrite memory; a
    // second call finds size zero and does nothing.
    sodium_memzero(utf8.data(), utf8.size());
    utf8.clear();
}

} // namespace qh::client
