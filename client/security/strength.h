#pragma once

#include <QObject>
#include <QString>
#include <QThread>

namespace qh::client {

class StrengthWorker;

// Rates passwords from 0 to 4 with the zxcvbn-ts script on a thread of its own. measure()
// hands out increasing ids; answers come back in request order, so a meter applies only the
// answer to its latest id.
class Strength : public QObject
{
    Q_OBJECT

public:
    static inline const QString defaultScriptPath = QStringLiteral(":/passwords/zxcvbn-web.js");

    explicit Strength(QObject* parent = nullptr);
    // For tests, which run stub scripts.
    explicit Strength(const QString& scriptPath, QObject* parent = nullptr);
    // Waits for a running estimate to finish.
    ~Strength() override;

    int measure(const QString& password);
    // Drops the script engine, and with it the copies of every password it was given (its
    // garbage collector would keep the last match's input alive); the next request loads a fresh one.
    void forget();

    static QString scoreLabel(int score);
    // The estimator's score for a secret that takes 2^bits guesses, on its own thresholds.
    static int scoreForBits(int bits);
    // A generated secret's rating: the estimator cannot know which list or alphabet the secret
    // was drawn from, so it may rate it higher than its exact entropy allows; the lower one wins.
    static int generatedScore(int estimated, int bits);

signals:
    void measured(int id, int score, QString warning);

private:
    QThread thread;
    // Lives on the thread; it deletes itself there when the front goes.
    StrengthWorker* worker;
    int lastId = 0;
};

} // namespace qh::client
