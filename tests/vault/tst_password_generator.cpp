#include "crypto/initialize.h"
#include "vault/password_generator.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <map>

using namespace qh::vault;

Q_DECLARE_METATYPE(WordSeparator)

namespace {

PasswordOptions onlyClasses(bool lower, bool upper, bool digits, bool symbols, bool avoidAmbiguous = false)
{
    PasswordOptions options;
    options.lowercase = lower;
    options.uppercase = upper;
    options.digits = digits;
    options.symbols = symbols;
    options.avoidAmbiguous = avoidAmbiguous;
    return options;
}

} // namespace

class TestPasswordGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void lengthIsClamped_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("length");
        QTest::newRow("4") << 4 << 8;
        QTest::newRow("-1") << -1 << 8;
        QTest::newRow("20") << 20 << 20;
        QTest::newRow("500") << 500 << 128;
    }

    void lengthIsClamped()
    {
        QFETCH(int, asked);
        QFETCH(int, length);
        PasswordOptions options;
        options.length = asked;
        QCOMPARE(generatePassword(options).size(), length);
    }

    void everySelectedClassAppears()
    {
        const PasswordOptions options = onlyClasses(true, true, true, true, true);
        const std::vector<QString> classes = characterClasses(options);
        QCOMPARE(classes.size(), 4u);
        for (int round = 0; round < 500; ++round) {
            PasswordOptions shortest = options;
            shortest.length = 8;
            const QString password = generatePassword(shortest);
            for (const QString& characters : classes) {
                QVERIFY2(std::any_of(password.begin(), password.end(), [&](QChar c) { return characters.contains(c); }),
                         qPrintable(password));
            }
        }
    }

    void lookAlikesAreRemoved()
    {
        const std::vector<QString> classes = characterClasses(onlyClasses(true, true, true, true, true));
        QCOMPARE(classes.at(0).size(), 23);
        QCOMPARE(classes.at(1).size(), 23);
        QCOMPARE(classes.at(2), QStringLiteral("23456789"));
        QCOMPARE(classes.at(3).size(), 26);
        for (int round = 0; round < 200; ++round) {
            const QString password = generatePassword(onlyClasses(true, true, true, true, true));
            QVERIFY2(!password.contains(QRegularExpression(QStringLiteral("[il1Lo0OI|`'\"]"))), qPrintable(password));
        }
    }

    void noClassGivesNothing()
    {
        const PasswordOptions none = onlyClasses(false, false, false, false);
        QVERIFY(generatePassword(none).isEmpty());
        QCOMPARE(estimateBits(none), 0);
        QVERIFY(characterClasses(none).empty());
    }

    void passwordEstimates_data()
    {
        QTest::addColumn<bool>("allClasses");
        QTest::addColumn<bool>("avoidAmbiguous");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("bits");
        QTest::newRow("digits without look-alikes") << false << true << 20 << 60;
        QTest::newRow("all classes") << true << false << 20 << 129;
        QTest::newRow("all classes without look-alikes") << true << true << 20 << 126;
        QTest::newRow("length clamped in the estimate") << true << true << 2 << 51;
    }

    void passwordEstimates()
    {
        QFETCH(bool, allClasses);
        QFETCH(bool, avoidAmbiguous);
        QFETCH(int, length);
        QFETCH(int, bits);
        PasswordOptions options = onlyClasses(allClasses, allClasses, true, allClasses, avoidAmbiguous);
        options.length = length;
        QCOMPARE(estimateBits(options), bits);
    }

    void digitsOnlyUsesTwoToNine()
    {
        PasswordOptions options = onlyClasses(false, false, true, false, true);
        options.length = 128;
        const QString password = generatePassword(options);
        QVERIFY2(QRegularExpression(QStringLiteral("^[2-9]{128}$")).match(password).hasMatch(), qPrintable(password));
    }

    // Chi-square over 26 letters with 25 degrees of freedom: the bound of 100 is far beyond
    // any honest sample (p < 1e-10), yet a biased draw such as a modulo reduction shows up.
    void charactersAreUniform()
    {
        PasswordOptions options = onlyClasses(true, false, false, false);
        options.length = 128;
        std::map<QChar, int> counts;
        int total = 0;
        for (int round = 0; round < 2000; ++round) {
            for (const QChar c : generatePassword(options)) {
                ++counts[c];
                ++total;
            }
        }
        QCOMPARE(counts.size(), 26u);
        const double expected = total / 26.0;
        double chiSquare = 0;
        for (const auto& [character, count] : counts) {
            chiSquare += (count - expected) * (count - expected) / expected;
        }
        QVERIFY2(chiSquare < 100, qPrintable(QString::number(chiSquare)));
    }

    void passphraseShape_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<WordSeparator>("separator");
        QTest::addColumn<bool>("capitalize");
        QTest::addColumn<bool>("addDigits");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("bits");
        QTest::newRow("five capitalised with hyphens and digits")
            << 5 << WordSeparator::Hyphen << true << true << "^([A-Z][a-z]+-){4}[A-Z][a-z]+[0-9]{2}$" << 47;
        QTest::newRow("one word asked") << 1 << WordSeparator::Underscore << false << false << "^([a-z]+_){2}[a-z]+$"
                                        << 24;
        QTest::newRow("twelve words asked")
            << 12 << WordSeparator::Dot << false << false << "^([a-z]+\\.){9}[a-z]+$" << 80;
        QTest::newRow("spaces") << 3 << WordSeparator::Space << true << false << "^([A-Z][a-z]+ ){2}[A-Z][a-z]+$" << 24;
        QTest::newRow("unknown separator joins")
            << 3 << static_cast<WordSeparator>(9) << false << false << "^[a-z]+$" << 24;
        QTest::newRow("digit separator") << 4 << WordSeparator::Digit << false << true
                                         << "^[a-z]+([0-9])[a-z]+\\1[a-z]+\\1[a-z]+[0-9]{2}$" << 42;
    }

    void passphraseShape()
    {
        QFETCH(int, words);
        QFETCH(WordSeparator, separator);
        QFETCH(bool, capitalize);
        QFETCH(bool, addDigits);
        QFETCH(QString, pattern);
        QFETCH(int, bits);
        const PassphraseOptions options{words, separator, capitalize, addDigits};
        const QRegularExpression shape(pattern);
        for (int round = 0; round < 50; ++round) {
            const QString phrase = generatePassphrase(options);
            QVERIFY2(shape.match(phrase).hasMatch(), qPrintable(phrase));
        }
        QCOMPARE(estimateBits(options), bits);
    }

    void passphraseWordsComeFromTheList()
    {
        const PassphraseOptions options{10, WordSeparator::Space, false, false};
        QSet<QString> seen;
        for (int round = 0; round < 600; ++round) {
            for (const QString& word : generatePassphrase(options).split(QLatin1Char(' '))) {
                seen.insert(word);
            }
        }
        QVERIFY(seen.contains(QStringLiteral("able")));
        QVERIFY(seen.contains(QStringLiteral("radar")));
        QVERIFY(seen.size() > 240);
        QVERIFY(seen.size() <= 256);
    }
};

QTEST_APPLESS_MAIN(TestPasswordGenerator)
#include "tst_password_generator.moc"
