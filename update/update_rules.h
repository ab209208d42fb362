#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

// The rules every step of updating shares: which addresses are fetched, how requests look,
// how versions compare and how a file's digest is taken.
namespace qh::update {

// Empty when the address may be fetched, else the sentence saying why not.
QString checkUpdateAddress(const QUrl& url);

// Negative, zero or positive as a is older than, the same as or newer than b.
int compareVersions(const QString& a, const QString& b);
// 3 for a release, then rc 2, beta 1, alpha 0, anything else -1.
int preReleaseRank(const QString& tag);

// The TLS settings of update requests: the system's roots plus the extra ones. Verification stays
// on; extra roots only add whom it may end at (a stand-in server's certificate in tests).
QSslConfiguration updateTls(const QList<QSslCertificate>& extraRoots = {});

// A GET with the application's user agent that never follows a redirect to a less safe scheme.
QNetworkRequest updateRequest(const QUrl& url, const QString& version, const QSslConfiguration& tls);

// The feed address: TARNWICK_UPDATE_FEED when set, else the built-in one.
QUrl updateFeedUrl(const QString& builtIn);

// Lower-case hexadecimal SHA-256 of the file's bytes, read in slices; empty when it can't be read.
QString fileSha256(const QString& path);

} // namespace qh::update
