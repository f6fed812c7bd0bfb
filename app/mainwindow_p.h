#ifndef TARNWICK_MAINWINDOW_P_H
#define TARNWICK_MAINWINDOW_P_H

// What the window's own source files share; nothing outside the window
// includes it.

#include <QString>
#include <QtGlobal>

#include <algorithm>

// A frequency the operator may enter, typed or on the command line: the two
// bands of the access point.
inline bool inBand(uint frequency)
{
    return (frequency >= 144000000u && frequency <= 148000000u)
           || (frequency >= 440000000u && frequency <= 450000000u);
}

// A frequency written in Hz: exactly nine digits, no sign, no blanks.
inline bool nineDigits(const QString &text)
{
    return text.size() == 9
           && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A frequency the window takes, typed, saved or on the command line.
inline bool acceptedFrequency(const QString &text)
{
    return nineDigits(text) && inBand(text.toUInt());
}

// The station callsign as the window keeps it, typed or saved: its first
// eight characters, in upper case (the callsign lock compares exactly).
inline QString normalisedCallsign(const QString &text)
{
    return text.left(8).toUpper();
}

#endif
