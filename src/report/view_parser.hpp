#pragma once
// TViewParser: reads a report file (text lines with layout commands between "<" and
// ">") and lays it out through its page object into a PDF document.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/allowed_folders.hpp"
#include "report/pdf_print_object.hpp"
#include "report/pictures/chart.hpp"
#include "report/view_text.hpp"
#include "report/view_tokens.hpp"

namespace tessaly::report {

using TNotifyLinea = std::function<void(int Porcent)>;
using TEscLinea = std::function<std::string(const std::string& Linea)>;

/** Where the report is: before the body, in the header, in the footer, in the body.
 *  Stored objects record 0 (body or none), 1 (header) or 2 (footer). */
enum class TViewRegion { None, Header, Footer, Body };

class TViewParser {
 public:
  /** pdf_fonts and compress: the PDFfonts and PDFcompress settings. */
  explicit TViewParser(int pdf_fonts = 0, bool compress = false);
  ~TViewParser();
  TViewParser(const TViewParser&) = delete;
  TViewParser& operator=(const TViewParser&) = delete;

  // Set by the caller before processing.
  std::filesystem::path ReportFile;
  std::filesystem::path ProgramDir;
  bool AutoDelete = false;
  bool Logging = false;
  std::filesystem::path LogFile;
  /** Where INCLUDE and IMG may read files; none by default. */
  TAllowedFolders Allowed;

  TNotifyLinea OnProcesaLinea;
  TEscLinea OnEscLinea;
  /** Raised with every text segment printed, as it goes to the page (tests, fuzzing). */
  std::function<void(const std::string& text)> OnTextOut;

  TPDFPrintObject& Page() noexcept { return *page_; }
  /** Appends a line to the log file when logging is on. */
  void Log(std::string_view message);
  /** Logs, with or without logging on, that a command named a file outside the
   *  allowed folders. */
  void Refused(std::string_view command, const std::filesystem::path& file);

  /** Reads the report file (line by line, never whole) and runs its passes; nothing
   *  happens when it is missing. */
  void Process();
  /** Processes report text given in memory (the lines of a file). */
  void ProcessText(std::string_view text);
  /** Ends the last page and writes the document. */
  void Finish();

  // Read by tests and the program.
  TViewVariables& Variables() noexcept { return vars_; }
  double Units() const noexcept { return units_; }
  double MarginLeft() const noexcept { return margin_[0]; }
  double MarginTop() const noexcept { return margin_[2]; }
  TViewRegion Region() const noexcept { return region_; }

  /** Most report lines replayed inside one another (bands, events, groups, includes). */
  static constexpr int kMaxNesting = 16;

 private:
  enum class Collect { None, Group, Band, Event, Memo };

  void append_log(std::string_view message);

