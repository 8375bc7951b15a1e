/*
 * Runs the updater as a queue of jobs on the loop thread. Start, DownloadList, Poll and Publish
 * each enqueue a job, RunNext runs them one at a time, and each job calls its next callback when
 * its fetch answers. Lookup sets published_ to the host name's current address, and FetchList
 * fills servers_. PollNow walks servers_ from index_ through CheckNext and Check to fill
 * detected_, and Send publishes it when it differs from published_. Every answer is wrapped in
 * Guard, so nothing runs after the object is gone.
 */
#include "server/dyndns/dyndns.hpp"

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"

namespace tessaly {

namespace {

/** The first line of a service's answer: its status word ("good 1.2.3.4", "nochg"). */
std::string FirstLine(std::string_view answer) {
  const auto end = answer.find_first_of("\r\n");
  return std::string(Trim(answer.substr(0, end)));
}

std::string Enc(std::string_view value) { return UrlEncode(value, UrlEncoding::Form); }

}  // namespace

std::vector<std::string> TDynDNS::DefaultCheckList() {
  return {"https://checkip.amazonaws.com/", "https://api.ipify.org/", "https://icanhazip.com/",
          "https://ifconfig.me/ip"};
}

std::string TDynDNS::TypeName(int type) {
  if (type == 0) return "DynDNS";
  if (type == 1) return "No-IP";
  return {};
}

std::string TDynDNS::ServiceBase(std::string_view setting, std::string_view default_host) {
  std::string base(Trim(setting));
  if (base.empty()) base = default_host;
  if (!IStartsWith(base, "http://") && !IStartsWith(base, "https://")) base = "https://" + base;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

TDynDNS::TDynDNS(EventLoop& loop, THttpFetch& fetch, LogFn log, LabelsFn labels)
    : loop_(loop), fetch_(fetch), log_(std::move(log)), labels_fn_(std::move(labels)), list_timer_(loop),
      poll_timer_(loop) {}

TDynDNS::~TDynDNS() {
  list_timer_.Stop();
  poll_timer_.Stop();
}

void TDynDNS::SetSettings(const TConfigServer::DynDNSSection& settings) { settings_ = settings; }

void TDynDNS::Show() {
  if (labels_fn_) labels_fn_(labels_);
}

void TDynDNS::ShowDisabled() {
  labels_ = TDynDnsLabels{};
  Show();
}

void TDynDNS::ShowEnabled() {
  labels_.type = TypeName(settings_.Type);
  labels_.state = "ENABLED";
  labels_.enabled = true;
  labels_.host = "Host: " + settings_.Hostname;
  Show();
}

// --- jobs ---------------------------------------------------------------------------

void TDynDNS::Enqueue(Job job, Done done) {
  jobs_.emplace_back(std::move(job), std::move(done));
  // A running job reaches RunNext through its own completion, so only an idle queue is started
  // here.
  if (!running_) RunNext();
}

void TDynDNS::RunNext() {
  if (jobs_.empty()) {
    running_ = false;
    return;
  }
  // running_ stays true while a job waits for its answer, which keeps Enqueue from starting a
  // second job beside it.
  running_ = true;
  Job job = std::move(jobs_.front().first);
  Done done = std::move(jobs_.front().second);
  jobs_.pop_front();
  job(Guard([this, done = std::move(done)] {
    if (done) done();
    // The next job starts from the loop, not from inside the answer that ended this one.
    loop_.Post(Guard([this] { RunNext(); }));
  }));
}

void TDynDNS::Start(Done done) {
  // What a previous start queued and has not begun is replaced by this start.
  jobs_.clear();
  // These flags belong to the jobs just dropped; left set, later Poll and DownloadList calls would
  // only queue empty waits instead of real work.
  poll_queued_ = list_queued_ = false;
  const bool dynamic = settings_.DynamicIP;
  const bool router = settings_.UseRouter;
  // The lookup is queued first, so published_ holds the name's current address before any
  // comparison.
  Enqueue([this](Done next) { Lookup(std::move(next)); }, {});
  if (dynamic) {
    if (!router) {
      // Only the public check uses the list; with a router, its status page is asked instead.
      list_timer_.Start(kListInterval, true, [this] { DownloadList(); });
      DownloadList();
    }
    poll_timer_.Start(router ? kPollRouter : kPollPublic, true, [this] { Poll(); });
    // done rides on the poll, the last job queued, so it runs once lookup, list and poll have all
    // finished.
    Poll(std::move(done));
    return;
  }
  const std::string fixed(Trim(settings_.StaticIP));
  Enqueue(
      [this, fixed](Done next) {
        if (fixed.empty() || fixed == published_) return next();
        Send(fixed, std::move(next));
      },
      std::move(done));
}

void TDynDNS::DownloadList(Done done) {
  // A fetch is already queued, so no second one is added; a done is queued behind it as an empty
  // job and so runs after it.
  if (list_queued_) {
    if (done) Enqueue([](Done next) { next(); }, std::move(done));
    return;
  }
  list_queued_ = true;
  Enqueue([this](Done next) { FetchList(std::move(next)); }, std::move(done));
}

void TDynDNS::Poll(Done done) {
  if (poll_queued_) {
    if (done) Enqueue([](Done next) { next(); }, std::move(done));
    return;
  }
  poll_queued_ = true;
  Enqueue([this](Done next) { PollNow(std::move(next)); }, std::move(done));
}

void TDynDNS::Publish(const std::string& address, Done done) {
  Enqueue([this, address](Done next) { Send(address, std::move(next)); }, std::move(done));
}

// --- the steps ----------------------------------------------------------------------

void TDynDNS::Lookup(Done next) {
  fetch_.Resolve(std::string(Trim(settings_.Hostname)), Guard([this, next](std::string address) {
    published_ = address;
    labels_.status = "Current Lookup:" + address;
    Show();
    next();
  }));
}

void TDynDNS::FetchList(Done next) {
  // Cleared as the job begins, so a DownloadList from now on queues a fresh fetch.
  list_queued_ = false;
  const std::string url(Trim(settings_.CheckIPList));
  const auto replace = [this](std::vector<std::string> servers) {
    servers_ = std::move(servers);
    labels_.status = "Download " + std::to_string(servers_.size()) + " checkip Servers";
    Show();
  };
  if (url.empty()) {
    replace(DefaultCheckList());
    return next();
  }
  fetch_.Get(url, {}, {}, Guard([this, next, url, replace](std::string body) {
    if (body.empty()) {
      // A list that cannot be fetched now leaves the one in use.
      log_("ERROR: Can't download checkip list from: " + UrlWithoutCredentials(url), true);
      return next();
    }
    std::vector<std::string> servers;
    for (const std::string& line : SplitLines(body)) {
      const std::string_view entry = Trim(line);
      // Blank lines are skipped, and at most kMaxServers entries are kept; later lines are
      // ignored.
      if (!entry.empty() && servers.size() < kMaxServers) servers.emplace_back(entry);
    }
    replace(std::move(servers));
    next();
  }));
}

void TDynDNS::PollNow(Done next) {
  poll_queued_ = false;
  detected_.clear();
  // The list may have shrunk since the last poll, so index_ is brought back into range before it
  // is remembered as the starting point.
  if (index_ >= servers_.size()) index_ = 0;
  // With a router, or no list, one check; else until one answers or each was asked.
  const std::size_t checks = settings_.UseRouter || servers_.empty() ? 1 : servers_.size();
  CheckNext(index_, checks, Guard([this, next] {
    if (detected_.empty() || detected_ == published_) return next();
    Send(detected_, next);
  }));
}

void TDynDNS::CheckNext(std::size_t remembered, std::size_t left, Done next) {
  Check(Guard([this, remembered, left, next] {
    // Stops at the first address found, when the count is used up, or when index_ comes round to
    // where the poll began. With three servers and index_ 0, entries 1, 2 and 0 are asked.
    if (!detected_.empty() || left <= 1 || index_ == remembered) return next();
    CheckNext(remembered, left - 1, next);
  }));
}

void TDynDNS::Check(Done next) {
  std::string url;
  if (settings_.UseRouter) {
    url = std::string(Trim(settings_.UrlRouter));
  } else {
    if (servers_.empty()) return next();
    // index_ advances before the fetch, so each check asks the entry after the one used last,
    // wrapping to 0 at the end.
    index_ = index_ + 1 >= servers_.size() ? 0 : index_ + 1;
    url = servers_[index_];
  }
  fetch_.Get(url, {}, {}, Guard([this, url, next](std::string body) {
    const std::string shown = UrlWithoutCredentials(url);
    if (body.empty()) {
      log_("ERROR: Can't obtain IP from: " + shown, true);
      return next();
    }
    const std::string marker = settings_.UseRouter ? settings_.UrlText : std::string();
    // With a router, the address is searched for only from the line holding UrlText on; public
    // services answer with the bare address, so no marker is used.
    detected_ = FindAddress(body, marker, &marker_found_);
    labels_.server_used = shown;
    labels_.current_ip = "Current IP: " + detected_;
    Show();
    next();
  }));
}

void TDynDNS::Send(const std::string& address, Done next) {
  const std::string host(Trim(settings_.Hostname));
  std::string url, tag, user, password;
  // Type 0 sends the credentials as Basic authorization, and type 1 puts them in the query,
  // form-encoded. Any other type only records the address as published.
  if (settings_.Type == 0) {
    url = ServiceBase(settings_.DynDNSHost, kDynDnsHost) + "/nic/update?hostname=" + Enc(host) + "&myip=" +
          Enc(address) + "&wildcard=NOCHG&mx=NOCHG&backmx=YES";
    tag = "DYNDNS";
    user = settings_.Username;
    password = settings_.Password;
  } else if (settings_.Type == 1) {
    url = ServiceBase(settings_.NoIPHost, kNoIpHost) + "/ducupdate.php?host=" + Enc(host) + "&ip=" + Enc(address) +
          "&username=" + Enc(settings_.Username) + "&pass=" + Enc(settings_.Password);
    tag = "NOIP";
  } else {
    published_ = address;
    return next();
  }
  fetch_.Get(url, user, password, Guard([this, address, tag, next](std::string body) {
    log_(tag + " IP Changed to: " + address + " Status: " + FirstLine(body), true);
    // An update that got no answer is sent again at the next poll.
    if (!body.empty()) published_ = address;
    next();
  }));
}

}  // namespace tessaly
