#ifndef TARNWICK_TARNWICKWORKERTHREAD_H
#define TARNWICK_TARNWICKWORKERTHREAD_H

#include "applogfile.h"
#include "workerowner.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class TarnwickWorker;

// The worker's thread. run() builds the worker as a local, hands it to the
// owner with setWorker() and runs the event loop until stop(); leaving run()
// destroys the worker.
class TarnwickWorkerThread : public QThread
{
    Q_OBJECT
public:
    TarnwickWorkerThread(WorkerOwner *mainwindow, AppLogFile *logFile);
    // Stops the event loop and waits for the thread, if the owner has not.
    ~TarnwickWorkerThread() override;

    // Ends the event loop; a playback that the owner has asked to stop ends
    // first, at its next frame, and a gateway-list fetch at once.
    void stop();
    // The owner's side of the start-up handshake: blocks until run() has built
    // the worker and called setWorker(); null once run() has ended. Call it
    // only after start().
    TarnwickWorker *waitForWorker();

protected:
    void run() override;

private:
    WorkerOwner *mainWindow;
    AppLogFile *logFile;

    QMutex workerMutex;
    QWaitCondition workerReady;
    TarnwickWorker *worker = nullptr; // under workerMutex, while run() holds it
    bool runEnded = false;            // under workerMutex
};

#endif
