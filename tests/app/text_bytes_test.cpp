// Names are bytes: every byte string survives the trip through a QString, also one that is
// not UTF-8, and a dropped URI list gives the bytes its URIs spell.
#include "app/text_bytes.h"

#include <QtTest>

using namespace qlx;

Q_DECLARE_METATYPE(std::string)

class TextBytesTest : public QObject {
    Q_OBJECT

private slots:
    void everyByteStringSurvivesTheRoundTrip_data() {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<int>("units");  // UTF-16 units of the QString
        QTest::newRow("ascii") << std::string("/home/u/a.txt") << 13;
        QTest::newRow("utf-8 accent") << std::string("caf\xc3\xa9") << 4;
        QTest::newRow("latin-1 byte") << std::string("caf\xe9.txt") << 8;
        QTest::newRow("cut sequence at the end") << std::string("a\xc3") << 2;
        QTest::newRow("overlong slash") << std::string("\xc0\xaf") << 2;
        QTest::newRow("encoded surrogate") << std::string("\xed\xa0\x80") << 3;
        QTest::newRow("beyond unicode") << std::string("\xf4\x90\x80\x80") << 4;
        QTest::newRow("four-byte character") << std::string("\xf0\x9f\x94\x92") << 2;
        // U+10080 is the surrogate pair D800 DC80: its low half is no escaped byte.
        QTest::newRow("pair whose low half looks escaped") << std::string("\xf0\x90\x82\x80") << 2;
        QTest::newRow("escape next to a pair") << std::string("\xf0\x90\x82\x80\x80") << 3;
    }
    void everyByteStringSurvivesTheRoundTrip() {
        QFETCH(std::string, bytes);
        QFETCH(int, units);
        const QString text = app::fromBytes(bytes);
        QCOMPARE(text.size(), units);
        QCOMPARE(app::toBytes(text), bytes);
    }

    void validTextReadsAsItsCharacters() {
        QCOMPARE(app::fromBytes("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
        QCOMPARE(app::toBytes(QStringLiteral("\u00e9")), std::string("\xc3\xa9"));
    }

    void uriListsGiveTheirLocalPathsAsBytes() {
        const QByteArray list =
            "# a comment\r\n"
            "file:///tmp/caf%E9.txt\r\n"
            "file://localhost/tmp/a%20b\r\n"
            "file://elsewhere/tmp/remote\r\n"
            "https://example.invalid/page\r\n"
            "file:///tmp/100%25\r\n";
        const std::vector<std::string> expected{"/tmp/caf\xe9.txt", "/tmp/a b", "/tmp/100%"};
        QCOMPARE(app::localPathsFromUriList(list), expected);
    }
};

QTEST_MAIN(TextBytesTest)
#include "text_bytes_test.moc"
