// The gateway client's records and its receive paths, driven without a network.

#include "dstargateway.h"
#include "framing.h"
#include "gatewaytestaccess.h"
#include "stdoutcapture.h"

#include <QtTest>

#include <cstring>

namespace {

QByteArray framed(int type, const QByteArray &body)
{
    QByteArray out(2, '\0');
    putFramingWord(reinterpret_cast<unsigned char *>(out.data()), int(body.size()) + 2, type);
    return out + body;
}

QByteArray dsvt(unsigned char type, unsigned char seq, int payload)
{
    QByteArray body("DSVT", 4);
    body += char(type);
    body += QByteArray("\x00\x81\x00\x20\x00\x01\x02\x34\x12", 9);
    body += char(seq);
    for (int i = 0; i < payload; ++i)
        body += char(i + 1);
    return body;
}

// What the receive path emitted, in order, as text.
struct Recorder
{
    QStringList events;
    QList<QByteArray> records;

    void attach(DStarGateway *g)
    {
        QObject::connect(g, &DStarGateway::gwVoiceDataReceived, g, [this](cmd12_t *c, int len) {
            records << QByteArray(reinterpret_cast<const char *>(c), len);
            events << QStringLiteral("vd %1").arg(len);
            delete c;
        });
        QObject::connect(g, &DStarGateway::gwTextMessageReceived, g, [this](QString *s) {
            events << QStringLiteral("text [%1]").arg(*s);
            delete s;
        });
        QObject::connect(g, &DStarGateway::gwUserUpdateReceived, g, [this](QString *c, QString *r) {
            events << QStringLiteral("user [%1] [%2]").arg(*c, *r);
            delete c;
            delete r;
        });
        QObject::connect(g, &DStarGateway::gwSoftwareVersionReceived, g, [this](QString *s) {
            events << QStringLiteral("version [%1]").arg(*s);
            delete s;
        });
        QObject::connect(g, &DStarGateway::gwLinkedRepeatersReceived, g, [this](linktable_t *t, int n) {
            events << QStringLiteral("linked %1 %2").arg(n).arg(n ? t[0].raw[0] : 0);
            delete[] t;
        });
        QObject::connect(g, &DStarGateway::gwBrennochsReceived, g, [this](dngltable_t *t, int n) {
            events << QStringLiteral("brennochs %1").arg(n);
            delete[] t;
        });
        QObject::connect(g, &DStarGateway::gwLastHeardReceived, g, [this](lastheardtable_t *t, int n) {
            events << QStringLiteral("lastheard %1").arg(n);
            delete[] t;
        });
        QObject::connect(g, &DStarGateway::gwTimeReceived, g, [this](ulong t, QString *s) {
            events << QStringLiteral("time %1 [%2]").arg(t).arg(*s);
            delete s;
        });
        QObject::connect(g, &DStarGateway::nsTextMessageReceived, g, [this](QString *s) {
            events << QStringLiteral("ns [%1]").arg(*s);
            delete s;
        });
        QObject::connect(g, &DStarGateway::gatewayAdded, g, [this](const QString &c, const QString &a) {
            events << QStringLiteral("gw [%1] [%2]").arg(c, a);
        });
        QObject::connect(g, &DStarGateway::gwConnectionStateChange, g, [this](int s, const QString &m) {
            events << QStringLiteral("state %1 %2").arg(s).arg(m);
        });
    }
};

QByteArray nsRecord(const QByteArray &address, const QByteArray &call, unsigned char flags)
{
    QByteArray r(26, '\0');
    r.replace(0, int(qMin<qsizetype>(address.size(), 16)), address.left(16));
    r.replace(16, int(call.size()), call);
    r[25] = char(flags);
    return r;
}

} // namespace

class TestGatewayRecords : public QObject
{
    Q_OBJECT

private:
    AppLogFile log;

