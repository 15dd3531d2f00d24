// The helpers of base/ that every layer shares: decimal numbers, UTC text,
// a Status as one line, and the durable replace of a file.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "base/FileOps.h"
#include "base/ParseDecimal.h"
#include "base/Status.h"
#include "base/UtcTime.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(ParseDecimal, AcceptsDigitsInRangeOnly) {
  struct Case {
    const char* text;
    long long low, high;
    std::optional<long long> expected;
  };
  const Case cases[] = {
      {"0", 0, 65535, 0},
      {"65535", 0, 65535, 65535},
      {"007", 0, 10, 7},
      {"65536", 0, 65535, std::nullopt},
      {"", 0, 10, std::nullopt},
      {"-1", 0, 10, std::nullopt},
      {"-0", 0, 10, std::nullopt},  // no sign where none may stand
      {"-5", -10, 10, -5},
      {"-11", -10, 10, std::nullopt},
      {"+5", 0, 10, std::nullopt},
      {" 5", 0, 10, std::nullopt},
      {"5 ", 0, 10, std::nullopt},
      {"5x", 0, 10, std::nullopt},
      {"0x10", 0, 100, std::nullopt},
      {"1e3", 0, 10000, std::nullopt},
      {"99999999999999999999", 0, LLONG_MAX, std::nullopt},  // beyond long long
      {"9223372036854775807", 0, LLONG_MAX, LLONG_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.low, c.high), c.expected) << '"' << c.text << '"';
}

TEST(FormatUtc, EveryStyleOfOneTime) {
  // 2026-12-17T03:21:18.123Z
  const std::chrono::system_clock::time_point when{std::chrono::milliseconds(1797477678123LL)};
  EXPECT_EQ(FormatUtc(when, UtcStyle::kLog), "2026-12-17T03:21:18.123Z");
  EXPECT_EQ(FormatUtc(when, UtcStyle::kIso), "2026-12-17T03:21:18Z");
  EXPECT_EQ(FormatUtc(when, UtcStyle::kFileStamp), "20261217T032118Z");
  EXPECT_EQ(FormatUtc(when, UtcStyle::kFileStampMillis), "20261217T032118.123Z");
  EXPECT_EQ(FormatUtc(when, UtcStyle::kClock), "03:21:18Z");
  EXPECT_EQ(FormatUtc(std::chrono::system_clock::time_point{}, UtcStyle::kLog), "1970-01-01T00:00:00.000Z");
  // Before 1970 the milliseconds still count forward within their second.
  const std::chrono::system_clock::time_point before{std::chrono::milliseconds(-1)};
  EXPECT_EQ(FormatUtc(before, UtcStyle::kLog), "1969-12-31T23:59:59.999Z");
}

TEST(FormatUtc, CalendarEdgesAgreeWithTheCLibrary) {
  // The calendar is worked out without gmtime; it must agree with it across
  // leap days, century rules, year ends and times before 1970.
  struct Case {
    long long millis;
    const char* text;
  };
  const Case cases[] = {
      {951782400000LL, "2000-02-29T00:00:00.000Z"},    // a leap day in a year divisible by 400
      {4107542399999LL, "2100-02-28T23:59:59.999Z"},   // 2100 has no 29 February
      {4107542400000LL, "2100-03-01T00:00:00.000Z"},
      {1709164800500LL, "2024-02-29T00:00:00.500Z"},
      {1798761599999LL, "2026-12-31T23:59:59.999Z"},
      {-86400001LL, "1969-12-30T23:59:59.999Z"},
      {7258118400000LL, "2200-01-01T00:00:00.000Z"},    // near the end of what a time_point holds
  };
  for (const Case& c : cases) {
    const std::chrono::system_clock::time_point when{std::chrono::milliseconds(c.millis)};
    EXPECT_EQ(FormatUtc(when, UtcStyle::kLog), c.text) << c.millis;
    const std::time_t seconds = static_cast<std::time_t>(c.millis >= 0 ? c.millis / 1000 : (c.millis - 999) / 1000);
    std::tm utc{};
    ASSERT_NE(::gmtime_r(&seconds, &utc), nullptr);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y%m%dT%H%M%S", &utc);
    EXPECT_EQ(FormatUtc(when, UtcStyle::kFileStamp), std::string(expected) + "Z") << c.millis;
  }
  // Written into a caller's buffer: the same text, its length returned.
  char text[kUtcTextRoom];
  const std::chrono::system_clock::time_point when{std::chrono::milliseconds(1797477678123LL)};
  EXPECT_EQ(FormatUtcInto(when, UtcStyle::kFileStampMillis, text), 20u);
  EXPECT_STREQ(text, "20261217T032118.123Z");
}

TEST(StatusToString, NamesStepSubjectAndSystemText) {
  EXPECT_EQ(Status::Ok().ToString(), "ok");
  EXPECT_EQ(Status::Error(Status::Step::kSync, "/d/Server.map.tmp", ENOSPC).ToString(),
            "fsync /d/Server.map.tmp: No space left on device");
  EXPECT_EQ(Status::Error(Status::Step::kFormat, "/d/Server.map", 0).ToString(), "format /d/Server.map");
  EXPECT_EQ(Status::Error(Status::Step::kNoMap, "", 0).ToString(), "no_map");
}

// The durable replace: the target holds the old bytes or all the new ones,
// and no temporary file outlives a failure.
class DurableReplace : public ::testing::Test {
 protected:
  TempDir dir;
  std::string target = dir.File("out");
  std::string temporary = dir.File("out.tmp");
  std::string folder = dir.path().string();

  int OpenWith(const std::vector<std::uint8_t>& bytes) {
    const int fd = OpenReplacement(temporary.c_str(), 0644);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(WriteAll(fd, bytes.data(), bytes.size()), 0);
    return fd;
  }
};

TEST_F(DurableReplace, CommitPutsTheWholeNewFileInPlace) {
  WriteFile(target, {1, 2, 3});
  const int fd = OpenWith({4, 5});
  EXPECT_EQ(ReadFile(target), (std::vector<std::uint8_t>{1, 2, 3}));  // untouched until the commit
  EXPECT_TRUE(CommitReplacement(fd, temporary.c_str(), target.c_str(), folder.c_str()).ok());
  EXPECT_EQ(ReadFile(target), (std::vector<std::uint8_t>{4, 5}));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(DurableReplace, FailuresLeaveTheTargetAndNoTemporary) {
  // A folder at the target's name: the rename fails and says so.
  fs::create_directory(target);
  const StepError renamed = CommitReplacement(OpenWith({4}), temporary.c_str(), target.c_str(), folder.c_str());
  EXPECT_EQ(renamed.step, Status::Step::kRename);
  EXPECT_EQ(renamed.errorCode, EISDIR);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(temporary));

  fs::remove(target);
  AbandonReplacement(OpenWith({4}), temporary.c_str());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(DurableReplace, RenameWithoutReplaceNeverOverwrites) {
  WriteFile(target, {1});
  WriteFile(temporary, {2});
  const StepError refused = RenameDurably(temporary.c_str(), target.c_str(), folder.c_str(), RenameMode::kNoReplace);
  EXPECT_EQ(refused.step, Status::Step::kRename);
  EXPECT_EQ(refused.errorCode, EEXIST);
  EXPECT_EQ(ReadFile(target), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(ReadFile(temporary), (std::vector<std::uint8_t>{2}));

  EXPECT_TRUE(RenameDurably(temporary.c_str(), target.c_str(), folder.c_str(), RenameMode::kReplace).ok());
  EXPECT_EQ(ReadFile(target), (std::vector<std::uint8_t>{2}));
}

}  // namespace
