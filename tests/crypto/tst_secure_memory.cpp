#include "crypto/initialize.h"
#include "crypto/secure_memory.h"

#include <QTest>

#include <cstring>
#include <limits>
#include <new>

using qh::crypto::SecureMemory;

class TestSecureMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void movingTransfersOwnership()
    {
        SecureMemory<unsigned char> source(32);
        QCOMPARE(source.count, 32u);
        QCOMPARE(source.bytes, 32u);
        std::memset(source.data, 0xab, source.bytes);
        unsigned char* buffer = source.data;

        SecureMemory<unsigned char> moved(std::move(source));
        QCOMPARE(moved.data, buffer);
        QCOMPARE(moved.bytes, 32u);
        QCOMPARE(source.data, nullptr);
        QCOMPARE(source.count, 0u);
        QCOMPARE(source.bytes, 0u);

        SecureMemory<unsigned char> assigned(8);
        assigned = std::move(moved);
        QCOMPARE(assigned.data, buffer);
        QCOMPARE(assigned.data[31], 0xab);
        QCOMPARE(moved.data, nullptr);
    }

    void impossibleAllocationThrows()
    {
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc,
                                 SecureMemory<unsigned char>(std::numeric_limits<std::uint64_t>::max() / 2));
    }
};

QTEST_APPLESS_MAIN(TestSecureMemory)
#include "tst_secure_memory.moc"
