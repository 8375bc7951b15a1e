#pragma once
// TViewBands: the report lines kept to be laid out later — GROUP (lines kept together
// on one page), BAND (named lines a PRINT runs) and EVENT AFTERNEWPAGE (lines run at
// the top of each page).

#include <string>
#include <string_view>
#include <vector>

#include "report/view_context.hpp"

namespace tessaly::report {

class TViewBands {
 public:
  explicit TViewBands(TViewContext& context) noexcept : ctx_(context) {}

  /** GROUP now in the tokens: the lines that follow are kept until /GROUP. */
  void BeginGroup();
  /** A line of the group; its height is estimated unless HEIGHT was given, with the
   *  last column and the AUTOSKIP setting of the columns. */
  void GroupLine(const std::string& line, int last_column, bool autoskip);
  /** /GROUP: the lines are laid out, on a new page when they do not fit the space left. */
  void EndGroup();

  /** BAND now in the tokens: the lines that follow belong to it until /BAND. */
  void BeginBand();
  void BandLine(const std::string& line);
  /** Index of the last band of that name, or -1. */
  int FindBand(std::string_view name) const;
  /** Lays the band out (once at a time: a band that prints itself does not run again). */
  void RunBand(int index);

  /** EVENT now in the tokens: an AFTERNEWPAGE event keeps the lines until /EVENT. */
  void BeginEvent();
  void EventLine(const std::string& line);
  /** Runs the events whose pages include the current one. */
  void RunEvents();
  /** CLEAR EVENT=AFTERNEWPAGE. */
  void ClearEvents() noexcept { events_.clear(); }

  std::size_t GroupLines() const noexcept { return group_lines_.size(); }
  double GroupHeight() const noexcept { return group_height_; }
  std::size_t Bands() const noexcept { return bands_.size(); }
  std::size_t Events() const noexcept { return events_.size(); }

 private:
  struct TType_Band {
    std::string name;
    bool autoline = true;
    double height = 0;
    std::string type;
    std::vector<std::string> lines;
    bool running = false;
  };
  struct TEvent_AfterNewPage {
    bool autoline = true;
    bool first_page = true;
    std::string pages;
    std::vector<std::string> lines;
    bool running = false;
  };

  TViewContext& ctx_;
  std::vector<TType_Band> bands_;
  std::vector<TEvent_AfterNewPage> events_;
  bool event_open_ = false;  // the EVENT being collected is AFTERNEWPAGE
  std::vector<std::string> group_lines_;
  double group_height_ = 0;
  bool group_height_given_ = false;
  bool group_on_new_page_ = true;
  int group_cell_ = 0;
};

}  // namespace tessaly::report
