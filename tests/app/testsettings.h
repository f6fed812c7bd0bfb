#ifndef TARNWICK_TESTS_TESTSETTINGS_H
#define TARNWICK_TESTS_TESTSETTINGS_H

// Every app test runs with a settings folder of its own (testsettings.cpp
// points XDG_CONFIG_HOME at a fresh temporary folder before main), so no
// test sees another's values or touches the real user's.

#include <QSettings>
#include <QString>

// Where this process keeps its settings.
QString testConfigHome();

// Removes every setting of the program's store.
inline void clearSettings()
{
    QSettings settings;
    settings.clear();
    settings.sync();
}

#endif
