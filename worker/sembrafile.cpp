/*
 * Checks a recording buffer: a minimum size, the "SEMBRA" magic and a big-endian 32-bit count,
 * then length-prefixed records from kFirstRecord on. Each record must carry "DSVT", a known type
 * and the length that belongs to that type. The first record must be a header and every later one
 * a voice record. Check reports the outcome, an error text for the first bad record, the offsets
 * of the records accepted, and validity. A buffer is valid when there is no error and the count
 * plus one equals the records taken.
 */
#include "sembrafile.h"

#include "gwvdproto.h"

#include <cstring>

namespace sembra {

Check checkFile(const QByteArray &data)
{
    Check check;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype size = data.size();
    if (size < kMinimumSize) {
        check.outcome = Check::TooShort;
        return check;
    }
    if (std::memcmp(bytes, "SEMBRA", 6) != 0) {
        check.outcome = Check::MissingMagic;
        return check;
    }
    const unsigned char *n = bytes + kCountOffset;
    // Bytes 00 00 01 02 give 258.
    check.count = (quint32(n[0]) << 24) | (quint32(n[1]) << 16) | (quint32(n[2]) << 8) | n[3];

    check.outcome = Check::Walked;
    qsizetype p = kFirstRecord;
    while (p < size) {
        if (size - p < 2) {
            check.outcome = Check::Truncated;
            return check;
        }
        // Little-endian, and it does not count its own two bytes.
        const int length = bytes[p] | (bytes[p + 1] << 8);
        if (length != gwvd::kHeaderRecordLength && length != gwvd::kVoiceRecordLength) {
            check.error = QStringLiteral("Sembra file record length invalid");
            // A break keeps the outcome Walked with error set, while truncation returns at once
            // with outcome Truncated.
            break;
        }
        // The last record must be whole: nothing past the bytes read is looked at.
        if (size - p - 2 < length) {
            check.outcome = Check::Truncated;
            return check;
        }
        const unsigned char *record = bytes + p;
        if (std::memcmp(record + 2, "DSVT", 4) != 0) {
            check.error = QStringLiteral("Sembra file missing magic");
            break;
        }
        const unsigned char type = record[kTypeOffset];
        if (type == gwvd::kHeaderType) {
            if (length != gwvd::kHeaderRecordLength || !(record[kSequenceOffset] & gwvd::kHeaderFlag)) {
                check.error = QStringLiteral("Sembra file header record invalid");
                break;
            }
        } else if (type == gwvd::kVoiceType) {
            if (length != gwvd::kVoiceRecordLength) {
                check.error = QStringLiteral("Sembra file voice/data record invalid");
                break;
            }
        } else {
            check.error = QStringLiteral("Sembra file unknown record type");
            break;
        }
        if (check.records == 0 && type != gwvd::kHeaderType) {
            check.error = QStringLiteral("Sembra file first record is not header");
            break;
        }
        if (check.records > 0 && type != gwvd::kVoiceType) {
            check.error = QStringLiteral("Sembra file duplicate header record");
            break;
        }
        check.offsets.append(p);
        ++check.records;
        // Steps over the prefix and the record: a record of length L moves p by L + 2.
        p += length + 2;
    }
    // The count leaves out the header, so a count of 3 needs 4 records. The 64-bit sum cannot wrap
    // when the count is 0xFFFFFFFF.
    check.valid = check.error.isEmpty() && quint64(check.count) + 1 == quint64(check.records);
    return check;
}

} // namespace sembra
