#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "platform/instance_lock.h"

namespace vz::ui {

// One running program per user and name. The first instance holds a lock that the system drops
// with its process (a crash never blocks the next start) and listens on a local socket of the
// same name; a later one finds the lock held, tells the first over the socket to come forward,
// and gives up.
class CSingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Outcome {
        First,          // this process is the instance
        OtherNotified,  // another instance runs and was told to come forward
        OtherSilent,    // another instance holds the lock but could not be reached
        Failed,         // the lock could not be made at all
    };

    explicit CSingleInstance(QObject* parent = nullptr);
    ~CSingleInstance() override;

    Outcome Acquire(const QString& name);

  signals:
    // A later instance asked this one to come forward.
    void activationRequested();

  private:
    Outcome Notify(const QString& socketName);

    platform::InstanceLock lock_;
    QLocalServer server_;
};

}  // namespace vz::ui
