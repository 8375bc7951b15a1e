#include "server/http/controller.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "common/dates.hpp"
#include "common/files.hpp"
#include "common/home_folders.hpp"
#include "common/local_key.hpp"
#include "common/text.hpp"
#include "server/http/client_address.hpp"
#include "common/work_folders.hpp"

namespace tessaly {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool OlderThan(const fs::directory_entry& entry, Clock::time_point limit) {
  const auto t = FileTime(entry.path());
  return t && *t < limit;
}

bool MatchesWorkFile(const std::string& name) {
  // Left directly in TempDir by earlier versions: session files ("sess_" + identifier,
  // no extension), variable and report files.
  if (name.starts_with("sess_")) return true;
  const std::string lower = ToLower(name);
  return lower.ends_with(".lis") || lower.ends_with(".var");
}

std::uint16_t PortNumber(const std::string& text) {
  const auto n = ParseInt(Trim(text));
  if (!n || *n < 0 || *n > 65535)
    throw std::system_error(EINVAL, std::generic_category(), "cannot listen on port " + text);
  return static_cast<std::uint16_t>(*n);
}

/** Why the server cannot write its work files below temp_dir; empty when it can. A
 *  private folder another user planted there is no such reason: TempDir itself takes
 *  files, the requests say why they fail, and they work again once it is removed. */
std::string TempDirProblem(const fs::path& temp_dir) {
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (std::error_code is_dir; !fs::is_directory(temp_dir, is_dir)) {
    if (std::error_code found; fs::exists(temp_dir, found)) return "it is no folder";
    return "it does not exist and cannot be created" + (ec ? ": " + ec.message() : std::string());
  }
  try {
    const TWorkFolders folders = MakeWorkFolders(temp_dir);
    fs::remove(ReserveRandomWorkFile(folders.work, ".tmp"), ec);
    return {};
  } catch (const std::exception&) {
    // Told apart below: TempDir itself, or only the private folder in it.
  }
  try {
    fs::remove(ReserveRandomWorkFile(temp_dir, ".tmp"), ec);
    return {};
  } catch (const std::exception& e) {
    return std::string("it is not writable (") + e.what() + ")";
  }
}

/** The protection's delayed answers on the loop's timers. */
class TLoopDelayTimers : public TDelayTimers {
 public:
  explicit TLoopDelayTimers(EventLoop& loop) : loop_(loop) {}
  std::shared_ptr<void> Start(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto timer = std::make_shared<Timer>(loop_);
    timer->Start(delay, false, std::move(fn));
    return timer;
  }

 private:
  EventLoop& loop_;
};

}  // namespace

void THeadlessWindow::Message(const std::string& text) { std::cerr << text << std::endl; }

TServerController::TServerController(EventLoop& loop, fs::path home, TServerWindow& window, TControllerOptions options)
    : loop_(loop), window_(window), options_(std::move(options)), state_(home, options_.clock),
      dispatcher_(state_, *this),
      delay_timers_(options_.delay_timers ? options_.delay_timers : std::make_shared<TLoopDelayTimers>(loop)),
      fetch_(options_.fetch ? options_.fetch : std::make_shared<TLoopHttpFetch>(loop)),
      dyndns_(loop, *fetch_, [this](const std::string& line, bool to_file) { state_.log.Log(line, to_file); },
              [this](const TDynDnsLabels& labels) { window_.ShowDynDns(labels); }),
      main_(loop, *this, true), https_(loop, *this, false),
      housekeeping_(loop, options_.housekeeping,
                    {[this] { StatusRefresh(); }, [this] { FlushLog(); }, [this] { CleanTempFilesLater(); }}),
      restart_timer_(loop) {
  dispatcher_.SetDelayTimers(delay_timers_.get());
  dyndns_.ShowDisabled();
}

TServerController::~TServerController() {
  try {
    Shutdown();
  } catch (...) {
  }
}

void TServerController::Initialise() {
  LoadAndApply();
  const TAppliedSettings& s = *state_.settings;
  for (const std::string& line : {std::string(kServerBanner), std::string("Using:"), "   Port: " + s.port,
                                  "   DocDir: " + s.doc_root.string(), "   DefDoc: " + s.default_doc,
                                  "   TempDir: " + s.temp_dir,
                                  "   TimeoutRuntime: " + std::to_string(s.Config().CobCgi.TimeoutRuntimeValue())})
    state_.log.Log(line, false);
  LoadLocalKey();
  StartListeners();
  StartHousekeeping();
}

