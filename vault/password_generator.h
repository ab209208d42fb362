#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace qh::vault {

struct PasswordOptions
{
    std::int32_t length = 20; // used clamped to 8..128
    bool lowercase = true;
    bool uppercase = true;
    bool digits = true;
    bool symbols = true;
    bool avoidAmbiguous = true; // drops characters that are easy to misread, such as l, 1 and O
};

enum class WordSeparator : int {
    Hyphen = 0,
    Underscore = 1,
    Dot = 2,
    Space = 3,
    Digit = 4, // one random digit, the same between all words
};

struct PassphraseOptions
{
    std::int32_t words = 5; // used clamped to 3..10
    WordSeparator separator = WordSeparator::Hyphen;
    bool capitalize = true;
    bool addDigits = true;
};

// Every draw goes through the system's unbiased uniform random source.
QString generatePassword(const PasswordOptions& options);
QString generatePassphrase(const PassphraseOptions& options);

// Entropy of the generator's choices in whole bits.
int estimateBits(const PasswordOptions& options);
int estimateBits(const PassphraseOptions& options);

// The selected classes after look-alike removal, in the order lower, upper, digits, symbols;
// classes left empty are dropped.
std::vector<QString> characterClasses(const PasswordOptions& options);

} // namespace qh::vault
