/*
 * Feeds FrameCutter byte pieces split the way socket reads might split them, and checks which
 * frames come out after each piece. It then checks the length limit. Every test appends bytes with
 * append and pulls results with next until next stops returning Frame. It uses buffered to prove
 * that no bytes were left behind, and that none were kept after a refusal.
 */
#include "bridge-common/frame_cutter.h"

#include <QTest>

using qh::client::FrameCutter;

namespace {

// Builds the 4-byte length prefix least significant byte first, so header(258) gives 02 01 00 00.
// The tests rely on this matching what FrameCutter reads, since header(0) alone must already be a
// complete empty frame.
QByteArray header(quint32 length)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((length >> (8 * i)) & 0xff);
    }
    return bytes;
}

// Pulls every complete frame buffered so far. The loop ends on the first result that is not Frame,
// so NeedMore and TooLong both end it the same way.
QList<QByteArray> drain(FrameCutter& cutter)
{
    QList<QByteArray> frames;
    QByteArray payload;
    while (cutter.next(payload) == FrameCutter::Cut::Frame) {
        frames.append(payload);
    }
    return frames;
}

} // namespace

class TestFrameCutter : public QObject
{
    Q_OBJECT

private slots:
    void cutsFramesFromAnyPieces_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<QList<QByteArray>>>("framesAfterEachRead");

        const QByteArray first = qh::client::encodeFrame(R"({"type":"hello"})");
        const QByteArray second = qh::client::encodeFrame(R"({"n":2})");
        QTest::newRow("two frames in one read")
            << QList<QByteArray>{first + second} << QList<QList<QByteArray>>{{R"({"type":"hello"})", R"({"n":2})"}};
        // The first frame is a 4-byte header plus a 16-byte payload. The first piece stops inside
        // the header and the second holds the rest of it plus five payload bytes, so nothing is
        // cut until the third piece arrives.
        QTest::newRow("one frame over three reads") << QList<QByteArray>{first.left(2), first.mid(2, 7), first.mid(9)}
                                                    << QList<QList<QByteArray>>{{}, {}, {R"({"type":"hello"})"}};
        // second.left(5) is the second frame's header plus one payload byte, so only the first
        // frame comes out of the first read.
        QTest::newRow("frame and a half, then the rest")
            << QList<QByteArray>{first + second.left(5), second.mid(5)}
            << QList<QList<QByteArray>>{{R"({"type":"hello"})"}, {R"({"n":2})"}};
        QTest::newRow("empty payload") << QList<QByteArray>{header(0)} << QList<QList<QByteArray>>{{QByteArray()}};
    }

    void cutsFramesFromAnyPieces()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<QList<QByteArray>>, framesAfterEachRead);
        FrameCutter cutter;
        for (qsizetype i = 0; i < reads.size(); ++i) {
            cutter.append(reads[i]);
            QCOMPARE(drain(cutter), framesAfterEachRead[i]);
        }
        QCOMPARE(cutter.buffered(), 0);
    }

    void lengthLimit_data()
    {
        QTest::addColumn<quint32>("announced");
        QTest::addColumn<bool>("accepted");
        // The limit is inclusive: exactly 1,048,576 is accepted and one byte more is refused.
        QTest::newRow("1,048,576") << quint32(1048576) << true;
        QTest::newRow("1,048,577") << quint32(1048577) << false;
        QTest::newRow("all ones") << quint32(0xffffffff) << false;
    }

    void lengthLimit()
    {
        QFETCH(quint32, announced);
        QFETCH(bool, accepted);
        FrameCutter cutter;
        cutter.append(header(announced));
        QByteArray payload;
        if (!accepted) {
            QCOMPARE(cutter.next(payload), FrameCutter::Cut::TooLong);
            QVERIFY(cutter.overflowed());
            QCOMPARE(cutter.buffered(), 0);
            // Nothing more is buffered, and the stream stays refused.
            cutter.append(qh::client::encodeFrame("{}"));
            QCOMPARE(cutter.buffered(), 0);
            QCOMPARE(cutter.next(payload), FrameCutter::Cut::TooLong);
            return;
        }
        QCOMPARE(cutter.next(payload), FrameCutter::Cut::NeedMore);
        // One byte short of the announced length still needs more, and the final byte completes
        // the frame, so the cutter waits for the whole payload.
        cutter.append(QByteArray(qsizetype(announced) - 1, 'x'));
        QCOMPARE(cutter.next(payload), FrameCutter::Cut::NeedMore);
        cutter.append("y");
        QCOMPARE(cutter.next(payload), FrameCutter::Cut::Frame);
        QCOMPARE(payload.size(), qsizetype(announced));
        QCOMPARE(payload.back(), 'y');
    }
};

QTEST_APPLESS_MAIN(TestFrameCutter)
#include "tst_frame_cutter.moc"
