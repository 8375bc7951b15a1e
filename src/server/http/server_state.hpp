#pragma once
// What the controller holds and the dispatch code reads: the applied settings, the
// maps, the project cache, the registry, the activity log and the counters. One object
// per server, owned by the controller, used on the loop thread only (the counter of
// connection numbers excepted).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config_lists.hpp"
#include "common/config_server.hpp"
#include "common/project_cache.hpp"
#include "server/units/activity_log.hpp"
#include "server/units/cgi_process.hpp"
#include "server/units/mime_map.hpp"
#include "server/protect/protection.hpp"
#include "server/protect/web_auth.hpp"

namespace tessaly {

inline constexpr const char* kServerTitle = "TESSALY Web Server";
inline constexpr const char* kServerVersion = "4.90c";
/** First line of the start lines and of the summary. */
inline constexpr const char* kServerBanner = "TESSALY WebServer Ver. 4.90c";

/** The answer's server line value: title + " Ver. " + version. */
std::string ServerLineValue();

/** The settings in force: tessaly.dat as loaded, and what is resolved from it once per
 *  load. Made whole at each load and never changed afterwards: a load puts a new one in
 *  place, and whoever still holds the one before (an execution under way) keeps it. A
 *  setting is read where it is used, from Config(); only what must be resolved (a
 *  folder below the home, a parsed list) is kept here besides. */
struct TAppliedSettings {
  std::shared_ptr<const TConfigServer> config = std::make_shared<const TConfigServer>();  ///< never null
  std::filesystem::path home;      ///< the home folder the settings were resolved for
  std::string port;                ///< General.Port, trimmed
  std::filesystem::path doc_root;  ///< absolute, normalised, no trailing "/"
  std::string default_doc;         ///< General.DefaultDoc, trimmed
  std::string temp_dir;            ///< ends in "/" when not empty
  std::vector<std::string> trusted_proxies;  ///< canonical addresses whose X-Forwarded-For counts

  const TConfigServer& Config() const noexcept { return *config; }
  /** temp_dir as a path (the default temporary folder before any load). */
  std::filesystem::path TempFolder() const;

  /** The settings of config, as loaded, resolved for home. */
  static std::shared_ptr<const TAppliedSettings> Resolve(const std::filesystem::path& home,
                                                         std::shared_ptr<const TConfigServer> config);
};

struct TServerState {
  TServerState(std::filesystem::path home_folder, TActivityLog::ClockFn clock = nullptr);

  std::filesystem::path home;
  /** Replaced whole by ApplySettings, never changed in place. */
  std::shared_ptr<const TAppliedSettings> settings = std::make_shared<const TAppliedSettings>();
  TStringIndex virtual_hosts;  ///< VIRTUALS: host name -> folder under Virtuals/
  TMimeMaps maps;
  TProjectCache projects;
  TActivityLog log;
  TCgiProcess registry;
  TWebAuth auth;          ///< AUTH lists and Digest nonces
  TProtection protection;  ///< TESSALY.DEF, filter lists, blacklists

  std::int32_t total_connections = 0;   ///< since the last start
  int running_executions = 0;
  std::atomic<std::uint32_t> connection_number{0};  ///< never reset
  std::string start_time;               ///< "dd/mmm/yy HH:NN:ss" of the last load
  /** The local control key (tessaly.key); empty: nobody holds it, local control is off. */
  std::string local_key;

  /** Puts the settings of config (as loaded) in force. */
  void ApplySettings(std::shared_ptr<const TConfigServer> config);
};

}  // namespace tessaly
