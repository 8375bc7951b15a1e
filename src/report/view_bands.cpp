/*
 * Collects report lines into three kinds of deferred container and later replays them through the
 * context's replay hook. A GROUP buffers its lines between BeginGroup and EndGroup while
 * estimating their height, then replays them and asks for a new page after them when they did not
 * fit. BANDs are stored by name and replayed on demand by RunBand, and AFTERNEWPAGE events are
 * stored and replayed by RunEvents for matching pages. Bands and events carry a running flag so a
 * replay that reaches the same one again does not recurse, and each replay swaps in its own
 * autoline setting and restores the previous one afterwards.
 */
#include "report/view_bands.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tessaly::report {

// ---------------------------------------------------------------------------
// Groups

void TViewBands::BeginGroup() {
  // Every group starts from empty state: ONNEWPAGE defaults to on, and the height is estimated
  // from the lines unless HEIGHT is given.
  group_lines_.clear();
  group_height_ = 0;
  group_height_given_ = false;
  group_on_new_page_ = true;
  group_cell_ = 0;
  for (const TViewAttr& a : ReadAttributes(ctx_.tok, 1, {"HEIGHT", "ONNEWPAGE"})) {
    // A given HEIGHT fixes the group height, and GroupLine then stops estimating it.
    if (a.name == "HEIGHT") group_height_ = ctx_.Length(a.value), group_height_given_ = true;
    if (a.name == "ONNEWPAGE") group_on_new_page_ = ReadFlag(a.value);
  }
}

void TViewBands::GroupLine(const std::string& line, int last_column, bool autoskip) {
  group_lines_.push_back(line);
  // With an explicit HEIGHT the line is still kept, but it is not scanned for tags.
  if (group_height_given_) return;
  std::size_t pos = 0;
  // Each '<' starts a tag; the tokenizer parses from there, and the scan resumes past the parsed
  // tag.
  while ((pos = line.find('<', pos)) != std::string::npos) {
    ctx_.tok.Parse(std::string_view(line).substr(pos), ctx_.decimal_point);
    const std::string k = ctx_.tok.Token(1);
    if (k == "BR") {
      group_height_ += ctx_.page.LineHeight();
    } else if (k == "COL") {
      const int n = ReadInteger(ctx_.tok.Token(2));
      // Worked: with last_column 3 and AUTOSKIP on, the cells COL 1, 2, 3 add one line at COL 3. A
      // following COL 1 adds another line because the previous cell was above 1.
      if (n == 1 && group_cell_ > 1 && autoskip) group_height_ += ctx_.page.LineHeight();
      if (n == last_column && autoskip) group_height_ += ctx_.page.LineHeight();
      group_cell_ = n;
    } else if (k == "FONT") {
      // The FONT tag is applied while the group is collected, not only when it is replayed.
      if (ctx_.hooks.font_command) ctx_.hooks.font_command();
    }
    // The scan advances at least one byte even when End() is 0, so it cannot stick on the same
    // '<'.
    pos += std::max<std::size_t>(ctx_.tok.End(), 1);
  }
}

void TViewBands::EndGroup() {
  // The test is strictly greater, so a group exactly as tall as the space left counts as not
  // fitting.
  const bool fits = ctx_.page.SpaceLeft() > group_height_;
  std::vector<std::string> lines;
  lines.swap(group_lines_);
  // When the group does not fit and ONNEWPAGE is off, lines whose first tag is PRINT are dropped
  // before the replay; lines without any tag are kept.
  if (!fits && !group_on_new_page_) {
    TViewTokens t;
    std::erase_if(lines, [&](const std::string& line) {
      const std::size_t lt = line.find('<');
      if (lt == std::string::npos) return false;
      t.Parse(std::string_view(line).substr(lt), ctx_.decimal_point);
      return t.Token(1) == "PRINT";
    });
  }
  ctx_.Replay(lines);
  if (!fits) ctx_.NewPage();
}

// ---------------------------------------------------------------------------
// Bands