    std::unique_ptr<DStarGateway> makeGateway(int state)
    {
        qputenv("TARNWICK_NAME_SERVER", "127.0.9.1");
        auto g = std::make_unique<DStarGateway>(&log);
        DStarGatewayTestAccess::setState(g.get(), state);
        return g;
    }

private slots:
    void buildHeaderPacketFields()
    {
        gwvdproto_t record;
        std::memset(&record, 0xEE, sizeof record);
        DStarGateway::buildHeaderPacket(&record, 1, 2, 3, "N0CALLXYZ", "Ruxa", "CQCQCQ  ", "N0CALL B", "");
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&record);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(b), 12),
                 QByteArray("DSVT\x10\x00\x81\x00\x20\x00\x01\x02", 12));
        QCOMPARE(int(b[14]), 0x80);
        const radioheader_t &h = record.cmd12.header;
        QCOMPARE(int(h.flag1), 1);
        QCOMPARE(int(h.flag3), 3);
        QCOMPARE(QByteArray(h.my, 8), QByteArray("N0CALLXY"));
        QCOMPARE(QByteArray(h.mysuffix, 4), QByteArray("Ruxa"));
        QCOMPARE(QByteArray(h.ur, 8), QByteArray("CQCQCQ  "));
        QCOMPARE(QByteArray(h.rpt1, 8), QByteArray("N0CALL B"));
        QCOMPARE(QByteArray(h.rpt2, 8), QByteArray("        "));
        QVERIFY(checkHeaderCRC(&h, false));
    }

    void buildHeaderFromRadioHeaderRecomputesChecksum()
    {
        radioheader_t in;
        dstar::makeStationHeader(&in, QStringLiteral("N0CALL"));
        in.crc[0] ^= 0xFF;
        QVERIFY(!checkHeaderCRC(&in, false));
        cmd12_t cmd;
        std::memset(&cmd, 0, sizeof cmd);
        DStarGateway::buildHeaderFromRadioHeader(&cmd, &in);
        QCOMPARE(int(cmd.strhdr), 0x20);
        QCOMPARE(int(cmd.orig[1]), 0x01);
        QCOMPARE(int(cmd.modid), 0x02);
        QCOMPARE(int(cmd.strseq), 0x80);
        QVERIFY(checkHeaderCRC(&cmd.header, false));
        QCOMPARE(QByteArray(cmd.header.my, 8), QByteArray("N0CALL  "));
    }

    void receivePath_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("logLine");

        const QStringList none;
        QTest::newRow("empty datagram") << QByteArray() << none << "short packet from gateway, len 0";
        QTest::newRow("one byte") << QByteArray("\x05", 1) << none << "short packet from gateway, len 1";
        QTest::newRow("length mismatch") << QByteArray("\x09\x80\x01\x02", 4) << none << "";
        QTest::newRow("type 1") << framed(1, "ab") << none << "unknown packet type 1";
        QTest::newRow("type 6, two bytes") << QByteArray("\x02\xc0", 2) << none << "";
        QTest::newRow("type 6, three bytes") << QByteArray("\x03\xc0\x10", 3) << none << "";

        QTest::newRow("header") << framed(4, dsvt(0x10, 0x80, 41)) << QStringList{"vd 48"} << "";
        QTest::newRow("header without header bit") << framed(4, dsvt(0x10, 0x00, 41)) << none
                                                   << "Invalid header received";
        QTest::newRow("header not DSVT") << framed(4, QByteArray("XSVT") + dsvt(0x10, 0x80, 41).mid(4))
                                         << none << "Invalid header received";
        QTest::newRow("voice") << framed(4, dsvt(0x20, 0x05, 12)) << QStringList{"vd 19"} << "";
        QTest::newRow("voice padded") << framed(4, dsvt(0x20, 0x05, 12) + QByteArray(3, 'x'))
                                      << QStringList{"vd 19"} << "";
        QTest::newRow("voice with header bit") << framed(4, dsvt(0x20, 0x85, 12)) << none << "";
        QTest::newRow("voice/data odd length") << framed(4, dsvt(0x20, 0x05, 13)) << none
                                               << "unknown voice/data packet len 30";
        QTest::newRow("short voice/data") << framed(4, QByteArray("DS")) << none
                                          << "unknown voice/data packet len 4";

        QTest::newRow("text, label, 10 bytes") << framed(6, QByteArray("\x10\x00gwmsg=", 8))
                                               << QStringList{"text []"} << "";
        QTest::newRow("text, 12 bytes") << framed(6, QByteArray("\x10\x00gwmsg=A\x01", 10))
                                        << QStringList{"text [A]"} << "";
        QTest::newRow("text, 8 bytes, no label") << framed(6, QByteArray("\x10\x00gwms", 6)) << none
                                                 << "unknown gateway message: \n";
        QTest::newRow("text, wrong label") << framed(6, QByteArray("\x10\x00gwXsg=hello!", 14)) << none
                                           << "unknown gateway message: hello\n";
        QTest::newRow("user update") << framed(6, QByteArray("\x03\x00N0CALL  W1AW   Bxxxx", 22))
                                     << QStringList{"user [N0CALL  ] [W1AW   B]"} << "";
        QTest::newRow("version, 23 bytes") << framed(6, QByteArray("\x03\x00" "version 1.2.3 abcd!", 21))
                                           << QStringList{"version [version 1.2.3 abcd]"} << "";
        QTest::newRow("version, 25 bytes") << framed(6, QByteArray("\x03\x00" "version 1.2.3 abcdef!", 23))
                                           << QStringList{"version [version 1.2.3 abcdef]"} << "";
        QTest::newRow("version, 5 bytes") << framed(6, QByteArray("\x03\x00!", 3))
                                          << QStringList{"version []"} << "";
        QTest::newRow("linked, 8 bytes") << framed(6, QByteArray("\x05\x00....", 6))
                                         << QStringList{"linked 0 0"} << "";
        QTest::newRow("linked, one entry") << framed(6, QByteArray("\x05\x01....", 6) + QByteArray(20, '\x07'))
                                           << QStringList{"linked 1 7"} << "";
        QTest::newRow("linked, 30 bytes") << framed(6, QByteArray("\x05\x00....", 6) + QByteArray(22, 'x'))
                                          << none << "bad linked repeater response, size=22 extra=2";
        QTest::newRow("brennochs") << framed(6, QByteArray("\x06\x00....", 6) + QByteArray(40, 'x'))
                                   << QStringList{"brennochs 2"} << "";
        QTest::newRow("brennochs, bad") << framed(6, QByteArray("\x01\x00....", 6) + QByteArray(21, 'x'))
                                        << none << "bad brennoch list response, size=21 extra=1";
        QTest::newRow("last heard, 34 bytes") << framed(6, QByteArray("\x07\x00......", 8) + QByteArray(24, 'x'))
                                              << QStringList{"lastheard 1"} << "";
        QTest::newRow("last heard, 40 bytes") << framed(6, QByteArray("\x07\x00......", 8) + QByteArray(30, 'x'))
                                              << none << "bad last heard repeater response, size=30 extra=6";
        QTest::newRow("time") << framed(6, QByteArray("\x08\x00\x01\x00\x00\x00noon!", 11))
                              << QStringList{"time 1 [noon]"} << "";
        QTest::newRow("remote receiver")
            << framed(6, QByteArray("\x0b\x00\x34\x12\x10\x00\x00\x00", 8)) << none
            << "Remote receiver reported 16 packets received on stream 1234";
        QTest::newRow("unknown code") << framed(6, QByteArray("\x09\x00zz", 4)) << none << "";
    }

    void receivePath()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QStringList, events);
        QFETCH(QString, logLine);
        auto g = makeGateway(gwLoggedIn);
        Recorder rec;
        rec.attach(g.get());
        StdoutCapture out;
        DStarGatewayTestAccess::receive(g.get(), datagram);
        QCOMPARE(rec.events, events);
        const QString text = QString::fromLocal8Bit(out.text());
        if (logLine.isEmpty())
            QCOMPARE(text, QString());
        else
            QVERIFY2(text.contains(logLine), qPrintable(text));
        if (events == QStringList{"vd 19"} || events == QStringList{"vd 48"})
            QCOMPARE(rec.records.first(), datagram.mid(10, rec.records.first().size()));
    }

    void receiveWithoutReceiversAllocatesNothing()
    {
        // Nothing connected: under the leak checker an allocation here would show.
        auto g = makeGateway(gwLoggedIn);
        StdoutCapture out;
        DStarGatewayTestAccess::receive(g.get(), framed(4, dsvt(0x20, 0x05, 12)));
        DStarGatewayTestAccess::receive(g.get(), framed(6, QByteArray("\x10\x00gwmsg=hi!", 11)));
        DStarGatewayTestAccess::receive(g.get(), framed(6, QByteArray("\x05\x00....", 6) + QByteArray(40, 'x')));
        DStarGatewayTestAccess::nsMessage(g.get(), framed(6, QByteArray("\x10\x00nsmsg=hi!", 11)));
        QCOMPARE(out.text(), QByteArray());
    }

    void controlPacketsByState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("after");
        QTest::addColumn<QStringList>("events");

        const QByteArray connectAck("\x05\x00\x18\x00\x01", 5);
        const QByteArray disconnectAck("\x05\x00\x18\x00\x00", 5);
        const QByteArray okrw = framed(6, QByteArray("\x04\x00OKRW", 6));
        const QByteArray fail = framed(6, QByteArray("\x04\x00" "FAIL", 6));
        QTest::newRow("connect ack in 6") << 6 << connectAck << 7 << QStringList{"state 7 Disconnecting..."};
        QTest::newRow("connect ack in 4") << 4 << connectAck << 7 << QStringList{"state 7 Disconnecting..."};
        QTest::newRow("connect ack in 7") << 7 << connectAck << 7 << QStringList{"state 7 Disconnecting..."};
        QTest::newRow("disconnect ack in 4") << 4 << disconnectAck << 4 << QStringList();
        QTest::newRow("disconnect ack in 6") << 6 << disconnectAck << 6 << QStringList();
        QTest::newRow("other control byte") << 7 << QByteArray("\x05\x00\x18\x00\x02", 5) << 7 << QStringList();
        QTest::newRow("control of other length") << 7 << QByteArray("\x06\x00\x18\x00\x00\x00", 6) << 7
                                                 << QStringList();
        QTest::newRow("late OKRW in 7 is ignored") << 7 << okrw << 7 << QStringList();
        QTest::newRow("late FAIL in 7 is ignored") << 7 << fail << 7 << QStringList();
        QTest::newRow("FAIL in 4") << 4 << fail << 7
                                   << QStringList{"state 7 Disconnecting...", "state 7 Gateway login failed"};
        QTest::newRow("OKR in 2") << 2 << framed(6, QByteArray("\x04\x00OKRx", 6)) << 6
                                  << QStringList{"state 6 Connected"};
        QTest::newRow("O and junk") << 4 << framed(6, QByteArray("\x04\x00OKXW", 6)) << 7
                                    << QStringList{"state 7 Disconnecting...", "state 7 Gateway response unknown"};
    }

    void controlPacketsByState()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, datagram);
        QFETCH(int, after);
        QFETCH(QStringList, events);
        auto g = makeGateway(state);
        Recorder rec;
        rec.attach(g.get());
        StdoutCapture out;
        DStarGatewayTestAccess::receive(g.get(), datagram);
        QCOMPARE(DStarGatewayTestAccess::state(g.get()), after);
        QCOMPARE(rec.events, events);
    }

    void disconnectingKeepsItsDeadline()
    {
        // A stray datagram in state 7 must not cancel the wait for the acknowledgement.
        auto g = makeGateway(gwLoggedIn);
        StdoutCapture out;
        g->disconnectFromGateway();
        QVERIFY(DStarGatewayTestAccess::responseTimerActive(g.get()));
        DStarGatewayTestAccess::receive(g.get(), QByteArray("\x03\x60\x00", 3));
        QVERIFY(DStarGatewayTestAccess::responseTimerActive(g.get()));
        QCOMPARE(DStarGatewayTestAccess::state(g.get()), int(gwDisconnecting));
    }

    void nsUpdateRecords()
    {
        auto g = makeGateway(gwDisconnected);
        Recorder rec;
        rec.attach(g.get());
        QByteArray body("\x00\x00" "abcdef", 8);
        body += nsRecord("10.0.0.1", "W1AW   ", 0x80);
        body += nsRecord("10.0.0.2", "SKIPPED", 0x3F);
        body += nsRecord("123.123.123.123" "9", "K1ABC\0\0\0", 0x40); // 15 characters, no NUL
        body += nsRecord("10.0.0.4", "N0CALL B", 0xC0);
        QByteArray packet = body;
        putFramingWord(reinterpret_cast<unsigned char *>(packet.data()), int(packet.size()), 6);
        QByteArray empty("\x08\xc0\0\0\0\0\0\0", 8);
        StdoutCapture out;
        int records = 0;
        QVERIFY(DStarGatewayTestAccess::nsStream(g.get(), empty + packet + empty, &records));
        QCOMPARE(rec.events, (QStringList{"gw [W1AW] [10.0.0.1]", "gw [K1ABC] [123.123.123.123]",
                                          "gw [N0CALL] [10.0.0.4]"}));
        QCOMPARE(records, 4);
        QCOMPARE(out.text(), QByteArray());
    }

    void nsUpdateBadPackets_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("framingOk");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<int>("gateways");

        const QByteArray good = FakeRecord::packet();
        QTest::newRow("type not 6") << QByteArray("\x08\x20\0\0\0\0\0\0", 8) + good << true
                                    << "bad nsupdate packet type" << 1;
        QTest::newRow("not whole records") << QByteArray("\x09\xc0\0\0\0\0\0\0\0", 9) + good << true
                                           << "bad nsupdate packet format" << 1;
        QTest::newRow("length 2") << QByteArray("\x02\xc0", 2) + good << true << "bad nsupdate packet format" << 1;
        QTest::newRow("length 0") << QByteArray("\x00\xc0\0\0", 4) + good << false << "" << 0;
        QTest::newRow("length 1") << QByteArray("\x01\xc0\0\0", 4) << false << "" << 0;
        QTest::newRow("length over buffer") << good + QByteArray("\x01\xc4", 2) << false << "" << 1;
    }

    void nsUpdateBadPackets()
    {
        QFETCH(QByteArray, stream);
        QFETCH(bool, framingOk);
        QFETCH(QString, logLine);
        QFETCH(int, gateways);
        auto g = makeGateway(gwDisconnected);
        Recorder rec;
        rec.attach(g.get());
        StdoutCapture out;
        int records = 0;
        QCOMPARE(DStarGatewayTestAccess::nsStream(g.get(), stream, &records), framingOk);
        QCOMPARE(int(rec.events.size()), gateways);
        if (!logLine.isEmpty())
            QVERIFY(QString::fromLocal8Bit(out.text()).contains(logLine));
    }

    void nsMessages_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("result");

        QTest::newRow("10 bytes") << framed(6, QByteArray("\x10\x00nsmsg=", 8)) << "ns []";
        QTest::newRow("11 bytes") << framed(6, QByteArray("\x10\x00nsmsg=!", 9)) << "ns []";
        QTest::newRow("12 bytes") << framed(6, QByteArray("\x10\x00nsmsg=Z!", 10)) << "ns [Z]";
        QTest::newRow("empty") << QByteArray() << "short nsmessage packet len";
        QTest::newRow("one byte") << QByteArray("\x0c", 1) << "short nsmessage packet len";
        QTest::newRow("9 bytes") << framed(6, QByteArray("\x10\x00nsmsg", 7)) << "short nsmessage packet len";
        QTest::newRow("size differs") << framed(6, QByteArray("\x10\x00nsmsg=Z!", 10)) + 'x'
                                      << "bad nsmessage packet len";
        QTest::newRow("type") << framed(5, QByteArray("\x10\x00nsmsg=Z!", 10)) << "bad nsmessage packet type";
        QTest::newRow("id") << framed(6, QByteArray("\x11\x00nsmsg=Z!", 10)) << "unknown nsmessage packet id";
        QTest::newRow("label") << framed(6, QByteArray("\x10\x00nsmsgXZ!", 10)) << "unknown nsmessage packet label";
    }

    void nsMessages()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, result);
        auto g = makeGateway(gwDisconnected);
        Recorder rec;
        rec.attach(g.get());
        StdoutCapture out;
        DStarGatewayTestAccess::nsMessage(g.get(), datagram);
        if (result.startsWith(QLatin1String("ns ")))
            QCOMPARE(rec.events, QStringList{result});
        else
            QVERIFY2(QString::fromLocal8Bit(out.text()).contains(result), out.text().constData());
    }

private:
    struct FakeRecord
    {
        static QByteArray packet()
        {
            QByteArray p = QByteArray(8, '\0') + nsRecord("10.1.1.1", "W1AW", 0x80);
            putFramingWord(reinterpret_cast<unsigned char *>(p.data()), int(p.size()), 6);
            return p;
        }
    };
};

QTEST_GUILESS_MAIN(TestGatewayRecords)
#include "tst_gatewayrecords.moc"
