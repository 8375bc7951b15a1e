#pragma once
// The registry of running COBOL executions, keyed by connection text (the connection
// number in decimal), sorted by that text. The event-loop thread adds, looks up,
// purges and removes entries; executions end on other threads, so adding and deleting
// take the registry's lock. The registry owns its executions and destroys them (always
// outside the lock, so a destructor may take time or log).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tessaly {

/** What the registry needs of an execution. The application engine derives its
 *  execution class from this. */
class TCgiExecEntry {
 public:
  virtual ~TCgiExecEntry() = default;

  /** True once the execution has finished all its work (answer sent or abandoned) and
   *  may be destroyed. An execution that was never started must also report true, or
   *  it stays in the registry until the registry is destroyed. Called from the loop
   *  thread while the execution's own thread may still run: must be thread-safe. */
  virtual bool Ended() const noexcept = 0;

  /** The client of the execution is gone: abort the COBOL program and send nothing.
   *  Called on the loop thread; may be called more than once. */
  virtual void ClientGone() noexcept = 0;

  /** The registry is being destroyed with this execution still in it: stop at once.
   *  Called on the loop thread just before the execution is destroyed. */
  virtual void Stop() noexcept = 0;
};

class TCgiProcess {
 public:
  /** Receives the registry's error lines; to_file asks that they reach the log file. */
  using LogFn = std::function<void(const std::string& message, bool to_file)>;
  /** Run by Purge before each entry: lets pending loop work (ended-execution messages)
   *  run, which may remove entries. */
  using PumpFn = std::function<void()>;

  explicit TCgiProcess(LogFn log = nullptr);
  /** Stops (TCgiExecEntry::Stop) and destroys every execution still registered. */
  ~TCgiProcess();

  TCgiProcess(const TCgiProcess&) = delete;
  TCgiProcess& operator=(const TCgiProcess&) = delete;

  /** Registers exec under connection_text. An entry already under that text is
   *  replaced: the old execution is told ClientGone and Stop and destroyed. A null exec
   *  makes an entry without execution, which the next Purge deletes. */
  void Add(std::string connection_text, std::unique_ptr<TCgiExecEntry> exec);

  /** Removes and destroys the entry of connection_text (the execution has ended).
   *  Returns false when there is none: an absent text is not an error. */
  bool Remove(std::string_view connection_text);

  /** Deletes the entries without execution and destroys the executions that have
   *  ended. pump runs before each entry; the walk re-reads the registry after it, so
   *  entries removed meanwhile are simply not seen. An error (thrown by pump or by
   *  memory) ends the walk and is logged as "FCGIPROCESS: Depura(): " + message, to
   *  the file too; never throws. Returns the number of entries removed by this walk. */
  std::size_t Purge(const PumpFn& pump = nullptr);

  /** Number of registered entries. */
  int Count() const noexcept;

  /** The execution under connection_text, or nullptr. The pointer stays valid until the
   *  entry is removed, purged or replaced: use it on the loop thread only. */
  TCgiExecEntry* Find(std::string_view connection_text) const;

  /** Connection text and execution of entry index (0 .. Count()-1, sorted by text);
   *  throws std::out_of_range "cannot find registry entry" past the end. Loop thread
   *  only, like Find. */
  std::string Key(std::size_t index) const;
  TCgiExecEntry* Item(std::size_t index) const;

 private:
  void Log(const std::string& message) const;

  LogFn log_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<TCgiExecEntry>, std::less<>> entries_;
};

}  // namespace tessaly