void TServerController::StartHousekeeping() { housekeeping_.Start(); }

void TServerController::LoadLocalKey() {
  try {
    state_.local_key = LoadOrCreateLocalKey(state_.home, [this](const std::string& line) { state_.log.Log(line, true); });
  } catch (const std::exception& e) {
    // The server still serves its documents and programs; only local control waits
    // for a key file it can write.
    state_.local_key.clear();
    state_.log.Log(std::string("Local control is off: ") + e.what(), true);
  }
}

void TServerController::LoadAndApply() {
  // Read into a copy of the settings in force, as one object was always loaded again:
  // what the file leaves out keeps its value. The settings in force are replaced whole,
  // never changed in place: an execution under way keeps the ones it started with.
  auto loaded = std::make_shared<TConfigServer>(state_.settings->Config());
  loaded->FileName = state_.home / "tessaly.dat";
  loaded->Load();
  state_.ApplySettings(loaded);
  const TConfigServer& c = *loaded;
  const THomeFolders folders = HomeFoldersOf(state_.home, c);
  dyndns_.SetSettings(c.DynDNS);
  state_.virtual_hosts = c.Virtuals.Hosts;
  if (c.Auth.Active) state_.auth.Rebuild(c.Auth);
  state_.maps.Rebuild(c);
  state_.protection.Load();
  try {
    MakeWorkFolders(folders.temp_dir);
  } catch (const std::exception& e) {
    // A folder another user planted in a shared /tmp: never used, and said so once here.
    state_.log.Log(std::string("TempDir: ") + e.what() + "; COBOL programs, sessions and uploads fail until it is fixed",
                   true);
  }
  if (c.DynDNS.Active) {
    dyndns_.Start();
    dyndns_.ShowEnabled();
  }
  state_.log.SetSaveLog(c.General.SaveLog);
  state_.start_time = ShortDateTime(Clock::now());
  summary_ = SummaryText();
  window_.ShowSummary(summary_);
  ReloadCertificate();
}

std::string TServerController::SummaryText() const {
  const TAppliedSettings& s = *state_.settings;
  const TConfigServer& c = s.Config();
  const auto& h = c.Https;
  std::string t;
  const auto line = [&t](const std::string& l) { t += l + "\r\n"; };
  line(kServerBanner);
  line("Port: " + s.port);
  if (const std::string_view address = Trim(c.General.Address); !address.empty())
    line("Address: " + std::string(address));
  line("Docs: " + s.doc_root.string());
  line("Default: " + s.default_doc);
  if (h.Active) {
    line(" HTTPS Active: YES");
    line(" HTTPS Port: " + std::string(Trim(h.HttpsPort)));
    line(" HTTPS Cert File: " + fs::path(std::string(Trim(h.CertFile))).filename().string());
    line(std::string(" HTTPS Verify Peer: ") + (h.VerifyPeer ? "Yes" : "No"));
  } else {
    line(" HTTPS Active: NO");
  }
  const long long workers = c.CobCgi.WorkersValue();
  if (c.CobCgi.Active) line("COBAPP Enabled");
  if (c.CobCgi.Active && workers != 0) line("COBOL Workers: " + std::to_string(workers));
  if (c.Virtuals.Active) line("VIRTUALS Enabled");
  if (c.Alias.Active) line("ALIAS Enabled");
  if (c.Cgi.Active) line("CGI-BIN Enabled");
  if (c.Isapi.Active) line("ISAPI Enabled");
  if (c.Auth.Active) line("AUTH Enabled");
  line(c.CobCgi.AllowUploads ? "Allow Uploads" : "Disabled Uploads");
  const long long keep_alive = c.CobCgi.AllowKeepAliveValue();
  if (keep_alive == 1) line("Allow Keep-Alive: ALWAYS");
  else if (keep_alive == 2) line("Allow Keep-Alive: NEVER");
  else line("Allow Keep-Alive: DEPEND ON REQUEST");
  line("START: " + state_.start_time);
  return t;
}

