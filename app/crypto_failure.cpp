#include "app/crypto_failure.h"

#include "app/application_identity.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

namespace qh::client {

int reportCryptoFailure(int& argc, char** argv, const QString& reason)
{
    std::unique_ptr<QApplication> application;
    if (QApplication::instance() == nullptr) {
        application = std::make_unique<QApplication>(argc, argv);
    }
    QMessageBox::critical(nullptr, applicationName,
                          QStringLiteral("Cryptographic subsystem initialisation failed:\n%1").arg(reason));
    return 1;
}

} // namespace qh::client
