/*
 * Checks that blocks released through every allocation path are zeroed before they are freed. Each
 * data row is a captureless lambda that writes a MaskedSecret into a block and releases it.
 * freedBlocksAreZeroed runs one row, then asks findCopies to search memory for bytes of the secret
 * left behind. keep() stops the compiler from dropping writes to a block that is freed right
 * after, so a leftover copy can only come from the free path.
 */
#include "crypto/initialize.h"
#include "support/memory_search.h"

#include <QTest>

#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

// Linked with the zeroing allocation as the application is. Freed blocks stay readable in the
// sanitizer's quarantine (or in malloc's free lists), so a block freed without zeroing is found.

using qh::test::findCopies;
using qh::test::MaskedSecret;
using qh::test::SecretCopies;

namespace {

// Keeps the compiler from dropping the writes to a block that is freed right after.
void keep(const void* block)
{
    // An empty asm that takes the pointer and clobbers memory makes the compiler assume the bytes
    // are read.
    asm volatile("" : : "r"(block) : "memory");
}

void fill(char* block, const MaskedSecret& secret)
{
    // Copies secret.size() bytes, 32 here, so every block given to it must hold at least that
    // many.
    for (std::size_t i = 0; i < secret.size(); ++i) {
        block[i] = secret.at(i);
    }
    keep(block);
}

// The 64-byte alignment forces the align_val_t forms of operator new and delete.
struct alignas(64) AlignedBlock
{
    char bytes[64];
};

using Release = void (*)(const MaskedSecret&);

} // namespace

// Lets the function pointer live in a QTest data column.
Q_DECLARE_METATYPE(Release)

class TestZeroingAllocation : public QObject
{
    Q_OBJECT

private slots:
    // Runs before any row, so the zeroing allocation is set up first.
    void initTestCase() { qh::crypto::ensureInitialized(); }

    // Every form of the global operator new and delete, so that no block bypasses the zeroing
    // (a form left out would also pair the sanitizer's allocation with our free, which it reports).
    void freedBlocksAreZeroed_data()
    {
        QTest::addColumn<Release>("release");
        // The unary plus turns the captureless lambda into a plain function pointer of type
        // Release.
        QTest::newRow("new, sized delete") << Release(+[](const MaskedSecret& secret) {
            auto* block = new std::array<char, 64>;
            fill(block->data(), secret);
            delete block;
        });
        QTest::newRow("new[], delete[]") << Release(+[](const MaskedSecret& secret) {
            char* block = new char[64];
            fill(block, secret);
            delete[] block;
        });
        QTest::newRow("nothrow new[]") << Release(+[](const MaskedSecret& secret) {
            char* block = new (std::nothrow) char[64];
            fill(block, secret);
            delete[] block;
        });
        QTest::newRow("plain delete") << Release(+[](const MaskedSecret& secret) {
            void* block = ::operator new(64);
            fill(static_cast<char*>(block), secret);
            ::operator delete(block);
        });
        QTest::newRow("allocator") << Release(+[](const MaskedSecret& secret) {
            std::allocator<char> allocator;
            char* block = allocator.allocate(64);
            fill(block, secret);
            allocator.deallocate(block, 64);
        });
        QTest::newRow("aligned new, delete") << Release(+[](const MaskedSecret& secret) {
            auto* block = new AlignedBlock;
            fill(block->bytes, secret);
            delete block;
        });
        QTest::newRow("aligned new[], delete[]") << Release(+[](const MaskedSecret& secret) {
            // The secret goes in the second element, so zeroing only the first 64 bytes would be
            // caught.
            auto* block = new AlignedBlock[2];
            fill(block[1].bytes, secret);
            delete[] block;
        });
        QTest::newRow("aligned nothrow") << Release(+[](const MaskedSecret& secret) {
            void* block = ::operator new[](64, std::align_val_t(64), std::nothrow);
            fill(static_cast<char*>(block), secret);
            ::operator delete[](block, std::align_val_t(64), std::nothrow);
        });
        QTest::newRow("string that grew") << Release(+[](const MaskedSecret& secret) {
            std::string text;
            // Growing one character at a time makes the string reallocate, so the buffers it
            // outgrows are freed along the way.
            for (std::size_t i = 0; i < secret.size(); ++i) {
                text.push_back(secret.at(i));
            }
            keep(text.data());
        });
        // Qt's text and the C libraries allocate with malloc: under the sanitizer its free fill
        // zeroes them, elsewhere the replaced free and realloc do.
        QTest::newRow("malloc, free") << Release(+[](const MaskedSecret& secret) {
            auto* block = static_cast<char*>(std::malloc(64));
            fill(block, secret);
            std::free(block);
        });
        QTest::newRow("calloc, free") << Release(+[](const MaskedSecret& secret) {
            // 4 × 16 gives the same 64 bytes as malloc, through calloc's own path.
            auto* block = static_cast<char*>(std::calloc(4, 16));
            fill(block, secret);
            std::free(block);
        });
        QTest::newRow("realloc that moves") << Release(+[](const MaskedSecret& secret) {
            auto* block = static_cast<char*>(std::malloc(48));
            fill(block, secret);
            // Growing from 48 bytes to 64 KiB is meant to move the block, so the old one is freed
            // by realloc itself.
            block = static_cast<char*>(std::realloc(block, 1 << 16));
            keep(block);
            std::free(block);
        });
        QTest::newRow("realloc that shrinks") << Release(+[](const MaskedSecret& secret) {
            auto* block = static_cast<char*>(std::malloc(4096));
            fill(block, secret);
            block = static_cast<char*>(std::realloc(block, 40));
            keep(block);
            std::free(block);
        });
        QTest::newRow("QString that grew") << Release(+[](const MaskedSecret& secret) {
            QString text;
            for (std::size_t i = 0; i < secret.size(); ++i) {
                text.append(QChar(char16_t(secret.at(i))));
            }
            keep(text.constData());
        });
        QTest::newRow("QByteArray copied") << Release(+[](const MaskedSecret& secret) {
            QByteArray bytes;
            for (std::size_t i = 0; i < secret.size(); ++i) {
                bytes.append(secret.at(i));
            }
            // Both the original and the copy are freed when the lambda returns.
            QByteArray copy(bytes.constData(), bytes.size());
            keep(copy.constData());
        });
    }

    void freedBlocksAreZeroed()
    {
        QFETCH(Release, release);
        // A 32-byte secret, smaller than every block it is written into.
        const MaskedSecret secret(32);
        release(secret);
        const SecretCopies copies = findCopies(secret);
        // Guards against a search that read nothing and therefore found nothing.
        QVERIFY(copies.bytesRead > 0);
        QVERIFY2(copies.none(),
                 ("freed block kept its bytes: " + copies.where.join(QStringLiteral("; ")).toUtf8()).constData());
    }
};

QTEST_GUILESS_MAIN(TestZeroingAllocation)
#include "tst_zeroing_allocation.moc"
