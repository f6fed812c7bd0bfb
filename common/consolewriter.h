#ifndef TARNWICK_CONSOLEWRITER_H
#define TARNWICK_CONSOLEWRITER_H

#include <QString>

// Every console write of the process goes through here: each call's text goes
// out in one piece, never mixed with another call's, in the order of the
// calls. A caller never waits for the console, whatever standard output is
// (terminal, pipe, socket, regular file or device): it only queues the text
// in a bounded buffer, and the console's own thread writes it out. While the
// console does not keep up (a terminal stopped with Ctrl-S, a pipe nobody
// reads, a disk that has stalled) the texts wait there, the oldest dropped
// when it is full, and once the console takes output again one line says how
// many lines were dropped.
// When writing fails (a full disk, a file-size limit, a reader gone) the text
// is dropped and nothing of it is kept; a regular file is put back to its size
// before that text, so no line is left cut. The next text simply tries again.
void writeConsole(const char *data, qsizetype size);
// The text as UTF-8.
void writeConsole(const QString &text);

// Waits, at most timeoutMs in all, for the waiting texts to be written; true
// when none waits. The process's end calls it (normal exit does by itself),
// for a short while only: a console that has stopped reading, or a write
// stuck on a stalled disk, must not hold the exit up. Tests call it to see
// what was logged.
bool flushConsole(int timeoutMs);
inline constexpr int kConsoleExitWaitMs = 500;

#endif
