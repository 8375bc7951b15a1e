#pragma once
// One window program per home folder: a lock file (flock) held for the life of the
// process, plus a local socket through which a second start asks the first to show
// its window. The lock file of the server window is the one tessaly_svc takes, so the
// window program and the daemon never serve the same home folder at once.

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>

#include "common/lock_file.hpp"

namespace tessaly::gui {

class TSingleInstance : public QObject {
 public:
  enum class Claim {
    First,     ///< this process holds the lock and listens for later starts
    Answered,  ///< another window program holds it and was asked to show itself
    Refused,   ///< the lock is held by a program that does not answer (tessaly_svc)
  };

  /** lock_name: a file in home ("tessaly.lock"); the socket's name is made from the
   *  program, the user and the home folder. */
  TSingleInstance(const std::filesystem::path& home, const QString& lock_name, const QString& program);
  ~TSingleInstance() override;

  /** Takes the lock, or asks its holder to show itself, passing message. */
  Claim Take(const QByteArray& message = "SHOW");

  /** Called on the GUI thread with each later start's message. */
  std::function<void(const QByteArray& message)> onMessage;

  const QString& ServerName() const { return server_name_; }
  /** After Refused: why the lock could not be taken (its holder's user, a file of
   *  another user). */
  QString RefusedReason() const { return QString::fromStdString(lock_.Why()); }

 private:
  void Accept();

  std::filesystem::path lock_path_;
  QString server_name_;
  TLockFile lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace tessaly::gui
