// Feeds arbitrary bytes to the recording-file reader as a file of lines: the
// first line through the header check, every other one through the record
// line parser, each line in a buffer of exactly its size. The same bytes are
// also formatted as records of every length the formatter takes.

#include "dvrecfile.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {
volatile unsigned sink;
}

namespace {

dvrec::RecordLine parseExact(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> exact(new char[size ? size : 1]);
    std::memcpy(exact.get(), data, size);
    return dvrec::parseRecordLine(QByteArray::fromRawData(exact.get(), qsizetype(size)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bool first = true;
    size_t at = 0;
    unsigned sum = 0;
    while (at < size) {
        const void *end = std::memchr(data + at, '\n', size - at);
        const size_t next = end ? size_t(static_cast<const uint8_t *>(end) - data) + 1 : size;
        if (first) {
            std::unique_ptr<char[]> exact(new char[next - at]);
            std::memcpy(exact.get(), data + at, next - at);
            sum += dvrec::isHeaderLine(QByteArray::fromRawData(exact.get(), qsizetype(next - at)));
            first = false;
        } else {
            const dvrec::RecordLine l = parseExact(data + at, next - at);
            sum += l.kind + l.header.crc[0] + l.frame.data[2] + l.position;
            sum += unsigned(std::strlen(dvrec::lineErrorText(l.error)));
        }
        at = next;
    }

    dvrec::Formatter f({[] { return QDateTime(QDate(2024, 1, 1), QTime(0, 0)); }, [] { return qint64(0); }});
    // The lengths at which the formatter changes its layout, and the whole input.
    for (size_t length : {size_t(17), size_t(18), size_t(19), size_t(22), size_t(46), size_t(47),
                          size_t(48), size}) {
        if (length > size)
            continue;
        std::unique_ptr<uint8_t[]> record(new uint8_t[length ? length : 1]);
        std::memcpy(record.get(), data, length);
        const QByteArray line = f.formatRecordLine(record.get(), int(length), "i2a");
        // What the recorder writes, the player reads back.
        if (!line.isEmpty() && parseExact(reinterpret_cast<const uint8_t *>(line.constData()),
                                          size_t(line.size()))
                                       .kind == dvrec::RecordLine::Bad)
            __builtin_trap();
        sum += unsigned(f.formatDeviceHeaderLine(record.get(), int(length)).size());
        sum += unsigned(f.formatDeviceVoiceLine(record.get(), int(length)).size());
    }
    sink = sum;
    return 0;
}
