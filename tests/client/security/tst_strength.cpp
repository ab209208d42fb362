/*
 * Exercises Strength, which rates passwords on a worker running a JavaScript estimator and reports
 * each result through the measured signal as request id, score and warning. measure returns the id
 * at once, and answers arrive later in request order. forget drops the loaded engine, and
 * destruction waits for a running estimate. Stub scripts from the test data directory give
 * malformed answers, load failures and delays, and the last tests load the bundled zxcvbn script.
 * WarningLog captures what the worker logs, so tests can require silence or exactly one line.
 */
#include "client/security/strength.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <mutex>

using qh::client::Strength;

namespace {

// Generous: the first answer loads the real script, which takes seconds under the sanitizers.
constexpr int answerTimeoutMs = 120000;

QString stub(const QString& name)
{
    // The macro is a string literal joined at compile time, so the build must define it for this
    // file to compile.
    return QStringLiteral(TARNWICK_TEST_DATA_DIR "/strength/") + name;
}

// The same characters on every run, spread over the whole generator alphabet.
QString scrambled(int length)
{
    // The output is deterministic so the bundled script rates these rows the same on every run;
    // the alphabet has 70 characters.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*");
    quint32 state = 12345;
    QString text;
    for (int i = 0; i < length; ++i) {
        // A 32-bit linear congruential step that wraps modulo 2^32. The bits from 16 up are used
        // because the low bits of such a generator repeat with short periods.
        state = state * 1103515245u + 12345u;
        text.append(alphabet.at(static_cast<qsizetype>((state >> 16) % alphabet.size())));
    }
    return text;
}

struct Answer
{
    // -1 in id and score marks no answer, which measureOnce returns on timeout, so any comparison
    // against a real answer then fails.
    int id = -1;
    int score = -1;
    QString warning;
};

Answer answerAt(const QSignalSpy& spy, int index)
{
    const QList<QVariant>& arguments = spy.at(index);
    // Signal arguments arrive in the order id, score, warning.
    return {arguments.at(0).toInt(), arguments.at(1).toInt(), arguments.at(2).toString()};
}

// Sends one password and waits for the next answer, which answers it when nothing else is pending.
Answer measureOnce(Strength& strength, const QString& password)
{
    // The spy is attached before measure is called, so an answer that is emitted quickly is not
    // missed.
    QSignalSpy spy(&strength, &Strength::measured);
    strength.measure(password);
    if (!spy.wait(answerTimeoutMs)) {
        return {};
    }
    // Index 0 is the first answer since the spy was made; if earlier requests were pending, that
    // answer would be theirs.
    return answerAt(spy, 0);
}

// Collects warnings from every thread while it exists, so that a test can tell which lines
// the worker logged and how often.
class WarningLog
{
public:
    // The state is static because a Qt message handler is a plain function with no object, so all
    // instances share one list. The constructor clears earlier lines under the lock before
    // installing the handler.
    WarningLog()
    {
        const std::lock_guard lock(mutex);
        lines.clear();
        previous = qInstallMessageHandler(&WarningLog::record);
    }
    // Restores the handler seen at construction; copies are deleted so that restore happens once.
    ~WarningLog() { qInstallMessageHandler(previous); }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    QStringList warnings() const
    {
        const std::lock_guard lock(mutex);
        return lines;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Only warnings and critical messages are kept. Everything else is dropped, and nothing is
        // passed on to the previous handler.
        if (type == QtWarningMsg || type == QtCriticalMsg) {
            const std::lock_guard lock(mutex);
            lines.append(text);
        }
    }

    // The lock is needed because the worker thread logs while the test thread reads warnings().
    static inline std::mutex mutex;
    static inline QStringList lines;
    QtMessageHandler previous = nullptr;
};

} // namespace

class TestStrength : public QObject
{
    Q_OBJECT

private slots:
    void scoreLabel_data()
    {
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("label");

        // Scores outside 0 to 4 take the label at the nearer end.
        QTest::newRow("below the scale") << -1 << "Very weak";
        QTest::newRow("0") << 0 << "Very weak";
        QTest::newRow("1") << 1 << "Weak";
        QTest::newRow("2") << 2 << "Fair";
        QTest::newRow("3") << 3 << "Strong";
        QTest::newRow("4") << 4 << "Very strong";
        QTest::newRow("above the scale") << 7 << "Very strong";
    }

