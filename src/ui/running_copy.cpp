/*
 * Carries messages from a later launch to the running copy over a local socket, one message to a
 * line and nothing sent back. The sending side blocks with time limits and needs no event loop.
 * The listening side is driven by signals, cuts the stream back into lines and passes each
 * non-empty one to the handler.
 */
#include "ui/running_copy.h"

#include <QLocalSocket>

namespace pallimor {

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 2000;
constexpr qint64 kLongestMessage = 64 * 1024;  // a callback URL, with room to spare

}  // namespace

fs::path runningCopySocket(const fs::path& configDir) { return configDir / "pallimor.sock"; }

// True means that a copy accepted the connection; a write that stalls afterwards does not change
// the result.
bool handToRunningCopy(const fs::path& socket, const std::vector<std::string>& messages) {
    QLocalSocket peer;
    peer.connectToServer(QString::fromStdString(socket.string()));
    if (!peer.waitForConnected(kWaitMs)) return false;
    // The newline ends a message, so one that contained a newline would arrive as two.
    for (const auto& message : messages) peer.write(QByteArray::fromStdString(message + "\n"));
    peer.flush();
    // The limit applies to each wait, not to the whole transfer, so slow progress keeps the loop
    // going.
    while (peer.bytesToWrite() > 0 && peer.waitForBytesWritten(kWaitMs)) {}
    peer.disconnectFromServer();
    if (peer.state() != QLocalSocket::UnconnectedState) peer.waitForDisconnected(kWaitMs);
    return true;
}

RunningCopyListener::RunningCopyListener(const fs::path& socket, Handler handler)
    : server_(std::make_unique<QLocalServer>()), handler_(std::move(handler)) {
    const QString name = QString::fromStdString(socket.string());
    std::error_code ignored;
    fs::create_directories(socket.parent_path(), ignored);
    // Has to precede listen(), which creates the socket with these permissions.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A copy that answers was found before this one started its service, so a socket
    // file here now is one that a killed copy left.
    if (!server_->listen(name) && server_->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(name);
        server_->listen(name);
    }
    // The callbacks capture `this`, so the listener must stay at its address while the server
    // lives.
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                // An unfinished line stays buffered until more arrives: "show" with its newline
                // followed by "ht" delivers "show" and keeps "ht".
                while (peer->canReadLine()) {
                    QByteArray line = peer->readLine().trimmed();
                    if (!line.isEmpty()) handler_(line.toStdString());
                }
                // Complete lines are gone by now, so the limit measures only an unfinished one.
                if (peer->bytesAvailable() > kLongestMessage) peer->abort();
            });
        }
    });
}

bool RunningCopyListener::listening() const { return server_->isListening(); }

}  // namespace pallimor
