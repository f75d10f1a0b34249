/*
 * Turns what just happened to the list or the batch into the enabled state of the window's
 * controls and of a row's context menu. ApplySituation changes only the flags that its case names
 * and leaves the others as they were, so the result depends on the order in which situations are
 * applied. StartUp alone resets the whole struct.
 */
#include "ControlStates.h"

namespace {

void ListEditing(TControlStates &s, bool on) {
  s.ClearTool = s.ClearList = s.MoveUp = s.MoveDown = on;
}

// Locks or unlocks everything that edits the list or the output settings; Start, Pause, Stop and
// Info are left to the caller.
void RunControls(TControlStates &s, bool idle) {
  s.Add = s.RemoveTool = s.RemoveList = idle;
  ListEditing(s, idle);
  s.Browse = s.ExistingFile = idle;
}

}  // namespace

void ApplySituation(TControlStates &s, TListSituation ASituation, bool ARowsRemain) {
  switch (ASituation) {
    case TListSituation::StartUp:
      s = TControlStates{};
      break;
    case TListSituation::AfterAdd:
      s.Add = s.RemoveTool = s.RemoveList = true;
      ListEditing(s, true);
      s.Start = true;
      s.Browse = s.ExistingFile = true;
      s.Info = true;
      break;
    case TListSituation::AfterRemove:
      s.Add = true;
      s.RemoveTool = s.RemoveList = false;  // the selection went with the row
      // Whether any rows are left decides editing, Start and Info; Add stays on even when the list
      // is empty.
      ListEditing(s, ARowsRemain);
      s.Start = ARowsRemain;
      s.Info = ARowsRemain;
      break;
    case TListSituation::AfterClear:
      s.Add = true;
      s.RemoveTool = s.RemoveList = false;
      ListEditing(s, false);
      s.Start = false;
      s.Info = false;
      break;
    // Changes only the remove controls; the other flags stay as they were.
    case TListSituation::RowSelected:
      s.RemoveTool = s.RemoveList = true;
      break;
    case TListSituation::BatchRunning:
    case TListSituation::Resumed:
      RunControls(s, false);
      s.Start = false;
      s.Pause = s.Stop = true;
      break;
    case TListSituation::Paused:
      RunControls(s, false);
      s.Start = true;  // now resumes
      s.Pause = false;
      s.Stop = true;
      break;
    case TListSituation::StopConfirmed:
      s.Stop = false;
      break;
    case TListSituation::BatchEnded:
      RunControls(s, true);
      s.Start = true;
      s.Pause = s.Stop = false;
      break;
  }
}

// With no row selected every entry keeps its default. Remove follows the toolbar's RemoveList, so
// it is disabled whenever the current situation has locked removing.
TRowMenuStates RowMenuStates(const TControlStates &AStates, bool ARowSelected,
                             bool AOutputExists) {
  TRowMenuStates m;
  if (!ARowSelected) return m;
  m.Info = true;
  m.Preview = true;
  m.OpenFolder = true;
  m.PlayOutput = AOutputExists;
  m.Remove = AStates.RemoveList;
  return m;
}
