// Plays the native host for the bridge tests: connects to the bridge of the data directory given,
// runs the handshake with its token file, and exits 0 when welcomed, 1 when the application refused it.
#include "bridge-common/bridge_pipe.h"
#include "crypto/initialize.h"
#include "support/bridge_peer.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qh::crypto::ensureInitialized();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        return 2;
    }
    QFile tokenFile(qh::client::helperTokenPath(arguments[1]));
    if (!tokenFile.open(QIODevice::ReadOnly)) {
        return 2;
    }
    qh::test::BridgePeer peer(arguments[1]);
    return peer.handshake(tokenFile.readAll()) ? 0 : 1;
}
