#pragma once

#include <QJSValue>
#include <QObject>
#include <QString>

#include <memory>

class QJSEngine;

namespace qh::client {

// Runs the password strength script on the thread of its Strength front. The script engine is
// created on the first non-empty request and kept until forget() or the worker's end, also after
// a failed load, which is not retried.
class StrengthWorker : public QObject
{
    Q_OBJECT

public:
    explicit StrengthWorker(QString scriptPath, QObject* parent = nullptr);
    ~StrengthWorker() override;

    // Answers with exactly one measured().
    void measure(int id, const QString& password);

    // Lets go of the engine; must run on the worker's thread, where the engine lives.
    void release();
    // Lets go of an engine that ran the script, so that the next request starts a fresh one; a
    // failed load stays as it is and is not retried.
    void forget();

signals:
    void measured(int id, int score, QString warning);

private:
    void load();

    QString scriptPath;
    std::unique_ptr<QJSEngine> engine;
    // Declared after the engine so that it is destroyed first.
    QJSValue estimate;
};

} // namespace qh::client
