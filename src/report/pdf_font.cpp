/*
 * Finds installed font files for report fonts through fontconfig, opens them with FreeType for
 * metrics and advance widths in thousandths of the em, and picks fallback faces for characters a
 * font cannot draw. TRpGDIInfoProvider owns the FreeType library and caches faces by family and
 * style and by file and index; Runs and TextWidth split and measure text with the same fallback
 * choice. TRpTTFontData records every glyph EncodeText emits, and at the document's end Write
 * turns them into a Type0 font over a CIDFontType2 with widths, a ToUnicode CMap and, when
 * embedded, a HarfBuzz subset. The 14 standard Type1 fonts are written separately with
 * WinAnsiEncoding.
 */
#include "report/pdf_font.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "report/pdf_dict.hpp"
#include "report/pdf_flate.hpp"
#include "report/pdf_number.hpp"
#include "report/pdf_xref.hpp"

namespace tessaly::report {
namespace {

/** Fills a fontconfig query with the style wanted and fontconfig's own defaults. */
void AskForStyle(FcPattern* pattern, bool bold, bool italic) {
  // FcConfigSubstitute and FcDefaultSubstitute fill in the configured and default values; the
  // queries below rely on this before FcFontMatch or FcFontSort.
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
}

// Within each family the order is regular, bold, italic, bold italic, the same order as
// StyleNumber, so StandardFontIndex k maps to entry k-1.
constexpr std::array<std::string_view, 14> kStandardNames{
    "Helvetica",   "Helvetica-Bold",   "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",     "Courier-Oblique",   "Courier-BoldOblique",
    "Times-Roman", "Times-Bold",       "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats"};

// A TrueType program starts with version 1.0 or "true"; collections and CFF fonts
// cannot go into a /FontFile2 stream as they are.
bool IsTruetypeProgram(const std::string& data) {
  // Twelve bytes is the smallest sfnt header; the first tag is the binary version 0x00010000 or
  // "true".
  if (data.size() < 12) return false;
  return data.compare(0, 4, std::string("\0\1\0\0", 4)) == 0 || data.compare(0, 4, "true") == 0;
}

// 0 regular, 1 bold, 2 italic, 3 bold italic.
int StyleNumber(bool bold, bool italic) { return (bold ? 1 : 0) + (italic ? 2 : 0); }

std::string WithoutBlanks(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != ' ') out += c;
  return out;
}

}  // namespace

// Times bold italic gives 9 + 3 = 12, "Times-BoldItalic"; Helvetica and every kind not listed fall
// to 1 to 4.
int StandardFontIndex(const TRpPDFFont& font) {
  const int style = StyleNumber(font.bold, font.italic);
  switch (font.kind) {
    case kFontCourier: return 5 + style;
    case kFontTimes: return 9 + style;
    case kFontSymbol: return 13;
    case kFontZapfDingbats: return 14;
    default: return 1 + style;
  }
}

std::string_view StandardFontName(int k) {
  // An index outside 1 to 14 gives Helvetica instead of throwing.
  if (k < 1 || k > 14) return kStandardNames[0];
  return kStandardNames[static_cast<std::size_t>(k - 1)];
}

// ---------------------------------------------------------------------------
// TRpFontFace

