#ifndef TARNWICK_CONSOLEWRITER_H
#define TARNWICK_CONSOLEWRITER_H

#include <QString>

#include <signal.h>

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
// before that text, so no line is left cut. The next text simply tries again,
// and the first write that works again says how many lines were dropped.
void writeConsole(const char *data, qsizetype size);
// The text as UTF-8.
void writeConsole(const QString &text);
// The text as UTF-8, to standard error, in its place among the texts for
// standard output: with both on one file, the order of the calls holds.
void writeConsoleError(const QString &text);

// Waits, at most timeoutMs in all, for the waiting texts to be written; true
// when none waits. The process's end calls it (normal exit does by itself),
// for a short while only: a console that has stopped reading, or a write
// stuck on a stalled disk, must not hold the exit up. Tests call it to see
// what was logged.
bool flushConsole(int timeoutMs);
inline constexpr int kConsoleExitWaitMs = 500;

// Sets up writeConsoleAtCrash for the handlers of crashSignals: its wake-ups,
// and an alternate signal stack for this thread and each thread that logs
// from now on.
void prepareConsoleCrashWrite(const sigset_t &crashSignals);
// For a fatal signal's handler, async-signal-safe: writes out what waits for
// the console, without the lock the crashing thread may hold, once the
// threads that queue and write have stopped where they are (they stay
// stopped). It takes no longer than kConsoleExitWaitMs in all, and writes
// nothing while a write is stuck (a stalled disk). Only the first call
// writes; a later one, another thread crashing meanwhile, returns once that
// write has ended and the first crash has had a moment to end the process
// with its own signal (kConsoleExitWaitMs and 100 ms at the most).
void writeConsoleAtCrash();

#endif
