/*
 * Resolves a loaded configuration once into an immutable TAppliedSettings, which TServerState
 * holds. ApplySettings swaps in a whole new object, so code still holding the old pointer keeps a
 * consistent view.
 */
#include "server/http/server_state.hpp"

#include <utility>

#include "common/home_folders.hpp"
#include "common/text.hpp"
#include "server/http/client_address.hpp"

namespace tessaly {

std::string ServerLineValue() { return std::string(kServerTitle) + " Ver. " + kServerVersion; }

std::shared_ptr<const TAppliedSettings> TAppliedSettings::Resolve(const std::filesystem::path& home,
                                                                  std::shared_ptr<const TConfigServer> config) {
  auto s = std::make_shared<TAppliedSettings>();
  const TConfigServer& c = *config;
  const THomeFolders folders = HomeFoldersOf(home, c);
  s->home = home;
  s->port = std::string(Trim(c.General.Port));
  s->doc_root = folders.doc_root;
  s->default_doc = std::string(Trim(c.General.DefaultDoc));
  // The slash is added even when the resolved folder is empty, so after any Resolve temp_dir is
  // never empty. TempFolder's default only serves settings built before the first load.
  s->temp_dir = folders.temp_dir.string() + '/';
  s->trusted_proxies = AddressList(c.General.TrustedProxies);
  s->config = std::move(config);
  return s;
}

std::filesystem::path TAppliedSettings::TempFolder() const {
  return temp_dir.empty() ? kDefaultTempDir : std::filesystem::path(temp_dir);
}

// Members initialise in declaration order: home comes before the units that read it, and log comes
// before registry and protection, whose callbacks forward lines to it.
TServerState::TServerState(std::filesystem::path home_folder, TActivityLog::ClockFn clock)
    : home(std::move(home_folder)), projects(home), log(home, clock),
      registry([this](const std::string& message, bool to_file) { log.Log(message, to_file); }),
      auth(clock), protection(home, clock, [this](const std::string& line) { log.Log(line, false); }) {}

void TServerState::ApplySettings(std::shared_ptr<const TConfigServer> config) {
  settings = TAppliedSettings::Resolve(home, std::move(config));
}

}  // namespace tessaly
