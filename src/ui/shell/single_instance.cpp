#include "ui/shell/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace vz::ui {

namespace {

constexpr int kConnectMs = 2000;
constexpr int kPollMs = 20;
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
    const QString folder = InstanceFolder();
    const QString base = QDir(folder).absoluteFilePath(name);
    switch (lock_.Acquire(QDir::toNativeSeparators(folder).toStdString(), name.toStdString())) {
        case platform::InstanceLock::Result::Acquired:
            break;
        case platform::InstanceLock::Result::HeldElsewhere:
            return Notify(base + QStringLiteral(".socket"));
        case platform::InstanceLock::Result::Failed:
            return Outcome::Failed;
    }
    const QString socketName = base + QStringLiteral(".socket");
    QLocalServer::removeServer(socketName);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // Without the socket this is still the only instance; it just cannot be called forward.
    server_.listen(socketName);
    return Outcome::First;
}

CSingleInstance::Outcome CSingleInstance::Notify(const QString& socketName) {
    QLocalSocket socket;
    socket.connectToServer(socketName);
    if (!socket.waitForConnected(kConnectMs)) return Outcome::OtherSilent;
    socket.write(kActivate);
    // A Windows pipe takes the bytes only as the other side reads them, and that side may run
    // on this very thread (a test): events run while this waits.
    QElapsedTimer clock;
    clock.start();
    while (socket.bytesToWrite() > 0 && clock.elapsed() < kConnectMs) {
        socket.waitForBytesWritten(kPollMs);
        if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    }
    if (socket.bytesToWrite() > 0) {
        socket.abort();
        return Outcome::OtherSilent;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectMs);
    return Outcome::OtherNotified;
}

}  // namespace vz::ui
