#pragma once
// The dynamic DNS updater: finds the machine's public address (public check-IP
// services, or a router's status page) and, when it differs from the address last
// published for the host name, sends an update to the DynDNS or the No-IP service.
// Everything runs on the loop thread; requests go one at a time, each answering later.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_server.hpp"
#include "server/dyndns/dyndns_fetch.hpp"
#include "server/loop/event_loop.hpp"

namespace tessaly {

/** The group "DynDns Updater" of the server window. */
struct TDynDnsLabels {
  std::string state = "DISABLED";  ///< "DISABLED" (red) or "ENABLED" (green)
  bool enabled = false;
  std::string type;         ///< the service's name
  std::string host;         ///< "Host: " + host name
  std::string status;       ///< "Current Lookup:" + address, "Download N checkip Servers"
  std::string server_used;  ///< the URL of the last check
  std::string current_ip;   ///< "Current IP: " + address
  bool operator==(const TDynDnsLabels&) const = default;
};

class TDynDNS {
 public:
  using LogFn = std::function<void(const std::string& line, bool to_file)>;
  using LabelsFn = std::function<void(const TDynDnsLabels&)>;
  using Done = std::function<void()>;

  static constexpr std::chrono::milliseconds kListInterval{14400000};
  static constexpr std::chrono::milliseconds kPollRouter{30000};
  static constexpr std::chrono::milliseconds kPollPublic{300000};
  static constexpr const char* kDynDnsHost = "members.dyndns.org";
  static constexpr const char* kNoIpHost = "dynupdate.no-ip.com";
  /** Check-IP entries kept from a downloaded list. */
  static constexpr std::size_t kMaxServers = 1000;

  /** The check-IP services used while no list address is set. */
  static std::vector<std::string> DefaultCheckList();
  /** "DynDNS" or "No-IP"; empty for another type. */
  static std::string TypeName(int type);
  /** The base URL of a service setting: a host name means https://host. */
  static std::string ServiceBase(std::string_view setting, std::string_view default_host);

  TDynDNS(EventLoop& loop, THttpFetch& fetch, LogFn log, LabelsFn labels);
  ~TDynDNS();
  TDynDNS(const TDynDNS&) = delete;
  TDynDNS& operator=(const TDynDNS&) = delete;

  /** The DynDNS section, at every configuration load. */
  void SetSettings(const TConfigServer::DynDNSSection& settings);
  const TConfigServer::DynDNSSection& Settings() const noexcept { return settings_; }

  /** The labels of a disabled updater: "DISABLED", the rest empty. */
  void ShowDisabled();
  /** The labels of an enabled one: its service, "ENABLED", its host. */
  void ShowEnabled();

  /** At each configuration load while enabled: looks the host name up, then starts
   *  the timers and checks now (DynamicIP), or publishes StaticIP. done runs when
   *  what was started now has finished. */
  void Start(Done done = {});
  /** Fetches the check-IP list (the built-in one without a list address). */
  void DownloadList(Done done = {});
  /** Finds the address and publishes it when it changed. */
  void Poll(Done done = {});
  /** Sends the update for address. */
  void Publish(const std::string& address, Done done = {});

  const std::vector<std::string>& CheckList() const noexcept { return servers_; }
  std::size_t Index() const noexcept { return index_; }
  const std::string& Detected() const noexcept { return detected_; }
  const std::string& Published() const noexcept { return published_; }
  bool MarkerFound() const noexcept { return marker_found_; }
  const TDynDnsLabels& Labels() const noexcept { return labels_; }

 private:
  using Job = std::function<void(Done next)>;
  /** Queues a job; jobs run one at a time, in order. */
  void Enqueue(Job job, Done done);
  void RunNext();
  void Lookup(Done next);
  void FetchList(Done next);
  void PollNow(Done next);
  void CheckNext(std::size_t remembered, std::size_t left, Done next);
  void Check(Done next);
  void Send(const std::string& address, Done next);
  void Show();
  /** Runs fn later only while this object lives. */
  template <class F>
  auto Guard(F fn) {
    return [weak = std::weak_ptr<int>(alive_), fn = std::move(fn)](auto&&... args) mutable {
      if (weak.lock()) fn(std::forward<decltype(args)>(args)...);
    };
  }

  EventLoop& loop_;
  THttpFetch& fetch_;
  LogFn log_;
  LabelsFn labels_fn_;
  TConfigServer::DynDNSSection settings_;
  TDynDnsLabels labels_;
  std::vector<std::string> servers_;
  std::size_t index_ = 0;
  std::string detected_;
  std::string published_;
  bool marker_found_ = false;
  Timer list_timer_;
  Timer poll_timer_;
  std::deque<std::pair<Job, Done>> jobs_;
  bool running_ = false;
  bool poll_queued_ = false;
  bool list_queued_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tessaly
