#include "report/pdf_number.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tessaly::report {

void AppendFixed(std::string& out, double v, int decimals) {
  static constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (!std::isfinite(v)) v = 0;
  decimals = decimals < 0 ? 0 : (decimals > 9 ? 9 : decimals);
  // Rounded first so that a value such as -0.001 prints as 0.00, not -0.00.
  const double scale = kScale[decimals];
  const double units = std::round(v * scale);
  if (std::fabs(units) < 1e15) {
    // units / scale printed with `decimals` places gives back the digits of units
    // (the quotient is within far less than half a unit of the last place), so they
    // are written straight from the integer.
    long long n = static_cast<long long>(units);
    char buf[40];
    char* p = buf;
    if (n < 0) {
      *p++ = '-';
      n = -n;
    }
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const auto len = static_cast<int>(end - digits);
    if (len <= decimals) {  // 0.05: a zero and leading zeros before the digits
      *p++ = '0';
      *p++ = '.';
      for (int i = len; i < decimals; ++i) *p++ = '0';
      p = std::copy(digits, end, p);
    } else {
      p = std::copy(digits, end - decimals, p);
      if (decimals > 0) {
        *p++ = '.';
        p = std::copy(end - decimals, end, p);
      }
    }
    out.append(buf, p);
    return;
  }
  double rounded = units / scale;
  if (rounded == 0) rounded = 0;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
  out.append(buf, res.ptr);
}

void AppendFixed2(std::string& out, double v) { AppendFixed(out, v, 2); }

std::string Fixed2(double v) {
  std::string s;
  AppendFixed2(s, v);
  return s;
}

void AppendInt(std::string& out, long long v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendColor(std::string& out, TRpColor c) {
  // Every component is one of 256 bytes: their texts are made once.
  static const std::array<std::string, 256> kComponents = [] {
    std::array<std::string, 256> texts;
    for (int i = 0; i < 256; ++i) AppendFixed2(texts[static_cast<std::size_t>(i)], i / 255.0);
    return texts;
  }();
  out += kComponents[c.r];
  out += ' ';
  out += kComponents[c.g];
  out += ' ';
  out += kComponents[c.b];
}

}  // namespace tessaly::report
