#ifndef TARNWICK_TESTS_APPFONTS_H
#define TARNWICK_TESTS_APPFONTS_H

#include <QFontDatabase>
#include <QList>
#include <QString>
#include <QStringList>

// The built-in fonts as start-up registers them, in the same order.
inline QStringList appFontFiles()
{
    return {QStringLiteral("Vera.ttf"),     QStringLiteral("VeraBd.ttf"),
            QStringLiteral("VeraBI.ttf"),   QStringLiteral("VeraIt.ttf"),
            QStringLiteral("VeraMono.ttf"), QStringLiteral("VeraMoBd.ttf"),
            QStringLiteral("VeraMoBI.ttf"), QStringLiteral("VeraMoIt.ttf")};
}

// Registers the eight font resources; returns their ids (-1 for a failure).
inline QList<int> registerAppFonts()
{
    QList<int> ids;
    for (const QString &file : appFontFiles())
        ids << QFontDatabase::addApplicationFont(QStringLiteral(":/tarnwickresources/fonts/") + file);
    return ids;
}

#endif
