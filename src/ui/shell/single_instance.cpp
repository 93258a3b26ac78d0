#include "ui/shell/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace vz::ui {

namespace {

constexpr int kConnectMs = 2000;
const QByteArray kActivate = QByteArrayLiteral("activate\n");

// Per user, so that two users on one machine do not refuse each other.
QString InstanceFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder;
}

}  // namespace

CSingleInstance::CSingleInstance(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kActivate)) emit activationRequested();
            });
        }
    });
}

CSingleInstance::~CSingleInstance() {
    server_.close();
}

CSingleInstance::Outcome CSingleInstance::Acquire(const QString& name) {
    const QString base = QDir(InstanceFolder()).absoluteFilePath(name);
    lock_ = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // A lock left by a process that is gone counts as free; age alone never does.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        const QString socketName = base + QStringLiteral(".socket");
        QLocalServer::removeServer(socketName);
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        // Without the socket this is still the only instance; it just cannot be called forward.
        server_.listen(socketName);
        return Outcome::First;
    }
    const QLockFile::LockError error = lock_->error();
    lock_.reset();
    if (error != QLockFile::LockFailedError) return Outcome::Failed;

    QLocalSocket socket;
    socket.connectToServer(base + QStringLiteral(".socket"));
    if (!socket.waitForConnected(kConnectMs)) return Outcome::OtherSilent;
    socket.write(kActivate);
    const bool sent = socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectMs);
    return sent ? Outcome::OtherNotified : Outcome::OtherSilent;
}

}  // namespace vz::ui
