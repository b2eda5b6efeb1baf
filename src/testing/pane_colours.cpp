/*
 * Turns captured terminal text into rows of cells, each with a glyph and the look in force there,
 * and collects colour parameters from raw output. ParseCapture sends each SGR sequence through
 * SgrParameters to ApplySgr, which updates one running Look that is copied into the cells that
 * follow. LookOf returns a pointer into the rows it is given, so they must outlive it.
 */
#include "testing/pane_colours.h"

#include <sstream>

namespace quirn::testing {

namespace {

void ApplySgr(Look& look, const std::vector<int>& parameters) {
  if (parameters.empty()) look = Look{};
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    int p = parameters[i];
    if (p == 0)
      look = Look{};
    else if (p == 1)
      look.bold = true;
    else if (p == 2)
      look.dim = true;
    else if (p == 7)
      look.reverse = true;
    else if (p == 22)
      look.bold = look.dim = false;
    else if (p == 27)
      look.reverse = false;
    else if (p >= 30 && p <= 37)
      look.foreground = p - 30;
    else if (p == 39)
      look.foreground = -1;
    else if (p >= 40 && p <= 47)
      look.background = p - 40;
    else if (p == 49)
      look.background = -1;
    else if (p >= 90 && p <= 97)
      look.foreground = p - 90 + 8;
    else if (p >= 100 && p <= 107)
      look.background = p - 100 + 8;
    else if ((p == 38 || p == 48) && i + 2 < parameters.size() && parameters[i + 1] == 5) {
      (p == 38 ? look.foreground : look.background) = parameters[i + 2];
      // Steps over the 5 and the colour number; otherwise the 1 in 38;5;1 would also switch on
      // bold.
      i += 2;
    } else if ((p == 38 || p == 48) && i + 4 < parameters.size() && parameters[i + 1] == 2) {
      // Each part is cut to 8 bits: 255, 128, 0 gives 0xFF8000, which Rgb turns into 0x1FF8000.
      const auto part = [&](std::size_t at) {
        return static_cast<std::uint32_t>(parameters[at] & 0xFF);
      };
      (p == 38 ? look.foreground : look.background) =
          Rgb(part(i + 2) << 16 | part(i + 3) << 8 | part(i + 4));
      i += 4;
    }
  }
}

}  // namespace

std::vector<int> SgrParameters(const std::string& text) {
  std::vector<int> parameters;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ';');) {
    // An empty part counts as 0, so ";31" gives {0, 31}. stoi throws on other text; the callers
    // here pass only digits and semicolons.
    parameters.push_back(part.empty() ? 0 : std::stoi(part));
  }
  return parameters;
}

// The colour state of `capture-pane -e` runs on across lines.
std::vector<std::vector<PaneCell>> ParseCapture(const std::string& text) {
  // Starts with one row so that rows.back() is valid; a final newline leaves an empty last row.
  std::vector<std::vector<PaneCell>> rows(1);
  Look look;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find_first_not_of("0123456789;", i + 2);
      // A sequence cut off by the end of the text is dropped.
      if (end == std::string::npos) break;
      if (text[end] == 'm') ApplySgr(look, SgrParameters(text.substr(i + 2, end - i - 2)));
      i = end + 1;
    } else if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else {
      // The first byte of a UTF-8 glyph tells its length: 0xE2 means 3 bytes.
      std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      rows.back().push_back({text.substr(i, length), look});
      i += length;
    }
  }
  return rows;
}

const Look* LookOf(const std::vector<std::vector<PaneCell>>& rows, int row,
                   const std::string& text) {
  if (row < 1 || row > static_cast<int>(rows.size())) return nullptr;
  const std::vector<PaneCell>& cells = rows[static_cast<std::size_t>(row - 1)];
  std::string glyphs;
  std::vector<std::size_t> cellAt;  // the cell of each byte of `glyphs`
  for (std::size_t i = 0; i < cells.size(); ++i) {
    glyphs += cells[i].glyph;
    // Fills only the new entries: "a" and then a two-byte glyph give {0, 1, 1}.
    cellAt.resize(glyphs.size(), i);
  }
  std::size_t at = glyphs.find(text);
  return at == std::string::npos ? nullptr : &cells[cellAt[at]].look;
}

std::vector<int> SgrParametersSent(const std::string& sent) {
  std::vector<int> parameters;
  for (std::size_t at = sent.find("\x1b["); at != std::string::npos;
       at = sent.find("\x1b[", at + 1)) {
    std::size_t end = sent.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || sent[end] != 'm') continue;
    for (int parameter : SgrParameters(sent.substr(at + 2, end - at - 2)))
      parameters.push_back(parameter);
  }
  return parameters;
}

// Includes 38 and 48, which introduce extended colours, and 39 and 49, which restore the defaults.
bool IsColourParameter(int parameter) {
  return (parameter >= 30 && parameter <= 49) || (parameter >= 90 && parameter <= 107);
}

}  // namespace quirn::testing
