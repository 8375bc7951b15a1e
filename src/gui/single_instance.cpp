/*
 * Keeps one window program per home folder. The first start takes the lock file and listens on a
 * local socket; a later start that cannot take the lock connects to that socket and sends one
 * line. Accept reads that line from each connection and hands it to onMessage.
 */
#include "gui/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalSocket>

namespace tessaly::gui {

namespace {
constexpr int kConnectMs = 2000;
constexpr qint64 kMaxMessage = 4096;
}  // namespace

TSingleInstance::TSingleInstance(const std::filesystem::path& home, const QString& lock_name,
                                 const QString& program)
    : lock_path_(home / lock_name.toStdString()) {
  std::error_code ec;
  // Canonicalising makes two spellings of the same folder give the same socket name; on error the
  // path is used as given.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(home, ec);
  if (ec) canonical = home;
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(canonical.string()),
                                                   QCryptographicHash::Sha256).toHex().left(16);
  // For example, with program "gui" and uid 1000 the name is "gui-1000-" followed by the first 16
  // hex digits of the path's SHA-256.
  server_name_ = program + "-" + QString::number(::getuid()) + "-" + QString::fromLatin1(hash);
}

TSingleInstance::~TSingleInstance() = default;

TSingleInstance::Claim TSingleInstance::Take(const QByteArray& message) {
  if (lock_.Take(lock_path_)) {
    // A socket left by a program that died is stale: the lock proves nobody owns it.
    QLocalServer::removeServer(server_name_);
    server_ = new QLocalServer(this);
    // The socket accepts only the user who created it.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(server_name_);
    QObject::connect(server_, &QLocalServer::newConnection, this, [this] { Accept(); });
    return Claim::First;
  }
  QLocalSocket socket;
  socket.connectToServer(server_name_);
  // Refused when no answer comes within two seconds, as when the lock holder has no socket.
  if (!socket.waitForConnected(kConnectMs)) return Claim::Refused;
  socket.write(message.left(kMaxMessage) + "\n");
  socket.waitForBytesWritten(kConnectMs);
  socket.disconnectFromServer();
  return Claim::Answered;
}

void TSingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // Waits for a full line, or for 4096 bytes without a newline.
      if (!socket->canReadLine() && socket->bytesAvailable() < kMaxMessage) return;
      const QByteArray line = socket->readLine(kMaxMessage).trimmed();
      socket->disconnectFromServer();
      if (onMessage) onMessage(line);
    });
  }
}

}  // namespace tessaly::gui
