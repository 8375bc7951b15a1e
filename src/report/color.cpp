/*
 * Turns the colour text of a report into RGB bytes and lightens colours for watermarks. ParseColor
 * tries the RGB form first, then "#" hex, then the names in kNamed with an optional CL prefix, and
 * falls back to black. The helpers turn hex pairs and decimal components into bytes, mapping bad
 * input to 0 instead of failing.
 */
#include "report/color.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace tessaly::report {
namespace {

struct NamedColor {
  std::string_view name;
  TRpColor color;
};

// The sixteen basic names and the window colours as a default desktop shows them.
constexpr std::array<NamedColor, 31> kNamed{{
    {"BLACK", {0, 0, 0}},         {"MAROON", {128, 0, 0}},        {"GREEN", {0, 128, 0}},
    {"OLIVE", {128, 128, 0}},     {"NAVY", {0, 0, 128}},          {"PURPLE", {128, 0, 128}},
    {"TEAL", {0, 128, 128}},      {"GRAY", {128, 128, 128}},      {"SILVER", {192, 192, 192}},
    {"RED", {255, 0, 0}},         {"LIME", {0, 255, 0}},          {"YELLOW", {255, 255, 0}},
    {"BLUE", {0, 0, 255}},        {"FUCHSIA", {255, 0, 255}},     {"AQUA", {0, 255, 255}},
    {"WHITE", {255, 255, 255}},   {"MONEYGREEN", {192, 220, 192}}, {"SKYBLUE", {166, 202, 240}},
    {"CREAM", {255, 251, 240}},   {"MEDGRAY", {160, 160, 164}},   {"BTNFACE", {240, 240, 240}},
    {"BTNSHADOW", {160, 160, 160}}, {"BTNTEXT", {0, 0, 0}},       {"WINDOW", {255, 255, 255}},
    {"WINDOWTEXT", {0, 0, 0}},    {"HIGHLIGHT", {0, 120, 215}},   {"HIGHLIGHTTEXT", {255, 255, 255}},
    {"GRAYTEXT", {109, 109, 109}}, {"INFOBK", {255, 255, 225}},   {"INFOTEXT", {0, 0, 0}},
    {"BTNHIGHLIGHT", {255, 255, 255}},
}};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ToUpper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Either digit not hexadecimal makes the whole pair 0, so "1G" gives 0, not 1.
std::uint8_t HexPair(std::string_view s, std::size_t at) {
  int hi = HexDigit(s[at]);
  int lo = HexDigit(s[at + 1]);
  if (hi < 0 || lo < 0) return 0;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

// After trimming, the value is clamped rather than wrapped, so "300" gives 255 and "-5" gives 0.
std::uint8_t Component(std::string_view s) {
  long long v = StrToIntDef(Trim(s), 0);
  return static_cast<std::uint8_t>(std::clamp<long long>(v, 0, 255));
}

}  // namespace

TRpColor ParseColor(std::string_view text) {
  std::string_view t = Trim(text);
  if (t.empty()) return kWhite;
  // The parentheses are optional and missing components stay 0: "rgb(10,20)" gives (10,20,0), and
  // extra parts are ignored.
  if (IStartsWith(t, "RGB")) {
    std::string_view inner = t.substr(3);
    std::size_t open = inner.find('(');
    if (open != std::string_view::npos) inner = inner.substr(open + 1);
    std::size_t close = inner.find(')');
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    std::vector<std::string> parts = Split(inner, ',');
    TRpColor c;
    if (parts.size() > 0) c.r = Component(parts[0]);
    if (parts.size() > 1) c.g = Component(parts[1]);
    if (parts.size() > 2) c.b = Component(parts[2]);
    return c;
  }
  if (t.front() == '#') {
    std::string_view hex = t.substr(1);
    auto pair = [&](std::size_t at) -> std::uint8_t {
      // A pair past the end of the digits is 0, so "#FF" gives (255,0,0).
      return at + 2 <= hex.size() ? HexPair(hex, at) : 0;
    };
    return TRpColor{pair(0), pair(2), pair(4)};
  }
  std::string name = ToUpper(t);
  // The prefix is dropped only when something follows it, so "clRed" and "RED" reach the same
  // entry while "CL" alone stays unknown.
  if (name.size() > 2 && name.compare(0, 2, "CL") == 0) name.erase(0, 2);
  for (const auto& entry : kNamed)
    if (entry.name == name) return entry.color;
  return kBlack;
}

TRpColor BlendToWhite(TRpColor color, int transparency) {
  const int t = std::clamp(transparency, 0, 10);
  // For c = 100 and t = 3 the exact value is 146.5: (155*3 + 5) / 10 = 47 gives 147. At t = 10
  // every component reaches 255.
  auto blend = [t](std::uint8_t c) {
    // Integer form of c + (255 - c) * t / 10 rounded half up.
    return static_cast<std::uint8_t>(c + ((255 - c) * t + 5) / 10);
  };
  return TRpColor{blend(color.r), blend(color.g), blend(color.b)};
}

}  // namespace tessaly::report
