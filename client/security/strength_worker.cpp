#include "client/security/strength_worker.h"

#include <QFile>
#include <QJSEngine>

#include <algorithm>

namespace qh::client {

StrengthWorker::StrengthWorker(QString scriptPath, QObject* parent)
    : QObject(parent)
    , scriptPath(std::move(scriptPath))
{}

StrengthWorker::~StrengthWorker() = default;

void StrengthWorker::measure(int id, const QString& password)
{
    if (password.isEmpty()) {
        emit measured(id, 0, QString());
        return;
    }
    if (!engine) {
        load();
    }
    if (!estimate.isCallable()) {
        emit measured(id, 0, QString());
        return;
    }
    const QJSValue result = estimate.call({password});
    if (result.isError() || !result.isObject()) {
        emit measured(id, 0, QString());
        return;
    }
    const QJSValue warning = result.property(QStringLiteral("warning"));
    const int score = std::clamp(result.property(QStringLiteral("score")).toInt(), 0, 4);
    emit measured(id, score, warning.isString() ? warning.toString() : QString());
}

void StrengthWorker::release()
{
    estimate = QJSValue();
    engine.reset();
}

void StrengthWorker::forget()
{
    if (estimate.isCallable()) {
        release();
    }
}

void StrengthWorker::load()
{
    engine = std::make_unique<QJSEngine>();
    QFile file(scriptPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Strength: the zxcvbn bundle is missing");
        return;
    }
    const QJSValue loaded = engine->evaluate(QString::fromUtf8(file.readAll()), scriptPath, 1);
    if (loaded.isError()) {
        qWarning("Strength: the zxcvbn bundle failed to load: %s", qUtf8Printable(loaded.toString()));
        return;
    }
    estimate = engine->globalObject().property(QStringLiteral("passwordsStrength"));
    if (!estimate.isCallable()) {
        qWarning("Strength: the zxcvbn bundle has no passwordsStrength");
    }
}

} // namespace qh::client
