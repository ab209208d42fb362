/*
 * Implements Hello unlock by sealing the vault keys and the auth hash under a key derived from a
 * credential's signature over a random challenge. enable() creates the credential, signs a fresh
 * 32-byte challenge, asks the provider for the secret, and writes hello.json with the challenge,
 * the AEAD ciphertext of a length-prefixed layout, and the nonce. open() rereads that file, has
 * the keystore sign the same challenge, and derives the same key to decrypt and split the layout
 * back into a HelloSecret. Whenever the stored setup can no longer work, forget() deletes both the
 * file and the credential. Signatures and plaintexts are zeroed through WipeOnExit, and keystore
 * completions are dropped through a weak_ptr once the object is gone.
 */
#include "client/hello/hello_unlock.h"

#include "bridge-common/private_file.h"
#include "client/hello/hello_keystore.h"
#include "crypto/aead.h"
#include "crypto/base64.h"
#include "crypto/blake2b.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"
#include "crypto/secure_memory.h"
#include "crypto/wipe.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

namespace qh::client {

namespace {

using Status = HelloKeystore::Status;
using Kind = HelloUnlock::Outcome::Kind;

// Used both to generate the challenge and to reject a record whose decoded challenge has another
// length.
constexpr std::size_t challengeBytes = 32;
// After this many counted failures, canUnlock() is false and open() refuses.
constexpr int maxFailures = 3;
// Passed to blake2b together with the signature; changing it changes every derived key, so
// existing hello.json files would no longer open.
constexpr std::string_view sealLabel = "lumen-keyring-biometric-wraps-v1";

// Texts handed to completions; open() uses an empty text when there is nothing to show.
const char* const unavailableText = "Windows Hello isn't available in this build.";
const char* const enableFailedText = "Couldn't turn on Windows Hello on this PC.";
const char* const tooManyText = "Too many Windows Hello attempts. Use your master password.";
const char* const changedText = "Windows Hello was changed on this PC, so it was turned off. Unlock with your master "
                                "password, then turn it on again in Settings.";
const char* const lockedText = "Windows Hello is locked after too many attempts. Use your master password.";
const char* const notRespondingText = "Windows Hello isn't responding. Use your master password.";

// hello.json once read.
struct HelloRecord
{
    std::string accountId;
    std::optional<std::string> vaultId;
    // Raw bytes, already decoded from Base64.
    crypto::Bytes challenge;
    std::string ciphertext; // Base64
    std::string nonce;      // Base64
};

// Zeroes a buffer however the scope is left.
class WipeOnExit
{
public:
    // Holds a reference only, so the buffer must outlive the guard.
    explicit WipeOnExit(crypto::Bytes& bytes)
        : bytes(bytes)
    {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    // Runs on every exit from the scope, including exceptions.
    ~WipeOnExit() { crypto::wipe(bytes); }

private:
    crypto::Bytes& bytes;
};

// Returns nullopt for an unreadable file, a version other than 1, an empty account, ciphertext or
// nonce, or a challenge that is not 32 bytes.
std::optional<HelloRecord> readRecord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // A missing or non-numeric "v" reads as -1 and is rejected.
    if (root.value(QStringLiteral("v")).toInteger(-1) != 1) {
        return std::nullopt;
    }
    HelloRecord record;
    record.accountId = root.value(QStringLiteral("accountId")).toString().toStdString();
    // vaultId stays nullopt when the key is absent, mirroring store(), which writes it only when
    // set.
    if (root.contains(QStringLiteral("vaultId"))) {
        record.vaultId = root.value(QStringLiteral("vaultId")).toString().toStdString();
    }
    // Qt's lenient decoder: characters outside the alphabet are skipped, only the length counts.
    const QByteArray challenge = QByteArray::fromBase64(root.value(QStringLiteral("challenge")).toString().toLatin1());
    record.challenge.assign(challenge.begin(), challenge.end());
    record.ciphertext = root.value(QStringLiteral("ciphertext")).toString().toStdString();
    record.nonce = root.value(QStringLiteral("nonce")).toString().toStdString();
    if (record.accountId.empty() || record.challenge.size() != challengeBytes || record.ciphertext.empty() ||
        record.nonce.empty()) {
        return std::nullopt;
    }
    return record;
}

// Consumes the signature: it is zeroed before this returns or throws.
crypto::SecureMemory<unsigned char> sealKey(crypto::Bytes& signature)
{
    // Declared before anything that can throw, so the signature is zeroed even if the allocation
    // or blake2b fails.
    WipeOnExit wipeSignature{signature};
    crypto::SecureMemory<unsigned char> key(crypto::keyBytes);
    const auto* label = reinterpret_cast<const unsigned char*>(sealLabel.data());
    // Equal signatures give equal keys, which is why the credential must sign a challenge to the
    // same bytes every time. The key lands in ordinary memory first, so it is copied into guarded
    // memory and then wiped.
    crypto::Bytes derived = crypto::blake2b(signature, crypto::ByteSpan(label, sealLabel.size()), crypto::keyBytes);
    std::copy(derived.begin(), derived.end(), key.data);
    crypto::wipe(derived);
    return key;
}

void appendField(crypto::Bytes& plaintext, crypto::ByteSpan field)
{
    const auto length = static_cast<std::uint32_t>(field.size());
    // Low byte first: a length of 300 (0x12C) is written as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        plaintext.push_back(static_cast<unsigned char>(length >> shift));
    }
    plaintext.insert(plaintext.end(), field.begin(), field.end());
}

// Each field is a 32-bit little-endian length and that many bytes.
crypto::Bytes layout(const HelloSecret& secret)
{
    // Dereferenced without a check; store() returns early when keys is null, before calling this.
    const vault::UnlockedKeys& keys = *secret.keys;
    const auto* authHash = reinterpret_cast<const unsigned char*>(secret.authHash.data());
    // The order is vault key, public key, private key, auth hash; unseal() reads fields[0] to
    // fields[3] in the same order.
    const std::array<crypto::ByteSpan, 4> fields{crypto::ByteSpan(keys.vaultKey.data, keys.vaultKey.bytes),
                                                 crypto::ByteSpan(keys.publicKey),
                                                 crypto::ByteSpan(keys.privateKey.data, keys.privateKey.bytes),
                                                 crypto::ByteSpan(authHash, secret.authHash.size())};
    std::size_t total = 0;
    for (const crypto::ByteSpan field : fields) {
        // Example: fields of 32, 32, 64 and 44 bytes give 4*4 + 172 = 188.
        total += 4 + field.size();
    }
    crypto::Bytes plaintext;
    plaintext.reserve(total); // no reallocation may leave a copy behind
    for (const crypto::ByteSpan field : fields) {
        appendField(plaintext, field);
    }
    return plaintext;
}

// The spans point into plaintext and are only valid while it lives, so unseal() copies them out
// before its guard wipes the buffer.
std::array<crypto::ByteSpan, 4> splitFields(const crypto::Bytes& plaintext)
{
    std::array<crypto::ByteSpan, 4> fields;
    std::size_t offset = 0;
    for (crypto::ByteSpan& field : fields) {
        // offset never exceeds size, so this subtraction cannot wrap around.
        if (plaintext.size() - offset < 4) {
            throw crypto::CryptoError("bad layout");
        }
        std::uint32_t length = 0;
        // Rebuilds the little-endian length from the high byte down: 2C 01 00 00 becomes
        // 0x0000012C, which is 300.
        for (int i = 3; i >= 0; --i) {
            length = (length << 8) | plaintext[offset + std::size_t(i)];
        }
        offset += 4;
        // A length that runs past the end of the buffer is rejected before any span is formed.
        if (plaintext.size() - offset < length) {
            throw crypto::CryptoError("bad layout");
        }
        field = crypto::ByteSpan(plaintext.data() + offset, length);
        offset += length;
    }
    return fields; // what follows the fourth field is ignored
}

crypto::SecureMemory<unsigned char> guardedCopy(crypto::ByteSpan bytes)
{
    crypto::SecureMemory<unsigned char> guarded(bytes.size());
    std::copy(bytes.begin(), bytes.end(), guarded.data);
    return guarded;
}

// Throws when the signature does not open the sealed secret or its layout is bad.
HelloSecret unseal(const HelloRecord& record, crypto::Bytes& signature)
{
    // Consumes the signature: it is already zeroed when decryption starts.
    const crypto::SecureMemory<unsigned char> key = sealKey(signature);
    crypto::Bytes plaintext =
        crypto::aeadDecrypt(record.ciphertext, record.nonce, crypto::ByteSpan(key.data, key.bytes));
    // Also wipes the plaintext when splitFields() throws on a bad layout.
    WipeOnExit wipePlaintext{plaintext};
    const std::array<crypto::ByteSpan, 4> fields = splitFields(plaintext);
    // Each field is copied out of the plaintext into its own storage, with the two secret keys in
    // guarded memory.
    auto keys = std::make_shared<vault::UnlockedKeys>();
    keys->vaultKey = guardedCopy(fields[0]);
    keys->publicKey.assign(fields[1].begin(), fields[1].end());
    keys->privateKey = guardedCopy(fields[2]);
    HelloSecret secret;
    secret.accountId = record.accountId;
    secret.vaultId = record.vaultId;
    secret.authHash.assign(reinterpret_cast<const char*>(fields[3].data()), fields[3].size());
    secret.keys = std::move(keys);
    return secret;
}

// Seals the secret under the key the signature gives and writes hello.json; the signature is
// zeroed either way. False (or a throw) when the file was not written.
bool store(const QString& path, const crypto::Bytes& challenge, crypto::Bytes& signature, const HelloSecret& secret)
{
    // Derived before the null check, so the signature is zeroed even on the early false return.
    const crypto::SecureMemory<unsigned char> key = sealKey(signature);
    if (!secret.keys) {
        return false;
    }
    // Handed to aeadEncrypt, and whatever it holds afterwards is written to the file, because
    // unseal() needs it to decrypt.
    std::array<unsigned char, crypto::nonceBytes> nonce{};
    crypto::Bytes ciphertext;
    {
        crypto::Bytes plaintext = layout(secret);
        WipeOnExit wipePlaintext{plaintext};
        ciphertext = crypto::aeadEncrypt(plaintext, {}, crypto::ByteSpan(key.data, key.bytes), nonce);
    }

    QJsonObject root;
    root.insert(QStringLiteral("v"), 1);
    root.insert(QStringLiteral("accountId"), QString::fromStdString(secret.accountId));
    if (secret.vaultId) {
        root.insert(QStringLiteral("vaultId"), QString::fromStdString(*secret.vaultId));
    }
    const QByteArray challengeText(reinterpret_cast<const char*>(challenge.data()), qsizetype(challenge.size()));
    // Encoded with Qt, matching the Qt decoder readRecord() uses.
    root.insert(QStringLiteral("challenge"), QString::fromLatin1(challengeText.toBase64()));
    root.insert(QStringLiteral("ciphertext"), QString::fromStdString(crypto::base64Encode(ciphertext)));
    root.insert(QStringLiteral("nonce"), QString::fromStdString(crypto::base64Encode(nonce)));
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);

