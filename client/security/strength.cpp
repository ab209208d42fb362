#include "client/security/strength.h"

#include "client/security/strength_worker.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qh::client {

Strength::Strength(QObject* parent)
    : Strength(defaultScriptPath, parent)
{}

Strength::Strength(const QString& scriptPath, QObject* parent)
    : QObject(parent)
    , worker(new StrengthWorker(scriptPath))
{
    worker->moveToThread(&thread);
    connect(worker, &StrengthWorker::measured, this, &Strength::measured);
    thread.start();
}

Strength::~Strength()
{
    // The engine must be destroyed on the thread it was used on, after the requests queued
    // before this one; the worker then goes with the thread's last deferred deletions.
    QMetaObject::invokeMethod(
        worker,
        [worker = worker, thread = &thread] {
            worker->release();
            worker->deleteLater();
            thread->quit();
        },
        Qt::QueuedConnection);
    thread.wait();
}

int Strength::measure(const QString& password)
{
    const int id = ++lastId;
    QMetaObject::invokeMethod(
        worker, [worker = worker, id, password] { worker->measure(id, password); }, Qt::QueuedConnection);
    return id;
}

void Strength::forget()
{
    QMetaObject::invokeMethod(
        worker, [worker = worker] { worker->forget(); }, Qt::QueuedConnection);
}

QString Strength::scoreLabel(int score)
{
    static const std::array<const char*, 5> labels{"Very weak", "Weak", "Fair", "Strong", "Very strong"};
    return QString::fromLatin1(labels[static_cast<std::size_t>(std::clamp(score, 0, 4))]);
}

int Strength::scoreForBits(int bits)
{
    // The estimator's guesses-to-score steps, with the same small margin above each power of ten.
    constexpr double margin = 5;
    const double guesses = std::ldexp(1.0, std::max(bits, 0));
    int score = 0;
    for (const double step : {1e3, 1e6, 1e8, 1e10}) {
        if (guesses < step + margin) {
            return score;
        }
        ++score;
    }
    return score;
}

int Strength::generatedScore(int estimated, int bits)
{
    return std::min(std::clamp(estimated, 0, 4), scoreForBits(bits));
}

} // namespace qh::client
