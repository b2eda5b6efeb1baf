// The editor's state record and its status-line texts.
#include <string_view>

#include "editor/editor.h"

namespace quirn {

namespace {

using namespace std::string_view_literals;

// CP437: 17 is the left-pointing triangle, 217 the corner of the Enter
// symbol, 25 and 26 the down and right arrows, 205 the double line.
constexpr std::string_view kMessageTexts[kStatusMessageCount + 1] = {
    ""sv,
    " \x11\xD9= Edit command file data, 'A'=add, 'S'=save,             [ ]  ...Esc = quit"sv,
    " Edit Command File record                                      ...Esc=abandon "sv,
    " Accept ? [Y/N] ==> [ ] "sv,
    " Job queue is full (128 command files is max.) ..cannot add    ...space bar "sv,
    " Saving Command File ..... wait ! "sv,
    " \x19\x1A / Up/Down Arrows=Position,  \x11\xD9=Select  'A'=add    [ ]    ...Esc = menu "sv,
    ""sv,  // number 7 is not used
    " Invalid date (format : mm/dd/yy ) ... redo !                    ...space bar "sv,
    " Event start past due ... redo !  [presently: xxxxxx xx:xx:xx]   ...space bar "sv,
    " Invalid time spec ... redo !                                    ...space bar "sv,
    " Warning :  File not found  ....wait ! "sv,
    " Invalid frequency spec !  ...redo !                             ...space bar "sv,
    " Are you sure you want to delete this record [Y/N] \xCD>[ ] "sv,
    " DOS Error [   ] loading SetQuirn      ...aborting !  "sv,
    " Select Days Run: \x11\xD9=Approve Mask, SpcBar=Select/Desel., Tab=Fwd ...Esc = quit"sv,
    " Start Time must be lower then End time ! .....redo !            ...space bar "sv,
};

// Indexed by message number like the texts above, so entries 0 and 7 are 0 for the empty texts. No
// entry may exceed 78, the capacity of StatusMessage.
constexpr std::size_t kMessageLengths[kStatusMessageCount + 1] = {0,  78, 78, 24, 76, 34, 75, 0, 78,
                                                                  78, 78, 39, 78, 57, 54, 78, 78};

// Runs at compile time through the assertion below. Lengths are counted in bytes, and an escape
// such as \x11 is one byte and one CP437 character: message 3, " Accept ? [Y/N] ==> [ ] ", gives
// 24 with its outer blanks.
constexpr bool MessagesHaveTheirLengths() {
  for (int n = 0; n <= kStatusMessageCount; ++n) {
    if (kMessageTexts[n].size() != kMessageLengths[n]) return false;
  }
  return true;
}
// A text edited without its entry in kMessageLengths stops the build here.
static_assert(MessagesHaveTheirLengths(), "every status message keeps its exact length");

}  // namespace

// Members are initialised in the order of their declaration, so console must stay declared before
// form, which is built from it. The platform is held by reference and must outlive this state.
EditorState::EditorState(Platform& p)
    : platform(p), console(p), screen(p), form(console), saveLock(p) {
  for (int n = 0; n <= kStatusMessageCount; ++n) statusMessages[n].Assign(kMessageTexts[n]);
  // Covers entry 0 too, although jobs use 1..128; 30 is the full capacity of a Description.
  for (Description& entry : jobs.descriptionList) MakeBlanks(entry, 30);
}

}  // namespace quirn