    void scoreLabel()
    {
        QFETCH(int, score);
        QFETCH(QString, label);
        QCOMPARE(Strength::scoreLabel(score), label);
    }

    // Generated secrets: 2^bits guesses on the estimator's steps (10^3, 10^6, 10^8, 10^10, each
    // plus 5), then the lower of that and the estimator's own score.
    void generatedScore_data()
    {
        QTest::addColumn<int>("estimated");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("fromBits");
        QTest::addColumn<int>("score");

        // The guess thresholds are 1,003, 1,000,005, 100,000,005 and 10,000,000,005. 2^9 = 512
        // falls below the first and scores 0, while 2^10 = 1,024 reaches it and scores 1. 2^19 =
        // 524,288 stays at 1 and 2^20 = 1,048,576 reaches 2. 2^26 and 2^27 straddle 10^8, and 2^33
        // and 2^34 straddle 10^10.
        QTest::newRow("no entropy") << 4 << 0 << 0 << 0;
        QTest::newRow("512 guesses") << 4 << 9 << 0 << 0;
        QTest::newRow("1,024 guesses") << 4 << 10 << 1 << 1;
        QTest::newRow("19 bits, below a million") << 4 << 19 << 1 << 1;
        QTest::newRow("20 bits, above a million") << 4 << 20 << 2 << 2;
        QTest::newRow("three passphrase words") << 4 << 24 << 2 << 2;
        QTest::newRow("26 bits, below 10^8") << 4 << 26 << 2 << 2;
        QTest::newRow("27 bits, above 10^8") << 4 << 27 << 3 << 3;
        QTest::newRow("33 bits, below 10^10") << 4 << 33 << 3 << 3;
        QTest::newRow("34 bits, above 10^10") << 4 << 34 << 4 << 4;
        QTest::newRow("default passphrase") << 4 << 47 << 4 << 4;
        // The estimate is clamped to 0 to 4 before the lower score is taken, so 7 counts as 4 and
        // -1 as 0.
        QTest::newRow("the estimator rates lower") << 1 << 128 << 4 << 1;
        QTest::newRow("both fair") << 2 << 24 << 2 << 2;
        QTest::newRow("estimate above the scale") << 7 << 128 << 4 << 4;
        QTest::newRow("estimate below the scale") << -1 << 128 << 4 << 0;
    }

    void generatedScore()
    {
        QFETCH(int, estimated);
        QFETCH(int, bits);
        QFETCH(int, fromBits);
        QFETCH(int, score);
        QCOMPARE(Strength::scoreForBits(bits), fromBits);
        QCOMPARE(Strength::generatedScore(estimated, bits), score);
    }

    void scriptAnswersAreClampedAndChecked_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("warning");