TRpFontFace::TRpFontFace(void* library, std::string file, int index)
    : file_(std::move(file)), index_(index) {
  // A file FreeType cannot open throws std::runtime_error, which FontconfigFaceWith catches.
  FT_Face face = nullptr;
  if (FT_New_Face(static_cast<FT_Library>(library), file_.c_str(), index_, &face) != 0)
    throw std::runtime_error("cannot open font " + file_);
  face_ = face;
  if (face->family_name) family_ = face->family_name;
  // A face reporting no units per em is treated as 1000 units, so To1000 never divides by zero.
  units_per_em_ = face->units_per_EM > 0 ? face->units_per_EM : 1000;
  // The Unicode charmap is preferred; without one the first charmap is used, so Glyph still maps
  // codes through something.
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0)
    FT_Set_Charmap(face, face->charmaps[0]);

  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  ascent1000_ = To1000(face->ascender);
  descent1000_ = To1000(face->descender);
  // Descent is negative, so this is the line height less ascent and descent: ascent 905, descent
  // -212 and height 1150 give 33; a negative result becomes 0.
  leading1000_ = std::max(0, To1000(face->height) - ascent1000_ + descent1000_);
  // A line's cell on the system is the Windows ascent plus descent when the font has them.
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
    cell_height1000_ = To1000(static_cast<long>(os2->usWinAscent) + os2->usWinDescent);
  else
    cell_height1000_ = ascent1000_ - descent1000_;
  // The OS/2 cap height exists from table version 2; otherwise the ascent stands in.
  cap_height1000_ = (os2 && os2->version >= 2 && os2->sCapHeight > 0) ? To1000(os2->sCapHeight)
                                                                        : ascent1000_;
  avg_width1000_ = os2 ? To1000(os2->xAvgCharWidth) : 0;
  weight_ = os2 ? os2->usWeightClass : 0;
  max_width1000_ = To1000(face->max_advance_width);
  // The post table holds the angle in 16.16 fixed point, so -786432 becomes -12 degrees.
  if (post) italic_angle_ = post->italicAngle / 65536.0;
  fixed_pitch_ = FT_IS_FIXED_WIDTH(face);
  bbox1000_[0] = To1000(face->bbox.xMin);
  bbox1000_[1] = To1000(face->bbox.yMin);
  bbox1000_[2] = To1000(face->bbox.xMax);
  bbox1000_[3] = To1000(face->bbox.yMax);
  // One slot per glyph, -1 meaning not yet measured; at least one slot even for a face reporting
  // no glyphs.
  widths_.assign(static_cast<std::size_t>(std::max<FT_Long>(face->num_glyphs, 1)), -1);
  // Measured at once: every text is summed from them, one lookup a character.
  for (char32_t c = 0; c < 0x80; ++c) ascii_widths_[c] = Width1000(Glyph(c));
}

TRpFontFace::~TRpFontFace() {
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

// With 2048 units per em, 1854 units give 1854 * 1000 / 2048 = 905.27, rounded to 905.
int TRpFontFace::To1000(long units) const {
  return static_cast<int>(std::lround(static_cast<double>(units) * 1000.0 / units_per_em_));
}

unsigned TRpFontFace::Glyph(char32_t code) const {
  return FT_Get_Char_Index(static_cast<FT_Face>(face_), code);
}

int TRpFontFace::Width1000(unsigned glyph) {
  // A glyph number beyond the face's glyph count measures 0.
  if (glyph >= widths_.size()) return 0;
  int& w = widths_[glyph];
  if (w < 0) {
    FT_Fixed advance = 0;
    // FT_LOAD_NO_SCALE returns the advance in font units, which To1000 then scales; a failed
    // lookup counts as width 0.
    if (FT_Get_Advance(static_cast<FT_Face>(face_), glyph, FT_LOAD_NO_SCALE, &advance) != 0)
      advance = 0;
    w = To1000(advance);
  }
  return w;
}

int TRpFontFace::MeasureChar(char32_t code) {
  // Every code looked up is cached, including those the face lacks, which measure as glyph 0.
  auto [it, added] = char_widths_.try_emplace(code, 0);
  if (added) it->second = Width1000(Glyph(code));
  return it->second;
}

long long TRpFontFace::TextWidth1000(std::string_view text) {
  long long sum = 0;
  // ASCII bytes advance by one; any other byte starts a UTF-8 sequence that NextCodePoint decodes,
  // moving i past it.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      sum += CharWidth1000(c);
      ++i;
    } else {
      sum += CharWidth1000(NextCodePoint(text, i));
    }
  }
  return sum;
}

std::string TRpFontFace::PostscriptName() const {
  const char* ps = FT_Get_Postscript_Name(static_cast<FT_Face>(face_));
  // Blanks are removed because the result becomes a PDF name; the family name serves when the face
  // has no PostScript name.
  return WithoutBlanks(ps && *ps ? std::string_view(ps) : std::string_view(family_));
}

