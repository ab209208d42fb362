#include "app/crypto_failure.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class TestCryptoFailure : public QObject
{
    Q_OBJECT

private slots:
    void explainsTheFailureAndExitsWithOne()
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The box is modal; answer it from the event loop it runs.
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                box->accept();
            }
        });
        answer.start(10);

        int argc = 1;
        char name[] = "TarnwickPasswords";
        char* argv[] = {name, nullptr};
        QCOMPARE(qh::client::reportCryptoFailure(argc, argv, QStringLiteral("sodium_init() failed")), 1);
        QCOMPARE(title, QStringLiteral("Tarnwick Passwords"));
        QCOMPARE(text, QStringLiteral("Cryptographic subsystem initialisation failed:\nsodium_init() failed"));
        QCOMPARE(icon, QMessageBox::Critical);
    }
};

QTEST_MAIN(TestCryptoFailure)
#include "tst_crypto_failure.moc"
