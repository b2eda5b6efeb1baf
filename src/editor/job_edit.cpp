// Placeholder bodies until the job form lands; replaced by the real ones.
#include "editor/job_edit.h"

namespace quirn {

void RunJobForm(EditorState& e) { e.quitFlag = true; }
void AddJob(EditorState& e) { RunJobForm(e); }
void EditJob(EditorState& e) { e.quitFlag = false; }
bool DeleteJob(EditorState&) { return false; }

}  // namespace quirn
