#ifndef TARNWICK_TESTS_SLOWDATATEXT_H
#define TARNWICK_TESTS_SLOWDATATEXT_H

#include "dstar.h"

#include <QByteArray>
#include <QList>

// The 20-character text message carried by the first superframe of a
// transmission, from the slow data of its frames in order (position 0 first,
// scrambled as on the air). Empty when a block marker is missing.
inline QByteArray slowDataText(const QList<voiceframe_t> &frames)
{
    QByteArray text(dstar::kUserMessageLength, ' ');
    if (frames.size() < 9)
        return QByteArray();
    for (int position = 1; position <= 8; ++position) {
        unsigned char d[3] = {frames[position].data[0], frames[position].data[1],
                              frames[position].data[2]};
        scrambleSlowData(d);
        const int block = (position - 1) / 2;
        if (position & 1) {
            if (d[0] != 0x40 + block)
                return QByteArray();
            text[block * 5] = char(d[1]);
            text[block * 5 + 1] = char(d[2]);
        } else {
            for (int i = 0; i < 3; ++i)
                text[block * 5 + 2 + i] = char(d[i]);
        }
    }
    return text;
}

#endif