bool TRpFontFace::HasTrueTypeOutlines() const {
  FT_ULong glyf_length = 0;
  // A null buffer only asks for the table's length; a face without a glyf table, such as a CFF
  // font, gives false.
  return FT_Load_Sfnt_Table(static_cast<FT_Face>(face_), FT_MAKE_TAG('g', 'l', 'y', 'f'), 0, nullptr,
                            &glyf_length) == 0 &&
         glyf_length > 0;
}

std::string TRpFontFace::Subset(const std::vector<unsigned>& glyphs, std::vector<unsigned>& new_glyph) const {
  new_glyph.clear();
  // Only TrueType outlines go into a /FontFile2 stream.
  if (!HasTrueTypeOutlines()) return {};
  // The file is read again through HarfBuzz, and index_ picks the same face inside a collection.
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(file_.c_str());
  if (!blob) return {};
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index_));
  hb_blob_destroy(blob);
  std::string program;
  if (hb_subset_input_t* input = hb_subset_input_create_or_fail()) {
    hb_set_t* set = hb_subset_input_glyph_set(input);
    // Glyph 0, the missing-glyph outline, is always kept.
    hb_set_add(set, 0);
    for (unsigned g : glyphs) hb_set_add(set, g);
    // Hints only matter to screens at small sizes; the names and layout tables not
    // at all to a PDF reader.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING);
    if (hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(face, input)) {
      if (hb_face_t* cut = hb_subset_plan_execute_or_fail(plan)) {
        hb_blob_t* bytes = hb_face_reference_blob(cut);
        unsigned length = 0;
        const char* data = hb_blob_get_data(bytes, &length);
        program.assign(data, length);
        hb_blob_destroy(bytes);
        hb_face_destroy(cut);
        const hb_map_t* old_to_new = hb_subset_plan_old_to_new_glyph_mapping(plan);
        unsigned top = 0;
        for (unsigned g : glyphs) top = std::max(top, g);
        // new_glyph is indexed by the old glyph number up to the largest requested, so glyphs 3
        // and 40 give 41 entries, those not requested staying 0.
        new_glyph.assign(top + 1, 0);
        for (unsigned g : glyphs)
          if (hb_map_has(old_to_new, g)) new_glyph[g] = hb_map_get(old_to_new, g);
      }
      hb_subset_plan_destroy(plan);
    }
    hb_subset_input_destroy(input);
  }
  hb_face_destroy(face);
  // Anything but a TrueType program, including an empty one from a failed step, comes back empty
  // with new_glyph cleared; the caller treats empty as no subset.
  if (!IsTruetypeProgram(program)) {
    new_glyph.clear();
    return {};
  }
  return program;
}

// ---------------------------------------------------------------------------
// TRpGDIInfoProvider

TRpGDIInfoProvider::TRpGDIInfoProvider() {
  // The library must outlive every face made from it.
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) throw std::runtime_error("cannot start FreeType");
  library_ = lib;
}

TRpGDIInfoProvider::~TRpGDIInfoProvider() {
  // The faces are released before the library they were made from is shut down.
  faces_.clear();
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

TRpFontFace& TRpGDIInfoProvider::Face(const std::string& family, bool bold, bool italic) {
  // Key is the family, a line break and the style digit, e.g. "Arial\n1" for bold Arial.
  std::string key = family + '\n' + static_cast<char>('0' + StyleNumber(bold, italic));
  if (auto it = faces_.find(key); it != faces_.end()) return *it->second;

  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  AskForStyle(pattern, bold, italic);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::string file;
  int index = 0;
  if (match) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
      file = reinterpret_cast<const char*>(path);
    // The index stays 0 when the match names none.
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternDestroy(match);
  }
  // No match with a file throws; FaceFor and Fallback see this as std::runtime_error.
  if (file.empty()) throw std::runtime_error("cannot find a font for " + family);
  auto face = std::make_unique<TRpFontFace>(library_, file, index);
  TRpFontFace& ref = *face;
  faces_.emplace(std::move(key), std::move(face));
  // try_emplace keeps the first face opened for a file, so FaceInFile later reuses it instead of
  // opening the file again.
  faces_by_file_.try_emplace(file + '\n' + std::to_string(index), &ref);
  return ref;
}

