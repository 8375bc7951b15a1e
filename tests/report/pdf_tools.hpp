#pragma once
// Runs the PDF tools the tests check documents with (qpdf, poppler-utils, zbarimg)
// and reads their answers.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tessaly::test {

struct ToolResult {
  int status = -1;
  std::string out;
};

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

/** Runs a command line (stderr joined to stdout) under a 60-second limit. */
inline ToolResult RunTool(const std::string& command) {
  ToolResult r;
  FILE* p = ::popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string Q(const std::filesystem::path& p) { return ShellQuote(p.string()); }

/** A word of `pdftotext -bbox` output: its text and box in points. */
struct BoxWord {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  int page = 0;
};

/** The words of a PDF with their boxes, page by page (pages count from 1). */
inline std::vector<BoxWord> BboxWords(const std::filesystem::path& pdf) {
  std::vector<BoxWord> words;
  ToolResult r = RunTool("pdftotext -bbox " + Q(pdf) + " -");
  int page = 0;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("<page ") != std::string::npos) {
      ++page;
      continue;
    }
    auto at = line.find("<word ");
    if (at == std::string::npos) continue;
    BoxWord w;
    w.page = page;
    auto attr = [&](const char* name) {
      auto p = line.find(std::string(name) + "=\"", at);
      return p == std::string::npos ? 0.0 : std::stod(line.substr(p + std::string(name).size() + 2));
    };
    w.x_min = attr("xMin");
    w.y_min = attr("yMin");
    w.x_max = attr("xMax");
    w.y_max = attr("yMax");
    auto open = line.find('>', at);
    auto close = line.find("</word>", open);
    if (open != std::string::npos && close != std::string::npos)
      w.text = line.substr(open + 1, close - open - 1);
    words.push_back(w);
  }
  return words;
}

/** The font each text piece of a PDF is drawn with, as the PDF names it (for the
 *  standard fonts "Courier-Bold", "Times-Roman", ...), read with pdftohtml -xml: pdffonts
 *  cannot tell, since every document lists all 14 standard fonts. Keyed by the text. */
inline std::map<std::string, std::string> FontsOfTexts(const std::filesystem::path& pdf) {
  std::map<std::string, std::string> fonts_by_id, fonts;
  const ToolResult r = RunTool("pdftohtml -xml -stdout -i -fontfullname " + Q(pdf));
  std::istringstream in(r.out);
  std::string line;
  auto attr = [](const std::string& l, const std::string& name) {
    const auto at = l.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    const auto from = at + name.size() + 3;
    return l.substr(from, l.find('"', from) - from);
  };
  while (std::getline(in, line)) {
    if (line.find("<fontspec ") != std::string::npos) {
      fonts_by_id[attr(line, "id")] = attr(line, "family");
    } else if (line.rfind("<text ", 0) == 0) {
      // The text without the <b>/<i> marks pdftohtml wraps it in.
      std::string text;
      bool in_tag = false;
      for (char c : line.substr(line.find('>') + 1)) {
        if (c == '<') in_tag = true;
        if (!in_tag) text += c;
        if (c == '>') in_tag = false;
      }
      fonts[text] = fonts_by_id[attr(line, "font")];
    }
  }
  return fonts;
}

/** A rendered page read back from a PGM (P5) file that pdftoppm -gray wrote. */
struct GrayPage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

/** Renders one page at dpi to a grey image. */
inline GrayPage RenderGray(const std::filesystem::path& pdf, int page, int dpi,
                            const std::filesystem::path& folder) {
  GrayPage g;
  auto stem = folder / "render";
  RunTool("pdftoppm -gray -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
           std::to_string(page) + " -singlefile " + Q(pdf) + " " + Q(stem));
  std::ifstream in(stem.string() + ".pgm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> g.width >> g.height >> maxval;
  in.get();
  if (magic != "P5" || g.width <= 0 || g.height <= 0) return GrayPage{};
  g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
  in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
  return g;
}

}  // namespace tessaly::test
