// The About dialog: version and build line, attributions, and closing.
#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void namesVersionAndBuild()
    {
        // The build id must be exactly twelve lowercase hexadecimal characters; on failure the id
        // itself is printed.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(qh::ui::AboutDialog::buildId()).hasMatch(),
                 qPrintable(qh::ui::AboutDialog::buildId()));
        // The build time must parse as an ISO 8601 date and time.
        QVERIFY(QDateTime::fromString(qh::ui::AboutDialog::buildTime(), Qt::ISODate).isValid());

        qh::ui::AboutDialog dialog;
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(),
                 QStringLiteral("Version 1.0.0   ·   build %1   ·   %2")
                     .arg(qh::ui::AboutDialog::buildId(), qh::ui::AboutDialog::buildTime()));
    }

    void attributionsListEachComponentWithItsAddress()
    {
        const QStringList lines = qh::ui::AboutDialog::attributions().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("Tarnwick Passwords is built on these open-source components:"));
        // The text ends in a fixed tail: a blank line, a dash line, then the two empty pieces that
        // splitting a text ending in two newlines leaves.
        QCOMPARE(lines.mid(lines.size() - 4), (QStringList{QString(), QStringLiteral("—"), QString(), QString()}));
        for (const QString& component :
             {QStringLiteral("Qt 6 (LGPL v3)"), QStringLiteral("libsodium (ISC)"),
              QStringLiteral("nlohmann/json (MIT)"), QStringLiteral("zxcvbn-ts (MIT)"),
              QStringLiteral("Inter, Fraunces, JetBrains Mono (SIL Open Font License 1.1)")}) {
            // indexOf gives -1 when the name is not a whole line; at > 0 also keeps the heading
            // from counting, so the line before can be checked.
            const qsizetype at = lines.indexOf(component);
            QVERIFY2(at > 0, qPrintable(component));
            QVERIFY(lines.at(at - 1).isEmpty());
            // Each component is followed by two indented lines, the second a https address, then a
            // blank line; the fixed tail keeps at + 3 inside the list.
            QVERIFY(lines.at(at + 1).startsWith(QStringLiteral("    ")));
            QVERIFY(lines.at(at + 2).startsWith(QStringLiteral("    https://")));
            QVERIFY(lines.at(at + 3).isEmpty());
        }

        qh::ui::AboutDialog dialog;
        auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("aboutAttributions"));
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->toPlainText(), qh::ui::AboutDialog::attributions());
    }

    void closeAcceptsTheDialog()
    {
        qh::ui::AboutDialog dialog;
        dialog.show();
        // QDialogButtonBox gives Close the reject role by default, so an Accepted result shows the
        // dialog wires Close to accept.
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestAboutDialog)
#include "tst_about_dialog.moc"
