/*
 * Runs the "info" command in-process through cli::Run, capturing stdout and stderr in string
 * streams, and checks the exit code and both texts. A readable file must print exactly the probe's
 * information text. A missing or empty file prints the probe's error on stderr. Malformed argument
 * lists are usage errors that print the usage line and nothing on stdout.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "AVProbe.h"
#include "CliCommands.h"
#include "MediaFixtures.h"

namespace {

struct TResult {
  int Code;
  std::string Out, Err;
};

// Both streams are captured so a test can see that nothing went to the wrong one.
TResult RunCli(const std::vector<std::string> &AArgs) {
  std::ostringstream out, err;
  const int code = cli::Run(AArgs, out, err);
  return {code, out.str(), err.str()};
}

TEST(CliInfo, PrintsTheInformationTextAndSucceeds) {
  const std::string path = qvtest::Fixture(qvtest::TFixture::Mp4);
  const TResult r = RunCli({"info", path});
  EXPECT_EQ(r.Code, cli::kExitOk) << r.Err;
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(path));
  EXPECT_EQ(r.Out, probe.FileInfoText());
  // rfind with position 0 only matches at the start, so this checks that the text opens with the
  // file name line.
  EXPECT_EQ(r.Out.rfind("File Name: " + path + "\n", 0), 0u);
}

TEST(CliInfo, PrintsTheProbesErrorAndFails) {
  const std::string missing = qvtest::FixtureDir() + "/missing.mp4";
  TResult r = RunCli({"info", missing});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, missing + ": No such file or directory\n");
  const std::string empty = qvtest::Fixture(qvtest::TFixture::ZeroLength);
  r = RunCli({"info", empty});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_EQ(r.Err, empty + ": Invalid data found when processing input\n");
}

TEST(CliInfo, BadCommandLinesAreUsageErrors) {
  // No arguments, no path, two paths, an empty path, an unknown command, and an unknown option
  // before the path.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"info"}, {"info", "a", "b"}, {"info", ""}, {"nonsense"}, {"info", "--bogus", "a"}};
  for (const auto &args : cases) {
    const TResult r = RunCli(args);
    EXPECT_EQ(r.Code, cli::kExitUsage) << testing::PrintToString(args);
    EXPECT_NE(r.Err.find("usage: quorvel-cli"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

}  // namespace
