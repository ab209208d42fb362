/*
 * Builds random passwords from chosen character classes and passphrases from a fixed word list,
 * and estimates the bits of each. characterClasses turns the options into the kept character sets,
 * and both generatePassword and the password estimateBits use it, so they always agree on the
 * pool. Lengths and word counts go through the same clamps in generation and estimation. Every
 * random choice is an index drawn with crypto::randomUniform.
 */
#include "vault/password_generator.h"

#include "crypto/random.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace qh::vault {

namespace {

constexpr std::string_view lowerClass = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view upperClass = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view digitClass = "0123456789";
constexpr std::string_view symbolClass = "!@#$%^&*()-_=+[]{};:,.<>?/";
// Removed only when avoidAmbiguous is set: with the defaults this leaves 23 lowercase, 23
// uppercase, 8 digits and all 26 symbols, an 80-character pool.
constexpr std::string_view lookAlikes = "il1Lo0OI|`'\"";

// Every entry is a non-empty lowercase word, so capitalising word[0] is always possible, and the
// 256 entries give exactly 8 bits per word.
constexpr std::array<std::string_view, 256> wordList = {
    "able",    "acid",      "aged",    "alert",    "alpha",   "amber",     "ample",    "anchor",   "angle",
    "ankle",   "apple",     "arena",   "armor",    "arrow",   "artist",    "atlas",    "atom",     "aura",
    "axis",    "badge",     "balance", "balcony",  "bamboo",  "banner",    "barley",   "basin",    "battery",
    "beacon",  "beam",      "beetle",  "berry",    "biome",   "bishop",    "blade",    "blaze",    "block",
    "blossom", "blueprint", "bobcat",  "bonsai",   "boulder", "branch",    "breeze",   "bridge",   "bristle",
    "bronze",  "brook",     "buckle",  "buffalo",  "bunker",  "burrow",    "cabin",    "cactus",   "candle",
    "canvas",  "canyon",    "capsule", "carbon",   "cargo",   "carpet",    "castle",   "cedar",    "cement",
    "ceramic", "chain",     "chant",   "chapel",   "chariot", "cherry",    "chimney",  "chisel",   "cinder",
    "circuit", "citadel",   "clarity", "cliff",    "cloak",   "clover",    "comet",    "compass",  "console",
    "copper",  "coral",     "cosmic",  "cottage",  "courier", "crane",     "crater",   "crystal",  "current",
    "cypress", "dagger",    "dahlia",  "dawn",     "delta",   "denim",     "diamond",  "dolphin",  "domain",
    "dragon",  "drift",     "ember",   "emerald",  "engine",  "estuary",   "ether",    "fable",    "falcon",
    "fern",    "fiber",     "fiesta",  "filigree", "finch",   "fissure",   "flagon",   "flax",     "fleet",
    "flint",   "flora",     "fluent",  "forge",    "forum",   "fossil",    "fountain", "fox",      "frame",
    "frost",   "fusion",    "galaxy",  "garnet",   "gauge",   "gazebo",    "gemini",   "ginger",   "glacier",
    "glade",   "glance",    "glider",  "globe",    "glow",    "gondola",   "granite",  "graphite", "grove",
    "harbor",  "harvest",   "hatch",   "hawk",     "hazel",   "helix",     "henna",    "heron",    "hickory",
    "hollow",  "hornet",    "horizon", "hover",    "hyssop",  "iceberg",   "indigo",   "iris",     "ivory",
    "jade",    "jasper",    "jubilee", "juniper",  "kestrel", "kettle",    "kindle",   "lagoon",   "lantern",
    "larch",   "lattice",   "lava",    "leaf",     "ledger",  "lentil",    "lichen",   "lily",     "linen",
    "lobby",   "locket",    "lodge",   "lotus",    "lumen",   "magma",     "mango",    "manor",    "maple",
    "marble",  "marina",    "marsh",   "mason",    "meadow",  "mecha",     "menthol",  "mesa",     "meteor",
    "mica",    "midnight",  "mineral", "mint",     "misty",   "mocha",     "monolith", "moor",     "moss",
    "mosaic",  "myrtle",    "nebula",  "nectar",   "nimbus",  "nomad",     "north",    "novella",  "oak",
    "oasis",   "obsidian",  "ocean",   "olive",    "onyx",    "opal",      "orbit",    "orchid",   "otter",
    "oyster",  "page",      "palm",    "panther",  "papyrus", "parchment", "parsley",  "pebble",   "peony",
    "petal",   "phoenix",   "pine",    "piston",   "plateau", "platinum",  "plum",     "polar",    "pollen",
    "poppy",   "porcelain", "portal",  "potato",   "prairie", "prism",     "puffin",   "pumpkin",  "quartz",
    "quill",   "quiver",    "raccoon", "radar",
};

int clampedLength(const PasswordOptions& options)
{
    // Out-of-range lengths go to the nearest bound: 4 becomes 8, 500 becomes 128.
    return std::clamp(options.length, 8, 128);
}

int clampedWords(const PassphraseOptions& options)
{
    // For example, 2 words become 3 and 20 become 10.
    return std::clamp(options.words, 3, 10);
}

QChar pick(const QString& characters)
{
    // Callers pass only non-empty strings, because characterClasses drops empty classes, so the
    // bound passed to randomUniform is never zero.
    return characters.at(static_cast<qsizetype>(crypto::randomUniform(static_cast<std::uint32_t>(characters.size()))));
}

QChar randomDigit()
{
    // Offsets '0' by a draw bounded by 10, giving one of the ten ASCII digits.
    return QChar(u'0' + static_cast<char16_t>(crypto::randomUniform(10)));
}

} // namespace

