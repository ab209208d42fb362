#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>

#include <utility>
#include <vector>

namespace qh::bench {

// Reproducible draws, so that runs compare.
class Draw
{
public:
    explicit Draw(unsigned long long seed)
        : state(seed)
    {}

    int below(int bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<unsigned long long>(bound));
    }

    template <typename T> const T& pick(const std::vector<T>& from)
    {
        return from[std::size_t(below(int(from.size())))];
    }

private:
    unsigned long long state;
};

// Resident and peak resident memory of this process in KiB, from the kernel.
inline std::pair<long, long> residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    long rss = 0;
    long peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                rss = line.mid(6).trimmed().split(' ').front().toLong();
            } else if (line.startsWith("VmHWM:")) {
                peak = line.mid(6).trimmed().split(' ').front().toLong();
            }
        }
    }
    return {rss, peak};
}

// The longest time the event loop could not run while started, seen by a 1 ms timer.
class StallMeter
{
public:
    StallMeter()
    {
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [this] { longest = std::max(longest, sinceTick.restart()); });
    }

    void start()
    {
        sinceTick.start();
        ticker.start();
    }
    void stop() { ticker.stop(); }
    qint64 longestMs() const { return longest; }

private:
    QElapsedTimer sinceTick;
    QTimer ticker;
    qint64 longest = 0;
};

} // namespace qh::bench