TListenerSettings TServerController::ListenerSettings(const std::string& port) const {
  TListenerSettings ls;
  const std::string address(Trim(Config().General.Address));
  ls.address = address.empty() ? "0.0.0.0" : address;
  ls.port = PortNumber(port);
  ls.server_line = ServerLineValue();
  const TAppliedSettings& s = *state_.settings;
  const auto& g = s.Config().General;
  ls.compress = s.Config().Cache.ContentEncodingActive;
  ls.body_limit = options_.body_limit ? *options_.body_limit : static_cast<std::uint64_t>(g.MaxBodySizeValue());
  ls.max_connections = static_cast<std::size_t>(g.MaxConnectionsValue());
  ls.max_per_address = static_cast<std::size_t>(g.MaxClientConnectionsValue());
  ls.uncapped = s.trusted_proxies;
  // Room for at least two of the largest bodies a client may send.
  ls.spooled_bodies_max = std::max(TListenerSettings::kSpooledBodiesMax, 2 * ls.body_limit);
  ls.clients = clients_;
  // Bodies too large for memory wait in the private work folder, unnamed.
  ls.temp_dir = WorkFoldersOf(s.temp_dir).work;
  ls.request_timeout = options_.request_timeout;
  ls.header_limit = options_.header_limit;
  return ls;
}

void TServerController::TlsFiles(TListenerSettings& tls) const {
  const auto& h = Config().Https;
  tls.tls = true;
  tls.cert_file = PathBelow(state_.home, h.CertFile);
  tls.key_file = PathBelow(state_.home, h.KeyFile);
  tls.pass_phrase = h.CertPassword;
  tls.verify_peer = h.VerifyPeer;
  if (const fs::path ca = state_.home / "certs" / "ca.pem"; h.VerifyPeer && fs::exists(ca)) tls.ca_file = ca;
}

void TServerController::StartListeners() {
  // Every program run, session and upload needs TempDir: a server that cannot write it
  // does not start, rather than answer every such request with an error.
  fs::path temp_dir = state_.settings->TempFolder();
  if (!temp_dir.has_filename() && temp_dir.has_relative_path()) temp_dir = temp_dir.parent_path();  // "/tmp/" is "/tmp"
  if (const std::string why = TempDirProblem(temp_dir); !why.empty()) {
    const std::string line = "The server cannot start: TempDir " + temp_dir.string() + " cannot be used: " + why +
                             "; set <TempDir> in tessaly.dat to a folder the server's user can write";
    state_.log.Log(line, true);
    throw std::runtime_error(line);
  }
  // An address the machine does not have fails both listeners alike: said once, with
  // the fix, rather than as two bind errors that name only the ports.
  const std::string address(Trim(Config().General.Address));
  if (const std::string why = ListenAddressProblem(address); !why.empty()) {
    const std::string line = "The server cannot start: Address " + address + " " + why +
                             "; set <Address> in tessaly.dat to an address of this machine, or empty to listen on "
                             "every interface";
    state_.log.Log(line, true);
    throw std::runtime_error(line);
  }
  // Each listener starts on its own: HTTPS with a bad certificate leaves HTTP serving.
  std::string failures;
  const auto failed = [&](const char* which, const std::exception& e) {
    const std::string line = std::string(which) + " listener cannot start: " + e.what();
    state_.log.Log(line, true);
    window_.Message(line);
    failures += (failures.empty() ? "" : "; ") + line;
  };
  try {
    TListenerSettings main = ListenerSettings(state_.settings->port);
    // Every interface means IPv6 ones too; a chosen address is the only one.
    main.also_ipv6 = Trim(Config().General.Address).empty();
    // Port 0 asks the system for a free port once; a restart keeps the one it gave.
    if (main.port == 0) main.port = main_.Port();
    main_.Start(main);
    state_.log.Log("Server is waiting for connections", true);
  } catch (const std::exception& e) {
    failed("HTTP", e);
  }
  https_started_ = false;
  if (Config().Https.Active) {
    try {
      TListenerSettings tls = ListenerSettings(std::string(Trim(Config().Https.HttpsPort)));
      TlsFiles(tls);
      if (tls.port == 0) tls.port = https_.Port();
      https_.Start(tls);
      https_started_ = true;
      state_.log.Log("Server is waiting for connections", true);
    } catch (const std::exception& e) {
      failed("HTTPS", e);
    }
  }
  if (!main_.Listening() && !https_started_) throw std::runtime_error(failures);
  state_.total_connections = 0;
  state_.running_executions = 0;
  stopped_by_user_ = false;
  window_.ShowListening(true);
}

