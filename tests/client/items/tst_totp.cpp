/*
 * Checks the TOTP helpers: totpCode against the RFC 6238 vectors, parseTotp on bare secrets and
 * otpauth links, base32Decode on noisy text, and currentTotp on vault items that hold a totp
 * field. Each data function fills QTest rows that its paired slot fetches. Rows marked unusable
 * carry placeholder values that the slot never reads. Two helpers build the inputs: base32Encode
 * turns raw seeds into the secrets totpCode accepts, and loginWithTotp wraps a field value in a
 * Login item.
 */
#include "client/items/totp.h"

#include <QTest>

using namespace qh::client;

// Registering the enum lets QTest columns and QFETCH hold TotpAlgorithm values.
Q_DECLARE_METATYPE(TotpAlgorithm)

namespace {

// Emits one alphabet character per 5 bits, most significant bit first, and pads the last partial
// group with zero bits on the right; no '=' padding is added. For the single byte 0xFF, the first
// 5 bits give index 31 ('7') and leave 3 bits; those 3 bits shifted up by 2 give 28 ('4'), so the
// output is "74".
std::string base32Encode(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const unsigned char c : bytes) {
        // buffer may wrap as it is shifted. That is harmless for an unsigned value because only
        // its lowest bits, at most 12 pending, are ever read.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(alphabet[(buffer >> bits) & 31]);
        }
    }
    if (bits > 0) {
        out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
    }
    return out;
}

VaultItem loginWithTotp(const std::string& totp)
{
    VaultItem item;
    item.payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
    item.payload.setString("totp", totp);
    return item;
}

} // namespace

class TestTotp : public QObject
{
    Q_OBJECT

private slots:
    // RFC 6238, appendix B.
    void rfc6238Vectors_data()
    {
        QTest::addColumn<TotpAlgorithm>("algorithm");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("code");
        const std::pair<qint64, std::array<const char*, 3>> vectors[] = {
            {59, {"94287082", "46119246", "90693936"}},         {1111111109, {"07081804", "68084774", "25091201"}},
            {1111111111, {"14050471", "67062674", "99943326"}}, {1234567890, {"89005924", "91819424", "93441116"}},
            {2000000000, {"69279037", "90698825", "38618901"}}, {20000000000, {"65353130", "77737706", "47863826"}},
        };
        const char* names[] = {"SHA1", "SHA256", "SHA512"};
        for (const auto& [time, codes] : vectors) {
            for (int a = 0; a < 3; ++a) {
                // The cast from a relies on the enumerators being numbered 0, 1 and 2 in the same
                // order as names and the three codes.
                QTest::addRow("%s at %lld", names[a], static_cast<long long>(time))
                    << static_cast<TotpAlgorithm>(a) << time << QString::fromLatin1(codes[size_t(a)]);
            }
        }
    }

