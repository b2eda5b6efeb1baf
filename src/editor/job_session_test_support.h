// Whole editor sessions on the scripted platform: a platform that keeps a
// copy of the screen whenever the program reads a key or pauses, the byte
// image of job records, and scripts of keys as a user types them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "editor/editor.h"
#include "platform/keys.h"
#include "schedule/job_record_test_support.h"
#include "testing/scripted_platform.h"

namespace quirn::testing {

// A screen as the user saw it: at a key read (the key about to be read is
// `keyIndex`, counted from 0) or during a pause of `pause` milliseconds.
struct Shot {
  std::size_t keyIndex = 0;
  int pause = 0;  // 0 for a key read
  TextScreen screen;
  int cursorRow = 0;  // 1-based, like GotoXY
  int cursorColumn = 0;

  std::string Text(int row, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length && c <= kScreenColumns; ++c) {
      text += static_cast<char>(screen.cells[row - 1][c - 1].character);
    }
    return text;
  }
  std::string Row(int row) const { return Text(row, 1, kScreenColumns); }
  std::uint8_t Char(int row, int column) const {
    return screen.cells[row - 1][column - 1].character;
  }
  std::uint8_t Attr(int row, int column) const {
    return screen.cells[row - 1][column - 1].attribute;
  }
};

class SessionPlatform : public ScriptedPlatform {
 public:
  std::vector<Shot> shots;
  std::uint8_t ReadKey() override {
    shots.push_back(Shot{keysRead, 0, screen, WhereY(), WhereX()});
    return ScriptedPlatform::ReadKey();
  }
  void Pause(int milliseconds) override {
    ScriptedPlatform::Pause(milliseconds);
    shots.push_back(Shot{keysRead, milliseconds, screen, WhereY(), WhereX()});
  }
};

// Key scripts, byte for byte as the keyboard gives them.
inline const std::string kEnter = "\r";
inline const std::string kEsc = "\x1b";
inline std::string Ext(std::uint8_t scan) { return ExtendedKey(scan); }

}  // namespace quirn::testing
