#include "report/pdf_font.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common/files.hpp"
#include "report/pdf_dict.hpp"
#include "report/pdf_flate.hpp"
#include "report/pdf_number.hpp"
#include "report/pdf_xref.hpp"

namespace tessaly::report {
namespace {

constexpr std::array<std::string_view, 14> kStandardNames{
    "Helvetica",   "Helvetica-Bold",   "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",     "Courier-Oblique",   "Courier-BoldOblique",
    "Times-Roman", "Times-Bold",       "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats"};

// 0x80..0x9F of Windows-1252; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A TrueType program starts with version 1.0 or "true"; collections and CFF fonts
// cannot go into a /FontFile2 stream as they are.
bool IsTruetypeProgram(const std::string& data) {
  if (data.size() < 12) return false;
  return data.compare(0, 4, std::string("\0\1\0\0", 4)) == 0 || data.compare(0, 4, "true") == 0;
}

int StyleNumber(bool bold, bool italic) { return (bold ? 1 : 0) + (italic ? 2 : 0); }

std::string WithoutBlanks(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != ' ') out += c;
  return out;
}

}  // namespace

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
  if (k < 1 || k > 14) return kStandardNames[0];
  return kStandardNames[static_cast<std::size_t>(k - 1)];
}

char32_t Cp1252ToUnicode(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) {
    char16_t u = kCp1252High[c - 0x80];
    return u != 0 ? u : c;
  }
  return c;
}

// ---------------------------------------------------------------------------
// TRpFontFace

TRpFontFace::TRpFontFace(void* library, std::string file, int index)
    : file_(std::move(file)), index_(index) {
  FT_Face face = nullptr;
  if (FT_New_Face(static_cast<FT_Library>(library), file_.c_str(), index_, &face) != 0)
    throw std::runtime_error("cannot open font " + file_);
  face_ = face;
  if (face->family_name) family_ = face->family_name;
  units_per_em_ = face->units_per_EM > 0 ? face->units_per_EM : 1000;
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0)
    FT_Set_Charmap(face, face->charmaps[0]);

  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  ascent1000_ = To1000(face->ascender);
  descent1000_ = To1000(face->descender);
  leading1000_ = std::max(0, To1000(face->height) - ascent1000_ + descent1000_);
  // A line's cell on the system is the Windows ascent plus descent when the font has them.
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
    cell_height1000_ = To1000(static_cast<long>(os2->usWinAscent) + os2->usWinDescent);
  else
    cell_height1000_ = ascent1000_ - descent1000_;
  cap_height1000_ = (os2 && os2->version >= 2 && os2->sCapHeight > 0) ? To1000(os2->sCapHeight)
                                                                        : ascent1000_;
  avg_width1000_ = os2 ? To1000(os2->xAvgCharWidth) : 0;
  weight_ = os2 ? os2->usWeightClass : 0;
  max_width1000_ = To1000(face->max_advance_width);
  if (post) italic_angle_ = post->italicAngle / 65536.0;
  fixed_pitch_ = FT_IS_FIXED_WIDTH(face);
  bbox1000_[0] = To1000(face->bbox.xMin);
  bbox1000_[1] = To1000(face->bbox.yMin);
  bbox1000_[2] = To1000(face->bbox.xMax);
  bbox1000_[3] = To1000(face->bbox.yMax);
  widths_.assign(static_cast<std::size_t>(std::max<FT_Long>(face->num_glyphs, 1)), -1);
  byte_widths_.fill(-1);
}

TRpFontFace::~TRpFontFace() {
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

int TRpFontFace::To1000(long units) const {
  return static_cast<int>(std::lround(static_cast<double>(units) * 1000.0 / units_per_em_));
}

unsigned TRpFontFace::Glyph(char32_t code) const {
  return FT_Get_Char_Index(static_cast<FT_Face>(face_), code);
}

int TRpFontFace::Width1000(unsigned glyph) {
  if (glyph >= widths_.size()) return 0;
  int& w = widths_[glyph];
  if (w < 0) {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(static_cast<FT_Face>(face_), glyph, FT_LOAD_NO_SCALE, &advance) != 0)
      advance = 0;
    w = To1000(advance);
  }
  return w;
}

long long TRpFontFace::TextWidth1000(std::string_view text) {
  long long sum = 0;
  for (char c : text) {
    int& w = byte_widths_[static_cast<unsigned char>(c)];
    if (w < 0) w = Width1000(Glyph(Cp1252ToUnicode(static_cast<unsigned char>(c))));
    sum += w;
  }
  return sum;
}

const std::string& TRpFontFace::Program() {
  if (!program_read_) {
    program_read_ = true;
    if (index_ == 0) {
      if (auto data = TryReadFile(file_, 64u << 20); data && IsTruetypeProgram(*data))
        program_ = std::move(*data);
    }
  }
  return program_;
}

// ---------------------------------------------------------------------------
// TRpGDIInfoProvider

TRpGDIInfoProvider::TRpGDIInfoProvider() {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) throw std::runtime_error("cannot start FreeType");
  library_ = lib;
}

TRpGDIInfoProvider::~TRpGDIInfoProvider() {
  faces_.clear();
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

TRpFontFace& TRpGDIInfoProvider::Face(const std::string& family, bool bold, bool italic) {
  std::string key = family + '\n' + static_cast<char>('0' + StyleNumber(bold, italic));
  if (auto it = faces_.find(key); it != faces_.end()) return *it->second;

  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::string file;
  int index = 0;
  if (match) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
      file = reinterpret_cast<const char*>(path);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternDestroy(match);
  }
  if (file.empty()) throw std::runtime_error("cannot find a font for " + family);
  auto face = std::make_unique<TRpFontFace>(library_, file, index);
  TRpFontFace& ref = *face;
  faces_.emplace(std::move(key), std::move(face));
  return ref;
}

