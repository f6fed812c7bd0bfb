#ifndef TARNWICK_SERIALPORTLIST_H
#define TARNWICK_SERIALPORTLIST_H

#include <QList>
#include <QString>

// Ports named by hand in TARNWICK_SERIAL_PORTS, "path=serial[,path=serial...]"
// (an emulated access point on a pseudo-terminal, say). The serial may be left out.
struct SerialPortEntry
{
    QString text;   // the entry as written
    QString name;   // empty: the entry names no port and is ignored
    QString serial;
};

// Splits the variable's value into its entries, in order; empty entries are skipped.
QList<SerialPortEntry> parseSerialPortList(const QString &value);

#endif
