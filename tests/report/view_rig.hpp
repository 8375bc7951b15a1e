#pragma once
// A report part run alone: a real page object writing a real PDF in a temporary
// folder, the tokens and variables of a report, and a context whose steps are recorded
// (new pages, body limits, replayed lines, log lines) instead of run by a parser.

#include <filesystem>
#include <string>
#include <vector>

#include "report/pdf_tools.hpp"
#include "report/view_context.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report::test_rig {

struct ViewRig {
  tessaly::test::TempDir dir;
  TPDFPrintObject page;
  TViewTokens tok;
  TViewVariables vars;
  TViewContext ctx{page, tok, vars};
  int new_pages = 0;
  int body_limits = 0;
  std::vector<std::vector<std::string>> replays;
  std::vector<std::string> log;
  std::vector<std::string> refused;

  /** A letter page with half-inch margins, as a report without PAGE or MARGIN gets. */
  ViewRig() {
    page.SetFileName((dir / "out.pdf").string());
    page.SetPageSize(kPaperLetter, false);
    page.SetLimits(720, 11520);
    page.SetBodyLimits(0.5, 10.5);
    page.Start();
    ctx.hooks.new_page = [this] {
      ++new_pages;
      page.NewPage();
    };
    ctx.hooks.recompute_body = [this] { ++body_limits; };
    ctx.hooks.replay = [this](const std::vector<std::string>& lines) { replays.push_back(lines); };
    ctx.hooks.log = [this](std::string_view message) { log.emplace_back(message); };
    ctx.hooks.refused = [this](std::string_view command, const std::filesystem::path& file) {
      refused.push_back(std::string(command) + " " + file.string());
    };
  }

  /** Makes text the tag the part reads next. */
  void Tag(std::string_view text) { tok.Parse(text, ctx.decimal_point); }

  /** Ends the document and returns its text as pdftotext -layout reads it. */
  std::string Finish() {
    page.Finish();
    return tessaly::test::RunTool("pdftotext -layout " + tessaly::test::Q(dir / "out.pdf") + " -").out;
  }
};

}  // namespace tessaly::report::test_rig
