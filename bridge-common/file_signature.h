#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace qh::client {

// Whether a program or installer comes from whom it should. A file's signature is the detached
// `<file>.sig` beside it: the signer's name, its Ed25519 public key and an Ed25519ph signature of
// the file's bytes. Only keys on the trust list count, and the name that counts is the list's.

struct SignatureCheck
{
    bool trusted = false;       // a trusted key signed exactly these bytes
    bool signerMatches = false; // the expected signer is non-empty and is the signer
    QString signer;             // empty when none was found
    QString message;            // why the check failed, for the user; empty otherwise
};

struct TrustedSigner
{
    QString name;
    QByteArray publicKey; // 32 bytes
};

using TrustList = std::vector<TrustedSigner>;

// The release key compiled in ("Tarnwick LLC"); empty in a development build, which is unsigned.
const TrustList& builtInTrustList();

// Never fails as such: every problem ends in trusted or signerMatches false and a message.
// Nothing here is revoked or goes to the network, so checkRevocation changes nothing.
SignatureCheck verifyFileSignature(const QString& path, const QString& expectedSigner, bool checkRevocation,
                                   const TrustList& trustList = builtInTrustList());

// Writes `<path>.sig` for the file with a 64-byte Ed25519 secret key; false with the reason in
// `error` when the file can't be read or the signature written.
bool signFile(const QString& path, const QString& signer, const QByteArray& secretKey, QString* error = nullptr);

} // namespace qh::client