TRpFontFace& TRpGDIInfoProvider::FaceInFile(const std::string& file, int index) {
  std::string key = file + '\n' + std::to_string(index);
  if (auto it = faces_by_file_.find(key); it != faces_by_file_.end()) return *it->second;
  auto face = std::make_unique<TRpFontFace>(library_, file, index);
  TRpFontFace& ref = *face;
  // faces_ owns the new face; the key is prefixed with a line break because lookups go through
  // faces_by_file_.
  faces_.emplace("\n" + key, std::move(face));
  faces_by_file_.emplace(std::move(key), &ref);
  return ref;
}

TRpFontFace* TRpGDIInfoProvider::FontconfigFaceWith(char32_t code, bool bold, bool italic) {
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, code);
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcCharSetDestroy(wanted);
  AskForStyle(pattern, bold, italic);
  FcResult result = FcResultNoMatch;
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!fonts) return nullptr;
  // The best match that has the character; one with TrueType outlines first, since
  // only those can be embedded.
  std::string file, other_file;
  int index = 0, other_index = 0;
  // Scanning stops at the first TrueType font that has the character; the first font of any other
  // format is remembered in case none is found.
  for (int i = 0; i < fonts->nfont && file.empty(); ++i) {
    FcPattern* f = fonts->fonts[i];
    FcCharSet* chars = nullptr;
    FcChar8* path = nullptr;
    if (FcPatternGetCharSet(f, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, code)) continue;
    if (FcPatternGetString(f, FC_FILE, 0, &path) != FcResultMatch || !path) continue;
    int at = 0;
    FcPatternGetInteger(f, FC_INDEX, 0, &at);
    FcChar8* format = nullptr;
    const bool truetype = FcPatternGetString(f, FC_FONTFORMAT, 0, &format) == FcResultMatch && format &&
                          std::string_view(reinterpret_cast<const char*>(format)) == "TrueType";
    if (truetype) {
      file = reinterpret_cast<const char*>(path);
      index = at;
    } else if (other_file.empty()) {
      other_file = reinterpret_cast<const char*>(path);
      other_index = at;
    }
  }
  FcFontSetDestroy(fonts);
  // Without a TrueType candidate the other format is used; it can be measured but not embedded.
  if (file.empty()) file = std::move(other_file), index = other_index;
  if (file.empty()) return nullptr;
  try {
    TRpFontFace& face = FaceInFile(file, index);
    // The font may claim the character yet map it to glyph 0, which counts as not found; a file
    // FreeType cannot open also gives null.
    return face.Glyph(code) != 0 ? &face : nullptr;
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

bool TRpGDIInfoProvider::Draws(const TRpPDFFont& font, char32_t code) {
  // Every font draws ASCII.
  if (code < 0x80) return true;
  switch (font.kind) {
    case kFontHelvetica:
    case kFontCourier:
    // The standard fonts use WinAnsiEncoding, so only characters with a code page 1252 byte can be
    // drawn.
    case kFontTimes: return UnicodeToCp1252(code) >= 0;
    case kFontSymbol:
    // The symbol fonts are taken as drawing every character.
    case kFontZapfDingbats: return true;
    default: return FaceFor(font).Glyph(code) != 0;
  }
}

TRpFontFace* TRpGDIInfoProvider::Fallback(const TRpPDFFont& font, char32_t code) {
  int design = 0;  // 0 sans, 1 mono, 2 serif
  if (font.kind == kFontCourier) design = 1;
  if (font.kind == kFontTimes) design = 2;
  if (font.kind >= kFontTrueType && FaceFor(font).FixedPitch()) design = 1;
  const int style = StyleNumber(font.bold, font.italic);
  // The cache key combines design and style, Times bold giving 2 * 4 + 1 = 9, with the character;
  // a null result is cached too, so a character no font has is searched only once.
  auto [it, added] = fallbacks_.try_emplace({design * 4 + style, code}, nullptr);
  if (!added) return it->second;
  static constexpr std::array<const char*, 3> kDejaVu{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"};
  try {
    // The DejaVu family of the same design and style is tried first.
    TRpFontFace& dejavu = Face(kDejaVu[static_cast<std::size_t>(design)], font.bold, font.italic);
    if (dejavu.Glyph(code) != 0) return it->second = &dejavu;
  } catch (const std::runtime_error&) {
    // No DejaVu: whatever font has the character.
  }
  return it->second = FontconfigFaceWith(code, font.bold, font.italic);
}

std::vector<TRpGDIInfoProvider::Run> TRpGDIInfoProvider::Runs(const TRpPDFFont& font, std::string_view text) {
  std::vector<Run> runs;
  // Text that is all ASCII is one run in the font itself, with no decoding.
  if (!HasHighBytes(text)) {
    runs.push_back(Run{nullptr, std::string(text)});
    return runs;
  }
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t code = NextCodePoint(text, i);
    TRpFontFace* face = Draws(font, code) ? nullptr : Fallback(font, code);
    // A null face means the font's own; neighbouring characters drawn by the same face join one
    // run.
    if (runs.empty() || runs.back().face != face) runs.push_back(Run{face, {}});
    runs.back().text.append(text.substr(start, i - start));
  }
  return runs;
}

// The sum is in thousandths of the size in points: 5000 at size 10 gives 5000 * 10 * 20 / 1000 =
// 1000 twips.
int TRpGDIInfoProvider::TextWidth(const TRpPDFFont& font, std::string_view text) {
  // Thousandths of the size, as the /W widths are written, so layout and rendering agree.
  TRpFontFace& base = FaceFor(font);
  long long w1000 = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      w1000 += base.AsciiWidth1000(c);
      ++i;
      continue;
    }
    const char32_t code = NextCodePoint(text, i);
    // When no fallback has the character it is measured in the base face.
    TRpFontFace* face = Draws(font, code) ? &base : Fallback(font, code);
    w1000 += (face ? *face : base).CharWidth1000(code);
  }
  return static_cast<int>(std::llround(static_cast<double>(w1000) * font.size * 20.0 / 1000.0));
}