    // Passes on whether the write succeeded; enable() treats false as a failed turn-on.
    return writePrivateFile(path, text);
}

// Keeps the promise that completions never run inside the call that asked.
template <typename Function> void later(const std::shared_ptr<int>& lifetime, Function function)
{
    // A zero-delay timer runs the function after the caller has returned to the event loop. If the
    // owning HelloUnlock was destroyed first, the expired weak_ptr skips it.
    QTimer::singleShot(0, [alive = std::weak_ptr<int>(lifetime), function = std::move(function)] {
        if (!alive.expired()) {
            function();
        }
    });
}

HelloUnlock::Outcome outcome(Kind kind, const char* message)
{
    HelloUnlock::Outcome result;
    result.kind = kind;
    // An empty C string becomes an empty message, which the UI treats as nothing to show.
    result.message = QString::fromUtf8(message);
    return result;
}

} // namespace

// Only learns which account the stored setup belongs to. An invalid or missing file leaves Hello
// off, and the keystore is not contacted.
HelloUnlock::HelloUnlock(HelloKeystore* keystore, QString path)
    : keystore(keystore)
    , path(std::move(path))
{
    if (keystore != nullptr && !this->path.isEmpty()) {
        if (const auto record = readRecord(this->path)) {
            enabledAccountId = record->accountId;
        }
    }
}

