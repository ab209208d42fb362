/*
 * Drives the vault's generator dialog through its widgets, which are found by object name, and
 * checks what it shows against the generator library and a stub strength estimator. Each test
 * builds its own dialog through open(). open() hands the dialog a Host holding the shared
 * Strength, the test's history list and a copy callback that records into copies. init() clears
 * the recorded state and cleanup() destroys the dialog. Option tests set the controls, then
 * compare the generated value, the bits label and the length or word label with values worked out
 * independently. Strength tests emit measured() directly on the shared Strength to find which
 * answers the dialog accepts.
 */
#include "client/security/strength.h"
#include "support/page_testing.h"
#include "ui/vault/generator_dialog.h"
#include "vault/password_generator.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace qh::ui;
using qh::client::Strength;
using qh::test::must;
using qh::test::rowTexts;
using qh::test::textOf;

namespace {

// Generous: the stub script's engine starts slowly under the sanitizers.
constexpr int answerTimeoutMs = 60000;

// The expected alphabets are written out rather than taken from the generator, so that a box
// wired to the wrong option shows.
const QString lowerSet = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString upperSet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString digitSet = QStringLiteral("0123456789");
const QString symbolSet = QStringLiteral("!@#$%^&*()-_=+[]{};:,.<>?/");
// The plain sets are the full sets less i, l and o, less I, L and O, and less 0 and 1. Rows with
// the look-alike box ticked expect these sets, and rows with it cleared expect the full ones.
const QString plainLowerSet = QStringLiteral("abcdefghjkmnpqrstuvwxyz");
const QString plainUpperSet = QStringLiteral("ABCDEFGHJKMNPQRSTUVWXYZ");
const QString plainDigitSet = QStringLiteral("23456789");

// One call of the host's copy callback, kept whole so tests can check the label, the value and the
// secret flag separately.
struct Copied
{
    QString label;
    QString value;
    bool secret = false;
};

// Object names of the four class boxes, in the same order as the wanted[] flags and the lower,
// upper, digits and symbols data columns. The modulo-4 arithmetic in
// lastCharacterClassCannotBeUnchecked relies on there being exactly four.
const char* const classBoxes[] = {"genLower", "genUpper", "genDigits", "genSymbols"};

} // namespace

class TestGeneratorDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<Strength> strength;
    // Handed to the dialog by pointer. Tests preload it before open() and read it back after a
    // copy, so the dialog's edits land in this very list.
    QStringList history;
    std::vector<Copied> copies;
    // Every value the dialog passes to the use callback, in call order.
    std::vector<QString> used;
    std::unique_ptr<GeneratorDialog> dialog;

    // withUse decides whether the dialog gets a use callback at all. Without it the function stays
    // empty, and withoutUseThereIsNoUseButton shows that the dialog then builds no Use button.
    void open(bool withUse = false)
    {
        GeneratorDialog::Host host{strength.get(), &history,
                                   [this](const QString& label, const QString& value, bool secret) {
                                       copies.push_back({label, value, secret});
                                   }};
        std::function<void(const QString&)> use;
        if (withUse) {
            use = [this](const QString& value) { used.push_back(value); };
        }
        dialog = std::make_unique<GeneratorDialog>(host, use);
        dialog->show();
    }

    // The current generated value, read from the generatedValue label. Tests compare it before and
    // after a change.
    QString shown() const { return textOf(*dialog, "generatedValue"); }

    // Sets the state programmatically rather than by a click, so it works even on a box the dialog
    // has disabled. QCheckBox emits toggled only when the state actually differs.
    void setChecked(const char* box, bool checked) { must<QCheckBox>(*dialog, box)->setChecked(checked); }

    // On the indicator: a check box stretched by its layout does not take clicks right of its text.
    void tick(const char* box)
    {
        auto* widget = must<QCheckBox>(*dialog, box);
        // x = 6 lands on the indicator at the box's left edge, vertically centred, whatever width
        // the layout gave the box.
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
    }

