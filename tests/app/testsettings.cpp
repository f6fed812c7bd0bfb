#include "testsettings.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>

namespace {

struct FreshConfigHome
{
    FreshConfigHome()
    {
        // A child process started by a test uses the folder its parent gave it.
        if (qEnvironmentVariableIsSet("TARNWICK_TEST_CHILD"))
            return;
        dir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", dir->path().toLocal8Bit());
    }
    std::unique_ptr<QTemporaryDir> dir;
};

// Before main: the settings store takes its folder when it is first used.
const FreshConfigHome freshConfigHome;

} // namespace

QString testConfigHome()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}