bool HelloUnlock::canUnlock(const std::optional<std::string>& accountId) const
{
    // A nullopt account never matches, so the answer is false before any account is known.
    return keystore != nullptr && !enabledAccountId.empty() && accountId && *accountId == enabledAccountId &&
           failureCount < maxFailures;
}

// Order of steps: create the credential, sign a fresh challenge, ask the provider for the secret,
// then seal and write. Any failure after creation removes the new credential.
void HelloUnlock::enable(quintptr window, SecretProvider provider, std::function<void(QString)> completion)
{
    if (keystore == nullptr || path.isEmpty()) {
        // Even this immediate refusal is delivered later, so the completion never runs inside this
        // call.
        later(lifetime, [completion] { completion(QString::fromUtf8(unavailableText)); });
        return;
    }
    auto onCreated = [this, alive = std::weak_ptr<int>(lifetime), window, provider, completion](Status created) {
        if (alive.expired()) {
            return;
        }
        if (created != Status::Ok) {
            // A cancellation is reported with an empty text; other statuses show enableFailedText.
            completion(created == Status::Cancelled ? QString() : QString::fromUtf8(enableFailedText));
            return;
        }
        // A new random challenge for every enable. It is stored in the record so that open() signs
        // exactly these bytes.
        crypto::Bytes challenge(challengeBytes);
        crypto::randomBytes(challenge);
        auto onSigned = [this, alive, challenge, provider, completion](HelloKeystore::Signature signature) {
            // Declared before the lifetime check, so the signature is zeroed even when the result
            // is dropped.
            WipeOnExit wipeSignature{signature.bytes};
            if (alive.expired()) {
                return;
            }
            // An empty signature counts as a failure too, because no seal key could be derived
            // from it.
            if (signature.status != Status::Ok || signature.bytes.empty()) {
                keystore->remove();
                completion(signature.status == Status::Cancelled ? QString() : QString::fromUtf8(enableFailedText));
                return;
            }
            // The provider is asked only now, so the secret is never held while the system prompt
            // is open.
            std::optional<HelloSecret> secret = provider();
            if (!secret) {
                keystore->remove(); // the vault locked while the prompt was open
                completion(QString());
                return;
            }
            bool stored = false;
            // Whether store() returns or throws, it has zeroed the signature.
            try {
                stored = store(path, challenge, signature.bytes, *secret);
            } catch (const std::exception&) {
                stored = false;
            }
            // The account is copied out so the secret can be destroyed, wiping its auth hash,
            // before the completion runs.
            const std::string accountId = secret->accountId;
            secret.reset();
            if (!stored) {
                keystore->remove();
                completion(QString::fromUtf8(enableFailedText));
                return;
            }
            // Hello counts as on only after the file is written; a successful enable also clears
            // earlier failures.
            enabledAccountId = accountId;
            failureCount = 0;
            completion(QString());
        };
        keystore->sign(window, challenge, std::move(onSigned));
    };
    keystore->create(window, std::move(onCreated));
}

