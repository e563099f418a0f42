// The strength estimate behind the Password center's meter: zxcvbn's bits for typical
// passwords, the verdict thresholds and the guesses in words.
#include "app/password_strength.h"

#include <QtTest>
#include <string>

using namespace qlx::app;

// Registering StrengthVerdict as a metatype lets it be a QTest data column. The tests call the
// strength functions directly, without any widget. passwordEntropyBits turns bytes into bits,
// strengthVerdict maps bits to one of four verdicts, and guessesText and strengthText turn bits
// into the words the Password center shows.
Q_DECLARE_METATYPE(qlx::app::StrengthVerdict)

class PasswordStrengthTest : public QObject {
    Q_OBJECT

private slots:
    void typicalPasswordsGetTheirVerdicts_data() {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<StrengthVerdict>("verdict");
        QTest::newRow("empty") << QByteArray() << StrengthVerdict::Weak;
        QTest::newRow("dictionary word") << QByteArray("password") << StrengthVerdict::Weak;
        QTest::newRow("keyboard row") << QByteArray("qwertyuiop") << StrengthVerdict::Weak;
        QTest::newRow("word with year") << QByteArray("dragon2019") << StrengthVerdict::Weak;
        QTest::newRow("leet word with digits and sign") << QByteArray("Tr0ub4dor&3") << StrengthVerdict::Fair;
        QTest::newRow("four common words") << QByteArray("correct horse battery staple") << StrengthVerdict::Good;
        QTest::newRow("16 random characters") << QByteArray("kX9#vL2!pQ7@zR4$") << StrengthVerdict::Good;
        QTest::newRow("20 random characters") << QByteArray("wJ8-fQ3+nT6=hB1~yV5^") << StrengthVerdict::Strong;
        // Bytes that are not valid UTF-8 are measured too, not refused.
        QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\xfd") << StrengthVerdict::Weak;
    }
    void typicalPasswordsGetTheirVerdicts() {
        QFETCH(QByteArray, password);
        QFETCH(StrengthVerdict, verdict);
        // The view carries an explicit size, so an empty array and bytes that are not UTF-8 are
        // measured as they are.
        const double bits = passwordEntropyBits(std::string_view(password.constData(), password.size()));
        QVERIFY(bits >= 0);
        QCOMPARE(strengthVerdict(bits), verdict);
        // The same bytes measured again give the same bits (nothing kept between calls).
        QCOMPARE(passwordEntropyBits(std::string_view(password.constData(), password.size())), bits);
    }

    void verdictThresholds_data() {
        QTest::addColumn<double>("bits");
        QTest::addColumn<QString>("verdict");
        // Each lower bound is inclusive. Exactly 40, 65 and 100 bits already reach fair, good and
        // strong, while 39.99 stays weak.
        QTest::newRow("nothing") << 0.0 << "weak";
        QTest::newRow("just under 40") << 39.99 << "weak";
        QTest::newRow("40") << 40.0 << "fair";
        QTest::newRow("just under 65") << 64.99 << "fair";
        QTest::newRow("65") << 65.0 << "good";
        QTest::newRow("just under 100") << 99.99 << "good";
        QTest::newRow("100") << 100.0 << "strong";
        QTest::newRow("far beyond") << 400.0 << "strong";
    }
    void verdictThresholds() {
        QFETCH(double, bits);
        QFETCH(QString, verdict);
        QCOMPARE(verdictName(strengthVerdict(bits)), verdict);
    }

    void guessesAreTwoToTheBits_data() {
        QTest::addColumn<double>("bits");
        QTest::addColumn<QString>("text");
        // The count is 2 to the power of the bits. 2^12 is 4,096, written with a thousands
        // separator. 2^20 = 1,048,576 becomes 1.0 × 10^6, 2^50 ≈ 1.13 × 10^15 becomes 1.1, and
        // 2^128 ≈ 3.40 × 10^38 becomes 3.4.
        QTest::newRow("none") << 0.0 << "about 1 guess";
        QTest::newRow("12 bits") << 12.0 << "about 4,096 guesses";
        QTest::newRow("a million") << 20.0 << QString::fromUtf8("about 1.0 × 10^6 guesses");
        QTest::newRow("50 bits") << 50.0 << QString::fromUtf8("about 1.1 × 10^15 guesses");
        QTest::newRow("128 bits") << 128.0 << QString::fromUtf8("about 3.4 × 10^38 guesses");
        // 2^69.7549 ≈ 9.96 × 10^20. Its mantissa rounds to 10.0, so the exponent must go up to 21
        // with mantissa 1.0.
        QTest::newRow("mantissa rounds up to ten") << 69.7549 << QString::fromUtf8("about 1.0 × 10^21 guesses");
    }
    void guessesAreTwoToTheBits() {
        QFETCH(double, bits);
        QFETCH(QString, text);
        QCOMPARE(guessesText(bits), text);
    }

    void verdictLine() {
        // With true as its second argument, the line reads "no password yet" whatever the bits.
        // With false, it joins the verdict and the guesses.
        QCOMPARE(strengthText(0, true), QStringLiteral("Strength: no password yet"));
        QCOMPARE(strengthText(12, false), QStringLiteral("Strength: weak, about 4,096 guesses"));
    }
};

QTEST_MAIN(PasswordStrengthTest)
#include "password_strength_test.moc"
