#pragma once

#include "bridge-common/file_signature.h"
#include "bridge-common/frame_cutter.h"
#include "client/bridge/bridge_handshake.h"
#include "crypto/secure_memory.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace qh::client {

class BridgeConnectionSink;
class BridgeSocketFolder;

// The application's end of the local socket to the native host: admits only the helper program
// beside the application (signed, when the application is), runs the proof handshake with each
// one and then moves frames between it and the sink.
class BridgeServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxPeers = 16;

    // Seams for tests; the defaults are the application's.
    struct Options
    {
        std::chrono::milliseconds handshakeDeadline{5000};
        QString ownExecutable; // empty: this program's own file
        TrustList trustList = builtInTrustList();
    };

    BridgeServer(BridgeConnectionSink& sink, QString dataDir, QString helperPath, QObject* parent = nullptr);
    BridgeServer(BridgeConnectionSink& sink, QString dataDir, QString helperPath, Options options,
                 QObject* parent = nullptr);
    ~BridgeServer() override;

    // Writes a fresh token and listens; false when either fails, and nothing listens then.
    bool start();
    // Ends every connection, closes the socket, zeroes the token and deletes its file.
    void stop();

    bool listening() const;
    bool requiresSignedHelper() const { return requireSignedHelper; }

private:
    struct Peer
    {
        FrameCutter frames;
        BridgeHandshake handshake;
        int connectionId = 0;
    };

    bool createHelperToken();
    void acceptPending();
    void readFrom(QLocalSocket* socket);
    void handleProofStep(QLocalSocket* socket, Peer& peer, const QByteArray& payload);
    void onDisconnected(QLocalSocket* socket);
    void onDeadline(QLocalSocket* socket);
    // Ends one connection; the sink hears of it when it had been opened there.
    void drop(QLocalSocket* socket);
    Peer* peerOf(QLocalSocket* socket);

    BridgeConnectionSink& sink;
    const QString dataDir;
    const QString helperPath;
    const Options options;
    std::unique_ptr<BridgeSocketFolder> socketFolder;
    QLocalServer* server = nullptr; // a child, so that it goes with this object even after stop's deleteLater
    crypto::SecureMemory<unsigned char> token;
    bool tokenValid = false;
    bool requireSignedHelper = false;
    std::map<QLocalSocket*, std::unique_ptr<Peer>> peers;
};

} // namespace qh::client
