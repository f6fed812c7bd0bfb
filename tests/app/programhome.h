#ifndef TARNWICK_TESTS_PROGRAMHOME_H
#define TARNWICK_TESTS_PROGRAMHOME_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <csignal>

// A settings folder of the test's own for a Tarnwick it starts: Tarnwick.conf
// holds the text given, and environment() points the child at it, with its
// window offscreen.
class ProgramHome
{
public:
    explicit ProgramHome(const QByteArray &conf)
    {
        QFile file(confFile());
        ok = dir.isValid() && QDir().mkpath(dir.path() + QStringLiteral("/Tarnwick"))
             && file.open(QIODevice::WriteOnly) && file.write(conf) == conf.size();
    }

    QString path() const { return dir.path(); }
    QString confFile() const { return dir.path() + QStringLiteral("/Tarnwick/Tarnwick.conf"); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    bool ok = false;

private:
    QTemporaryDir dir;
};

// In the child before exec, as a terminal or a service manager starts it,
// whatever the test inherited: the signals that end Tarnwick at their
// defaults and unblocked, but for `ignored`, left ignored as nohup leaves
// SIGHUP.
inline void resetEndSignals(int ignored = 0)
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ::signal(number, number == ignored ? SIG_IGN : SIG_DFL);
        sigaddset(&set, number);
    }
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

#endif
