#include "client/security/strength.h"

#include "client/security/strength_worker.h"

#include <algorithm>
#include <array>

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

} // namespace qh::client
