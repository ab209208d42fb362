// quillhaven-native-host: started by the browser for its extension, it relays native messages
// between its standard input and output and the application's bridge socket.
#include "bridge-common/data_directory.h"
#include "crypto/crypto_error.h"
#include "crypto/initialize.h"
#include "native-host/helper.h"
#include "native-host/stdin_reader.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // A browser that closed our standard output must make the write fail, not kill us with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        qh::crypto::ensureInitialized();
    } catch (const qh::crypto::CryptoError& error) {
        std::fprintf(stderr, "quillhaven-native-host: %s\n", error.what());
        return 1;
    }
    QCoreApplication application(argc, argv);
    qh::client::Helper helper(qh::client::dataDirectory());
    helper.start();
    qh::client::StdinReader::start(helper);
    return QCoreApplication::exec();
}
