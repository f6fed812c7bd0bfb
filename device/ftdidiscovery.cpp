#include "quixserialdevice.h"

#include <QSerialPortInfo>

namespace {

constexpr quint16 kFtdiVendor = 0x0403;
constexpr quint16 kFtdiProduct = 0x6001;

} // namespace

// The access point is a USB serial converter 0403:6001. Besides those the system
// lists, TARNWICK_SERIAL_PORTS ("path=serial[,path=serial...]") names ports by
// hand, for an emulated access point on a pseudo-terminal.
QHash<QString, QString> *QuixSerialDevice::findFTDIDevices()
{
    auto *table = new QHash<QString, QString>;
    auto add = [&](const QString &name, const QString &serial) {
        log(QStringLiteral("FTDI serial device on VCP port ") + name);
        table->insert(name, serial);
        log(QStringLiteral("FTDI serial device ") + name + QStringLiteral(" valid"));
    };
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()
            && info.vendorIdentifier() == kFtdiVendor && info.productIdentifier() == kFtdiProduct)
            add(info.portName(), info.serialNumber());
    }
    const QString extra = qEnvironmentVariable("TARNWICK_SERIAL_PORTS");
    const QStringList entries = extra.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const int eq = entry.indexOf(QLatin1Char('='));
        const QString name = (eq < 0 ? entry : entry.left(eq)).trimmed();
        if (name.isEmpty()) {
            log(QStringLiteral("TARNWICK_SERIAL_PORTS: ignoring \"") + entry + QStringLiteral("\""));
            continue;
        }
        add(name, eq < 0 ? QString() : entry.mid(eq + 1).trimmed());
    }
    return table;
}
