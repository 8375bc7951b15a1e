#pragma once
// TViewObjects: what a report draws at a place of its own rather than on its lines —
// PRINT, MEMO, DRAW, IMG, BARCODE, QRCODE, CHART, WATERMARK and INITIALIZE. In the
// body they are drawn at once; in the header or footer they are kept and drawn again
// at the end of every page.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/allowed_folders.hpp"
#include "report/pictures/chart.hpp"
#include "report/raster_image.hpp"
#include "report/view_context.hpp"

namespace tessaly::report {

class TViewObjects {
 public:
  explicit TViewObjects(TViewContext& context);

  /** Each reads its tag from the tokens. */
  void Print();
  void Draw();
  /** IMG reads its file from program_dir (or as given) inside allowed_folders only. */
  void Image(const std::filesystem::path& program_dir, const TAllowedFolders& allowed_folders);
  void Barcode();
  void QrCode();
  /** CHART adds to the chart being built; /CHART draws it. */
  void Chart();
  void EndChart();
  void Watermark();
  void Initialize();
  /** MEMO: the lines up to /MEMO are its text, one MemoText each. */
  void BeginMemo();
  void MemoText(std::string_view text);
  void EndMemo();

  /** The objects kept for the header and footer, drawn at the end of a page. */
  void DrawStored();

  std::size_t StoredCount() const noexcept {
    return stored_.size() + draws_.size() + images_.size() + barcodes_.size() + qrcodes_.size();
  }

 private:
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
    enum class Kind { Print, Memo, Init } kind = Kind::Print;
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

  double ResolveTop(std::string_view top, int region) const;
  void DrawPrint(const TInst_Print& p, int region);
  void DrawMemo(const TInst_MEMO& m, int region);
  void DrawShape(const TType_Draw& d);
  void DrawImage(TType_Image& img);
  void DrawBarcode(const TType_BarCode& b);
  void DrawQrCode(const TType_QRCode& q);

  TViewContext& ctx_;
  TRpChart chart_;
  std::vector<TInst_Print> prints_;
  std::vector<TInst_MEMO> memos_;
  std::vector<TInst_Init> inits_;
  std::vector<Stored> stored_;
  std::vector<TType_Draw> draws_;
  int last_shape_ = 2;
  std::vector<TType_Image> images_;
  std::vector<TType_BarCode> barcodes_;
  std::vector<TType_QRCode> qrcodes_;
  TInst_MEMO memo_;
  int memo_region_ = 0;
  ChartState chart_state_;
};

}  // namespace tessaly::report