  struct Column {
    bool defined = false;
    double left = 0;         // plain LEFT, inches from the text margin
    std::string relative;    // the n of a quoted "+n" LEFT
    double x = 0;            // resolved left edge, inches from the page edge
    double width = 0;
    int base_line = 0;   // as defined
    int line = 0;        // after wrapping
    int size = 0;
    int text_pos = 0;
    TRpColor background = kWhite;
    int border = 0;
    std::string title;
    int alignment = kAlignLeft;
    bool visible = true;
    bool autoline = false;
    std::string total;
  };
  struct Stripe {
    TRpColor background = kWhite;
    TRpColor text = kBlack;
  };
  struct RegionState {
    int border = 0;
    bool border_given = false;
    std::string background;
    bool background_given = false;
    std::string color;
    bool color_given = false;
    bool rounded = false;
    double height = 0;
    double accumulated = 0;  // header: the lines so far; footer: fixed at /FOOTER
    double fixed_height = 0;
  };
  struct FooterLine {
    std::string text;
    TRpFontDesc font;
    int alignment = kAlignLeft;
    bool line_break = false;
  };
  struct HeaderLine {
    std::string text;
    TRpFontDesc font;
    int alignment = kAlignLeft;
    double y = 0;
  };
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
  struct TInst_Print {
    std::string text;
    std::string top;
    double left = 0, width = 0, height = 0;
    std::string picture;
    int alignment = kAlignLeft;
    TRpFontDesc font;
    int angle = 0;
  };
  struct TInst_MEMO {
    std::string text;
    std::string top;
    double left = 0, width = 0;
    bool del_cr = false, auto_height = false;
    std::string var, name;
  };
  struct TInst_Init {
    std::string name, value;
  };
  /** A stored instruction drawn at every page end, with the region it belongs to. */
  struct Stored {
    enum Kind { Print, Memo, Init } kind = Print;
    int region = 0;
    std::size_t index = 0;
  };
  struct TType_Draw {
    std::vector<TViewAttr> attrs;
    int shape = 2;
    int region = 0;
  };
  struct TType_Image {
    std::string top, left, width, height;
    std::filesystem::path file;
    int region = 0;
    int cache_index = -1;
    TRasterImage bitmap;
  };
  struct TType_BarCode {
    std::string value, top;
    double left = 0, width = 0, height = 0;
    std::string type;
    int angle = 0;
    int region = 0;
  };
  struct TType_QRCode {
    std::string value, top;
    double left = 0, width = 0, height = 0;
    std::string encoding = "ISO88591", lf_escape, cr_escape;
    int region = 0;
  };
  struct ChartState {
    double top = 0, left = 0;
    bool top_relative = false, left_relative = false;
    double width = 0, height = 0;
    double top_legend = 0, left_legend = 0, width_legend = 0;
    bool started = false;
  };

  // ---- lines (view_parser.cpp) ---------------------------------------------
  void set_defaults();
  void begin_passes(const std::vector<std::string>& head, std::size_t count);
  void prescan(const std::vector<std::string>& lines, std::size_t count);
  void load_defaults_file();
  void process_lines(const std::vector<std::string>& lines, bool main_pass);
  void process_line(std::string line);
  void layout_line(std::string_view line);
  std::size_t print_segment(std::string_view rest);
  void print_segment_all(std::string_view rest);
  void group_estimate(const std::string& line);
  void execute_command();
  void replay(const std::vector<std::string>& lines);
  /** A new page, except inside the page handlers, which must not start one. */
  void new_page();

  // ---- text and values -------------------------------------------------------
  double length(std::string_view value) const;
  std::string expand(std::string text);
  std::string oem(std::string text) const;
  double text_margin() const;
  double object_margin() const;
  void apply_font();

  // ---- commands (view_parser.cpp, view_commands.cpp) ----------------------------
  void cmd_page(bool prescan);
  void cmd_margin(bool prescan);
  void cmd_set();
  void cmd_font();
  void cmd_style(const std::string& keyword);
  void cmd_var();
  void cmd_include();
  void cmd_initialize();
  void cmd_check();
  void cmd_clear();
  void cmd_group();
  void cmd_band();
  void cmd_event();
  void cmd_br();

  // ---- layout (view_layout.cpp) ------------------------------------------------
  void prepare_page();
  void recompute_body();
  void text_out(const std::string& text);
  void end_of_line();
  void open_region(TViewRegion region);
  void close_header();
  void close_footer();
  void enter_body();
  void before_new_page();
  void after_new_page();
  void run_events();
  void end_group();
  int find_band(std::string_view name) const;
  void run_band(int index);
  void register_page_number(const std::string& text);

  // ---- columns (view_columns.cpp) ----------------------------------------------
  void cmd_defcol();
  void column_geometry(int n);
  void draw_column_titles();
  void draw_column_title(int n, double top);
  std::size_t column_cell(int n, std::string_view rest);
  void end_row();
  void clear_columns();
  /** text cut at its end until it fits width inches in the current font. */
  std::string fit_width(std::string text, double width);

