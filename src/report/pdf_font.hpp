#pragma once
// Fonts of the PDF writer: the canvas font, the 14 standard fonts, TrueType fonts
// found through fontconfig and measured with FreeType, and the font objects written
// into the file.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/color.hpp"
#include "common/text_charset.hpp"

namespace tessaly::report {

class PdfObjectWriter;

/** Font kinds of the canvas font. */
enum TRpFontKind : int {
  kFontHelvetica = 0,
  kFontCourier = 1,
  kFontTimes = 2,
  kFontSymbol = 3,
  kFontZapfDingbats = 4,
  kFontTrueType = 5,          // referenced by name only
  kFontTrueTypeEmbedded = 6,  // with its font program in the file
};

/** The canvas font. */
struct TRpPDFFont {
  int kind = kFontHelvetica;
  /** The system font name (kinds 5 and 6). */
  std::string name = "Arial";
  double size = 10;
  TRpColor color = kBlack;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
};

/** 1..14: the resource number of the standard font a font of kind 0-4 is drawn with. */
int StandardFontIndex(const TRpPDFFont& font);
/** The base name of standard font k (1..14). */
std::string_view StandardFontName(int k);

/** One font file opened with FreeType, with its metrics in thousandths of the em. */
class TRpFontFace {
 public:
  TRpFontFace(void* library, std::string file, int index);
  ~TRpFontFace();
  TRpFontFace(const TRpFontFace&) = delete;
  TRpFontFace& operator=(const TRpFontFace&) = delete;

  /** The glyph of a code point (0 when the font lacks it). */
  unsigned Glyph(char32_t code) const;
  /** The advance width of a glyph in thousandths of the font size, rounded. */
  int Width1000(unsigned glyph);
  /** The advance width of a code point's glyph in thousandths of the font size. */
  int CharWidth1000(char32_t code) { return code < 0x80 ? ascii_widths_[code] : MeasureChar(code); }
  int AsciiWidth1000(unsigned char c) const noexcept { return ascii_widths_[c & 0x7F]; }
  /** Width of UTF-8 text drawn all in this face, in thousandths of the font size. */
  long long TextWidth1000(std::string_view text);

  /** Cell height (ascent plus descent as the system measures a line) in thousandths. */
  int CellHeight1000() const noexcept { return cell_height1000_; }
  int Ascent1000() const noexcept { return ascent1000_; }
  int Descent1000() const noexcept { return descent1000_; }
  int Leading1000() const noexcept { return leading1000_; }
  int CapHeight1000() const noexcept { return cap_height1000_; }
  int AvgWidth1000() const noexcept { return avg_width1000_; }
  int MaxWidth1000() const noexcept { return max_width1000_; }
  int Weight() const noexcept { return weight_; }
  double ItalicAngle() const noexcept { return italic_angle_; }
  bool FixedPitch() const noexcept { return fixed_pitch_; }
  const int* Bbox1000() const noexcept { return bbox1000_; }
  const std::string& Family() const noexcept { return family_; }
  const std::string& File() const noexcept { return file_; }
  int Index() const noexcept { return index_; }
  /** The PostScript name of the face (blanks removed), or the family without blanks. */
  std::string PostscriptName() const;
  /** The face has TrueType (glyf) outlines, the only kind a /FontFile2 holds. */
  bool HasTrueTypeOutlines() const;

  /** A TrueType program holding only the given glyphs (and the glyphs they are built
   *  from), cut out of the font file even when it is a collection; new_glyph[g] is
   *  the number glyph g has in it. Empty when the font has no TrueType outlines (a
   *  CFF font) or cannot be cut. */
  std::string Subset(const std::vector<unsigned>& glyphs, std::vector<unsigned>& new_glyph) const;

 private:
  int To1000(long units) const;
  int MeasureChar(char32_t code);

  void* face_ = nullptr;  // FT_Face
  std::string file_;
  int index_ = 0;
  std::string family_;
  int units_per_em_ = 1000;
  int cell_height1000_ = 0, ascent1000_ = 0, descent1000_ = 0, leading1000_ = 0;
  int cap_height1000_ = 0, avg_width1000_ = 0, max_width1000_ = 0, weight_ = 0;
  double italic_angle_ = 0;
  bool fixed_pitch_ = false;
  int bbox1000_[4] = {0, 0, 0, 0};
  std::vector<int> widths_;  // by glyph, -1 until measured
  std::array<int, 128> ascii_widths_;  // by ASCII byte
  std::map<char32_t, int> char_widths_;  // the other characters met
};

/** The platform's font services: fontconfig finds the file of a family and style,
 *  FreeType reads it. Faces are opened once and kept. */
class TRpGDIInfoProvider {
 public:
  TRpGDIInfoProvider();
  ~TRpGDIInfoProvider();
  TRpGDIInfoProvider(const TRpGDIInfoProvider&) = delete;
  TRpGDIInfoProvider& operator=(const TRpGDIInfoProvider&) = delete;

