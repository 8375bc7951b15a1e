#include "server/cobol/cobol_engine.hpp"

#include "common/home_folders.hpp"
#include "common/text.hpp"
#include "common/random.hpp"
#include "server/cobol/cgi_exec.hpp"
#include "server/units/error_page.hpp"
#include "server/cobol/session_store.hpp"

namespace tessaly::cobol {

namespace {

// The registry owns its entries; executions also live on in the tasks that work for
// them, so the entry holds a shared reference.
class TExecEntry : public TCgiExecEntry {
 public:
  explicit TExecEntry(std::shared_ptr<TCgiExec> exec) : exec_(std::move(exec)) {}
  bool Ended() const noexcept override { return exec_->Ended(); }
  void ClientGone() noexcept override { exec_->Aborta(); }
  void Stop() noexcept override { exec_->Aborta(); }
  const std::shared_ptr<TCgiExec>& Exec() const noexcept { return exec_; }

 private:
  std::shared_ptr<TCgiExec> exec_;
};

}  // namespace

TCobolEngine::TCobolEngine(TServerState& state, PostFn post_to_loop, std::size_t workers)
    : state_(state), post_(std::move(post_to_loop)),
      cob_dev_(state.home, [this](const std::string& line) { Log(line, true); }),
      pool_(state.home / "cobol" / "cgwgnu") {
  try {
    session_key_ = LoadSessionKey(state_.home / kSessionKeyFile);
  } catch (const std::exception& e) {
    // A home folder that takes no file: sessions still work, but end with the server.
    Log(std::string("Session key: ") + e.what(), true);
    unsigned char key[32];
    RandomBytes(key, sizeof key);
    session_key_.assign(reinterpret_cast<const char*>(key), sizeof key);
  }
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

TCobolEngine::~TCobolEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    queue_.clear();
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void TCobolEngine::PostToLoop(std::function<void()> fn) {
  if (!stopping_.load()) post_(std::move(fn));
}

void TCobolEngine::RunOnWorker(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_.load()) return;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void TCobolEngine::WorkerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_.load() || !queue_.empty(); });
      if (stopping_.load()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      Log(std::string("CExec.Except: ") + e.what(), true);
    } catch (...) {
      Log("CExec.Except:", true);
    }
  }
}

void TCobolEngine::Log(const std::string& line, bool to_file) { state_.log.Log(line, to_file); }

TAnswer TCobolEngine::HandOff(TMyHttpConnection& conn) {
  // A connection already closing would never see the answer, and its execution would
  // never be told to end: do not start one.
  if (conn.closing || !conn.send_later) return TAnswer::Of(TAnswer::Kind::Close);

  // A hard cap, whatever MaxRuntime says: every execution holds a program, memory and
  // work files until it ends, and clients that never wait for their answer would
  // otherwise pile them up. The client is told to come back (RFC 9110, 15.6.4).
  // The settings in force now: the execution keeps them whatever a reload puts in place.
  const std::shared_ptr<const TAppliedSettings> settings_now = state_.settings;
  const TConfigServer& config = settings_now->Config();
  const long long max_programs = config.CobCgi.MaxProgramsValue();
  mail_cap_.store(max_programs);
  const long long senders = MailSenders();
  if (max_programs > 0 && state_.running_executions + senders >= max_programs) {
    state_.log.Log("*** MaxPrograms reached: " + std::to_string(state_.running_executions) + " programs running" +
                       (senders > 0 ? ", " + std::to_string(senders) + " mail senders" : std::string()),
                   false);
    TAnswer busy = TAnswer::Page(503,
                                 "<html><body><h1>503 Service Unavailable</h1>"
                                 "<p>The server is busy; please try again in a few seconds.</p></body></html>\r\n",
                                 "text/html", {{"Retry-After", "5"}});
    busy.reason = "Service Unavailable";
    return busy;
  }

  // Workers may change with every reload of the settings.
  pool_.SetSize(static_cast<std::size_t>(std::max<long long>(config.CobCgi.WorkersValue(), 0)));

  TRequest& req = conn.request;
  auto header = [&req](std::string_view name) {
    const std::string* v = req.Header(name);
    return v ? *v : std::string();
  };
  TRequestSnapshot snapshot;
  snapshot.Method = req.method;
  snapshot.Version = req.version;
  snapshot.UserAgent = header("User-Agent");
  snapshot.Host = header("Host");
  snapshot.RemoteAddr = conn.client_address.empty() ? conn.peer : conn.client_address;
  snapshot.ServerAddr = conn.local;
  snapshot.Params = conn.Params;
  snapshot.Cookies = header("Cookie");
  snapshot.RequestHeaders = req.headers;

  TExecSettings settings;
  settings.server = settings_now;
  settings.Https = conn.tls;
  settings.SessionKey = session_key_;

  THandOff hand_off;
  hand_off.ClienteID = conn.number;
  hand_off.Mode = conn.kind == RequestKind::Pdf ? 1 : 2;
  hand_off.answer = TAnswerHandle(conn.send_later);
  // The body is handed over as it is (a spooled file stays a file); the execution takes
  // it apart, on a worker when it is large.
  hand_off.body.file = req.body_file;
  hand_off.body.text = std::move(req.body);
  hand_off.body.content_type = header("Content-Type");
  hand_off.allow_uploads = config.CobCgi.AllowUploads;

  auto exec = std::make_shared<TCgiExec>(*this, std::move(snapshot), std::move(settings), std::move(hand_off));
  conn.registered = true;
  state_.registry.Add(conn.text, std::make_unique<TExecEntry>(exec));
  ++state_.running_executions;
  // Start after the listener has taken the deferred answer: an execution that fails its
  // checks answers at once.
  PostToLoop([exec] { exec->Start(); });
  return TAnswer::Of(TAnswer::Kind::Deferred);
}

