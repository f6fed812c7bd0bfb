// The gateway falls silent in the middle of a stream: the stream ends by its
// time-out with a last frame to the radio, and when the keep-alives have been missed
// long enough the link is given up and the owner told. Takes the client's
// real watchdog, about 25 s. Name server on .123.1 of the process's loopback block, gateways on .2, .3.
#include "testowner.h"

#include <QtTest>

class WorkerLinkLossTest : public QObject
{
    Q_OBJECT
private slots:
    void silentGatewayDuringAStream()
    {
        RelayFixture r(TestNet::prefix(123));
        QVERIFY(r.start());
        StdoutCapture out;
        QVERIFY(r.link(out));
        r.f.owner.clearReports();
        r.f.ap.clearMessages();

        const radioheader_t h = RelayFixture::streamHeader("N1GW");
        QList<QByteArray> stream{FakeGateway::headerPacket(0x6101, h)};
        const QList<voiceframe_t> frames = EmulatedAccessPoint::testFrames(10);
        for (int n = 0; n < frames.size(); ++n)
            stream << FakeGateway::voicePacket(0x6101, quint8(n), frames[n]);
        r.gw1.stopKeepalives();
        QVERIFY(r.fromGateway(out, r.gw1, stream, 20));
        QVERIFY(waitForLine(out, QStringLiteral("timeout stream my (N1GW    )"), 10000));
        EmulatedAccessPoint::Message end;
        QVERIFY(r.f.ap.waitForBytes(QByteArray::fromHex("12c0") + QByteArray::fromHex("0161") + char(0x40 | 10),
                                    5000, &end));
        QCOMPARE(end.bytes.mid(6), QByteArray(reinterpret_cast<const char *>(&dstar::kEndFrame), 12));
        const int sent = int(r.f.ap.hostMessages().size());

        QVERIFY(waitForLine(out, QStringLiteral("dstar gateway timeout"), 60000));
        QVERIFY(r.f.owner.waitFor(QStringLiteral("cleanupFromGatewayDisconnectSlot")));
        QCOMPARE(r.f.owner.reports(QStringLiteral("updateStatusMessageSlot")),
                 QList<QVariantList>{{QStringLiteral("Gateway connection timed out")}});
        QVERIFY(QTest::qWaitFor([&] { return r.f.owner.ownerUiState() == 3; }, 10000));
        // Nothing else went to the radio after the stream's last frame.
        int voices = 0;
        for (const auto &m : r.f.ap.hostMessages().mid(sent))
            voices += m.startsWith(QByteArray::fromHex("12c0")) || m.startsWith(QByteArray::fromHex("2fa0"));
        QCOMPARE(voices, 0);
        QCOMPARE(queueWarnings(), QStringList());
    }
};

QTEST_GUILESS_MAIN(WorkerLinkLossTest)
#include "tst_workerlinkloss.moc"
