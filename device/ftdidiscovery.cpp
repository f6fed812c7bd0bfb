/*
 * Builds a heap table that maps port name to serial number and hands it to the caller, which
 * deletes it. Entries come first from the system's USB serial ports with the vendor and product
 * pair below, then from TARNWICK_SERIAL_PORTS. Environment entries are split by
 * parseSerialPortList and kept only when PosixSerialPort::devicePath names an existing node.
 */
#include "posixserialport.h"
#include "quixserialdevice.h"
#include "serialportlist.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

constexpr quint16 kFtdiVendor = 0x0403;
constexpr quint16 kFtdiProduct = 0x6001;

} // namespace

// Empty parts are skipped, but a part of only spaces or one starting with '=' gives an entry with
// an empty name. Example: "ttyUSB0=A1, ttyS3" gives {ttyUSB0, A1} and {ttyS3, empty serial}.
QList<SerialPortEntry> parseSerialPortList(const QString &value)
{
    QList<SerialPortEntry> entries;
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const int eq = part.indexOf(QLatin1Char('='));
        SerialPortEntry entry;
        entry.text = part;
        entry.name = (eq < 0 ? part : part.left(eq)).trimmed();
        if (!entry.name.isEmpty() && eq >= 0)
            entry.serial = part.mid(eq + 1).trimmed();
        entries.append(entry);
    }
    return entries;
}

// The access point is a USB serial converter 0403:6001. Besides those the system
// lists, TARNWICK_SERIAL_PORTS names ports by hand.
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
    // Read after the system's list, so an entry naming a port already found replaces its serial
    // number in the table.
    const QList<SerialPortEntry> entries = parseSerialPortList(qEnvironmentVariable("TARNWICK_SERIAL_PORTS"));
    for (const SerialPortEntry &entry : entries) {
        if (entry.name.isEmpty()) {
            log(QStringLiteral("TARNWICK_SERIAL_PORTS: ignoring \"") + entry.text + QStringLiteral("\""));
            continue;
        }
        // A port that is not there would only fail later, when the user opens it.
        const QString path = PosixSerialPort::devicePath(entry.name);
        if (!QFileInfo::exists(path)) {
            log(QStringLiteral("TARNWICK_SERIAL_PORTS: no port ") + path + QStringLiteral(", not offered"));
            continue;
        }
        add(entry.name, entry.serial);
    }
    return table;
}
