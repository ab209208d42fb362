#include "app/application_identity.h"
#include "app/crypto_failure.h"
#include "app/start_window.h"
#include "bridge-common/data_directory.h"
#include "crypto/initialize.h"
#include "platform/instance_guard.h"
#include "platform/show_request_listener.h"

#include <QApplication>
#include <QtDebug>

#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    qh::client::setApplicationIdentity();

    try {
        qh::crypto::ensureInitialized();
    } catch (const std::exception& error) {
        return qh::client::reportCryptoFailure(argc, argv, QString::fromUtf8(error.what()));
    }

    auto guard = std::make_unique<qh::platform::InstanceGuard>();
    if (!guard->primary()) {
        guard->requestShow();
        return 0;
    }

    int exitCode = 0;
    {
        QApplication application(argc, argv);
        // Closing a window is the window's decision (it may go to the tray); logging out ends the program.
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &application, &QCoreApplication::quit,
                         Qt::DirectConnection);

        qInfo().noquote() << "Data directory:" << qh::client::dataDirectory();

        qh::platform::ShowRequestListener showRequests(guard->takeShowChannel());
        qh::client::StartWindow window;
        QObject::connect(&window, &qh::client::StartWindow::closed, &application, &QCoreApplication::quit);
        QObject::connect(&showRequests, &qh::platform::ShowRequestListener::showRequested, &window, [&window] {
            qInfo("Show request received from another instance");
            window.bringToFront();
        });

        window.show();
        exitCode = QApplication::exec();
    }
    guard.reset();
    return exitCode;
}