void TCobolEngine::SendMail(const ChildSpec& launch, const std::string& job) {
  std::unique_lock lock(mail_mutex_);
  const long long cap = mail_cap_.load();
  if (cap <= 0 || mail_senders_.load() < cap) {
    ++mail_senders_;
    lock.unlock();
    return StartSender(launch);
  }
  if (static_cast<long long>(mail_line_.size()) >= cap) {
    lock.unlock();
    Log("*** MaxPrograms reached: " + std::to_string(cap) + " mail senders running and " + std::to_string(cap) +
            " jobs waiting; not sent: " + job,
        true);
    return;
  }
  mail_line_.push_back(launch);
  const std::size_t waiting = mail_line_.size();
  lock.unlock();
  Log("*** MaxPrograms reached: mail job waits for a sender (" + std::to_string(waiting) + " waiting): " + job, false);
}

void TCobolEngine::StartSender(const ChildSpec& launch) {
  watcher_.StartDetached(launch, [this](const RunOutcome&) { SenderEnded(); });
}

void TCobolEngine::SenderEnded() {
  std::unique_lock lock(mail_mutex_);
  --mail_senders_;
  if (mail_line_.empty() || stopping_.load()) return;
  ChildSpec next = std::move(mail_line_.front());
  mail_line_.pop_front();
  ++mail_senders_;
  lock.unlock();
  StartSender(next);
}

TAnswer TCobolEngine::Developer(TMyHttpConnection& conn, const std::string& query) {
  if (conn.closing || !conn.send_later) return TAnswer::Of(TAnswer::Kind::Close);
  // Reading a large source takes a while: a worker does it, so the loop goes on.
  auto answer = std::make_shared<TAnswerHandle>(conn.send_later);
  const bool post = conn.request.method == "POST";
  RunOnWorker([this, answer, post, query] {
    try {
      answer->Send(TAnswer::Page(200, cob_dev_.Handle(query), "text/html"));
    } catch (const std::exception& e) {
      // As the dispatcher fails a request it could not handle.
      Log(std::string(post ? "Ex ServerPostedData B: " : "Ex ServerGet: ") + e.what(), true);
      answer->Send(post ? TAnswer::Page(500, ErrorPage(500)) : TAnswer::Of(TAnswer::Kind::NotFound));
    }
  });
  return TAnswer::Of(TAnswer::Kind::Deferred);
}

}  // namespace tessaly::cobol