void HelloUnlock::open(quintptr window, std::function<void(Outcome)> completion)
{
    // No setup: a refusal with an empty message, so nothing is shown.
    if (enabledAccountId.empty()) {
        later(lifetime, [completion] { completion(outcome(Kind::Refused, "")); });
        return;
    }
    if (failureCount >= maxFailures) {
        later(lifetime, [completion] { completion(outcome(Kind::Refused, tooManyText)); });
        return;
    }
    // The file is reread on every attempt, so a deletion or edit since construction is noticed
    // here.
    std::optional<HelloRecord> record = readRecord(path);
    if (!record) {
        forget();
        later(lifetime, [completion] { completion(outcome(Kind::TurnedOff, changedText)); });
        return;
    }
    // Copied because the record itself is moved into the callback.
    crypto::Bytes challenge = record->challenge;
    auto onSigned = [this, alive = std::weak_ptr<int>(lifetime), setup = std::move(*record),
                     completion](HelloKeystore::Signature signature) {
        WipeOnExit wipeSignature{signature.bytes};
        if (alive.expired()) {
            return;
        }
        switch (signature.status) {
        case Status::Ok:
            break;
        case Status::Cancelled:
            // Example: with 2 failures, a cancel makes 3, so tooManyText is shown and canUnlock()
            // turns false.
            ++failureCount;
            completion(outcome(Kind::Refused, failureCount >= maxFailures ? tooManyText : ""));
            return;
        case Status::NotFound:
            forget();
            completion(outcome(Kind::TurnedOff, changedText));
            return;
        case Status::DeviceLocked:
            // Jumps straight to the limit, so Hello is not offered again until the failures are
            // reset.
            failureCount = maxFailures;
            completion(outcome(Kind::Refused, lockedText));
            return;
        case Status::Failure:
        default:
            // Leaves the failure count unchanged; the setup stays for a later try.
            completion(outcome(Kind::Refused, notRespondingText));
            return;
        }
        Outcome opened;
        try {
            // unseal() consumes the signature and throws when decryption or the layout fails.
            opened.secret = unseal(setup, signature.bytes);
        } catch (const std::exception&) {
            // Another credential, an edited file or a damaged secret: this setup can never open again.
            forget();
            completion(outcome(Kind::TurnedOff, changedText));
            return;
        }
        // The failure count is not reset here; resetFailures() is a separate call.
        opened.kind = Kind::Opened;
        completion(std::move(opened));
    };
    keystore->sign(window, std::move(challenge), std::move(onSigned));
}

void HelloUnlock::forget()
{
    // Recorded before clearing, so the keystore is only asked to remove a credential if a setup
    // existed.
    const bool wasOn = !enabledAccountId.empty();
    enabledAccountId.clear();
    failureCount = 0;
    if (!path.isEmpty()) {
        // Deleted even when Hello was off, which also clears a file the constructor could not
        // read.
        QFile::remove(path);
    }
    if (wasOn && keystore != nullptr) {
        keystore->remove();
    }
}

} // namespace qh::client