TRpFontFace& TRpGDIInfoProvider::FaceFor(const TRpPDFFont& font) {
  if (font.kind >= kFontHelvetica && font.kind <= kFontZapfDingbats) {
    // Standard faces are cached four styles per kind, so each is looked up through fontconfig only
    // once.
    TRpFontFace*& face = standard_faces_[static_cast<std::size_t>(font.kind * 4 + StyleNumber(font.bold, font.italic))];
    if (face == nullptr) {
      switch (font.kind) {
        case kFontHelvetica: face = &Face("Liberation Sans", font.bold, font.italic); break;
        case kFontCourier: face = &Face("Liberation Mono", font.bold, font.italic); break;
        case kFontTimes: face = &Face("Liberation Serif", font.bold, font.italic); break;
        case kFontSymbol: face = &Face("Symbol", false, false); break;
        default: face = &Face("ZapfDingbats", false, false); break;
      }
    }
    return *face;
  }
  switch (font.kind) {
    case kFontHelvetica: return Face("Liberation Sans", font.bold, font.italic);
    case kFontCourier: return Face("Liberation Mono", font.bold, font.italic);
    case kFontTimes: return Face("Liberation Serif", font.bold, font.italic);
    case kFontSymbol: return Face("Symbol", false, false);
    case kFontZapfDingbats: return Face("ZapfDingbats", false, false);
    // A TrueType font without a name is looked up as Arial.
    default: return Face(font.name.empty() ? std::string("Arial") : font.name, font.bold, font.italic);
  }
}

int TRpGDIInfoProvider::CellHeight(const TRpPDFFont& font) {
  // A cell of 1149 thousandths at size 10 gives 1149 * 10 * 20 / 1000 = 229.8, rounded to 230
  // twips.
  return static_cast<int>(std::lround(FaceFor(font).CellHeight1000() * font.size * 20.0 / 1000.0));
}

// ---------------------------------------------------------------------------
// TRpTTFontData