std::vector<QString> characterClasses(const PasswordOptions& options)
{
    const std::array<std::pair<bool, std::string_view>, 4> selected{{{options.lowercase, lowerClass},
                                                                     {options.uppercase, upperClass},
                                                                     {options.digits, digitClass},
                                                                     {options.symbols, symbolClass}}};
    std::vector<QString> classes;
    for (const auto& [wanted, characters] : selected) {
        if (!wanted) {
            continue;
        }
        QString kept;
        for (const char c : characters) {
            // For example, digits with avoidAmbiguous set keep 23456789, because 0 and 1 are
            // look-alikes.
            if (!options.avoidAmbiguous || lookAlikes.find(c) == std::string_view::npos) {
                kept += QLatin1Char(c);
            }
        }
        // With the current sets no class ends up empty, but dropping empty ones keeps pick from
        // ever getting a zero-size string.
        if (!kept.isEmpty()) {
            classes.push_back(kept);
        }
    }
    return classes;
}

QString generatePassword(const PasswordOptions& options)
{
    const std::vector<QString> classes = characterClasses(options);
    // When no class is selected the password is empty, and estimateBits returns 0 for the same
    // options.
    if (classes.empty()) {
        return {};
    }
    const int n = clampedLength(options);
    QString pool;
    for (const QString& characters : classes) {
        pool += characters;
    }

    QString result;
    result.reserve(n);
    // One of each selected class first, so that site rules like "needs a digit" always pass.
    for (const QString& characters : classes) {
        // The length is at least 8 and there are at most four classes, so this check never skips a
        // class; it only keeps the result within n.
        if (result.size() < n) {
            result += pick(characters);
        }
    }
    // Remaining positions draw from the union of all kept classes.
    while (result.size() < n) {
        result += pick(pool);
    }
    // Fisher–Yates shuffle from the end with j in 0..i, so the forced class characters do not stay
    // in the first positions.
    for (int i = n - 1; i > 0; --i) {
        const auto j = static_cast<qsizetype>(crypto::randomUniform(static_cast<std::uint32_t>(i + 1)));
        std::swap(result[i], result[j]);
    }
    return result;
}

QString generatePassphrase(const PassphraseOptions& options)
{
    const int count = clampedWords(options);
    QStringList words;
    for (int i = 0; i < count; ++i) {
        // Words may repeat because each is an independent draw, which is what the 8-bits-per-word
        // estimate assumes.
        QString word = QString::fromLatin1(wordList[crypto::randomUniform(wordList.size())]);
        if (options.capitalize) {
            word[0] = word[0].toUpper();
        }
        words << word;
    }

    QString separator;
    switch (options.separator) {
    case WordSeparator::Hyphen:
        separator = QStringLiteral("-");
        break;
    case WordSeparator::Underscore:
        separator = QStringLiteral("_");
        break;
    case WordSeparator::Dot:
        separator = QStringLiteral(".");
        break;
    case WordSeparator::Space:
        separator = QStringLiteral(" ");
        break;
    case WordSeparator::Digit:
        // Drawn once, so the same digit separates every pair of words; this adds one digit's worth
        // of entropy, not one per gap.
        separator = randomDigit();
        break;
    }

    QString phrase = words.join(separator);
    if (options.addDigits) {
        // Two independent trailing digits, about 6.6 bits together.
        phrase += randomDigit();
        phrase += randomDigit();
    }
    return phrase;
}

int estimateBits(const PasswordOptions& options)
{
    qsizetype poolSize = 0;
    for (const QString& characters : characterClasses(options)) {
        poolSize += characters.size();
    }
    if (poolSize == 0) {
        return 0;
    }
    // Counts each of the n positions as a free draw from the whole pool. With the defaults,
    // log2(80) × 20 ≈ 126.4, which is returned as 126.
    return static_cast<int>(std::lround(std::log2(double(poolSize)) * clampedLength(options)));
}

int estimateBits(const PassphraseOptions& options)
{
    // Capitalising applies to every word, so it adds no bits. With the defaults, 8 × 5 = 40, plus
    // 6.64 for the two digits, gives 46.64, rounded to 47.
    double bits = std::log2(double(wordList.size())) * clampedWords(options);
    if (options.separator == WordSeparator::Digit) {
        bits += std::log2(10.0);
    }
    if (options.addDigits) {
        bits += 2 * std::log2(10.0);
    }
    return static_cast<int>(std::lround(bits));
}

} // namespace qh::vault
