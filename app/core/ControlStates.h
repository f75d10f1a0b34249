// Which buttons of the main window are enabled in which situation. The window keeps
// one TControlStates, applies a situation to it and shows the result.
#pragma once

struct TControlStates {
  bool Add = true;
  bool RemoveTool = false;  // "删除" of the tool bar
  bool RemoveList = false;  // "删除" under the list
  bool ClearTool = false;   // "清空" of the tool bar
  bool ClearList = false;   // "清空" under the list
  bool MoveUp = false;
  bool MoveDown = false;
  bool Start = false;
  bool Pause = false;
  bool Stop = false;
  bool Browse = true;        // "浏览..."
  bool ExistingFile = true;  // the existing-file list
  bool Info = false;         // "信息" under the list: only while the list has rows

  bool operator==(const TControlStates &) const = default;
};

enum class TListSituation {
  StartUp,      // empty list
  AfterAdd,     // a row was added
  AfterRemove,  // a row was removed (ARowsRemain tells whether any is left)
  AfterClear,
  RowSelected,  // a row was selected while the queue is not working
  BatchRunning,
  Paused,
  Resumed,
  StopConfirmed,
  BatchEnded,
};

// Applies the situation; what the situation leaves unchanged keeps its state.
void ApplySituation(TControlStates &AStates, TListSituation ASituation, bool ARowsRemain = false);

// The entries of a row's context menu: 信息, 预览, 打开输出文件夹, 播放输出文件, 删除.
struct TRowMenuStates {
  bool Info = false;
  bool Preview = false;
  bool OpenFolder = false;
  bool PlayOutput = false;  // only once the row's output file exists
  bool Remove = false;      // as the list's "删除" button

  bool operator==(const TRowMenuStates &) const = default;
};

[[nodiscard]] TRowMenuStates RowMenuStates(const TControlStates &AStates, bool ARowSelected,
                                           bool AOutputExists);
