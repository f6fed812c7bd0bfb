/*
 * Qt tests that redirect standard output into a StdoutCapture and check the console helpers
 * against the exact bytes written. logMessage must write a message whole and empty the caller's
 * string. writeConsole must pass the largest text that may wait. hexDump and bitDump must keep a
 * fixed layout. printElapsed must time the gaps between calls, and waitMilliseconds must report
 * its wait. Each test reads its own capture through text() or lines(), or wraps one call in
 * StdoutCapture::of.
 */
#include "applogfile.h"
#include "consolewriter.h"
#include "stdoutcapture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

class ConsoleLogTest : public QObject
{
    Q_OBJECT
private slots:
    void messageIsWrittenWholeAndEmptied();
    void messagesFromThreadsStayWhole();
    void largestTextGoesOutWhole();
    void hexDumpLayout_data();
    void hexDumpLayout();
    void hexDumpOffsetWraps();
    void bitDumpOrder();
    void printElapsedFirstCallSilent();
    void waitMillisecondsWaitsAtLeast();
};

void ConsoleLogTest::messageIsWrittenWholeAndEmptied()
{
    AppLogFile log;
    QString text;
    QTextStream s(&text);
    s << "one" << Qt::endl << "two " << 2 << Qt::endl << "three" << Qt::endl;
    StdoutCapture cap;
    logMessage(&log, text, true);
    QCOMPARE(cap.text(), QByteArray("one\ntwo 2\nthree\n"));
    QVERIFY(text.isEmpty());
    // The string is empty now, so this second call adds nothing and the capture keeps the same
    // bytes.
    logMessage(&log, text, true);
    QCOMPARE(cap.text(), QByteArray("one\ntwo 2\nthree\n"));
    // The stream still writes into the string that logMessage emptied, so a later message goes out
    // after the earlier ones.
    s << "again" << Qt::endl;
    logMessage(&log, text, true);
    QCOMPARE(cap.lines().last(), QString("again"));
}

// The console keeps up to 512 KiB waiting, 64 bytes of which a text's
// keeping counts: a text as large as that may wait, and making room for it
// drops older texts, never it.
void ConsoleLogTest::largestTextGoesOutWhole()
{
    // 524223 'y' bytes plus the newline make 524224 bytes, which is exactly 512 KiB less the 64
    // counted for keeping it.
    const QByteArray text = QByteArray(512 * 1024 - 64 - 1, 'y') + '\n';
    StdoutCapture cap;
    writeConsole(text.constData(), text.size());
    QCOMPARE(cap.text(), text);
}

void ConsoleLogTest::messagesFromThreadsStayWhole()
{
    AppLogFile log;
    StdoutCapture cap;
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each log 200 two-line messages. Lines may interleave only message by
        // message, so each even line ends in " a" and the next line matches it with "b".
        threads << QThread::create([&log, t] {
            for (int i = 0; i < 200; ++i) {
                QString m = QString("thread %1 line %2 a\nthread %1 line %2 b\n").arg(t).arg(i);
                logMessage(&log, m, true);
            }
        });
        threads.last()->start();
    }
    for (QThread *th : threads) {
        th->wait();
        delete th;
    }
    const QStringList lines = cap.lines();
    QCOMPARE(lines.size(), 4 * 200 * 2);
    for (int i = 0; i < lines.size(); i += 2) {
        QVERIFY2(lines[i].endsWith(" a"), qPrintable(lines[i]));
        QCOMPARE(lines[i + 1], lines[i].left(lines[i].size() - 1) + "b");
    }
}

