#pragma once
// The COBOL application engine as the dispatcher sees it: it takes a connection's
// COBOL request, makes it an execution in the server's registry, and answers later.
// It owns what executions share: the program watcher, the warm GnuCOBOL gateways and a
// small pool of workers on which executions turn program output into answers.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/cobol/cob_dev.hpp"
#include "server/cobol/run_watcher.hpp"
#include "server/cobol/warm_pool.hpp"
#include "server/http/dispatch.hpp"
#include "server/http/server_state.hpp"

namespace tessaly::cobol {

/** The file of the home folder that holds the key of the session identifiers. */
inline constexpr const char* kSessionKeyFile = "session.key";

class TCobolEngine : public TApplicationEngine {
 public:
  /** Queues work for the server's loop thread. */
  using PostFn = std::function<void(std::function<void()>)>;

  TCobolEngine(TServerState& state, PostFn post_to_loop, std::size_t workers = 8);
  /** Kills the programs still running and stops the workers; executions still in the
   *  registry end without an answer. */
  ~TCobolEngine() override;
  TCobolEngine(const TCobolEngine&) = delete;
  TCobolEngine& operator=(const TCobolEngine&) = delete;

  TAnswer HandOff(TMyHttpConnection& conn) override;
  TAnswer Developer(TMyHttpConnection& conn, const std::string& query) override;

  // For executions.
  TServerState& State() noexcept { return state_; }
  TRunWatcher& Watcher() noexcept { return watcher_; }
  TWarmPool& Pool() noexcept { return pool_; }
  void PostToLoop(std::function<void()> fn);
  void RunOnWorker(std::function<void()> fn);
  /** Thread-safe: the activity log takes its own lock. */
  void Log(const std::string& line, bool to_file);
  bool Stopping() const noexcept { return stopping_.load(); }

  /** Starts the mail sender of job, detached. Senders hold places of MaxPrograms while
   *  they run (a silent SMTP server keeps each one for its time limits), so pages that
   *  send mail cannot pile them up: at the cap a job waits for a sender to end; past a
   *  line as long as the cap it is not sent (logged; its file stays). */
  void SendMail(const ChildSpec& launch, const std::string& job);
  /** Mail senders running now. */
  long long MailSenders() const noexcept { return mail_senders_.load(); }

 private:
  void WorkerLoop();
  void StartSender(const ChildSpec& launch);
  void SenderEnded();

  TServerState& state_;
  PostFn post_;
  std::string session_key_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  TCobDev cob_dev_;
  std::mutex mail_mutex_;
  std::deque<ChildSpec> mail_line_;           ///< jobs waiting for a sender's place
  std::atomic<long long> mail_senders_{0};
  std::atomic<long long> mail_cap_{16};       ///< MaxPrograms, as the loop last read it
  TWarmPool pool_;        // outlives the watcher, which kills the runs it still has
  TRunWatcher watcher_;  // last: destroyed first, while the workers still stand
};

}  // namespace tessaly::cobol
