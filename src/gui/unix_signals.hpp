#pragma once
// SIGTERM, SIGINT and SIGHUP for a window program: the handler only writes a byte to a
// pipe; the GUI thread reads it and ends the program the orderly way (the server
// stops its listeners and writes its pending log lines).

#include <functional>

namespace tessaly::gui {

/** Calls onSignal on the GUI thread when one of the signals arrives. Call once, after
 *  the QApplication is made. */
void HandleQuitSignals(std::function<void()> onSignal);

}  // namespace tessaly::gui
