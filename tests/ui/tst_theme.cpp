// The theme: bundled typefaces, the dark Fusion look and the style sheet's kind selectors.
#include "ui/theme.h"
#include "ui/widget_helpers.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <memory>

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: a fresh process has loaded no typeface yet.
    void missingTypefacesAreLoggedAndStartUpGoesOn()
    {
        for (const char* name : {"Inter", "Fraunces", "JetBrainsMono"}) {
            QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(QStringLiteral("Failed to load bundled font %1").arg(QString::fromLatin1(name))));
        }
        qh::ui::applyTheme(QStringLiteral(":/no/such/folder"));

        QCOMPARE(qApp->styleSheet(), qh::ui::applicationStyleSheet());
        // The style sheet wraps the widget style; without it the style underneath shows.
        qApp->setStyleSheet(QString());
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        qApp->setStyleSheet(qh::ui::applicationStyleSheet());
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x0a, 0x0b, 0x0d));
        QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor(0x4a, 0x47, 0x42));
        QVERIFY(!QApplication::windowIcon().isNull());
    }

    void bundledTypefacesLoad()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Failed to load bundled font")));
        QCOMPARE(qh::ui::loadBundledFonts(), 3);
        // Fraunces comes only with the program, so finding it proves the bundle was read.
        const QStringList families = QFontDatabase::families();
        for (const char* family : {"Inter", "Fraunces", "JetBrains Mono"}) {
            QVERIFY2(families.contains(QString::fromLatin1(family)), family);
        }
    }

    void iconComesInNineSizes()
    {
        QList<QSize> expected;
        for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
            expected << QSize(size, size);
        }
        QCOMPARE(qh::ui::appIcon().availableSizes(), expected);
    }

    void labelKindsTakeTheirColours_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("title") << "title" << QString() << QColor(0xf5, 0xf3, 0xee);
        QTest::newRow("subtitle") << "subtitle" << QString() << QColor(0xa8, 0xa2, 0x99);
        QTest::newRow("hint") << "hint" << QString() << QColor(0x8a, 0x85, 0x7d);
        QTest::newRow("totp code") << "totpCode" << QString() << QColor(0xd4, 0xff, 0x3a);
        QTest::newRow("finding heading") << "findingHeading" << QString() << QColor(0xa8, 0xa2, 0x99);
        QTest::newRow("critical finding heading") << "findingHeading"
                                                  << "critical" << QColor(0xff, 0x55, 0x44);
        QTest::newRow("high finding heading") << "findingHeading"
                                              << "high" << QColor(0xff, 0xb5, 0x47);
    }

    void labelKindsTakeTheirColours()
    {
        QFETCH(QString, kind);
        QFETCH(QString, severity);
        QFETCH(QColor, colour);

        std::unique_ptr<QLabel> label(qh::ui::makeLabel(QStringLiteral("Text"), kind, nullptr));
        if (!severity.isEmpty()) {
            label->setProperty("severity", severity);
        }
        label->ensurePolished();
        QCOMPARE(label->palette().color(QPalette::WindowText), colour);
    }

    void changedKindPropertyRestylesAfterRepolish()
    {
        std::unique_ptr<QLabel> label(
            qh::ui::makeLabel(QStringLiteral("Weak passwords"), QStringLiteral("findingHeading"), nullptr));
        label->ensurePolished();
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xa8, 0xa2, 0x99));
        label->setProperty("severity", QStringLiteral("critical"));
        label->style()->unpolish(label.get());
        label->style()->polish(label.get());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xff, 0x55, 0x44));
    }

    void buttonKindsPaintTheirBackground_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("background");
        QTest::newRow("primary") << "primary" << true << QColor(0xd4, 0xff, 0x3a);
        QTest::newRow("primary, disabled") << "primary" << false << QColor(0x23, 0x28, 0x30);
        QTest::newRow("secondary") << "secondary" << true << QColor(0x1c, 0x20, 0x27);
    }

    void buttonKindsPaintTheirBackground()
    {
        QFETCH(QString, kind);
        QFETCH(bool, enabled);
        QFETCH(QColor, background);

        std::unique_ptr<QPushButton> button;
        if (kind == QStringLiteral("primary")) {
            button.reset(qh::ui::makePrimaryButton(QString(), QStringLiteral("button"), nullptr));
        } else {
            button.reset(qh::ui::makeSecondaryButton(QString(), QStringLiteral("button"), nullptr));
        }
        button->setEnabled(enabled);
        button->resize(120, 42);
        const QImage image = button->grab().toImage();
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), background);
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
