#ifndef TARNWICK_CONSOLEWRITER_H
#define TARNWICK_CONSOLEWRITER_H

#include <QString>

// Every console write of the process goes through here: each call's text goes
// out in one piece, never mixed with another call's, in the order of the
// calls. A caller never waits for the console: while it keeps up the text is
// written at once; while it does not (a terminal stopped with Ctrl-S, a pipe
// nobody reads) texts wait in a bounded buffer for a writer thread, the
// oldest dropped when it is full, and once the console takes output again one
// line says how many lines were dropped.
// When writing fails (a full disk, a file-size limit, a reader gone) the text
// is dropped and nothing of it is kept; a regular file is put back to its size
// before the call, so no line is left cut. The next call simply tries again.
void writeConsole(const char *data, qsizetype size);
// The text as UTF-8.
void writeConsole(const QString &text);

// Waits, at most timeoutMs, for the waiting texts to be written; true when
// none waits. The process's end calls it (normal exit does by itself), for
// a short while only: a console that has stopped reading must not hold the
// exit up.
bool flushConsole(int timeoutMs);
inline constexpr int kConsoleExitWaitMs = 500;

#endif