std::string TruetypeKey(const TRpPDFFont& font) {
  // Blanks are dropped, so "Times New Roman" and "TimesNewRoman" of one style share one
  // TRpTTFontData.
  return WithoutBlanks(font.name) + '\n' + static_cast<char>('0' + StyleNumber(font.bold, font.italic));
}

TRpTTFontData::TRpTTFontData(TRpFontFace& face, const TRpPDFFont& font)
    : face_(face), family_(font.name), bold_(font.bold), italic_(font.italic) {
  const std::string pdf_name = PdfNameOf(font);
  // Bold Arial gets the resource "FArial1" and the base font "Arial,Bold".
  resource_ = "F" + pdf_name;
  AppendInt(resource_, StyleNumber(font.bold, font.italic));
  base_font_ = pdf_name;
  if (font.bold && font.italic)
    base_font_ += ",BoldItalic";
  else if (font.bold)
    base_font_ += ",Bold";
  else if (font.italic)
    base_font_ += ",Italic";
  // Embedded only when the font asks for it and the face has TrueType outlines.
  embedded_ = font.kind == kFontTrueTypeEmbedded && face_.HasTrueTypeOutlines();
}

TRpTTFontData::TRpTTFontData(TRpFontFace& face, std::string resource)
    : face_(face),
      family_(face.Family()),
      resource_(std::move(resource)),
      base_font_(EscapedName(face.PostscriptName())),
      bold_(face.Weight() >= 600),
      italic_(face.ItalicAngle() != 0) {
  // A fallback face is embedded whenever it has TrueType outlines; bold and italic are judged from
  // its weight class of 600 or more and a non-zero italic angle.
  embedded_ = face_.HasTrueTypeOutlines();
}

std::string TRpTTFontData::PdfNameOf(const TRpPDFFont& font) {
  return EscapedName(WithoutBlanks(font.name.empty() ? std::string("Arial") : font.name));
}

// Each character becomes four hex digits of its glyph number, the two bytes Identity-H reads, e.g.
// glyph 36 gives "0024". Each glyph's width and character are recorded for the widths and the
// ToUnicode map; emplace keeps the first character seen for a glyph.
std::string TRpTTFontData::EncodeText(std::string_view text) {
  std::string hex;
  hex.reserve(text.size() * 4);
  char buf[8];
  for (std::size_t i = 0; i < text.size();) {
    const char32_t code = NextCodePoint(text, i);
    unsigned g = face_.Glyph(code);
    used_.emplace(g, Used{face_.Width1000(g), code});
    std::snprintf(buf, sizeof buf, "%04X", g & 0xFFFF);
    hex += buf;
  }
  return hex;
}

