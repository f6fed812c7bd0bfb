#ifndef TARNWICK_FUZZ_FUZZRECORDS_H
#define TARNWICK_FUZZ_FUZZRECORDS_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Splits a fuzz input into records: a 2-byte little-endian length and that
// many bytes, the last record taking what is left. Calls fn with each record.
template <typename Fn>
void forEachRecord(const uint8_t *data, size_t size, Fn fn)
{
    size_t at = 0;
    while (at < size) {
        size_t n = size - at;
        if (n >= 2) {
            const size_t want = size_t(data[at]) | (size_t(data[at + 1]) << 8);
            at += 2;
            n = want < size - at ? want : size - at;
        }
        fn(QByteArray(reinterpret_cast<const char *>(data + at), int(n)));
        at += n;
    }
}

#endif
