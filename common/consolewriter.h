#ifndef TARNWICK_CONSOLEWRITER_H
#define TARNWICK_CONSOLEWRITER_H

#include <QString>

// Every console write of the process goes through here, straight to the
// standard output descriptor: each call's text goes out in one piece, never
// mixed with another thread's. When writing fails (a full disk, a file-size
// limit) the text is dropped and nothing of it is kept; a regular file is put
// back to its size before the call, so no line is left cut. The next call
// simply tries again.
void writeConsole(const char *data, qsizetype size);
// The text as UTF-8.
void writeConsole(const QString &text);

#endif