TRpFontFace& TRpGDIInfoProvider::FaceFor(const TRpPDFFont& font) {
  if (font.kind >= kFontHelvetica && font.kind <= kFontZapfDingbats) {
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
    default: return Face(font.name.empty() ? std::string("Arial") : font.name, font.bold, font.italic);
  }
}

int TRpGDIInfoProvider::TextWidth(const TRpPDFFont& font, std::string_view text) {
  // Thousandths of the size, as the /W widths are written, so layout and rendering agree.
  long long w1000 = FaceFor(font).TextWidth1000(text);
  return static_cast<int>(std::llround(static_cast<double>(w1000) * font.size * 20.0 / 1000.0));
}

int TRpGDIInfoProvider::CellHeight(const TRpPDFFont& font) {
  return static_cast<int>(std::lround(FaceFor(font).CellHeight1000() * font.size * 20.0 / 1000.0));
}

// ---------------------------------------------------------------------------
// TRpTTFontData

std::string TruetypeKey(const TRpPDFFont& font) {
  return WithoutBlanks(font.name) + '\n' + static_cast<char>('0' + StyleNumber(font.bold, font.italic));
}

TRpTTFontData::TRpTTFontData(TRpFontFace& face, const TRpPDFFont& font)
    : face_(face), family_(font.name), bold_(font.bold), italic_(font.italic) {
  const std::string pdf_name = PdfNameOf(font);
  resource_ = "F" + pdf_name;
  AppendInt(resource_, StyleNumber(font.bold, font.italic));
  base_font_ = pdf_name;
  if (font.bold && font.italic)
    base_font_ += ",BoldItalic";
  else if (font.bold)
    base_font_ += ",Bold";
  else if (font.italic)
    base_font_ += ",Italic";
  embedded_ = font.kind == kFontTrueTypeEmbedded && !face_.Program().empty();
}

std::string TRpTTFontData::PdfNameOf(const TRpPDFFont& font) {
  return EscapedName(WithoutBlanks(font.name.empty() ? std::string("Arial") : font.name));
}

std::string TRpTTFontData::EncodeText(std::string_view text) {
  std::string hex;
  hex.reserve(text.size() * 4);
  char buf[8];
  for (char c : text) {
    const char32_t code = Cp1252ToUnicode(static_cast<unsigned char>(c));
    unsigned g = face_.Glyph(code);
    used_.emplace(g, Used{face_.Width1000(g), code});
    std::snprintf(buf, sizeof buf, "%04X", g & 0xFFFF);
    hex += buf;
  }
  return hex;
}

void TRpTTFontData::Write(PdfObjectWriter& out, int first, bool compress) {
  int n = first;
  int font_file = 0;
  if (embedded_) {
    const std::string& program = face_.Program();
    std::string data = compress ? FlateCompress(program) : std::string();
    std::string_view body = compress ? std::string_view(data) : std::string_view(program);
    font_file = n;
    out.BeginObject(n++);
    TPdfDict dict;
    dict.Add("Length", static_cast<long long>(body.size()));
    dict.Add("Length1", static_cast<long long>(program.size()));
    if (compress) dict.Add("Filter", TPdfArray().Add(PdfName{"FlateDecode"}));
    dict.Write(out);
    out.Stream(body);
    out.EndObject();
  }

  const int descriptor = n;
  out.BeginObject(n++);
  {
    int flags = 32;  // nonsymbolic
    if (face_.FixedPitch()) flags |= 1;
    if (italic_ || face_.ItalicAngle() != 0) flags |= 64;
    const int* bb = face_.Bbox1000();
    TPdfDict dict;
    dict.Add("Type", PdfName{"FontDescriptor"})
        .Add("FontName", PdfName{base_font_})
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
      .Add("BaseFont", PdfName{base_font_})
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
    TPdfDict()
        .Add("Type", PdfName{"Font"})
        .Add("Subtype", PdfName{"CIDFontType2"})
        .Add("BaseFont", PdfName{base_font_})
        .Add("FontDescriptor", PdfRef{descriptor})
        .Add("CIDSystemInfo", PdfRaw{"<</Ordering(Identity)/Registry(Adobe)/Supplement 0>>"})
        .Add("DW", 1000)
        .Add("W", widths)
        .Add("CIDToGIDMap", PdfName{"Identity"})
        .Write(out);
  }
  out.EndObject();

  std::string cmap = ToUnicodeCmap();
  if (compress) cmap = FlateCompress(cmap);
  out.BeginObject(n++);
  TPdfDict dict;
  dict.Add("Length", static_cast<long long>(cmap.size()));
  if (compress) dict.Add("Filter", TPdfArray().Add(PdfName{"FlateDecode"}));
  dict.Write(out);
  out.Stream(cmap);
  out.EndObject();
}

std::string TRpTTFontData::ToUnicodeCmap() const {
  std::string m =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<unsigned, char32_t>> pairs;
  for (const auto& [glyph, used] : used_)
    if (glyph != 0 && glyph <= 0xFFFF && used.code <= 0xFFFF) pairs.emplace_back(glyph, used.code);
  char buf[32];
  // A bfchar block holds at most 100 entries.
  for (std::size_t i = 0; i < pairs.size(); i += 100) {
    const std::size_t count = std::min<std::size_t>(100, pairs.size() - i);
    m += std::to_string(count) + " beginbfchar\n";
    for (std::size_t k = i; k < i + count; ++k) {
      std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", pairs[k].first, static_cast<unsigned>(pairs[k].second));
      m += buf;
    }
    m += "endbfchar\n";
  }
  m += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return m;
}

void WriteStandardFonts(PdfObjectWriter& out, int first) {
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