void TServerController::ReloadCertificate() {
  if (!https_started_ || !Config().Https.Active) return;
  TListenerSettings tls;
  TlsFiles(tls);
  try {
    https_.ReloadCertificate(tls);
  } catch (const std::exception& e) {
    state_.log.Log(std::string(e.what()) + "; the certificate in use is kept", true);
  }
}

bool TServerController::StopListeners() {
  stopped_by_user_ = true;
  if (!Config().General.PassClose.empty()) {
    const auto typed = window_.AskPassword();
    if (!typed || *typed != Config().General.PassClose) return false;
  }
  main_.Stop();
  if (https_started_) https_.Stop();
  ListenerStopped();
  return true;
}

void TServerController::ListenerStopped() {
  window_.ShowListening(false);
  state_.log.Log("Server stopped", true);
  if (!stopped_by_user_) restart_timer_.Start(5000ms, false, [this] { AutomaticRestart(); });
  SaveBlackLists();
}

void TServerController::SaveBlackLists() { state_.protection.ListenerStopped(); }

void TServerController::AutomaticRestart() {
  main_.Stop();
  https_.Stop();
  try {
    StartListeners();
  } catch (const std::exception& e) {
    // The port may still be held by another program: try again later.
    state_.log.Log(std::string("BGException ") + e.what(), true);
    main_.Stop();
    https_.Stop();
    restart_timer_.Start(5000ms, false, [this] { AutomaticRestart(); });
  }
}

void TServerController::Shutdown() {
  housekeeping_.Stop();
  restart_timer_.Stop();
  const bool was_listening = main_.Listening() || https_.Listening();
  stopped_by_user_ = true;
  main_.CloseAll();
  https_.CloseAll();
  if (was_listening) {
    state_.log.Log("Server stopped", true);
    SaveBlackLists();
  }
  state_.log.Flush();
}

std::string TServerController::StatusLines() const {
  const std::size_t clients = main_.ClientCount();
  return "01 " + std::to_string(static_cast<long long>(clients) - 1) + "\r\n" + "02 " +
         std::to_string(state_.running_executions) + "\r\n" + "03 " + std::to_string(state_.total_connections) +
         "\r\n" + "04 " + state_.start_time + "\r\n";
}

void TServerController::StatusRefresh() {
  state_.registry.Purge();
  state_.running_executions = state_.registry.Count();
  if (window_.Visible())
    window_.ShowCounters(main_.ClientCount() + https_.ClientCount(), state_.running_executions,
                         state_.total_connections);
}

void TServerController::FlushLog() {
  if (Config().General.SaveLog && state_.log.PendingCount() > 0) state_.log.Flush();
}

namespace {

/** Removes the regular files in folder that keep(name) accepts and that are older
 *  than limit. */
void SweepFolder(const fs::path& folder, Clock::time_point limit, const std::function<bool(const std::string&)>& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2) || !keep(it->path().filename().string())) continue;
    if (OlderThan(*it, limit)) fs::remove(it->path(), e2);
  }
}

bool IsPdf(const std::string& name) { return ToLower(name).ends_with(".pdf"); }

void SweepWorkFiles(const TSweepPlan& plan, Clock::time_point now) {
  const auto limit = now - 5h;
  const auto any = [](const std::string&) { return true; };
  if (!plan.temp_dir.empty()) {
    SweepFolder(plan.temp_dir, limit, MatchesWorkFile);
    // The private folders, only when they are still the server's own.
    const TWorkFolders folders = WorkFoldersOf(plan.temp_dir);
    try {
      for (const fs::path* dir : {&folders.root, &folders.sessions, &folders.work, &folders.reports})
        EnsurePrivateFolder(*dir);
      SweepFolder(folders.sessions, limit, [](const std::string& n) { return n.starts_with("sess_"); });
      SweepFolder(folders.work, limit, any);
      // A PDF lives there only while its generator runs and until its answer takes it:
      // anything older was left by a client that went away or a crash.
      SweepFolder(folders.reports, now - plan.report_age, any);
    } catch (const std::exception&) {
      // Refused at start with a log line: nothing of ours is in there.
    }
  }
  if (plan.reports.empty()) return;
  SweepFolder(plan.reports, now - plan.report_age, [](const std::string& n) { return IsRandomWorkName(n, ".pdf"); });
  // PDFs of earlier versions, named by the time, as before.
  SweepFolder(plan.reports, limit, IsPdf);
}

}  // namespace

