// Splits arbitrary text as the value of TARNWICK_SERIAL_PORTS.
#include "serialportlist.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString value = QString::fromLocal8Bit(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const SerialPortEntry &entry : parseSerialPortList(value)) {
        // Each entry is one piece between commas, never empty; a name and a
        // serial come trimmed, and a serial only with a name.
        if (entry.text.isEmpty() || entry.text.contains(QLatin1Char(','))
            || entry.name != entry.name.trimmed() || entry.serial != entry.serial.trimmed()
            || (entry.name.isEmpty() && !entry.serial.isEmpty()) || !entry.text.contains(entry.name))
            __builtin_trap();
    }
    return 0;
}
