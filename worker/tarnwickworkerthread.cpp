#include "tarnwickworkerthread.h"

#include "tarnwickworker.h"

#include <QMutexLocker>

TarnwickWorkerThread::TarnwickWorkerThread(WorkerOwner *mainwindow, AppLogFile *logFile)
    : QThread(mainwindow->ownerObject())
    , mainWindow(mainwindow)
    , logFile(logFile)
{
    // Before any connection is made or used across threads.
    TarnwickWorker::registerMetaTypes();
}

TarnwickWorkerThread::~TarnwickWorkerThread()
{
    if (isRunning()) {
        stop();
        wait();
    }
}

void TarnwickWorkerThread::stop()
{
    {
        // A playback the worker is in, which the owner has asked to stop,
        // drops its waiting frames now, and a gateway-list fetch ends, so
        // the loop is reached soon. Under the lock, so that run() cannot
        // destroy the worker meanwhile.
        QMutexLocker lock(&workerMutex);
        if (worker) {
            worker->playbackStopRequestedSlot();
            worker->endRequested();
        }
    }
    quit();
}

TarnwickWorker *TarnwickWorkerThread::waitForWorker()
{
    QMutexLocker lock(&workerMutex);
    while (!worker && !runEnded)
        workerReady.wait(&workerMutex);
    return worker;
}

void TarnwickWorkerThread::run()
{
    {
        QMutexLocker lock(&workerMutex);
        runEnded = false;
    }
    TarnwickWorker local(mainWindow, logFile);
    mainWindow->setWorker(&local);
    {
        QMutexLocker lock(&workerMutex);
        worker = &local;
    }
    workerReady.wakeAll();

    exec();

    QMutexLocker lock(&workerMutex);
    worker = nullptr;
    runEnded = true;
    workerReady.wakeAll();
}
