/*
 * Pins the preset catalogue to fixed counts and texts: category order and sizes, the 157 preset
 * ids, and the formula tying each id to its category number and position. It also checks that
 * names are kept exactly and that each id has one preset row whose extension agrees with the name.
 * The remaining checks cover item lists with their sizes and ends, and how names wrap under icons.
 * PresetCategories, FindPreset and AllPresetIds describe the catalogue, PresetRows and
 * FindPresetRow give the per-preset option rows, and Items turns a TItemList into its strings.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "OptionLists.h"
#include "PresetCatalogue.h"
#include "PresetRows.h"

// The fourteen categories and their 146 presets come first and stay as they were; the
// modern category follows with ids of its own (3100 up).
TEST(Catalogue, KeepsTheFourteenCategoriesThenTheModernOneAndIdsFollowTheFormula) {
  const auto &cats = PresetCategories();
  ASSERT_EQ(cats.size(), 15u);
  // Pairs of category Number and preset count in display order; the last, category 30, holds the
  // 11 modern presets 3100 to 3110.
  const std::vector<std::pair<int, size_t>> numberAndCount = {
      {27, 16}, {19, 12}, {4, 15}, {6, 14}, {12, 11}, {5, 5},  {3, 14}, {7, 5},
      {26, 4},  {15, 7},  {10, 5}, {0, 15}, {1, 13},  {2, 10}, {30, 11}};
  size_t firstFourteen = 0;
  for (size_t i = 0; i < cats.size(); ++i) {
    EXPECT_EQ(cats[i].Number, numberAndCount[i].first) << cats[i].BarText;
    EXPECT_EQ(cats[i].Names.size(), numberAndCount[i].second) << cats[i].BarText;
    if (i < 14) firstFourteen += cats[i].Names.size();
  }
  // 146 older presets plus 11 modern ones give the 157 checked next.
  EXPECT_EQ(firstFourteen, 146u);
  EXPECT_EQ(cats.front().BarText, "智能手机视频");
  EXPECT_EQ(cats.front().SummaryText, "智能手机--类别中共计：");
  EXPECT_EQ(cats[13].BarText, "高清视频");
  EXPECT_EQ(cats.back().Number, kModernCategoryNumber);
  EXPECT_EQ(cats.back().SummaryText, "新设备与常用--类别中共计：");

  EXPECT_EQ(PresetCount(), 157);
  const std::vector<int> ids = AllPresetIds();
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 157u);
  // Ids follow category order, so index 146 is the first modern id.
  EXPECT_EQ(ids[146], 3100);
  EXPECT_EQ(ids.back(), 3110);
  for (int id : ids) {
    const auto ref = FindPreset(id);
    ASSERT_TRUE(ref) << id;
    // Id = 100 + 100 × Number + Position; for example, category 27 at position 15 gives 100 + 2700
    // + 15 = 2815.
    EXPECT_EQ(id, 100 + 100 * ref->Category->Number + ref->Position);
  }
  // 99 lies below every id. 2816 is one past category 27's sixteen positions (0–15), and 115 is
  // position 15 in category 0, which has only positions 0–14.
  EXPECT_FALSE(FindPreset(99));
  EXPECT_FALSE(FindPreset(2816));
  EXPECT_FALSE(FindPreset(115));
}

// Names are shown as written: doubled blanks, a blank before "(*" and repeated names.
TEST(Catalogue, KeepsNamesExactly) {
  // 710 and 713 share a name yet stay separate presets.
  const std::vector<std::pair<int, std::string>> cases = {
      {2000, "Android手机AVI视频(*.avi)"},
      {2815, "手机MP3格式音频(*.mp3)"},
      {700, "3GPP -  第三代合作项目-3GP视频+AMR音频(*.3gp)"},
      {710, "各种手机常用的MP4视频(*.mp4)"},
      {713, "各种手机常用的MP4视频(*.mp4)"},
      {1302, "iPad MPEG-4视频格式 XviD编码 (*.mp4)"},
      {2703, "高清MPEG-4  H.264编码视频格式(*.mp4)"},
      {300, "高清AVI视频格式(*.avi)(DivX视频编码)"},
      {512, "iPhone 高清DivX视频(*.avi)"},
  };
  for (const auto &[id, name] : cases) {
    const auto ref = FindPreset(id);
    ASSERT_TRUE(ref) << id;
    EXPECT_EQ(ref->Name(), name) << id;
  }
}

TEST(Catalogue, EveryPresetHasARowWhoseExtensionMatchesItsName) {
  std::set<int> rowIds;
  for (const TPresetRow &row : PresetRows()) rowIds.insert(row.Id);
  const std::vector<int> ids = AllPresetIds();
  // The rows cover exactly the catalogue's ids, with none extra or missing.
  EXPECT_EQ(rowIds, std::set<int>(ids.begin(), ids.end()));

  for (int id : ids) {
    const TPresetRow *row = FindPresetRow(id);
    ASSERT_NE(row, nullptr) << id;
    // ExtensionInPresetName takes the extension from the name's "(*.ext)" marker, and it must
    // equal the row's Ext.
    const std::string nameExt = ExtensionInPresetName(FindPreset(id)->Name());
    // Taking the sound out picks the file type from the sound's codec: no marker.
    EXPECT_EQ(nameExt, id == 3110 ? "" : row->Ext) << id;
    // Two rows hand the engine a different container extension than the file gets.
    if (id == 206) {
      EXPECT_STREQ(row->FileExt, ".rm");
    } else if (id == 306) {
      EXPECT_STREQ(row->FileExt, ".asf");
    } else if (row->FileExt) {
      // Apart from 206 and 306, any row that sets FileExt sets it to the same value as Ext.
      EXPECT_STREQ(row->FileExt, row->Ext) << id;
    }
  }
  // Rows that leave Video_FileExt alone.
  for (int id : {111, 112, 113, 114}) EXPECT_EQ(FindPresetRow(id)->FileExt, nullptr) << id;
}

// Every list behind each of a row's seven selectors must be non-empty, and any preselected item
// must be in it. Audio-only is exactly the listed ids; those rows carry single placeholder lists
// for the four video selectors and no video codec or tag.
TEST(Catalogue, PreselectedItemsExistAndAudioOnlyRowsOfferNoVideo) {
  const std::set<int> audioOnly = {200, 201, 202, 203, 204, 205, 206, 207,
                                   208, 209, 210, 211, 212, 708, 2815, 3105,
                                   3106, 3107, 3110};
  for (const TPresetRow &row : PresetRows()) {
    for (const TSelectorChoice *c :
         {&row.Resolution, &row.VideoBitrate, &row.FrameRate, &row.Aspect, &row.AudioBitrate,
          &row.SampleRate, &row.Channels}) {
      const auto &items = Items(c->List);
      ASSERT_FALSE(items.empty()) << ItemListName(c->List);
      if (c->Preselected) {
        EXPECT_NE(std::find(items.begin(), items.end(), c->Preselected), items.end())
            << row.Id << " " << ItemListName(c->List) << " " << c->Preselected;
      }
    }
    EXPECT_EQ(row.AudioOnly, audioOnly.count(row.Id) == 1) << row.Id;
    if (row.AudioOnly) {
      EXPECT_EQ(Items(row.Resolution.List), std::vector<std::string>{"该格式无视频"}) << row.Id;
      EXPECT_EQ(Items(row.VideoBitrate.List), std::vector<std::string>{"无视频"}) << row.Id;
      EXPECT_EQ(Items(row.FrameRate.List), std::vector<std::string>{"无视频"}) << row.Id;
      EXPECT_EQ(Items(row.Aspect.List), std::vector<std::string>{"无视频"}) << row.Id;
      EXPECT_EQ(row.VideoCodec, nullptr) << row.Id;
      EXPECT_EQ(row.VideoTag, nullptr) << row.Id;
    }
  }
}

// Sizes and boundary items of the lists, including R16's doubled "1920*1200".
TEST(Catalogue, ItemListsHaveTheirSizesAndEnds) {
  struct Case {
    TItemList list;
    size_t size;
    const char *first;
    const char *last;
  };
  const Case cases[] = {
      {TItemList::R1, 27, "保持原分辨率", "2560*1600"},
      {TItemList::R2, 11, "112*96", "320*240"},
      {TItemList::R3, 1, "该格式无视频", "该格式无视频"},
      {TItemList::R16, 28, "保持原分辨率", "2560*1600"},
      {TItemList::R17, 27, "保持原分辨率", "2560*1600"},
      {TItemList::VB4, 15, "8 kbps", "384 kbps"},
      {TItemList::VB15, 17, "8 kbps", "600 kbps"},
      {TItemList::VB20, 9, "128 kbps", "2500 kbps"},
      {TItemList::FR1, 12, "保持原帧速率", "30.00"},
      {TItemList::FR7, 8, "1", "25"},
      {TItemList::AR1, 5, "保持原视频模式", "宽屏视频47:20模式"},
      {TItemList::AB3, 8, "4.75 kbps", "12.2 kbps"},
      {TItemList::AB1, 17, "16 kbps", "320 kbps"},
      {TItemList::SR2, 1, "8000", "8000"},
      {TItemList::SR4, 7, "8000", "48000"},
      {TItemList::CH1, 2, "立体声", "单声道"},
      {TItemList::CH2, 1, "单声道", "单声道"},
  };
  // ASSERT on the size stops a case before front() and back() are read from a list of the wrong
  // length, including an empty one.
  for (const Case &c : cases) {
    const auto &items = Items(c.list);
    ASSERT_EQ(items.size(), c.size) << ItemListName(c.list);
    EXPECT_EQ(items.front(), c.first) << ItemListName(c.list);
    EXPECT_EQ(items.back(), c.last) << ItemListName(c.list);
  }
  const auto &r16 = Items(TItemList::R16);
  EXPECT_EQ(std::count(r16.begin(), r16.end(), "1920*1200"), 2);
}

// Wrapping a name under its icon never splits its "(*.ext)" marker: the marker starts a
// line of its own.
TEST(Catalogue, ItemTextPutsTheExtensionMarkerOnALineOfItsOwn) {
  // The break goes before the first "(*.". A blank just before it is dropped, any text after the
  // marker stays on the marker's line, and a name without a marker comes back unchanged.
  const std::pair<const char *, const char *> cases[] = {
      {"iPhone MPEG-4视频(320X240)(*.mp4)", "iPhone MPEG-4视频(320X240)\n(*.mp4)"},
      {"iPad MPEG-4视频格式 XviD编码 (*.mp4)", "iPad MPEG-4视频格式 XviD编码\n(*.mp4)"},
      {"高清AVI视频格式(*.avi)(DivX视频编码)", "高清AVI视频格式\n(*.avi)(DivX视频编码)"},
      {"没有标记", "没有标记"},
  };
  for (const auto &[name, text] : cases) EXPECT_EQ(PresetItemText(name), text);
}
