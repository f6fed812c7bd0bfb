#include "stdoutcapture.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    char name[] = "/tmp/tarnwick-stdout-XXXXXX";
    fileFd = mkstemp(name);
    if (fileFd < 0)
        std::abort();
    unlink(name);
    savedFd = dup(STDOUT_FILENO);
    dup2(fileFd, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    stop();
    close(fileFd);
}

void StdoutCapture::stop()
{
    if (savedFd < 0)
        return;
    std::fflush(stdout);
    dup2(savedFd, STDOUT_FILENO);
    close(savedFd);
    savedFd = -1;
}

QByteArray StdoutCapture::text()
{
    if (savedFd >= 0)
        std::fflush(stdout);
    QByteArray all;
    char buffer[4096];
    off_t pos = 0;
    for (;;) {
        const ssize_t n = pread(fileFd, buffer, sizeof buffer, pos);
        if (n <= 0)
            break;
        all.append(buffer, int(n));
        pos += n;
    }
    return all.mid(int(consumed));
}

QStringList StdoutCapture::lines()
{
    QString all = QString::fromLatin1(text());
    if (all.endsWith(QLatin1Char('\n')))
        all.chop(1);
    if (all.isEmpty())
        return {};
    QStringList lines = all.split(QLatin1Char('\n'));
    // A test run whose log goes to standard output adds its own message lines
    // (QWARN and the like); they are not the program's.
    static const QRegularExpression testLogLine(QStringLiteral("^Q(DEBUG|INFO|WARN|CRITICAL|FATAL|SYSTEM) *: "));
    lines.removeIf([](const QString &line) { return testLogLine.match(line).hasMatch(); });
    return lines;
}

QByteArray StdoutCapture::take()
{
    const QByteArray t = text();
    consumed += t.size();
    return t;
}

QByteArray StdoutCapture::of(const std::function<void()> &fn)
{
    StdoutCapture capture;
    fn();
    return capture.text();
}
