#include <gtest/gtest.h>

#include "ControlStates.h"

namespace {

// Add, RemoveTool, RemoveList, ClearTool, ClearList, MoveUp, MoveDown, Start, Pause, Stop,
// Browse, ExistingFile, Info.
TControlStates S(const char *AFlags) {
  bool v[13] = {};
  for (int i = 0; i < 13; ++i) v[i] = AFlags[i] == '1';
  TControlStates s;
  s.Add = v[0], s.RemoveTool = v[1], s.RemoveList = v[2], s.ClearTool = v[3];
  s.ClearList = v[4], s.MoveUp = v[5], s.MoveDown = v[6], s.Start = v[7];
  s.Pause = v[8], s.Stop = v[9], s.Browse = v[10], s.ExistingFile = v[11], s.Info = v[12];
  return s;
}

}  // namespace

// Each step starts from the states the previous one left, as the window goes through
// them in a session. An empty list offers nothing that acts on rows, at start-up as
// after "清空".
TEST(ControlStates, ASessionThroughEveryRowOfTheTable) {
  const struct {
    const char *Name;
    TListSituation Situation;
    bool RowsRemain;
    const char *Expect;
  } steps[] = {
      {"start-up", TListSituation::StartUp, false, "1000000000110"},
      {"add", TListSituation::AfterAdd, false, "1111111100111"},
      {"remove, rows remain", TListSituation::AfterRemove, true, "1001111100111"},
      {"row selected", TListSituation::RowSelected, false, "1111111100111"},
      {"batch running", TListSituation::BatchRunning, false, "0000000011001"},
      {"paused", TListSituation::Paused, false, "0000000101001"},
      {"resumed", TListSituation::Resumed, false, "0000000011001"},
      {"stop confirmed", TListSituation::StopConfirmed, false, "0000000010001"},
      {"batch ended", TListSituation::BatchEnded, false, "1111111100111"},
      {"remove the last row", TListSituation::AfterRemove, false, "1000000000110"},
      {"add again", TListSituation::AfterAdd, false, "1111111100111"},
      {"clear", TListSituation::AfterClear, false, "1000000000110"},
  };
  TControlStates s;
  for (const auto &step : steps) {
    SCOPED_TRACE(step.Name);
    ApplySituation(s, step.Situation, step.RowsRemain);
    EXPECT_EQ(s, S(step.Expect));
  }
}

TEST(RowMenuStates, EntriesFollowTheRowTheOutputAndTheBatch) {
  TControlStates idle;
  ApplySituation(idle, TListSituation::AfterAdd);
  TControlStates running = idle;
  ApplySituation(running, TListSituation::BatchRunning);
  const struct {
    const TControlStates *States;
    bool Row, Output;
    TRowMenuStates Want;  // info, preview, folder, play, remove
  } cases[] = {
      {&idle, false, true, {false, false, false, false, false}},
      {&idle, true, false, {true, true, true, false, true}},
      {&idle, true, true, {true, true, true, true, true}},
      {&running, true, true, {true, true, true, true, false}},
  };
  for (const auto &c : cases) EXPECT_EQ(RowMenuStates(*c.States, c.Row, c.Output), c.Want);
}
