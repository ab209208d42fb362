// Prints the cost of the primitives the vault leans on, one "name: value" per line.
#include "crypto/aead.h"
#include "crypto/base64.h"
#include "crypto/initialize.h"
#include "crypto/password_hash.h"
#include "crypto/random.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The vault's own parameters: 3 passes over 64 MiB; the median damps a noisy neighbour.
double argon2idMedianMs()
{
    std::array<unsigned char, qh::crypto::saltBytes> salt{};
    qh::crypto::randomBytes(salt);
    const std::array<unsigned char, 20> password{'c', 'o', 'r', 'r', 'e', 'c', 't', ' ', 'h', 'o',
                                                 'r', 's', 'e', ' ', 'b', 'a', 't', 't', 'e', 'r'};
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const auto output = qh::crypto::argon2idDerive(password, salt, 3, 65536, 64);
        runs.push_back(millisecondsSince(start));
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Encrypt then decrypt, counted once per plaintext byte.
double aeadMegabytesPerSecond(std::size_t size)
{
    std::array<unsigned char, qh::crypto::keyBytes> key{};
    qh::crypto::randomBytes(key);
    std::vector<unsigned char> plaintext(size);
    qh::crypto::randomBytes(plaintext);
    std::array<unsigned char, qh::crypto::nonceBytes> nonce{};

    const std::size_t totalBytes = 64U * 1024U * 1024U;
    const std::size_t rounds = std::max<std::size_t>(1, totalBytes / size);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < rounds; ++i) {
        const auto ciphertext = qh::crypto::aeadEncrypt(plaintext, {}, key, nonce);
        const auto opened =
            qh::crypto::aeadDecrypt(qh::crypto::base64Encode(ciphertext), qh::crypto::base64Encode(nonce), key);
        if (opened.size() != size) {
            std::fputs("aead round trip failed\n", stderr);
            return 0;
        }
    }
    const double seconds = millisecondsSince(start) / 1000.0;
    return static_cast<double>(rounds * size) / (1024.0 * 1024.0) / seconds;
}

} // namespace

int main()
{
    qh::crypto::ensureInitialized();
    std::printf("argon2id_ms: %.1f\n", argon2idMedianMs());
    std::printf("aead_1k_mb_s: %.1f\n", aeadMegabytesPerSecond(1024));
    std::printf("aead_64k_mb_s: %.1f\n", aeadMegabytesPerSecond(64 * 1024));
    return 0;
}
