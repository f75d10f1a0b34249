// What quorvel-cli draws on a terminal: widths of mixed text, cuts on whole characters,
// and progress lines that fit the terminal whatever its width and the file's name.
#include <gtest/gtest.h>

#include "BatchRows.h"
#include "CommandLine.h"
#include "PresetConvertArgs.h"
#include "TerminalView.h"
#include "TextWidth.h"

namespace {

// True when AText is whole UTF-8 characters.
bool WholeUtf8(const std::string &AText) {
  // The lead byte gives the length: under 0x80 one byte, from 0xC0 two, from 0xE0 three, from 0xF0
  // four. A stray continuation byte (0x80 to 0xBF) gives 0 and fails; for example 中 is a lead byte
  // from 0xE0 plus two more bytes.
  for (std::size_t i = 0; i < AText.size();) {
    const unsigned char c = static_cast<unsigned char>(AText[i]);
    const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // A character that runs past the end, as a cut in the middle of a sequence leaves, fails.
    if (n == 0 || i + n > AText.size()) return false;
    // Each byte after the lead must have the form 10xxxxxx.
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(AText[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

TEST(TerminalText, WidthsAndCutsKeepWholeCharacters) {
  EXPECT_EQ(cli::DisplayWidth("abc"), 3u);
  // Each CJK character takes two columns: 2 + 2 + 3 = 7.
  EXPECT_EQ(cli::DisplayWidth("中文abc"), 7u);
  EXPECT_EQ(cli::DisplayWidth("ｆｕｌｌ"), 8u);   // full-width Latin
  EXPECT_EQ(cli::DisplayWidth("e\xCC\x81"), 1u);  // e + combining acute
  EXPECT_EQ(cli::DisplayWidth("\xFF\xFE"
                              "a"),
            3u);  // bytes that are not UTF-8: one each
  const struct {
    std::string Text;
    std::size_t Columns;
    std::string Cut;
  } cuts[] = {{"中文abc", 3, "中"}, {"中文abc", 4, "中文"},         {"中文abc", 5, "中文a"},
              {"a中", 2, "a"},      {"e\xCC\x81x", 1, "e\xCC\x81"}, {"abc", 0, ""}};
  // A cut never goes over Columns and never splits a character. At 3 columns "中文abc" gives only
  // "中", because 中文 needs 4; the combining accent stays with its e in 1 column.
  for (const auto &c : cuts) EXPECT_EQ(cli::CutToWidth(c.Text, c.Columns), c.Cut) << c.Text;
  // "很长" takes 4 columns and "..." takes 3, making 7. At 10 columns the whole name, exactly 10
  // wide, fits unchanged.
  EXPECT_EQ(cli::FitToWidth("很长的名字", 7), "很长...");
  EXPECT_EQ(cli::FitToWidth("很长的名字", 10), "很长的名字");
}

TEST(TerminalText, ProgressLinesFitTheTerminal) {
  cli::TRunningState run;
  run.HasReport = true;
  run.Speed = 2.5;
  // Durations are in microseconds: 12 of 60 seconds is the 20% checked below.
  run.Last.CurrentDuration = 12'000'000;
  run.Last.TotalDuration = 60'000'000;
  run.Last.CurrentSize = 3 << 20;
  for (const std::string name :
       {std::string("clip.mp4"), std::string("很长的中文名字的视频文件用来测试终端宽度的截断.mkv"),
        std::string(120, 'x') + ".avi"}) {
    TBatchItem item;
    item.Source = "/films/" + name;
    // The widths go down to 12 columns, narrower than any of the names.
    for (const std::size_t columns : {120u, 80u, 40u, 24u, 12u}) {
      SCOPED_TRACE(name + " at " + std::to_string(columns));
      const std::string line = cli::RunningLine(item, run, columns);
      // Every line stays at least one column short of the terminal's width.
      EXPECT_LE(cli::DisplayWidth(line), columns - 1) << line;
      EXPECT_TRUE(WholeUtf8(line)) << line;
      EXPECT_NE(line.find("20%"), std::string::npos) << line;  // the share always shows
      // The bar and the speed are only required from 80 columns up; narrower lines may leave them
      // out.
      if (columns >= 80) {
        EXPECT_NE(line.find("[####"), std::string::npos) << line;
        EXPECT_NE(line.find("2.5x"), std::string::npos) << line;
      }
    }
  }
}

// GNU forms of the same options, and what is refused.
TEST(TerminalText, OptionsTakeTheGnuForms) {
  const struct {
    std::vector<std::string> Args;
    int Preset, Jobs;
    std::string Output, Error;
    std::vector<std::string> Sources;
  } cases[] = {
      {{"-p200", "-j2", "a"}, 200, 2, "", "", {"a"}},
      {{"--preset=200", "--jobs=3", "--output=/o", "a"}, 200, 3, "/o", "", {"a"}},
      {{"a", "--preset", "200", "-o", "/o", "b"}, 200, 0, "/o", "", {"a", "b"}},
      {{"-p", "200", "--", "-a", "--jobs=2"}, 200, 0, "", "", {"-a", "--jobs=2"}},
      {{"-p", "200", "-", "a"}, 200, 0, "", "", {"-", "a"}},
      {{"-p", "200", "--json=1", "a"}, 0, 0, "", "--json takes no value", {}},
      {{"-p", "200", "--jobs"}, 0, 0, "", "--jobs needs a value", {}},
      {{"-p", "200", "-x", "a"}, 0, 0, "", "unknown option -x", {}},
      {{"-p", "200", "--output=", "a"}, 0, 0, "", "--output needs a folder", {}},
  };
  // A case with an Error must be refused with exactly that message. The others must parse to the
  // listed fields, with Jobs 0 and Output empty when they are not given. After "--" every word is
  // a source even if it starts with "-", and a lone "-" is a source too.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    cli::TPresetConvertArgs args;
    std::string error;
    const bool ok = cli::ParsePresetConvertArgs(c.Args, args, error);
    if (!c.Error.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.Error);
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(args.PresetId, c.Preset);
    EXPECT_EQ(args.Jobs, c.Jobs);
    EXPECT_EQ(args.OutputDir, c.Output);
    EXPECT_EQ(args.Sources, c.Sources);
  }
  // After "--", --help is a source name and not a request for help.
  EXPECT_TRUE(cli::AsksForHelp({"-p", "200", "--help"}));
  EXPECT_FALSE(cli::AsksForHelp({"-p", "200", "--", "--help"}));
}
