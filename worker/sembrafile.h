#ifndef TARNWICK_SEMBRAFILE_H
#define TARNWICK_SEMBRAFILE_H

// Voice files of the maker's format: the magic "SEMBRA", a big-endian 32-bit
// count N of voice records, then N + 1 records of a 2-byte little-endian
// length and a "DSVT" record, the first the header.

#include <QByteArray>
#include <QList>
#include <QString>

namespace sembra {

constexpr int kCountOffset = 6;
constexpr int kFirstRecord = 10;
constexpr int kMinimumSize = 97;   // a file of 96 bytes or less is too short
// Offsets inside a record, its length field included.
constexpr int kTypeOffset = 6;
constexpr int kSequenceOffset = 16;
constexpr int kPayloadOffset = 17;  // the radio header or the voice frame

struct Check
{
    enum Outcome {
        TooShort,      // 96 bytes or less
        MissingMagic,  // no "SEMBRA"
        Truncated,     // the data ends inside a record or its length
        Walked,        // every record was looked at; see valid and error
    };
    Outcome outcome = TooShort;
    bool valid = false;
    QString error;          // the walk's first record error, empty when none
    quint32 count = 0;      // N as stored in the file
    int records = 0;        // records that passed the walk
    QList<qsizetype> offsets;    // where each of those records starts (its length field)
};

// Checks a whole file as read. A file is valid only when every record is whole
// and well formed and there are exactly N voice records after the header; only
// the records listed in offsets may be played.
Check checkFile(const QByteArray &data);

} // namespace sembra

#endif
