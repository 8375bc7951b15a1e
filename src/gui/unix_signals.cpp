/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call on the Qt event loop through a pipe: the handler
 * writes one byte, and a notifier on the read end calls onSignal.
 */
#include "gui/unix_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace tessaly::gui {

namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);  // async-signal-safe
}

}  // namespace

void HandleQuitSignals(std::function<void()> onSignal) {
  // If the pipe cannot be made, no handlers are installed.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onSignal = std::move(onSignal)] {
    char buffer[16];
    // Draining every byte lets signals that arrive together give one call.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    onSignal();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART restarts system calls the signal interrupts.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace tessaly::gui
