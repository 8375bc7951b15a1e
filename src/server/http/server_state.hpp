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

/** The settings in force, copied from the configuration at each load. */
struct TAppliedSettings {
  std::string port;
  std::filesystem::path doc_root;  ///< absolute, normalised, no trailing "/"
  std::string default_doc;
  std::string temp_dir;            ///< ends in "/" when not empty
  std::string rep_dir;
  std::string language;
  bool show_dir = false;
  bool show_warnings = false;
  bool save_log = false;
  bool systray = false;
  bool service = false;
  bool virtuals_active = false;
  bool alias_active = false;
  bool cgi_active = false;
  bool isapi_active = false;
  bool auth_active = false;
  int auth_type = 0;
  std::string auth_realm;
  bool cobcgi_active = false;
  bool allow_uploads = false;
  bool if_modified_active = false;
  bool browser_active = false;
  bool content_encoding_active = false;
  bool trim_right_cob_vars = false;
  bool use_point_from_locale = false;
  bool dev_interface = false;      ///< "/cobdev" answers holders of the key
  long long max_runtime = 0;
  long long max_programs = 16;  ///< COBOL executions at once; past it 503
  long long workers = 0;        ///< warm GnuCOBOL gateways (0: spawn every run)
  long long cookies_to = 30;
  long long timeout_runtime = 30;
  long long keep_alive_mode = 1;
  TStringIndex aliases;  ///< URL prefix -> target, in file order
  std::vector<std::string> trusted_proxies;  ///< canonical addresses whose X-Forwarded-For counts
};

struct TServerState {
  TServerState(std::filesystem::path home_folder, TActivityLog::ClockFn clock = nullptr);

  std::filesystem::path home;
  TAppliedSettings settings;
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
};

}  // namespace tessaly
