// The About dialog: version and build line, attributions, and closing.
#include "support/contrast.h"
#include "ui/window/about_dialog.h"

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
        // The build id must be exactly twelve lowercase hexadecimal characters.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(qh::ui::AboutDialog::buildId()).hasMatch(),
                 qPrintable(qh::ui::AboutDialog::buildId()));
        // The build time must parse as an ISO 8601 date and time.
        QVERIFY(QDateTime::fromString(qh::ui::AboutDialog::buildTime(), Qt::ISODate).isValid());

        qh::ui::AboutDialog dialog;
        // The version line joins the fixed version, the build id and the build time with spaced
        // middle dots.
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(),
                 QStringLiteral("Version 1.0.0   ·   build %1   ·   %2")
                     .arg(qh::ui::AboutDialog::buildId(), qh::ui::AboutDialog::buildTime()));
    }

    // The program runs on Linux here; only the feature "Windows Hello" keeps its name.
    void speaksOfThisDesktop()
    {
        qh::ui::AboutDialog dialog;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            // Each "Windows Hello" is removed from a copy of the text first, so only other
            // mentions of Windows fail the check.
            QVERIFY2(!QString(label->text()).remove(QStringLiteral("Windows Hello")).contains(QStringLiteral("Windows")),
                     qPrintable(label->text()));
        }
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("aboutTagline"))->text(),
                 QStringLiteral("Password manager for the Linux desktop"));
    }

    void attributionsListEachComponentWithItsAddress()
    {
        // The attributions are split into lines; the first and last lines are fixed sentences.
        const QStringList lines = qh::ui::AboutDialog::attributions().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("Tarnwick Passwords is built on these open-source components:"));
        QCOMPARE(lines.last(), QStringLiteral("The full license texts follow."));
        for (const QString& component :
             {QStringLiteral("Qt 6 (LGPL v3)"), QStringLiteral("libsodium (ISC)"),
              QStringLiteral("nlohmann/json (MIT)"), QStringLiteral("zxcvbn-ts (MIT)"),
              QStringLiteral("Inter, Fraunces, JetBrains Mono (SIL Open Font License 1.1)")}) {
            // Each component stands alone on its line, with a blank line before it, an indented
            // description and an indented https link after it, then a blank line. at > 0 also
            // keeps at - 1 in range.
            const qsizetype at = lines.indexOf(component);
            QVERIFY2(at > 0, qPrintable(component));
            QVERIFY(lines.at(at - 1).isEmpty());
            QVERIFY(lines.at(at + 1).startsWith(QStringLiteral("    ")));
            QVERIFY(lines.at(at + 2).startsWith(QStringLiteral("    https://")));
            QVERIFY(lines.at(at + 3).isEmpty());
        }

        qh::ui::AboutDialog dialog;
        auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("aboutAttributions"));
        QVERIFY(text->isReadOnly());
        // The shown text starts with the attributions, and the licence texts follow them.
        QVERIFY(text->toPlainText().startsWith(qh::ui::AboutDialog::attributions()));
    }

    void everyComponentHasItsLicenseText_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("words"); // from the licence itself, to prove the text is there
        // Each row pairs a heading in the licence section with words that must appear under that
        // heading.
        QTest::newRow("Qt") << "Qt 6"
                            << "The Qt Company";
        QTest::newRow("LGPL") << "GNU Lesser General Public License v3 (Qt)"
                              << "GNU LESSER GENERAL PUBLIC LICENSE";
        QTest::newRow("libsodium") << "libsodium"
                                   << "Permission to use, copy, modify, and/or distribute";
        QTest::newRow("nlohmann/json") << "nlohmann/json"
                                       << "Niels Lohmann";
        QTest::newRow("zxcvbn-ts") << "zxcvbn-ts"
                                   << "Permission is hereby granted, free of charge";
        QTest::newRow("Inter") << "Inter"
                               << "The goals of the Open Font License (OFL)";
        QTest::newRow("Fraunces") << "Fraunces"
                                  << "SIL Open Font License";
        QTest::newRow("JetBrains Mono") << "JetBrains Mono"
                                        << "JetBrains";
    }

    void everyComponentHasItsLicenseText()
    {
        QFETCH(QString, component);
        QFETCH(QString, words);

        qh::ui::AboutDialog dialog;
        const QString shown = dialog.findChild<QPlainTextEdit*>(QStringLiteral("aboutAttributions"))->toPlainText();
        // Each text sits under its name, underlined, and runs to the next underline.
        const QString rule(3, QChar(0x2500));
        // A heading is the component name, a newline, then one underline character for each
        // character of the name: "Qt 6" gets four.
        const QString heading = component + QLatin1Char('\n') + QString(component.size(), QChar(0x2500));
        const qsizetype start = shown.indexOf(heading);
        QVERIFY2(start > 0, qPrintable(component));
        // end is -1 for the last section, whose text runs to the end of the document.
        const qsizetype end = shown.indexOf(rule, start + heading.size());
        const qsizetype found = shown.indexOf(words, start + heading.size());
        // The words must fall between this heading and the next underline, so text found under
        // another component doesn't count.
        QVERIFY2(found > 0 && (end < 0 || found < end), qPrintable(words));
    }

    void textIsReadable_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("footer") << "aboutFooter";
        QTest::newRow("version") << "aboutVersion";
        QTest::newRow("name") << "aboutName";
    }

    void textIsReadable()
    {
        QFETCH(QString, label);

        qh::ui::AboutDialog dialog;
        // Both the dialog and the label are polished before their palettes are read, so style
        // sheet colours are already applied.
        dialog.ensurePolished();
        auto* text = dialog.findChild<QLabel*>(label);
        text->ensurePolished();
        const QColor background = dialog.palette().color(QPalette::Window);
        const QColor colour = text->palette().color(QPalette::WindowText);
        // The label's text colour must reach a contrast ratio of at least 4.5 against the dialog's
        // window colour; a failure prints both colours.
        QVERIFY2(qh::test::contrast(colour, background) >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2").arg(colour.name(), background.name())));
    }

    void closeAcceptsTheDialog()
    {
        qh::ui::AboutDialog dialog;
        dialog.show();
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close), Qt::LeftButton);
        // The Close button accepts the dialog rather than rejecting it.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestAboutDialog)
#include "tst_about_dialog.moc"