void ConsoleLogTest::hexDumpLayout_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    // A line is two spaces, a four-digit offset and a colon, 50 characters of hex area, then 16
    // printable columns between bars. A short row is padded with spaces so the bars keep their
    // columns.
    QTest::newRow("five bytes")
        << QByteArray::fromHex("0500180001")
        << QByteArray("  0x0000: 05 00 18 00 01" + QByteArray(36, ' ') + "|....." + QByteArray(11, ' ')
                      + "|\n");
    QByteArray seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(char(0x41 + i));
    QTest::newRow("seventeen bytes")
        << seventeen
        << QByteArray("  0x0000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   |ABCDEFGHIJKLMNOP|\n"
                      "  0x0010: 51" + QByteArray(48, ' ') + "|Q" + QByteArray(15, ' ') + "|\n");
    // 0x20 and 0x7e are shown as themselves; 0x7f, 0x80 and 0xff are shown as dots.
    QTest::newRow("printable edges")
        << QByteArray::fromHex("7f80ff207e")
        << QByteArray("  0x0000: 7f 80 ff 20 7e" + QByteArray(36, ' ') + "|... ~" + QByteArray(11, ' ')
                      + "|\n");
    // An empty input prints nothing at all, not even a newline.
    QTest::newRow("nothing") << QByteArray() << QByteArray();
}

void ConsoleLogTest::hexDumpLayout()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    const QByteArray out = StdoutCapture::of([&] {
        hexDump(reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()));
    });
    QCOMPARE(out, expected);
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        // Every line is 78 bytes without its newline, with bars at columns 60 and 77.
        QCOMPARE(line.size(), 78);
        QCOMPARE(line[2 + 58], '|');
        QCOMPARE(line[2 + 75], '|');
    }
}

void ConsoleLogTest::hexDumpOffsetWraps()
{
    // 65568 bytes make 4098 rows of 16. The offset has four hex digits, so row 4096 wraps to
    // 0x0000. Splitting on the final newline adds one empty element.
    QByteArray big(65536 + 32, '\0');
    const QByteArray out = StdoutCapture::of([&] {
        hexDump(reinterpret_cast<const unsigned char *>(big.constData()), int(big.size()));
    });
    const QList<QByteArray> lines = out.split('\n');
    QCOMPARE(lines.size(), 4096 + 2 + 1);
    QVERIFY(lines[4095].startsWith("  0xfff0:"));
    QVERIFY(lines[4096].startsWith("  0x0000:"));
    QVERIFY(lines[4097].startsWith("  0x0010:"));
}

void ConsoleLogTest::bitDumpOrder()
{
    // The flag chooses the order: false prints bit 0 first, so 0x01 gives "10000000". A count of
    // 10 takes all of 0xF0 and two bits of 0x01.
    const unsigned char one = 0x01;
    QCOMPARE(StdoutCapture::of([&] { bitDump(&one, 8, false); }), QByteArray("10000000\n"));
    QCOMPARE(StdoutCapture::of([&] { bitDump(&one, 8, true); }), QByteArray("00000001\n"));
    const unsigned char two[2] = {0xF0, 0x01};
    QCOMPARE(StdoutCapture::of([&] { bitDump(two, 10, true); }), QByteArray("1111000000\n"));
    QCOMPARE(StdoutCapture::of([&] { bitDump(two, 0, true); }), QByteArray("\n"));
}

void ConsoleLogTest::printElapsedFirstCallSilent()
{
    StdoutCapture cap;
    // The first call only starts the timer: it returns 0 and prints nothing.
    QCOMPARE(printElapsed("first"), 0);
    QVERIFY(cap.text().isEmpty());
    QThread::msleep(300);
    // An empty label returns the time elapsed without printing anything.
    const int quiet = printElapsed(QString());
    QVERIFY(quiet >= 300);
    QVERIFY(cap.text().isEmpty());
    const int ms = printElapsed("got dataRequest 0");
    QVERIFY(ms < quiet); // the empty call restarted the timer
    // The printed form is the milliseconds, " ms elapsed: ", the label, and a newline.
    QCOMPARE(cap.text(), QByteArray::number(ms) + " ms elapsed: got dataRequest 0\n");
}

void ConsoleLogTest::waitMillisecondsWaitsAtLeast()
{
    QElapsedTimer t;
    t.start();
    // The return value is the time waited, at least what was asked; a zero request still returns a
    // non-negative value.
    const int reported = waitMilliseconds(25);
    QVERIFY(t.elapsed() >= 25);
    QVERIFY(reported >= 25);
    QVERIFY(waitMilliseconds(0) >= 0);
}

QTEST_GUILESS_MAIN(ConsoleLogTest)
#include "tst_consolelog.moc"