void TViewBands::BeginBand() {
  TType_Band band;
  // The name is trimmed and uppercased the same way FindBand builds its key.
  band.name = ToUpper(Trim(ctx_.tok.Token(2)));
  for (const TViewAttr& a : ReadAttributes(ctx_.tok, 2, {"AUTOLINE", "HEIGHT", "TYPE", "TOP"})) {
    if (a.name == "AUTOLINE") band.autoline = ReadFlag(a.value);
    if (a.name == "HEIGHT") band.height = ctx_.Length(a.value);
    if (a.name == "TYPE") band.type = a.value;
  }
  // A later BAND with the same name is appended rather than replacing the earlier one, and
  // FindBand picks the last.
  bands_.push_back(std::move(band));
}

void TViewBands::BandLine(const std::string& line) {
  // Lines that arrive before any BAND are dropped.
  if (!bands_.empty()) bands_.back().lines.push_back(line);
}

int TViewBands::FindBand(std::string_view name) const {
  const std::string key = ToUpper(Trim(name));
  for (std::size_t i = bands_.size(); i-- > 0;)
    if (bands_[i].name == key) return static_cast<int>(i);
  return -1;
}

void TViewBands::RunBand(int index) {
  // A band that prints itself, directly or through another, does not run again.
  if (bands_[static_cast<std::size_t>(index)].running) return;
  // The band is copied because a replay that defines bands can reallocate bands_; for the same
  // reason the running flag is written through the index.
  const TType_Band band = bands_[static_cast<std::size_t>(index)];
  // A band without HEIGHT (0) forces a new page only when the space left is negative.
  if (ctx_.page.SpaceLeft() < band.height) ctx_.NewPage();
  const bool saved = ctx_.autoline;
  ctx_.autoline = band.autoline;
  const long long before = ctx_.segments_printed;
  bands_[static_cast<std::size_t>(index)].running = true;
  ctx_.Replay(band.lines);
  bands_[static_cast<std::size_t>(index)].running = false;
  ctx_.autoline = saved;
  // If the band ran with autoline off inside autoline-on text and printed at least one segment,
  // the page advances one line.
  if (!band.autoline && ctx_.autoline && ctx_.segments_printed != before) ctx_.page.NextLine();
}

// ---------------------------------------------------------------------------
// Events

void TViewBands::BeginEvent() {
  TEvent_AfterNewPage ev;
  for (const TViewAttr& a : ReadAttributes(ctx_.tok, 2, {"AUTOLINE", "FIRSTPAGE", "PAGES"})) {
    if (a.name == "AUTOLINE") ev.autoline = ReadFlag(a.value);
    if (a.name == "FIRSTPAGE") ev.first_page = ReadFlag(a.value);
    if (a.name == "PAGES") ev.pages = a.value;
  }
  // Only AFTERNEWPAGE events are kept; other events still have their attributes read, but
  // EventLine drops their lines.
  event_open_ = ctx_.tok.Token(2) == "AFTERNEWPAGE";
  if (event_open_) events_.push_back(std::move(ev));
}

void TViewBands::EventLine(const std::string& line) {
  if (event_open_ && !events_.empty()) events_.back().lines.push_back(line);
}

void TViewBands::RunEvents() {
  for (std::size_t i = 0; i < events_.size(); ++i) {
    TEvent_AfterNewPage& ev = events_[i];
    // An event is skipped when it is empty, is already running, or its PAGES list does not include
    // the current page.
    if (ev.lines.empty() || ev.running || !PageListMatches(ev.pages, ctx_.page.PageCounter())) continue;
    // With FIRSTPAGE off, the event skips page 1.
    if (!ev.first_page && ctx_.page.PageCounter() == 1) continue;
    ev.running = true;
    const bool saved = ctx_.autoline;
    ctx_.autoline = ev.autoline;
    // The lines are copied because the replay may clear or add events, which would invalidate ev.
    const std::vector<std::string> lines = ev.lines;
    ctx_.Replay(lines);
    ctx_.autoline = saved;
    // events_ may have shrunk during the replay, so the index is checked again instead of using
    // ev.
    if (i < events_.size()) events_[i].running = false;
  }
}

}  // namespace tessaly::report
