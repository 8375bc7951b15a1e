#include "report/pdf_number.hpp"

#include <charconv>
#include <cmath>

namespace tessaly::report {

void append_fixed(std::string& out, double v, int decimals) {
  if (!std::isfinite(v)) v = 0;
  decimals = decimals < 0 ? 0 : (decimals > 9 ? 9 : decimals);
  // Rounded first so that a value such as -0.001 prints as 0.00, not -0.00.
  const double scale = std::pow(10.0, decimals);
  double rounded = std::round(v * scale) / scale;
  if (rounded == 0) rounded = 0;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
  out.append(buf, res.ptr);
}

void append_fixed2(std::string& out, double v) { append_fixed(out, v, 2); }

std::string fixed2(double v) {
  std::string s;
  append_fixed2(s, v);
  return s;
}

void append_int(std::string& out, long long v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_color(std::string& out, TRpColor c) {
  append_fixed2(out, c.r / 255.0);
  out += ' ';
  append_fixed2(out, c.g / 255.0);
  out += ' ';
  append_fixed2(out, c.b / 255.0);
}

}  // namespace tessaly::report
