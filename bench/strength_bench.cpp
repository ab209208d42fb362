// Cost of the strength script in Qt's script engine: the first load, then per-password medians by
// length, measured on the worker directly so that no thread hand-over is counted.
#include "bench/bench_support.h"
#include "client/security/strength.h"
#include "client/security/strength_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// With 15 passwords per set, the median is the eighth smallest time.
constexpr int samples = 15;

// The generator's four classes.
const QString alphabet =
    QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+[]{};:,.<>?/");

// Each character is drawn from the alphabet through the shared draw. The fixed seed in main gives
// the same sets on every run.
QStringList randomPasswords(qh::bench::Draw& draw, int length)
{
    QStringList passwords;
    for (int i = 0; i < samples; ++i) {
        QString password;
        for (int j = 0; j < length; ++j) {
            password.append(alphabet.at(draw.below(static_cast<int>(alphabet.size()))));
        }
        passwords.append(password);
    }
    return passwords;
}

// Lower-case words joined by hyphens, exactly 25 characters long.
QStringList passphrases(qh::bench::Draw& draw)
{
    // There are 24 words to draw from.
    const QStringList words{"river",   "candle", "orbit",  "maple",  "quiet", "harbor", "velvet", "tiger",
                            "lantern", "frost",  "meadow", "copper", "pilot", "saddle", "marble", "echo",
                            "thunder", "violet", "garden", "nickel", "prism", "walnut", "falcon", "ember"};
    QStringList passwords;
    while (passwords.size() < samples) {
        QStringList picked;
        // Words are added until the joined text is at least 25 characters. Only results of exactly
        // 25 are kept: "velvet-harbor-copper-echo" is kept, while anything that overshoots is
        // thrown away and drawn again.
        while (picked.join(u'-').size() < 25) {
            picked.append(words.at(draw.below(static_cast<int>(words.size()))));
        }
        if (picked.join(u'-').size() == 25) {
            passwords.append(picked.join(u'-'));
        }
    }
    return passwords;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The worker runs on this thread and measure() is called on it directly.
    qh::client::StrengthWorker worker(qh::client::Strength::defaultScriptPath);
    int answered = 0;
    // Counts the measured signals, so the end of main can compare them with the ids handed out.
    QObject::connect(&worker, &qh::client::StrengthWorker::measured,
                     [&answered](int, int, const QString&) { ++answered; });

    int nextId = 0;
    // Each call gets a new id from nextId. The timer covers only the measure() call itself.
    const auto timeMs = [&worker, &nextId](const QString& password) {
        QElapsedTimer timer;
        timer.start();
        worker.measure(++nextId, password);
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };

    // The first call, on a one-character password, is timed on its own and reported as the load
    // time.
    const double loadMs = timeMs(QStringLiteral("a"));

    // A fixed seed, so the password sets are the same on every run.
    qh::bench::Draw draw(20240601);
    const std::vector<std::pair<const char*, QStringList>> sets{
        {"median_12_ms", randomPasswords(draw, 12)},        {"median_25_ms", passphrases(draw)},
        {"median_40_random_ms", randomPasswords(draw, 40)}, {"median_100_ms", randomPasswords(draw, 100)},
        {"median_10000_ms", randomPasswords(draw, 10000)},
    };

    std::printf("load_ms: %.1f\n", loadMs);
    double maxMs = 0;
    for (const auto& [name, passwords] : sets) {
        std::vector<double> times;
        for (const QString& password : passwords) {
            times.push_back(timeMs(password));
        }
        // The maximum is taken over every single sample of every set, not over the medians.
        maxMs = std::max(maxMs, *std::max_element(times.begin(), times.end()));
        std::printf("%s: %.1f\n", name, median(times));
    }
    std::printf("max_ms: %.1f\n", maxMs);

    // nextId equals the number of measure() calls. Fewer measured signals than that fails the run.
    if (answered != nextId) {
        std::fputs("some passwords went unanswered\n", stderr);
        return 1;
    }
    return 0;
}
