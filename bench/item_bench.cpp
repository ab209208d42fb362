// Cost of turning server records into items, against the floor of raw AEAD plus a plain parse.
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "crypto/random.h"
#include "vault/item_decryption.h"
#include "vault/item_payload.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// All 10,000 records are encrypted once, before any timing starts.
constexpr int itemCount = 10000;
// With 5 rounds, the median is the third smallest run.
constexpr int rounds = 5;

// It uses double milliseconds, so times shorter than a millisecond keep their fractions.
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A login of roughly 600 bytes, as a real vault holds them.
std::string payloadFor(int index)
{
    qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
    payload.setString("name", "Account number " + std::to_string(index));
    payload.setString("username", "someone." + std::to_string(index) + "@mail.example.com");
    payload.setString("password", "Vq7#pL2!xR9$mT4&wZ6^" + std::to_string(index));
    payload.setString("url", "https://login.service-" + std::to_string(index) + ".example.com/account/sign-in");
    payload.setString("totp", "otpauth://totp/Example:someone?secret=JBFHX9CSUMMI2IFV&issuer=Example");
    payload.setString("notes", std::string(260, 'n'));
    // Adds two custom fields, so the item path also has field data to handle.
    payload.setCustomFields({{"Recovery PIN", "482913", true}, {"Security question", "first school", false}});
    return payload.toText();
}

// The values are taken by copy, so sorting does not reorder the caller's vector. For an even
// count, the upper of the two middle values is returned.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    qh::crypto::ensureInitialized();
    // The key is zero-initialized, then filled with random bytes.
    std::array<unsigned char, 32> key{};
    qh::crypto::randomBytes(key);

    std::vector<qh::client::ItemRecord> records;
    records.reserve(itemCount);
    // The ciphertexts are built once, so both timed loops decrypt exactly the same records.
    for (int i = 0; i < itemCount; ++i) {
        const std::string text = payloadFor(i);
        const auto envelope = qh::crypto::encryptToBase64(
            qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()), key);
        qh::client::ItemRecord record;
        record.id = "item-" + std::to_string(i);
        record.encryptedPayloadBase64 = envelope.ciphertext;
        record.payloadNonceBase64 = envelope.nonce;
        // Version and time are the same for every record, so no record costs more to process
        // because of its metadata.
        record.version = 1;
        record.updatedAt = "2024-05-06T07:08:09.1234567";
        records.push_back(std::move(record));
    }

    std::vector<double> itemRuns;
    std::vector<double> floorRuns;
    // Every result is added into sink so the work is used. A zero sink at the end means nothing
    // came through.
    std::size_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        // In each round the full item path runs first, then the floor over the same records, so
        // both are measured under similar conditions.
        auto start = Clock::now();
        for (const auto& record : records) {
            // Adds 1 for each record that decrypts to an item.
            sink += qh::client::decryptItem(record, key).has_value() ? 1 : 0;
        }
        itemRuns.push_back(millisecondsSince(start));

        start = Clock::now();
        for (const auto& record : records) {
            // The floor is AEAD decryption plus one generic JSON parse and nothing else. The size
            // of the parsed object is added to sink.
            const auto plaintext =
                qh::crypto::aeadDecrypt(record.encryptedPayloadBase64, record.payloadNonceBase64, key);
            sink += nlohmann::json::parse(plaintext.begin(), plaintext.end()).size();
        }
        floorRuns.push_back(millisecondsSince(start));
    }
    if (sink == 0) {
        std::fputs("nothing decrypted\n", stderr);
        return 1;
    }

    const double itemsMs = median(itemRuns);
    const double floorMs = median(floorRuns);
    std::printf("decrypt_10k_items_ms: %.1f\n", itemsMs);
    std::printf("aead_and_parse_10k_ms: %.1f\n", floorMs);
    // For example, 120 ms over 80 ms prints 1.50.
    std::printf("decrypt_ratio: %.2f\n", itemsMs / floorMs);
    // For example, 125 ms for 10,000 items gives 80,000 items per second.
    std::printf("items_per_s: %.0f\n", itemCount / (itemsMs / 1000.0));
    return 0;
}