// Writes the optional font file and CIDToGIDMap, then the descriptor, the Type0 font, its CIDFont
// and the ToUnicode stream, numbered consecutively from first.
void TRpTTFontData::Write(PdfObjectWriter& out, int first, bool compress) {
  int n = first;
  int font_file = 0;
  int cid_to_gid = 0;
  std::string base_font = base_font_;
  if (embedded_) {
    // Only the glyphs the pages drew, under the numbers the pages drew them with: the
    // subset numbers its glyphs anew and the CIDToGIDMap leads from one to the other.
    std::vector<unsigned> glyphs;
    // The glyphs are gathered in used_'s order, the same order SubsetTag hashes.
    for (const auto& [glyph, used] : used_) glyphs.push_back(glyph);
    const std::string program = face_.Subset(glyphs, new_glyph_);
    const bool cut = !program.empty();
    font_file = n;
    // The object is written as null when no subset could be made, so the numbers after it do not
    // move.
    out.BeginObject(n++);
    if (cut) {
      // The font program is compressed whatever PDFcompress says: a subset is small
      // already, uncompressed it would be most of a short document.
      const std::string data = FlateCompress(program);
      TPdfDict dict;
      dict.Add("Length", static_cast<long long>(data.size()));
      // Length1 is the program's size before compression.
      dict.Add("Length1", static_cast<long long>(program.size()));
      dict.Add("Filter", TPdfArray().Add(PdfName{"FlateDecode"}));
      dict.Write(out);
      out.Stream(data);
    } else {
      out.Line("null");
    }
    out.EndObject();
    cid_to_gid = n;
    out.BeginObject(n++);
    if (cut) {
      std::string map;
      map.reserve(new_glyph_.size() * 2);
      // Two bytes per glyph number, high byte first: new_glyph[40] = 2 puts bytes 0 and 2 at
      // offset 80.
      for (unsigned g : new_glyph_) {
        map += static_cast<char>((g >> 8) & 0xFF);
        map += static_cast<char>(g & 0xFF);
      }
      const std::string data = FlateCompress(map);
      TPdfDict dict;
      dict.Add("Length", static_cast<long long>(data.size()));
      dict.Add("Filter", TPdfArray().Add(PdfName{"FlateDecode"}));
      dict.Write(out);
      out.Stream(data);
    } else {
      out.Line("null");
      // Without a subset the descriptor gets no FontFile2 and the CIDFont maps glyphs through
      // Identity.
      font_file = cid_to_gid = 0;
    }
    out.EndObject();
    // A subset's name gets the six-letter tag, e.g. "ABCDEF+Arial".
    if (cut) base_font = SubsetTag(glyphs) + "+" + base_font_;
  }

  const int descriptor = n;
  out.BeginObject(n++);
  {
    // Flag 32 is nonsymbolic, 1 fixed pitch, 64 italic.
    int flags = 32;  // nonsymbolic
    if (face_.FixedPitch()) flags |= 1;
    if (italic_ || face_.ItalicAngle() != 0) flags |= 64;
    const int* bb = face_.Bbox1000();
    // StemV with integer division: weight 400 gives 10 + 220 * 350 * 350 / 810000 = 43, weight 700
    // gives 124; without a weight class 120 for bold, else 80.
    TPdfDict dict;
    dict.Add("Type", PdfName{"FontDescriptor"})
        .Add("FontName", PdfName{base_font})
        .Add("FontFamily", PdfString{family_})
        .Add("Flags", flags)
        .Add("FontBBox", TPdfArray().Add(bb[0]).Add(bb[1]).Add(bb[2]).Add(bb[3]))
        .Add("ItalicAngle", static_cast<long long>(std::lround(face_.ItalicAngle())))
        .Add("Ascent", face_.Ascent1000())
        .Add("Descent", face_.Descent1000())
        .Add("Leading", face_.Leading1000())
        .Add("CapHeight", face_.CapHeight1000());
    // FreeType does not report stem widths; the usual estimate from the weight class.
    dict.Add("StemV", face_.Weight() > 0 ? 10 + 220 * (face_.Weight() - 50) * (face_.Weight() - 50) / (900 * 900)
                                         : (bold_ ? 120 : 80));
    // AvgWidth is left out when the face has no OS/2 average width.
    if (face_.AvgWidth1000() > 0) dict.Add("AvgWidth", face_.AvgWidth1000());
    dict.Add("MaxWidth", face_.MaxWidth1000()).Add("FontStretch", PdfName{"Normal"});
    if (face_.Weight() > 0) dict.Add("FontWeight", face_.Weight());
    if (font_file) dict.Add("FontFile2", PdfRef{font_file});
    dict.Write(out);
  }
  out.EndObject();

  const int type0 = n;
  out.BeginObject(n++);
  TPdfDict()
      .Add("Type", PdfName{"Font"})
      .Add("Subtype", PdfName{"Type0"})
      .Add("Name", PdfName{resource_})
      .Add("BaseFont", PdfName{base_font})
      .Add("Encoding", PdfName{"Identity-H"})
      .Add("DescendantFonts", TPdfArray(TPdfArray::Layout::Padded).Add(PdfRef{type0 + 1}))
      .Add("ToUnicode", PdfRef{type0 + 2})
      .Write(out);
  out.EndObject();

  out.BeginObject(n++);
  {
    // Runs of consecutive glyphs share one bracket: "g [w1 w2 ...]".
    TPdfArray widths(TPdfArray::Layout::Padded);
    TPdfArray run;
    unsigned next = 0;
    bool open = false;
    for (const auto& [glyph, used] : used_) {
      // A glyph that does not follow the previous one in iteration order closes the run and starts
      // a new one.
      if (!open || glyph != next) {
        if (open) widths.Add(run);
        widths.Add(static_cast<long long>(glyph));
        run = TPdfArray();
        open = true;
      }
      run.Add(used.width1000);
      next = glyph + 1;
    }
    if (open) widths.Add(run);
    TPdfDict cid;
    cid.Add("Type", PdfName{"Font"})
        .Add("Subtype", PdfName{"CIDFontType2"})
        .Add("BaseFont", PdfName{base_font})
        .Add("FontDescriptor", PdfRef{descriptor})
        .Add("CIDSystemInfo", PdfRaw{"<</Ordering(Identity)/Registry(Adobe)/Supplement 0>>"})
        .Add("DW", 1000)
        .Add("W", widths);
    // The map is referenced only when a subset renumbered the glyphs.
    if (cid_to_gid)
      cid.Add("CIDToGIDMap", PdfRef{cid_to_gid});
    else
      cid.Add("CIDToGIDMap", PdfName{"Identity"});
    cid.Write(out);
  }
  out.EndObject();

  std::string cmap = ToUnicodeCmap();
  // The ToUnicode map follows the document's compression flag, unlike the font program.
  if (compress) cmap = FlateCompress(cmap);
  out.BeginObject(n++);
  TPdfDict dict;
  dict.Add("Length", static_cast<long long>(cmap.size()));
  if (compress) dict.Add("Filter", TPdfArray().Add(PdfName{"FlateDecode"}));
  dict.Write(out);
  out.Stream(cmap);
  out.EndObject();
}

