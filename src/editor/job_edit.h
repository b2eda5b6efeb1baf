// Adding, changing and deleting jobs through the job form.
#pragma once

#include "editor/editor.h"

namespace quirn {

void RunJobForm(EditorState& e);
void AddJob(EditorState& e);
void EditJob(EditorState& e);
bool DeleteJob(EditorState& e);

}  // namespace quirn