fs::path TServerController::ReportFolder() const {
  return PathBelow(state_.settings->doc_root, Config().CobCgi.RepDir);
}

TSweepPlan TServerController::SweepPlan() const {
  TSweepPlan plan;
  plan.temp_dir = state_.settings->temp_dir;
  plan.reports = ReportFolder();
  // Past the generator's longest run (it is killed after about two time limits).
  plan.report_age = std::max<Clock::duration>(5min, std::chrono::seconds(2 * std::max(0LL, Config().CobCgi.TimeoutRuntimeValue())) + 1min);
  return plan;
}

void TServerController::CleanTempFiles(Clock::time_point now) { SweepWorkFiles(SweepPlan(), now); }

bool TServerController::CleanTempFilesLater(std::function<void()> done) {
  return loop_.RunOffLoop([plan = SweepPlan(), now = Clock::now()] { SweepWorkFiles(plan, now); }, std::move(done));
}

// --- listener events ----------------------------------------------------------------

void TServerController::OnClientConnect(TMyHttpConnection& conn) { dispatcher_.OnConnect(conn); }

void TServerController::OnClientDisconnect(TMyHttpConnection& conn) { dispatcher_.OnDisconnect(conn); }

TAnswer TServerController::OnRequest(TMyHttpConnection& conn) { return dispatcher_.OnRequest(conn); }

TAnswer TServerController::OnBody(TMyHttpConnection& conn) { return dispatcher_.OnBody(conn); }

void TServerController::OnListenerFailed(THttpListener& listener, const std::string& message) {
  state_.log.Log("BGException " + message, true);
  state_.log.Log(std::string(&listener == &main_ ? "HTTP" : "HTTPS") + " listener failed: " + message +
                     "; the listeners restart in 5 seconds",
                 true);
  if (&listener == &main_) https_.Stop();
  else main_.Stop();
  ListenerStopped();
}

void TServerController::OnBackgroundError(const std::string& message, bool /*client*/) {
  state_.log.Log(message, true);
}

bool TServerController::Reload(std::string_view origin) {
  try {
    LoadAndApply();
    state_.log.Log("Configuration reloaded (" + std::string(origin) + ")", true);
    return true;
  } catch (const std::exception& e) {
    state_.log.Log("Configuration reload failed (" + std::string(origin) + "): " + e.what(), true);
    return false;
  }
}

void TServerController::OnRefused(TMyHttpConnection& conn, int status) { dispatcher_.LogRefused(conn, status); }

std::optional<TAnswer> TServerController::ReservedPath(TMyHttpConnection& conn) {
  const auto& g = Config().General;
  const std::string& path = conn.Path;
  // What changes the server takes a POST: a link or an image on a page cannot.
  const bool post = conn.request.method == "POST";
  try {
    // Lines of the log as written, client text among them: text for a reader of lines,
    // never a page a browser would run (nor sniff into one).
    if (path == "/GuiInterface")
      return TAnswer::Page(200, state_.log.ActivityText(), "text/plain", {{"X-Content-Type-Options", "nosniff"}});
    if (path == "/LoadVars" + g.CodeA) {
      --state_.total_connections;
      return TAnswer::Page(200, StatusLines(), "text/html");
    }
    if (post && path == "/RLoadCfg" + g.CodeA) {
      if (!Reload("/RLoadCfg")) return TAnswer::Page(500, "", "text/html");
      return TAnswer::Page(200, "OK", "text/html");
    }
    if (post && path == "/RstarSrvr" + g.CodeB) {
      // After this answer is on its way: stopping closes only the listening sockets.
      loop_.Post([this] {
        if (!StopListeners()) {
          state_.log.Log("Restart refused: the close password was not given", false);
          return;
        }
        try {
          StartListeners();
        } catch (const std::exception& e) {
          state_.log.Log(std::string("BGException ") + e.what(), true);
        }
      });
      return TAnswer::Page(200, "OK", "text/html");
    }
  } catch (const std::exception& e) {
    state_.log.Log(std::string("Ex ServerGet: ") + e.what(), true);
    return TAnswer::Page(500, "", "text/html");
  }
  return std::nullopt;
}

}  // namespace tessaly