  // ---- drawing objects (view_objects.cpp) -----------------------------------------
  void cmd_print();
  void cmd_memo();
  void end_memo();
  void cmd_draw();
  void cmd_img();
  void cmd_barcode();
  void cmd_qrcode();
  void cmd_chart();
  void end_chart();
  void cmd_watermark();
  double resolve_top(std::string_view top, int region) const;
  void draw_print(const TInst_Print& p, int region);
  void draw_memo(const TInst_MEMO& m, int region);
  void draw_shape(const TType_Draw& d);
  void draw_image(TType_Image& img);
  void draw_barcode(const TType_BarCode& b);
  void draw_qrcode(const TType_QRCode& q);
  void draw_stored_objects();
  int region_code() const;

  std::unique_ptr<TPDFPrintObject> page_;
  TRpChart chart_;
  TViewTokens tok_;
  TViewVariables vars_;

  // settings
  double units_ = 1;  // divisor: 1 inches, 2.54 centimetres, 25.4 millimetres
  bool autoline_ = true;
  bool margin_txt_ = true, margin_obj_ = true;
  bool oem_chars_ = false, oem_exp_ = false;
  char decimal_point_ = '.', thousand_separator_ = ',';
  TRpFontDesc font_;
  double pending_width_ = 0;
  int pending_align_ = kAlignLeft;
  bool pending_w_ = false;
  bool center_ = false, right_ = false;

  // page
  std::string paper_ = "LETTER";
  bool landscape_ = false;
  double custom_width_ = -1, custom_height_ = -1;
  std::array<double, 4> margin_{0.5, 0.5, 0.5, 0.5};  // left, right, top, bottom
  double page_width_ = 8.5, page_height_ = 11;
  bool prepared_ = false;
  double detail_top_ = 0, detail_bottom_ = 0;
  int page_start_ = 1;
  int page_number_footer_line_ = -1;
  std::string page_number_format_;
  int page_number_alignment_ = kAlignLeft;
  TRpFontDesc page_number_font_;
  std::string page_title_;

  // state
  TViewRegion region_ = TViewRegion::None;
  Collect collect_ = Collect::None;
  bool printed_ = false;
  bool empty_line_ = false;
  int nesting_ = 0;
  long long segments_printed_ = 0;
  bool in_page_handler_ = false;
  std::vector<std::filesystem::path> include_stack_;
  bool in_main_pass_ = false;

  RegionState header_, footer_;
  std::vector<HeaderLine> header_lines_;
  std::vector<FooterLine> footer_lines_;
  std::vector<TInst_Print> prints_;
  std::vector<TInst_MEMO> memos_;
  std::vector<TInst_Init> inits_;
  std::vector<Stored> stored_;
  std::vector<TType_Draw> draws_;
  int last_shape_ = 2;
  std::vector<TType_Image> images_;
  std::vector<TType_BarCode> barcodes_;
  std::vector<TType_QRCode> qrcodes_;
  std::vector<TType_Band> bands_;
  std::vector<TEvent_AfterNewPage> events_;
  bool event_open_ = false;  // the EVENT being collected is AFTERNEWPAGE
  TInst_MEMO memo_;
  int memo_region_ = 0;
  ChartState chart_state_;

  // group
  std::vector<std::string> group_lines_;
  double group_height_ = 0;
  bool group_height_given_ = false;
  bool group_on_new_page_ = true;
  int group_cell_ = 0;

  // columns
  std::array<Column, 60> cols_{};
  int col_mode_ = 0;
  int last_col_ = 0;
  TRpFontDesc col_font_;
  double cols_top_ = 0;
  double block_height_ = 0;
  int cell_col_ = 0;
  int row_line_ = 0;
  int highest_line_ = 0;
  double row_top_ = 0;
  double col_wrap_left_ = 0;
  double col_title_top_ = 0;
  bool autoskip_ = true;
  int line_counter_ = 0;
  std::vector<Stripe> stripes_;
  int stripe_ = 0;
  double last_row_height_ = 0;
};

}  // namespace tessaly::report
