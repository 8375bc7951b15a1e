/*
 * Keeps executions in a map ordered by connection text and guarded by mutex_. Add, Remove, Purge
 * and the destructor each detach the executions they end while holding the lock. They stop or
 * destroy those executions only after releasing it, so no teardown runs with the registry locked.
 */
#include "server/units/cgi_process.hpp"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessaly {

namespace {

const char* WhatOf(std::exception_ptr e) noexcept {
  try {
    // Rethrows to reach the message; anything not derived from std::exception gets "unknown
    // error".
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

TCgiProcess::TCgiProcess(LogFn log) : log_(std::move(log)) {}

TCgiProcess::~TCgiProcess() {
  decltype(entries_) left;
  {
    std::lock_guard lock(mutex_);
    // The map is swapped out under the lock, and each execution is then stopped and destroyed
    // without it; null entries have nothing to stop.
    left.swap(entries_);
  }
  for (auto& [text, exec] : left) {
    if (!exec) continue;
    exec->Stop();
    exec.reset();
  }
}

void TCgiProcess::Log(const std::string& message) const {
  if (!log_) return;
  try {
    log_("FCGIPROCESS: " + message, true);
  } catch (...) {
    // A failing logger must not break the walk of the registry.
  }
}

void TCgiProcess::Add(std::string connection_text, std::unique_ptr<TCgiExecEntry> exec) {
  std::unique_ptr<TCgiExecEntry> replaced;
  {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry in place, so its old execution can be taken out before
    // the new one is stored.
    auto [it, inserted] = entries_.try_emplace(std::move(connection_text), nullptr);
    if (!inserted) replaced = std::move(it->second);
    it->second = std::move(exec);
  }
  if (replaced) {
    replaced->ClientGone();
    replaced->Stop();
  }
}

bool TCgiProcess::Remove(std::string_view connection_text) {
  std::unique_ptr<TCgiExecEntry> removed;
  {
    std::lock_guard lock(mutex_);
    // The transparent std::less<> comparator lets a string_view be looked up without building a
    // string.
    auto it = entries_.find(connection_text);
    if (it == entries_.end()) return false;
    removed = std::move(it->second);
    entries_.erase(it);
  }
  return true;  // removed is destroyed here, outside the lock
}

std::size_t TCgiProcess::Purge(const PumpFn& pump) {
  std::size_t removed_count = 0;
  try {
    // Walk by key rather than by position: pump may remove entries, and a key is a
    // stable place to resume from.
    std::string last;
    bool first = true;
    for (;;) {
      if (pump) pump();
      std::unique_ptr<TCgiExecEntry> doomed;
      bool drop = false;
      {
        std::lock_guard lock(mutex_);
        // upper_bound(last) resumes after the key last visited, even if pump or this walk erased
        // it. Keys sort as text, so "10" comes before "7".
        auto it = first ? entries_.begin() : entries_.upper_bound(last);
        if (it == entries_.end()) break;
        first = false;
        last = it->first;
        if (!it->second) {
          drop = true;
        } else {
          if (it->second->Ended()) {
            doomed = std::move(it->second);
            drop = true;
          }
        }
        if (drop) entries_.erase(it);
      }
      if (drop) ++removed_count;
      doomed.reset();  // outside the lock: an execution's destructor may take time
    }
  } catch (...) {
    Log("Depura(): " + std::string(WhatOf(std::current_exception())));
  }
  return removed_count;
}

int TCgiProcess::Count() const noexcept {
  std::lock_guard lock(mutex_);
  return static_cast<int>(entries_.size());
}

TCgiExecEntry* TCgiProcess::Find(std::string_view connection_text) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(connection_text);
  return it == entries_.end() ? nullptr : it->second.get();
}

std::string TCgiProcess::Key(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= entries_.size()) throw std::out_of_range("cannot find registry entry");
  // A map has no random access, so std::next steps through index nodes on every call.
  return std::next(entries_.begin(), static_cast<std::ptrdiff_t>(index))->first;
}

TCgiExecEntry* TCgiProcess::Item(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= entries_.size()) throw std::out_of_range("cannot find registry entry");
  return std::next(entries_.begin(), static_cast<std::ptrdiff_t>(index))->second.get();
}

}  // namespace tessaly
