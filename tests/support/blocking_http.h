#pragma once

#include "vault/json_text.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QUrl>

namespace qh::test {

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpReply
{
    int status = 0; // 0: no answer arrived
    QByteArray body;
    RawHeaders headers;

    QByteArray header(const QByteArray& name) const;
    // The body as JSON; a discarded value when it is not JSON.
    vault::OrderedJson json() const;
    // The body's "error" member, or an empty text.
    QByteArray error() const;
};

// A JSON string as text, anything else as its JSON text, so that QCOMPARE can show both sides.
QString textOf(const vault::OrderedJson& value);

// One request at a time, each waited for on a local event loop; for tests and benchmarks that
// read best as a sequence of calls. Bearer and vault-session headers, once set, go with every
// request.
class BlockingHttp
{
public:
    static constexpr int timeoutMs = 30000;

    explicit BlockingHttp(QUrl base);

    HttpReply send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                   const RawHeaders& headers = {});
    HttpReply get(const QString& path, const RawHeaders& headers = {});
    HttpReply post(const QString& path, const vault::OrderedJson& body, const RawHeaders& headers = {});
    HttpReply put(const QString& path, const vault::OrderedJson& body, const RawHeaders& headers = {});
    HttpReply remove(const QString& path, const RawHeaders& headers = {});
    HttpReply postForm(const QString& path, const QList<QPair<QString, QString>>& fields);

    void setBearer(const QByteArray& accessToken) { bearer = accessToken; }
    void setVaultSession(const QByteArray& token) { vaultSession = token; }
    QUrl baseUrl() const { return base; }

private:
    QNetworkAccessManager manager;
    QUrl base;
    QByteArray bearer;
    QByteArray vaultSession;
};

} // namespace qh::test