std::string TRpTTFontData::SubsetTag(const std::vector<unsigned>& glyphs) const {
  // Six capitals that differ between subsets of one font, as readers expect of them.
  std::uint32_t h = 2166136261u;
  for (char c : base_font_) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  for (unsigned g : glyphs) h = (h ^ g) * 16777619u;
  std::string tag(6, 'A');
  for (char& c : tag) {
    // The hash's base-26 digits, lowest first, become the six letters.
    c = static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag;
}

std::string TRpTTFontData::ToUnicodeCmap() const {
  std::string m =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<unsigned, char32_t>> pairs;
  for (const auto& [glyph, used] : used_)
    if (glyph != 0 && glyph <= 0xFFFF && used.code <= 0x10FFFF) pairs.emplace_back(glyph, used.code);
  char buf[48];
  // A bfchar block holds at most 100 entries.
  for (std::size_t i = 0; i < pairs.size(); i += 100) {
    const std::size_t count = std::min<std::size_t>(100, pairs.size() - i);
    m += std::to_string(count) + " beginbfchar\n";
    for (std::size_t k = i; k < i + count; ++k) {
      const auto code = static_cast<unsigned>(pairs[k].second);
      if (code <= 0xFFFF) {
        std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", pairs[k].first, code);
      } else {
        // Beyond the first plane the text is a UTF-16 surrogate pair.
        const unsigned v = code - 0x10000;
        // U+1F600 gives v = 0xF600, so 0xD83D and 0xDE00.
        std::snprintf(buf, sizeof buf, "<%04X> <%04X%04X>\n", pairs[k].first, 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
      }
      m += buf;
    }
    m += "endbfchar\n";
  }
  m += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return m;
}

void WriteStandardFonts(PdfObjectWriter& out, int first) {
  // Objects first to first + 13 carry F1 to F14, the numbers StandardFontIndex gives;
  // WinAnsiEncoding is why Draws checks code page 1252.
  for (int k = 1; k <= 14; ++k) {
    out.BeginObject(first + k - 1);
    std::string name = "F";
    AppendInt(name, k);
    TPdfDict()
        .Add("Type", PdfName{"Font"})
        .Add("Subtype", PdfName{"Type1"})
        .Add("Name", PdfName{name})
        .Add("BaseFont", PdfName{StandardFontName(k)})
        .Add("Encoding", PdfName{"WinAnsiEncoding"})
        .Write(out);
    out.EndObject();
  }
}

}  // namespace tessaly::report
