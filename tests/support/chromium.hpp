#pragma once
// Headless Chromium for tests of pages that run script: the DOM after the page's
// scripts ran, as --dump-dom prints it.

#include <filesystem>
#include <string>

#include "support/run_process.hpp"

namespace tessaly::test {

/** The Chromium executable, or empty when none is installed. */
inline std::string FindChromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
    if (std::filesystem::exists(candidate)) return candidate;
  return {};
}

/** Loads url in a fresh profile folder and returns the DOM once its timers ran (for at
 *  most budget_ms of the page's virtual time). */
inline std::string DumpDom(const std::string& chromium, const std::string& url,
                           const std::filesystem::path& profile, int budget_ms = 5000) {
  return RunProcess({"timeout", "90", chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                      "--disable-background-networking", "--disable-component-update", "--disable-sync",
                      "--no-first-run", "--disable-dev-shm-usage", "--user-data-dir=" + profile.string(),
                      "--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom", url},
                     ProcessOptions{{}, {}, "/dev/null"})
      .output;
}

}  // namespace tessaly::test
