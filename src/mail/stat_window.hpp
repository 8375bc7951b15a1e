#pragma once
// The window of a run with /STAT: "Send Email" with the "Process log" list, and the
// message boxes that tell the outcome. The run itself goes on a worker thread; the
// window gets its entries and boxes through the Qt event loop.

#include <QGroupBox>
#include <QListWidget>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::mail {

class SendEmailWindow : public QWidget {
 public:
  SendEmailWindow();
  /** Adds an entry (UTF-8, or Windows-1252 where it is not), keeping the last 200, and scrolls to it. */
  void addEntry(const std::string& entry);
  QListWidget* processLog() const { return list_; }
  QGroupBox* group() const { return group_; }

 private:
  QGroupBox* group_ = nullptr;
  QListWidget* list_ = nullptr;
};

/** Runs the mail sender with its window inside the running QApplication and returns
 *  when the run has ended (after its message boxes were closed), with what failed as
 *  RunMailProgram tells it. */
std::optional<std::string> RunMailWithWindow(const std::filesystem::path& program_folder, const std::vector<std::string>& args);

}  // namespace tessaly::mail