        // Each password makes answers.js return one kind of malformed result. Scores are clamped
        // or rounded down, a non-text warning becomes empty, and a missing score, non-object or
        // thrown result gives 0. None of this may be logged.
        QTest::newRow("score above 4") << "seven" << 4 << "Off the scale";
        QTest::newRow("score below 0") << "negative" << 0 << "";
        QTest::newRow("fractional score") << "fraction" << 2 << "Rounded down";
        QTest::newRow("warning not text") << "numeric warning" << 3 << "";
        QTest::newRow("score missing") << "no score" << 0 << "Score left out";
        QTest::newRow("result not an object") << "not an object" << 0 << "";
        QTest::newRow("script throws") << "throws" << 0 << "";
    }

    void scriptAnswersAreClampedAndChecked()
    {
        QFETCH(QString, password);
        QFETCH(int, score);
        QFETCH(QString, warning);
        const WarningLog log;
        Strength strength(stub("answers.js"));

        const Answer answer = measureOnce(strength, password);

        // Each row builds a fresh Strength, so its first request has id 1.
        QCOMPARE(answer.id, 1);
        QCOMPARE(answer.score, score);
        QCOMPARE(answer.warning, warning);
        QCOMPARE(log.warnings(), QStringList());
    }

    void unusableScriptAnswersZeroAndLogsOnce_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("logged");

        // The ":/" path names a Qt resource; a missing resource is reported like a missing file on
        // disk.
        QTest::newRow("missing") << stub("absent.js") << "Strength: the zxcvbn bundle is missing";
        QTest::newRow("missing resource") << ":/passwords/absent.js"
                                          << "Strength: the zxcvbn bundle is missing";
        QTest::newRow("evaluation throws")
            << stub("refuses_to_load.js")
            << "Strength: the zxcvbn bundle failed to load: Error: the stub refuses to load";
        QTest::newRow("nothing to call") << stub("no_function.js")
                                         << "Strength: the zxcvbn bundle has no passwordsStrength";
    }

    void unusableScriptAnswersZeroAndLogsOnce()
    {
        QFETCH(QString, script);
        QFETCH(QString, logged);
        const WarningLog log;
        Strength strength(script);
        QSignalSpy spy(&strength, &Strength::measured);

        strength.measure(QStringLiteral("first"));
        strength.measure(QStringLiteral("second"));
        // Both requests get 0 and no warning, and the single expected log line shows the failure
        // is reported once and not retried.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, answerTimeoutMs);

        for (int i = 0; i < 2; ++i) {
            const Answer answer = answerAt(spy, i);
            QCOMPARE(answer.id, i + 1);
            QCOMPARE(answer.score, 0);
            QCOMPARE(answer.warning, QString());
        }
        QCOMPARE(log.warnings(), QStringList{logged});
    }

    // At lock the engine goes with every password it holds; the next request loads a fresh one.
    // A script that failed to load is not tried again.
    void forgetDropsTheEngine_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<int>>("scores");
        QTest::addColumn<int>("warnings");
        // The expected pattern repeats after forget, so the engine loaded for the third request
        // keeps nothing from the first.
        QTest::newRow("script that remembers") << stub("remembers.js") << QList<int>{4, 0, 4, 0} << 0;
        QTest::newRow("script that failed to load") << stub("refuses_to_load.js") << QList<int>{0, 0, 0, 0} << 1;
    }

    void forgetDropsTheEngine()
    {
        QFETCH(QString, script);
        QFETCH(QList<int>, scores);
        QFETCH(int, warnings);
        const WarningLog log;
        Strength strength(script);
        QSignalSpy spy(&strength, &Strength::measured);
        strength.measure(QStringLiteral("first"));
        strength.measure(QStringLiteral("second"));
        // forget is called while the first two requests may still be queued, and the expected
        // scores require it to act between the second and third.
        strength.forget();
        strength.measure(QStringLiteral("third"));
        strength.measure(QStringLiteral("fourth"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 4, answerTimeoutMs);
        QList<int> answered;
        for (int i = 0; i < spy.count(); ++i) {
            answered << answerAt(spy, i).score;
        }
        QCOMPARE(answered, scores);
        QCOMPARE(log.warnings().size(), warnings);
    }

    void emptyPasswordLeavesTheScriptAlone()
    {
        const WarningLog log;
        Strength strength(stub("absent.js"));

        // The empty password is answered with 0 without looking for the script, so nothing is
        // logged yet, but it still uses id 1.
        const Answer empty = measureOnce(strength, QString());
        QCOMPARE(empty.id, 1);
        QCOMPARE(empty.score, 0);
        QCOMPARE(empty.warning, QString());
        QCOMPARE(log.warnings(), QStringList());

        // The first non-empty password is what looks for the script.
        QCOMPARE(measureOnce(strength, QStringLiteral("x")).id, 2);
        QCOMPARE(log.warnings(), QStringList{"Strength: the zxcvbn bundle is missing"});
    }

    void idsIncreaseAndAnswersKeepRequestOrder()
    {
        Strength strength(stub("answers.js"));
        QSignalSpy spy(&strength, &Strength::measured);
        // Empty passwords are answered without the script; they must still wait their turn.
        const QStringList passwords{"alpha", "", "be", "", "gamma!", "d"};

        for (int i = 0; i < passwords.size(); ++i) {
            // Ids come back from measure at once, starting at 1 and counting empty passwords too.
            QCOMPARE(strength.measure(passwords.at(i)), i + 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), passwords.size(), answerTimeoutMs);

        for (int i = 0; i < passwords.size(); ++i) {
            const Answer answer = answerAt(spy, i);
            const qsizetype length = passwords.at(i).size();
            QCOMPARE(answer.id, i + 1);
            // For these rows answers.js scores length modulo 5 with the warning "length N":
            // "gamma!" has 6 characters, so it gets score 1 and "length 6".
            QCOMPARE(answer.score, length % 5);
            QCOMPARE(answer.warning, length == 0 ? QString() : QStringLiteral("length %1").arg(length));
        }
    }

    void destructionWaitsForARunningEstimate()
    {
        auto strength = std::make_unique<Strength>(stub("answers.js"));
        // The warm-up leaves the script loaded, so the timed request spends its time estimating,
        // not loading.
        QCOMPARE(measureOnce(*strength, QStringLiteral("warm up")).id, 1);

        const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 300;
        // The deadline travels in the password text, and the row expects the stub to stay busy
        // until then.
        strength->measure(QStringLiteral("busy until %1").arg(deadline));
        // Destruction must block until that estimate ends, which the time check below proves.
        strength.reset();

        QVERIFY(QDateTime::currentMSecsSinceEpoch() >= deadline);
    }

    void bundledScriptLoadsQuietly()
    {
        const WarningLog log;
        Strength strength;

        const Answer answer = measureOnce(strength, QStringLiteral("password"));

        QCOMPARE(answer.id, 1);
        QCOMPARE(answer.score, 0);
        QCOMPARE(answer.warning, QStringLiteral("This is a heavily used password."));
        QCOMPARE(log.warnings(), QStringList());
    }

    void bundledScriptRatesKnownPasswords_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("warning");

        QTest::newRow("common password") << "sunshine" << 0 << "This is a frequently used password.";
        QTest::newRow("English word") << "elephant" << 0 << "This is a commonly used password.";
        QTest::newRow("keyboard walk") << "zxcvbnm,./" << 1
                                       << "Straight rows of keys on your keyboard are easy to guess.";
        QTest::newRow("repeated characters")
            << "aaaaaaaaaaaaaaaaaaaaaaaa" << 0 << "Repeated characters like \"aaa\" are easy to guess.";
        QTest::newRow("l33t spelling") << "P@ssw0rd" << 0 << "This is similar to a commonly used password.";
        QTest::newRow("random characters") << "kT7#vQ9!mZ2$xR5&wL8@" << 4 << "";
        QTest::newRow("passphrase") << "correct horse battery staple" << 4 << "";
        // Inputs up to 10,000 characters must still be rated, whether strong or weak.
        QTest::newRow("longest generated password") << scrambled(128) << 4 << "";
        QTest::newRow("very long random") << scrambled(10000) << 4 << "";
        QTest::newRow("very long and weak")
            << QString(10000, u'a') << 0 << "Repeated characters like \"aaa\" are easy to guess.";
        // Scores of the unlimited estimator that depend on many l33t variants: the bound on
        // variants must leave them as they are.
        QTest::newRow("name and year") << "8unny2024" << 1 << "Common names and surnames are easy to guess.";
        QTest::newRow("nearly every variant needed")
            << "k311y17791" << 2 << "Common names and surnames are easy to guess.";
        QTest::newRow("digits for letters") << "A1r!ght9999" << 1 << "";
        QTest::newRow("many substitutions") << "g01dw!n91923" << 2 << "";
        QTest::newRow("keyboard in l33t") << "123qW3a5Dzxc" << 1 << "";
    }

    void bundledScriptRatesKnownPasswords()
    {
        QFETCH(QString, password);
        QFETCH(int, score);
        QFETCH(QString, warning);
        // One bundled engine is shared by all rows because loading it is slow. It is created on
        // the first row and freed in cleanupTestCase.
        if (!bundled) {
            bundled = std::make_unique<Strength>();
        }

        const Answer answer = measureOnce(*bundled, password);

        // Ids keep rising across rows on the shared engine, so the check only requires a real
        // answer.
        QVERIFY(answer.id > 0);
        QCOMPARE(answer.score, score);
        QCOMPARE(answer.warning, warning);
    }

    void cleanupTestCase() { bundled.reset(); }

private:
    std::unique_ptr<Strength> bundled;
};

// GUILESS creates a QCoreApplication, whose event loop QSignalSpy::wait and
// QTRY_COMPARE_WITH_TIMEOUT need to deliver the worker's signals.
QTEST_GUILESS_MAIN(TestStrength)
#include "tst_strength.moc"
