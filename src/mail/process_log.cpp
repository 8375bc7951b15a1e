/*
 * Keeps the last entries of a run in memory and, once a file is open, appends each stamped entry
 * to it. Log stamps the text and hands it to AddEntry, which trims the list, stores the entry and
 * notifies OnEntry, then writes it to the file; file errors become list entries instead of
 * exceptions.
 */
#include "mail/process_log.hpp"

#include <cstring>
#include <system_error>

#include "common/dates.hpp"

namespace tessaly::mail {

bool TProcessLog::OpenFile(const std::filesystem::path& path) {
  CloseFile();
  try {
    file_ = TLogAppender(path);
  } catch (const std::system_error&) {
    AddEntry("*** Unable to open log file ***");
    return false;
  }
  return true;
}

void TProcessLog::CloseFile() {
  try {
    file_.Close();
  } catch (const std::system_error&) {
    // The entries were written one by one as they came; a late failure has no one to tell.
  }
}

void TProcessLog::AddEntry(const std::string& entry) {
  while (entries_.size() >= kMaxEntries) entries_.pop_front();
  entries_.push_back(entry);
  if (OnEntry) OnEntry(entry);
}

void TProcessLog::Log(const std::string& text) {
  const std::string entry = "[" + ShortDateTime(Now()) + "] " + text;
  AddEntry(entry);
  if (!file_.IsOpen()) return;
  try {
    file_.Append(entry + "\r\n");
  } catch (const std::system_error& e) {
    // Goes through AddEntry rather than Log, so this failure is not written to the failing file
    // again.
    AddEntry(std::string("*** Exception") + "std::system_error: " + std::strerror(e.code().value()) +
             " writing to log file ***");
  }
}

}  // namespace tessaly::mail
