// The colours of a tmux pane, read back from `capture-pane -e`, and the
// colour codes a program sent to its terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quirn::testing {

// A 24-bit colour as Look holds it, apart from the colour numbers 0-255.
constexpr int Rgb(std::uint32_t rgb) { return static_cast<int>(0x1000000 | rgb); }

struct Look {
  int foreground = -1;  // -1: the terminal's default; Rgb(...) for a 24-bit colour
  int background = -1;
  bool bold = false;
  bool dim = false;
  bool reverse = false;
  bool operator==(const Look&) const = default;
};

struct PaneCell {
  std::string glyph;
  Look look;
};

// The rows of `capture-pane -e`, one cell per glyph.
std::vector<std::vector<PaneCell>> ParseCapture(const std::string& text);

// The look of the first cell of `text` on row `row` (1-based) of a parsed
// capture; nullptr when the row does not hold it.
const Look* LookOf(const std::vector<std::vector<PaneCell>>& rows, int row,
                   const std::string& text);

// "1;31;44" as {1, 31, 44}.
std::vector<int> SgrParameters(const std::string& text);

// Every parameter of the SGR sequences (ESC [ ... m) in what a program sent.
std::vector<int> SgrParametersSent(const std::string& sent);

// Whether an SGR parameter sets a colour (30-49, 90-107).
bool IsColourParameter(int parameter);

}  // namespace quirn::testing
