#ifndef TARNWICK_MAINWINDOW_P_H
#define TARNWICK_MAINWINDOW_P_H

// What the window's own source files share; nothing outside the window
// includes it.

#include <QtGlobal>

// A frequency the operator may enter, typed or on the command line: the two
// bands of the access point.
inline bool inBand(uint frequency)
{
    return (frequency >= 144000000u && frequency <= 148000000u)
           || (frequency >= 440000000u && frequency <= 450000000u);
}

#endif
