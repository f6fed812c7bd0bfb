// Playback requests: a name without extension becomes a recording or a voice
// file, from the working directory before the built-in prompts.
#include "tarnwickworker.h"

#include <QFileInfo>

void TarnwickWorker::startPlayingDVFileSlot(QString dvfilenameprefix, const char *usermessage,
                                            bool usestationcallsign)
{
    playDVFile(dvfilenameprefix, usermessage, usestationcallsign);
    // Not every outcome has a report of its own (a voice file, nothing found),
    // and the owner's controls wait for the end.
    emit playRequestDoneSignal(dvfilenameprefix);
}

void TarnwickWorker::playDVFile(const QString &prefix, const char *usermessage, bool usestationcallsign)
{
    // Every prompt and playback comes through here, the owner's as well as
    // the commands': none is played into a closed device.
    if (!deviceOpenFor(prefix.toLatin1().constData()))
        return;
    // A recording wins over a voice file of the same name; only existence
    // decides, so a file that fails its player's checks is not passed over.
    const QString prompts = QStringLiteral(":/tarnwickresources/dvfiles/");
    for (const QString &folder : {QString(), prompts}) {
        const QString dvrec = folder + prefix + QStringLiteral(".dvrec");
        if (QFileInfo::exists(dvrec)) {
            playDVRecFile(dvrec, usermessage, usestationcallsign);
            return;
        }
        const QString sembra = folder + prefix + QStringLiteral(".sembra");
        if (QFileInfo::exists(sembra)) {
            playSembraFile(sembra, usermessage, usestationcallsign);
            return;
        }
    }
    const QString notFound = QStringLiteral("DV file ") + prefix + QStringLiteral(" not found");
    log(notFound);
    emit updateStatusMessageSignal(notFound);
}