private slots:
    void initTestCase()
    {
        // One Strength for the whole run, backed by the stub answers.js script. Its slow start is
        // the reason every wait on an answer uses answerTimeoutMs.
        strength = std::make_unique<Strength>(QStringLiteral(TARNWICK_TEST_DATA_DIR "/strength/answers.js"));
    }

    void cleanupTestCase() { strength.reset(); }

    // Only the recorded state is reset here. Each test creates its own dialog with open(),
    // possibly after preloading history.
    void init()
    {
        history.clear();
        copies.clear();
        used.clear();
    }

    // Dropping the dialog after each test keeps it from outliving the test while the shared
    // Strength lives on.
    void cleanup() { dialog.reset(); }

    void passwordFollowsTheOptions_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("lower");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<bool>("digits");
        QTest::addColumn<bool>("symbols");
        QTest::addColumn<bool>("similar");
        QTest::addColumn<QStringList>("classes"); // each appears, and nothing else does

        QTest::newRow("defaults") << 20 << true << true << true << true << true
                                  << QStringList{plainLowerSet, plainUpperSet, plainDigitSet, symbolSet};
        QTest::newRow("shortest, look-alikes kept")
            << 8 << true << true << true << true << false << QStringList{lowerSet, upperSet, digitSet, symbolSet};
        QTest::newRow("longest") << 128 << true << true << true << true << true
                                 << QStringList{plainLowerSet, plainUpperSet, plainDigitSet, symbolSet};
        QTest::newRow("lowercase only") << 40 << true << false << false << false << true << QStringList{plainLowerSet};
        // Look-alikes allowed here, so the full uppercase set is expected. 'I', 'L' and 'O' may
        // appear, but only letters may.
        QTest::newRow("uppercase only") << 40 << false << true << false << false << false << QStringList{upperSet};
        QTest::newRow("digits only without look-alikes")
            << 64 << false << false << true << false << true << QStringList{plainDigitSet};
        QTest::newRow("digits only with look-alikes")
            << 64 << false << false << true << false << false << QStringList{digitSet};
        QTest::newRow("symbols only") << 30 << false << false << false << true << true << QStringList{symbolSet};
        QTest::newRow("letters and symbols, no digits")
            << 50 << true << true << false << true << true << QStringList{plainLowerSet, plainUpperSet, symbolSet};
    }

    void passwordFollowsTheOptions()
    {
        QFETCH(int, length);
        QFETCH(bool, lower);
        QFETCH(bool, upper);
        QFETCH(bool, digits);
        QFETCH(bool, symbols);
        QFETCH(bool, similar);
        QFETCH(QStringList, classes);
        open();

        // The slider alone drives the length. The label check at the end confirms the dialog
        // follows it.
        must<QSlider>(*dialog, "generatorLength")->setValue(length);
        // Wanted classes first: the last checked class cannot be unchecked.
        const bool wanted[] = {lower, upper, digits, symbols};
        for (int i = 0; i < 4; ++i) {
            if (wanted[i]) {
                setChecked(classBoxes[i], true);
            }
        }
        for (int i = 0; i < 4; ++i) {
            if (!wanted[i]) {
                setChecked(classBoxes[i], false);
            }
        }
        // Set last, after the classes have settled, so the value read next reflects every option.
        setChecked("genSimilar", similar);

        const QString value = shown();
        // The exact length: 128 in the longest row, 8 in the shortest.
        QCOMPARE(value.size(), length);
        const QString allowed = classes.join(QString());
        // Every character must come from some expected set. For "letters and symbols, no digits"
        // this rules out all ten digits, and with look-alikes avoided it also rules out 'l'.
        for (const QChar c : value) {
            QVERIFY2(allowed.contains(c), qPrintable(QStringLiteral("%1 in %2").arg(c).arg(value)));
        }
        // Each expected set must show up at least once, so a box that is ticked but ignored fails.
        // In "defaults", a 20-character value must hold a plain digit.
        for (const QString& characters : classes) {
            const bool present =
                std::any_of(value.begin(), value.end(), [&](QChar c) { return characters.contains(c); });
            QVERIFY2(present, qPrintable(QStringLiteral("none of %1 in %2").arg(characters, value)));
        }

        // The same options, built independently of the dialog, so the bits label is checked
        // against the library's estimate rather than against the dialog's own state.
        qh::vault::PasswordOptions options;
        options.length = length;
        options.lowercase = lower;
        options.uppercase = upper;
        options.digits = digits;
        options.symbols = symbols;
        options.avoidAmbiguous = similar;
        QCOMPARE(textOf(*dialog, "generatedBits"), QStringLiteral("%1 bits").arg(qh::vault::estimateBits(options)));
        QCOMPARE(textOf(*dialog, "generatorLengthLabel"), QStringLiteral("Length: %1").arg(length));
    }

    void passphraseFollowsTheOptions_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<int>("separatorIndex");
        QTest::addColumn<bool>("capitalize");
        QTest::addColumn<bool>("appendDigits");
        QTest::addColumn<QString>("separatorPattern"); // may capture the repeated digit

        QTest::newRow("defaults") << 5 << 0 << true << true << "-";
        QTest::newRow("fewest words, underscore") << 3 << 1 << true << false << "_";
        QTest::newRow("most words, dot") << 10 << 2 << false << true << "\\.";
        QTest::newRow("space, lower case") << 4 << 3 << false << false << " ";
        // One digit drawn once and repeated between every pair of words.
        QTest::newRow("digit") << 6 << 4 << true << true << "(\\d)";
    }

    void passphraseFollowsTheOptions()
    {
        QFETCH(int, words);
        QFETCH(int, separatorIndex);
        QFETCH(bool, capitalize);
        QFETCH(bool, appendDigits);
        QFETCH(QString, separatorPattern);
        open();

        qh::test::click(*dialog, "modePassphrase");
        QCOMPARE(must<QStackedWidget>(*dialog, "generatorOptions")->currentIndex(), 1);
        must<QSlider>(*dialog, "generatorWords")->setValue(words);
        must<QComboBox>(*dialog, "generatorSeparator")->setCurrentIndex(separatorIndex);
        setChecked("genCapitalize", capitalize);
        setChecked("genAppendDigits", appendDigits);

        // Worked case: three words, separator "_", capitalized, no digits gives
        // ^[A-Z][a-z]+_[A-Z][a-z]+_[A-Z][a-z]+$.
        const QString word = capitalize ? QStringLiteral("[A-Z][a-z]+") : QStringLiteral("[a-z]+");
        // For the digit separator, the first gap captures (\d) and every later gap uses the
        // back-reference \1, so a different digit between later words fails the match.
        const QString later = separatorPattern == QLatin1String("(\\d)") ? QStringLiteral("\\1") : separatorPattern;
        QString pattern = QStringLiteral("^") + word + separatorPattern + word;
        for (int i = 2; i < words; ++i) {
            pattern += later + word;
        }
        // With digits appended, exactly two digits must end the value. Otherwise the last word
        // must end it.
        pattern += appendDigits ? QStringLiteral("\\d\\d$") : QStringLiteral("$");
        const QString value = shown();
        QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(),
                 qPrintable(value + QStringLiteral(" / ") + pattern));

        qh::vault::PassphraseOptions options;
        options.words = words;
        options.separator = static_cast<qh::vault::WordSeparator>(separatorIndex);
        options.capitalize = capitalize;
        options.addDigits = appendDigits;
        QCOMPARE(textOf(*dialog, "generatedBits"), QStringLiteral("%1 bits").arg(qh::vault::estimateBits(options)));
        QCOMPARE(textOf(*dialog, "generatorWordsLabel"), QStringLiteral("Words: %1").arg(words));

        // Switching back returns to page 0 of the options stack. The password length was left at
        // 20 by the passphrase changes, so the new value has 20 characters.
        qh::test::click(*dialog, "modePassword");
        QCOMPARE(must<QStackedWidget>(*dialog, "generatorOptions")->currentIndex(), 0);
        QCOMPARE(shown().size(), 20);
    }

    void everyOptionChangeRegenerates_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("passphrase");

        // Password-mode controls, including regenerate and the switch to passphrase mode. Each
        // row's name is the control's object name.
        for (const char* name : {"genLower", "genUpper", "genDigits", "genSymbols", "genSimilar", "generatorLength",
                                 "generateAgain", "modePassphrase"}) {
            QTest::newRow(name) << QString::fromLatin1(name) << false;
        }
        for (const char* name : {"generatorWords", "generatorSeparator", "genCapitalize", "genAppendDigits",
                                 "generateAgain", "modePassword"}) {
            // addRow formats the name, keeping these rows distinct from the password rows that
            // share the name generateAgain.
            QTest::addRow("passphrase, %s", name) << QString::fromLatin1(name) << true;
        }
    }

    void everyOptionChangeRegenerates()
    {
        QFETCH(QString, control);
        QFETCH(bool, passphrase);
        open();
        if (passphrase) {
            qh::test::click(*dialog, "modePassphrase");
        }
        const QString before = shown();

        QObject* widget = must<QObject>(*dialog, qPrintable(control));
        // Each control is changed the way it would be used: sliders raised by one, combo boxes
        // moved to index 1 (default is 0), check boxes clicked on the indicator, and buttons
        // clicked.
        if (auto* slider = qobject_cast<QSlider*>(widget)) {
            slider->setValue(slider->value() + 1);
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
            box->setCurrentIndex(1);
        } else if (qobject_cast<QCheckBox*>(widget)) {
            tick(qPrintable(control));
        } else {
            qh::test::click(*dialog, qPrintable(control));
        }

        // A changed option must yield a new value, not merely a relabelled one.
        QVERIFY(shown() != before);
    }

    void lastCharacterClassCannotBeUnchecked_data()
    {
        QTest::addColumn<int>("kept");
        for (int i = 0; i < 4; ++i) {
            QTest::newRow(classBoxes[i]) << i;
        }
    }

    void lastCharacterClassCannotBeUnchecked()
    {
        QFETCH(int, kept);
        open();
        // Clicking away the other three boxes leaves the kept box as the only class. That box must
        // then be disabled, and a click on it must leave it checked.
        for (int i = 0; i < 4; ++i) {
            if (i != kept) {
                tick(classBoxes[i]);
            }
        }
        auto* last = must<QCheckBox>(*dialog, classBoxes[kept]);
        QVERIFY(!last->isEnabled());
        tick(classBoxes[kept]);
        QVERIFY(last->isChecked());
        // Only the class boxes are locked. The look-alike option stays available.
        QVERIFY(must<QCheckBox>(*dialog, "genSimilar")->isEnabled());

        // Worked case: kept 3 gives other 0. Ticking that box back on makes two classes again, so
        // both are enabled.
        const int other = (kept + 1) % 4;
        tick(classBoxes[other]);
        QVERIFY(last->isEnabled());
        QVERIFY(must<QCheckBox>(*dialog, classBoxes[other])->isEnabled());
    }

    // The stub rates by length: score = length % 5, warning "length N".
    void strengthShowsTheLatestAnswer_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("label");

        // With the stub's rule, 20 % 5 = 0, 22 % 5 = 2 and 24 % 5 = 4. Each label is the dialog's
        // word for the score, a dash, then the stub's warning.
        QTest::newRow("very weak") << 20 << 0 << "Very weak — length 20";
        QTest::newRow("fair") << 22 << 2 << "Fair — length 22";
        QTest::newRow("very strong") << 24 << 4 << "Very strong — length 24";
    }

    void strengthShowsTheLatestAnswer()
    {
        QFETCH(int, length);
        QFETCH(int, score);
        QFETCH(QString, label);
        open();
        // Several requests in a row: only the last value's answer may stay on screen.
        auto* slider = must<QSlider>(*dialog, "generatorLength");
        // Two requests in a row, for example 23 then 20. The stub's answer for 23 (score 3) may
        // arrive after the one for 20 and must not be shown.
        slider->setValue(length + 3);
        slider->setValue(length);

        QTRY_COMPARE_WITH_TIMEOUT(textOf(*dialog, "generatedStrength"), label, answerTimeoutMs);
        auto* meter = must<QProgressBar>(*dialog, "generatedMeter");
        // The meter runs one above the score, e.g. score 2 gives 3. The raw score sits in the
        // "score" property.
        QCOMPARE(meter->value(), score + 1);
        QCOMPARE(meter->property("score").toInt(), score);
    }

    void staleAndForeignAnswersAreIgnored()
    {
        open();
        QTRY_COMPARE_WITH_TIMEOUT(textOf(*dialog, "generatedStrength"), QStringLiteral("Very weak — length 20"),
                                  answerTimeoutMs);
        // Another meter's request on the shared front; the dialog's own is the one before it.
        const int foreign = strength->measure(QStringLiteral("abc"));
        const int latest = foreign - 1;
        auto* meter = must<QProgressBar>(*dialog, "generatedMeter");

        // latest - 1 is an older request of the dialog and foreign belongs to another caller.
        // Neither may change the label or the meter.
        emit strength->measured(latest - 1, 4, QStringLiteral("stale"));
        emit strength->measured(foreign, 3, QStringLiteral("foreign"));
        // Lets any queued delivery run before the unchanged state is checked.
        QTest::qWait(0);
        QCOMPARE(textOf(*dialog, "generatedStrength"), QStringLiteral("Very weak — length 20"));
        QCOMPARE(meter->value(), 1);

        // An empty warning leaves only the score's word. Score 3 gives "Strong" and a meter at 4.
        emit strength->measured(latest, 3, QString());
        QCOMPARE(textOf(*dialog, "generatedStrength"), QStringLiteral("Strong"));
        QCOMPARE(meter->value(), 4);
        QCOMPARE(meter->property("score").toInt(), 3);
    }

    // Three words from the generator's list are 24 bits, about 17 million guesses: however highly
    // the estimator rates the text, the label may not promise more than that.
    void aThreeWordPassphraseIsRatedByItsBits()
    {
        open();
        qh::test::click(*dialog, "modePassphrase");
        setChecked("genAppendDigits", false);
        must<QSlider>(*dialog, "generatorWords")->setValue(3);
        // Digits appended are switched off and the word count lowered first, so the bits label
        // reflects exactly three words.
        QCOMPARE(textOf(*dialog, "generatedBits"), QStringLiteral("24 bits"));
        // Waits for the stub's own answer for this value, so that it cannot arrive later and
        // overwrite the emission below.
        QTRY_VERIFY_WITH_TIMEOUT(
            textOf(*dialog, "generatedStrength").endsWith(QStringLiteral("length %1").arg(shown().size())),
            answerTimeoutMs);
        const int latest = strength->measure(QStringLiteral("abc")) - 1;

        // Score 4 is shown as "Fair", meter 3, score property 2: the dialog lowers the shown score
        // to fit the bits.
        emit strength->measured(latest, 4, QString()); // the estimator's verdict on the words
        QCOMPARE(textOf(*dialog, "generatedStrength"), QStringLiteral("Fair"));
        auto* meter = must<QProgressBar>(*dialog, "generatedMeter");
        QCOMPARE(meter->value(), 3);
        QCOMPARE(meter->property("score").toInt(), 2);
    }

    // The first copy shows the history; the window keeps its size and its buttons their place.
    void firstCopyMovesNothing()
    {
        open();
        // Waits until the window is exposed and flushes pending layout requests, so the size and
        // button position measured are the settled ones.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QSize size = dialog->size();
        auto* copy = must<QPushButton>(*dialog, "generatorCopy");
        const QPoint copyAt = copy->mapTo(dialog.get(), QPoint());

        qh::test::click(*dialog, "generatorCopy");
        // Flushes the layout again so that showing the history has taken effect before the
        // comparison.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        QVERIFY(must<QListWidget>(*dialog, "generatorHistory")->isVisible());
        QCOMPARE(dialog->size(), size);
        QCOMPARE(copy->mapTo(dialog.get(), QPoint()), copyAt);
    }

    void copyKeepsHistoryNewestFirst()
    {
        open();
        auto* list = must<QListWidget>(*dialog, "generatorHistory");
        // With an empty history, the list starts hidden.
        QVERIFY(list->isHidden());

        const QString first = shown();
        qh::test::click(*dialog, "generatorCopy");
        qh::test::click(*dialog, "generateAgain");
        const QString second = shown();
        qh::test::click(*dialog, "generatorCopy");

        // Two copies, and both carry the same label and the secret flag. History is newest first,
        // and the list widget mirrors it row by row.
        QCOMPARE(copies.size(), std::size_t(2));
        QCOMPARE(copies[1].label, QStringLiteral("Generated value"));
        QCOMPARE(copies[1].value, second);
        QVERIFY(copies[1].secret);
        QCOMPARE(history, (QStringList{second, first}));
        QCOMPARE(rowTexts(list), history);
        QVERIFY(!list->isHidden());
        QVERIFY(!must<QLabel>(*dialog, "generatorHistoryLabel")->isHidden());
    }

    void copyingAgainMovesTheValueToTheFront()
    {
        open();
        const QString value = shown();
        // Preloaded after open(), with value present twice. The copy removes both older copies and
        // puts the value first, keeping a and b in order.
        history = {QStringLiteral("a"), value, QStringLiteral("b"), value};
        qh::test::click(*dialog, "generatorCopy");
        QCOMPARE(history, (QStringList{value, QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(rowTexts(must<QListWidget>(*dialog, "generatorHistory")), history);
    }

    void historyDropsTheOldestBeyondTwenty()
    {
        // A full history of twenty. The copy adds one entry at the front and drops "old 20", the
        // oldest.
        for (int i = 1; i <= 20; ++i) {
            history << QStringLiteral("old %1").arg(i);
        }
        open();
        auto* list = must<QListWidget>(*dialog, "generatorHistory");
        QCOMPARE(rowTexts(list), history);

        qh::test::click(*dialog, "generatorCopy");

        QCOMPARE(history.size(), 20);
        QCOMPARE(history.first(), shown());
        QCOMPARE(history.at(1), QStringLiteral("old 1"));
        QCOMPARE(history.last(), QStringLiteral("old 19"));
        QCOMPARE(rowTexts(list), history);
    }

    void activatingAHistoryRowCopiesIt()
    {
        history = {QStringLiteral("newer"), QStringLiteral("older")};
        open();
        auto* list = must<QListWidget>(*dialog, "generatorHistory");
        list->setFocus();
        // Return on row 1 copies "older" with the generated-value label and the secret flag.
        // Activation leaves the history order unchanged.
        list->setCurrentRow(1);
        QTest::keyClick(list, Qt::Key_Return);

        QCOMPARE(copies.size(), std::size_t(1));
        QCOMPARE(copies[0].label, QStringLiteral("Generated value"));
        QCOMPARE(copies[0].value, QStringLiteral("older"));
        QVERIFY(copies[0].secret);
        QCOMPARE(history, (QStringList{"newer", "older"}));
    }

    void useHandsTheValueBackAndCloses()
    {
        // The use callback receives the shown value once. The dialog is then accepted and hidden,
        // and nothing goes through the copy callback.
        open(true);
        const QString value = shown();
        QCOMPARE(must<QPushButton>(*dialog, "generatorUse")->text(), QStringLiteral("Use this"));

        qh::test::click(*dialog, "generatorUse");

        QCOMPARE(used, std::vector<QString>{value});
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(!dialog->isVisible());
        QVERIFY(copies.empty());
    }

    void withoutUseThereIsNoUseButton()
    {
        open(false);
        // With no use callback, no Use button exists, and Close rejects the dialog.
        QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("generatorUse")));

        qh::test::click(*dialog, "generatorClose");
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(!dialog->isVisible());
    }
};

QTEST_MAIN(TestGeneratorDialog)
#include "tst_generator_dialog.moc"