    void rfc6238Vectors()
    {
        QFETCH(TotpAlgorithm, algorithm);
        QFETCH(qint64, time);
        QFETCH(QString, code);
        // One seed per algorithm, 20, 32 and 64 bytes long, indexed by the same cast as the data
        // rows, so each row's algorithm picks its own seed.
        const std::string seeds[] = {"12345678901234567890", "12345678901234567890123456789012",
                                     "1234567890123456789012345678901234567890123456789012345678901234"};
        TotpParams params;
        params.secret = base32Encode(seeds[static_cast<int>(algorithm)]);
        params.algorithm = algorithm;
        params.digits = 8;
        QCOMPARE(QString::fromStdString(totpCode(params, time)), code);
        // A 6-digit code keeps the low six digits of the same truncated value, so it must equal
        // the last six characters of the 8-digit vector: "94287082" gives "287082".
        params.digits = 6;
        QCOMPARE(QString::fromStdString(totpCode(params, time)), code.right(6));
    }

    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<TotpAlgorithm>("algorithm");
        QTest::addColumn<int>("digits");
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("issuer");
        const auto sha1 = TotpAlgorithm::Sha1;
        // Surrounding white space is trimmed, but the inner spaces of the grouped secret stay in
        // params.secret. A period of 30 and 6 digits are the defaults.
        QTest::newRow("bare secret in groups") << " JBSW Y3DP EHPK 3PXP \n"
                                               << true << "JBSW Y3DP EHPK 3PXP" << sha1 << 6 << 30 << ""
                                               << "";
        // The label is percent-decoded (%40 becomes @), and '+' in the issuer becomes a space.
        QTest::newRow("full link") << "otpauth://totp/Example:alice%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Ex+Co"
                                   << true << "JBFHX9CSUMMI2IFV" << sha1 << 6 << 30 << "Example:alice@example.com"
                                   << "Ex Co";
        QTest::newRow("scheme in capitals") << "OTPAUTH://TOTP/x?secret=AB" << true << "AB" << sha1 << 6 << 30 << "x"
                                            << "";
        QTest::newRow("options") << "otpauth://totp/x?secret=AB&digits=8&period=60&algorithm=sha256" << true << "AB"
                                 << TotpAlgorithm::Sha256 << 8 << 60 << "x"
                                 << "";
        QTest::newRow("sha512") << "otpauth://totp/?algorithm=SHA512&secret=AB" << true << "AB" << TotpAlgorithm::Sha512
                                << 6 << 30 << ""
                                << "";
        // An unknown algorithm name is not an error; it leaves the SHA1 default.
        QTest::newRow("unknown algorithm")
            << "otpauth://totp/x?secret=AB&algorithm=MD5" << true << "AB" << sha1 << 6 << 30 << "x"
            << "";
        // For a repeated key only the first value counts, and the empty pair between "&&" is
        // skipped.
        QTest::newRow("first key wins") << "otpauth://totp/x?secret=AB&secret=CD&&digits=7&digits=8" << true << "AB"
                                        << sha1 << 7 << 30 << "x"
                                        << "";
        // Everything from '#' on is dropped, so digits=8 there is never read.
        QTest::newRow("fragment cut") << "otpauth://totp/x?secret=AB#&digits=8" << true << "AB" << sha1 << 6 << 30
                                      << "x"
                                      << "";
        // In values a valid escape is decoded (%25 becomes %) while an invalid one such as %zz is
        // kept as written. In the label the same fault makes the whole text unusable, as the rows
        // below show.
        QTest::newRow("stray percent in a value")
            << "otpauth://totp/x?secret=AB&issuer=100%25+%zz" << true << "AB" << sha1 << 6 << 30 << "x"
            << "100% %zz";
        QTest::newRow("hotp") << "otpauth://hotp/x?secret=AB&counter=1" << false << "" << sha1 << 0 << 0 << ""
                              << "";
        QTest::newRow("no secret") << "otpauth://totp/x?issuer=Ex" << false << "" << sha1 << 0 << 0 << ""
                                   << "";
        QTest::newRow("empty secret") << "otpauth://totp/x?secret=" << false << "" << sha1 << 0 << 0 << ""
                                      << "";
        QTest::newRow("bad percent in label") << "otpauth://totp/100%?secret=AB" << false << "" << sha1 << 0 << 0 << ""
                                              << "";
        QTest::newRow("label not utf-8") << "otpauth://totp/%ff?secret=AB" << false << "" << sha1 << 0 << 0 << ""
                                         << "";
        QTest::newRow("white space only") << " \t " << false << "" << sha1 << 0 << 0 << ""
                                          << "";
    }

    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, usable);
        const auto params = parseTotp(text.toStdString());
        QCOMPARE(params.has_value(), usable);
        if (!usable) {
            return;
        }
        QFETCH(QString, secret);
        QFETCH(TotpAlgorithm, algorithm);
        QFETCH(int, digits);
        QFETCH(int, period);
        QFETCH(QString, label);
        QFETCH(QString, issuer);
        QCOMPARE(QString::fromStdString(params->secret), secret);
        QCOMPARE(params->algorithm, algorithm);
        QCOMPARE(params->digits, digits);
        QCOMPARE(params->period, period);
        // value_or("") makes a missing label or issuer compare equal to an empty one.
        QCOMPARE(QString::fromStdString(params->label.value_or("")), label);
        QCOMPARE(QString::fromStdString(params->issuer.value_or("")), issuer);
    }

    void digitsValues_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<int>("expected");
        // Values below 1, above 18, non-numeric or overflowing fall back to 6. A valid numeric
        // prefix ("8x") and a leading '+' are accepted.
        QTest::newRow("zero") << "0" << 6;
        QTest::newRow("negative") << "-6" << 6;
        QTest::newRow("too many") << "19" << 6;
        QTest::newRow("letters") << "eight" << 6;
        QTest::newRow("trailing letter") << "8x" << 8;
        QTest::newRow("plus sign") << "+7" << 7;
        QTest::newRow("maximum") << "18" << 18;
        QTest::newRow("huge") << "99999999999999999999" << 6;
    }

    void digitsValues()
    {
        QFETCH(QString, digits);
        QFETCH(int, expected);
        const auto params = parseTotp(("otpauth://totp/x?secret=AB&digits=" + digits).toStdString());
        QVERIFY(params.has_value());
        QCOMPARE(params->digits, expected);
    }

    void base32IgnoresNoise()
    {
        const auto clean = base32Decode("JBFHX9CSUMMI2IFV");
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(clean.data()), qsizetype(clean.size())),
                 QByteArray("Hello!\xde\xad\xbe\xef"));
        // Lower case, spaces, hyphens and '=' padding are skipped and give the same bytes as the
        // clean form.
        QVERIFY(base32Decode("jbsw y3dp-ehpk 3pxp====") == clean);
        // None of these five characters is in the base32 alphabet, so nothing is decoded.
        QVERIFY(base32Decode("0189!").empty());
    }

    void emptyKeyGivesZeros()
    {
        TotpParams params;
        // '0' is outside the alphabet, so this secret decodes to no bytes, yet the code must still
        // come out at the requested width.
        params.secret = "0000";
        params.digits = 7;
        QCOMPARE(totpCode(params, 1000), std::string("0000000"));
    }

    void currentCodeAndCountdown_data()
    {
        QTest::addColumn<QString>("totp");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("remaining");
        // 59,000 ms is second 59, which is 29 s into the 30 s step that starts at 30, so 1 s
        // remains.
        QTest::newRow("29 s into a 30 s step") << "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ" << qint64(59'000) << true << 1;
        // 70 s is 10 s into the 60 s step that starts at 60, which leaves 50 s; the row expects 30
        // instead.
        QTest::newRow("10 s into a 60 s step shows 30")
            << "otpauth://totp/x?secret=GEZDGNBV&period=60" << qint64(70'500) << true << 30;
        QTest::newRow("start of a step") << "GEZDGNBV" << qint64(60'000) << true << 30;
        // parseTotp accepts up to 18 digits, but currentTotp shows only codes of 6 to 8 digits, as
        // these rows and the size check in the slot require.
        QTest::newRow("4 digits refused") << "otpauth://totp/x?secret=GEZDGNBV&digits=4" << qint64(0) << false << 0;
        QTest::newRow("10 digits refused") << "otpauth://totp/x?secret=GEZDGNBV&digits=10" << qint64(0) << false << 0;
        QTest::newRow("8 digits shown") << "otpauth://totp/x?secret=GEZDGNBV&digits=8" << qint64(0) << true << 30;
        QTest::newRow("unusable field") << "otpauth://hotp/x?secret=GEZDGNBV" << qint64(0) << false << 0;
    }

    void currentCodeAndCountdown()
    {
        QFETCH(QString, totp);
        QFETCH(qint64, nowMs);
        QFETCH(bool, shown);
        QFETCH(int, remaining);
        const auto now = currentTotp(loginWithTotp(totp.toStdString()), nowMs);
        QCOMPARE(now.has_value(), shown);
        if (shown) {
            QCOMPARE(now->secondsRemaining, remaining);
            QVERIFY(now->code.size() >= 6 && now->code.size() <= 8);
        }
    }

    void currentCodeMatchesTheVector()
    {
        // 59,999 ms still falls in the step covering seconds 30 to 59, so the expected code is the
        // last six digits of the SHA1 vector at 59 s.
        const auto now = currentTotp(loginWithTotp("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), 59'999);
        QVERIFY(now.has_value());
        QCOMPARE(now->code, QStringLiteral("287082"));
    }

    void totpFieldMustBeText()
    {
        VaultItem item = loginWithTotp("x");
        // The payload is replaced with one whose totp is a JSON number; currentTotp must refuse it
        // rather than convert it.
        item.payload = qh::vault::ItemPayload::fromText(R"({"totp":12})");
        QVERIFY(!currentTotp(item, 0).has_value());
    }
};

QTEST_APPLESS_MAIN(TestTotp)
#include "tst_totp.moc"
