/*
 * Tests check two things. TAppliedSettings::Resolve turns a loaded TConfigServer's General section
 * into ready values under a home folder, and keeps a pointer to that same config.
 * TServerState::ApplySettings replaces its shared settings object, and a settings pointer taken
 * earlier keeps its old values. The tests only build configs in memory and read the results; no
 * file or server is involved.
 */
#include "server/http/server_state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/home_folders.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

TEST(AppliedSettings, ResolvedOnceFromTheFileAsLoaded) {
  struct Row {
    const char* name;
    TConfigServer::GeneralSection general;
    std::string port, default_doc, temp_dir;
    fs::path doc_root;
    std::vector<std::string> trusted_proxies;
  };
  const auto general = [](std::string port, std::string dir_doc, std::string default_doc, std::string temp_dir,
                          std::string proxies) {
    TConfigServer::GeneralSection g;
    g.Port = std::move(port);
    g.DirDoc = std::move(dir_doc);
    g.DefaultDoc = std::move(default_doc);
    g.TempDir = std::move(temp_dir);
    g.TrustedProxies = std::move(proxies);
    return g;
  };
  // Home is "/srv/t". Port and DefaultDoc are trimmed (" 8080 " gives "8080"). A relative DirDoc
  // goes under the home without its trailing slash ("site/" gives "/srv/t/site"). TempDir gets a
  // trailing slash ("work" gives "/srv/t/work/"), and an empty TempDir gives "/tmp/".
  // TrustedProxies splits on spaces into two entries.
  const Row rows[] = {
      {"folders below the home", general(" 8080 ", "site/", " index.html ", "work", "127.0.0.1 ::1"), "8080",
       "index.html", "/srv/t/work/", "/srv/t/site", {"127.0.0.1", "::1"}},
      {"absolute folders as written", general("80", "/var/www", "", "/var/tmp", ""), "80", "", "/var/tmp/", "/var/www",
       {}},
      {"no TempDir: the system's", general("80", "/var/www", "", "", ""), "80", "", "/tmp/", "/var/www", {}},
  };
  for (const auto& r : rows) {
    auto config = std::make_shared<TConfigServer>();
    config->General = r.general;
    // Resolve is given the shared config itself, which is why the pointer check at the end of the
    // loop can compare addresses.
    const auto s = TAppliedSettings::Resolve("/srv/t", config);
    EXPECT_EQ(s->home, fs::path("/srv/t")) << r.name;
    EXPECT_EQ(s->port, r.port) << r.name;
    EXPECT_EQ(s->doc_root, r.doc_root) << r.name;
    EXPECT_EQ(s->default_doc, r.default_doc) << r.name;
    EXPECT_EQ(s->temp_dir, r.temp_dir) << r.name;
    EXPECT_EQ(s->trusted_proxies, r.trusted_proxies) << r.name;
    EXPECT_EQ(&s->Config(), config.get()) << r.name;  // the settings as loaded, not a copy
  }
}

// A load puts new settings in place; what an execution took before keeps its values.
TEST(AppliedSettings, ALoadReplacesWhatWasTakenBeforeWithoutChangingIt) {
  TServerState state("/srv/t");
  // Before any ApplySettings the state already holds settings, so TempFolder is readable from
  // construction on.
  EXPECT_EQ(state.settings->TempFolder(), kDefaultTempDir);  // nothing loaded yet
  auto first = std::make_shared<TConfigServer>();
  first->General.ShowWarnings = true;
  first->CobCgi.TimeoutRuntime = "10";
  first->General.DirDoc = "docs";
  state.ApplySettings(first);
  // This pointer is to const and is held across the second load; the last three checks read it to
  // prove that the load swapped objects rather than editing this one.
  const std::shared_ptr<const TAppliedSettings> taken = state.settings;

  // The second config is a copy of the first, so only the three fields changed below can differ
  // between the two settings objects.
  auto second = std::make_shared<TConfigServer>(*first);
  second->General.ShowWarnings = false;
  second->CobCgi.TimeoutRuntime = "99";
  second->General.DirDoc = "other";
  state.ApplySettings(second);

  EXPECT_FALSE(state.settings->Config().General.ShowWarnings);
  EXPECT_EQ(state.settings->Config().CobCgi.TimeoutRuntimeValue(), 99);
  // DirDoc "other" is resolved under the state's home at load time, giving "/srv/t/other".
  EXPECT_EQ(state.settings->doc_root, fs::path("/srv/t/other"));
  EXPECT_TRUE(taken->Config().General.ShowWarnings);
  EXPECT_EQ(taken->Config().CobCgi.TimeoutRuntimeValue(), 10);
  EXPECT_EQ(taken->doc_root, fs::path("/srv/t/docs"));
}

}  // namespace
}  // namespace tessaly