  /** The face fontconfig picks for a family and style. Throws std::runtime_error
   *  "cannot find a font for ..." when there is none at all. */
  TRpFontFace& Face(const std::string& family, bool bold, bool italic);
  /** The face a canvas font is measured with: Liberation Sans, Mono and Serif stand
   *  for Helvetica, Courier and Times; TrueType kinds use their own name. */
  TRpFontFace& FaceFor(const TRpPDFFont& font);

  /** Whether the canvas font draws a character itself: the standard fonts the
   *  characters of Windows-1252 (their WinAnsiEncoding), Symbol and ZapfDingbats
   *  everything (their own codes), TrueType fonts the characters their face has. */
  bool Draws(const TRpPDFFont& font, char32_t code);
  /** The face a character the canvas font does not draw is drawn with: DejaVu in the
   *  font's design (Sans, Sans Mono for Courier and fixed-pitch faces, Serif for
   *  Times) and style, else whichever font fontconfig knows to have it; nullptr when
   *  no font has it. */
  TRpFontFace* Fallback(const TRpPDFFont& font, char32_t code);
  /** Pieces of UTF-8 text each drawn with one face: face nullptr means the canvas
   *  font itself. Text the canvas font draws whole is one piece. */
  struct Run {
    TRpFontFace* face = nullptr;
    std::string text;
  };
  std::vector<Run> Runs(const TRpPDFFont& font, std::string_view text);

  /** Width of UTF-8 text in twips at the font's size, fallback faces included. */
  int TextWidth(const TRpPDFFont& font, std::string_view text);
  /** Cell height of the font in twips: the height of a line of text. */
  int CellHeight(const TRpPDFFont& font);

 private:
  TRpFontFace& FaceInFile(const std::string& file, int index);
  TRpFontFace* FontconfigFaceWith(char32_t code, bool bold, bool italic);

  void* library_ = nullptr;  // FT_Library
  std::map<std::string, std::unique_ptr<TRpFontFace>> faces_;
  std::map<std::string, TRpFontFace*> faces_by_file_;  // file + "\n" + index
  // The fallback of a character by design and style (kind class * 4 + style) and code.
  std::map<std::pair<int, char32_t>, TRpFontFace*> fallbacks_;
  // The faces of the five standard kinds by kind and style, found once.
  std::array<TRpFontFace*, 5 * 4> standard_faces_{};
};

/** A TrueType font used in the document: its names and the glyphs drawn with it. */
class TRpTTFontData {
 public:
  TRpTTFontData(TRpFontFace& face, const TRpPDFFont& font);
  /** A face that draws the characters other fonts lack, always embedded; resource is
   *  its name under /Font. */
  TRpTTFontData(TRpFontFace& face, std::string resource);

  /** Glyph codes of UTF-8 text as hexadecimal digits (four per glyph); the glyphs are
   *  remembered for the /W array, the subset and the character map. */
  std::string EncodeText(std::string_view text);

  /** "F" + PDF name + style number: the name under /Font in the resources. */
  const std::string& Resource() const noexcept { return resource_; }
  /** The font name without blanks, with ",Bold", ",Italic" or ",BoldItalic". */
  const std::string& BaseFont() const noexcept { return base_font_; }
  bool Embedded() const noexcept { return embedded_; }
  /** Objects this font takes in the file. */
  int ObjectCount() const noexcept { return embedded_ ? 6 : 4; }
  /** The number of the Type0 font object when the first object is first. */
  int FontObject(int first) const noexcept { return first + (embedded_ ? 3 : 1); }

  /** Writes, numbered from first: when embedded the subset of the font program and
   *  the map from the glyph numbers the pages use to those of the subset; then
   *  descriptor, Type0 font, CID font and the character map that lets readers extract
   *  the text. */
  void Write(PdfObjectWriter& out, int first, bool compress);

  /** The font name without blanks, escaped for a PDF name. */
  static std::string PdfNameOf(const TRpPDFFont& font);

 private:
  std::string ToUnicodeCmap() const;
  std::string SubsetTag(const std::vector<unsigned>& glyphs) const;

  TRpFontFace& face_;
  std::string family_;
  std::string resource_;
  std::string base_font_;
  bool embedded_ = false;
  bool bold_ = false;
  bool italic_ = false;
  struct Used {
    int width1000;
    char32_t code;
  };
  std::map<unsigned, Used> used_;  // by glyph
  std::vector<unsigned> new_glyph_;  // glyph numbers in the subset, by glyph
};

/** The key under which the document keeps one TrueType font. */
std::string TruetypeKey(const TRpPDFFont& font);

/** Writes the 14 standard font objects numbered from first. */
void WriteStandardFonts(PdfObjectWriter& out, int first);

}  // namespace tessaly::report
