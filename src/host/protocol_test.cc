#include "host/protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_platform.h"

namespace orlimbo {
namespace {

class EmitTest : public testing::Test {
 protected:
  // emit needs the process-wide platform and lock that start-up creates.
  void SetUp() override {
    fake.run({"--status"});
    fake.events.clear();
    fake.process.writes = 0;
  }
  FakePlatform fake;
};

// Only an interim or a level may be dropped for a later one; every other
// message is written whatever comes after it.
TEST_F(EmitTest, WritesOneLineAndOnlyInterimsAndLevelsAreReplaceable) {
  fake.process.lineKinds.clear();
  emit(stateMessage("listening"));
  emit(interimMessage("hello"));
  emit(levelMessage(0.67));
  emit(finalMessage("hello"));
  emit(errorMessage("Failed."));
  EXPECT_EQ(fake.process.writes, 5);
  EXPECT_EQ(fake.process.lineKinds,
            (std::vector<LineKind>{LineKind::kPlain, LineKind::kInterim, LineKind::kLevel,
                                   LineKind::kPlain, LineKind::kPlain}));
  EXPECT_EQ(fake.lines()[0], R"({"type":"state","state":"listening"})");
}

TEST_F(EmitTest, ALevelIsANumberWithTwoDecimalsAtMost) {
  emit(levelMessage(0.0));
  emit(levelMessage(0.67));
  emit(levelMessage(1.0));
  EXPECT_EQ(fake.lines(), (std::vector<std::string>{R"({"type":"level","level":0.0})",
                                                    R"({"type":"level","level":0.67})",
                                                    R"({"type":"level","level":1.0})"}));
}

TEST_F(EmitTest, AnyTranscriptStaysValidJsonOnOneLine) {
  const std::string texts[] = {
      "say \"hi\" \\ then /",
      "tab\tnew\nline\r\x01\x1f",
      "Grüße, 你好, 👩‍👩‍👧",
      std::string("nul\0byte", 8),
      "\u2028\u2029",
  };
  for (const std::string& text : texts) {
    fake.events.clear();
    emit(interimMessage(text));
    ASSERT_EQ(fake.lines().size(), 1u);
    const std::string line = fake.lines()[0];
    EXPECT_EQ(line.find('\n'), std::string::npos);
    nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["text"], text);
    EXPECT_EQ(parsed.dump(), nlohmann::json::parse(line).dump());
  }
}

// A transcript with a broken byte must still reach the host: the byte is
// written as U+FFFD rather than the whole message being lost.
TEST_F(EmitTest, InvalidUtf8IsReplacedNotDropped) {
  emit(finalMessage("caf\xC3 ok \xFF"));
  EXPECT_EQ(fake.lines(),
            std::vector<std::string>{"{\"type\":\"final\",\"text\":\"caf\xEF\xBF\xBD ok "
                                     "\xEF\xBF\xBD\"}"});
}

TEST_F(EmitTest, StatusCarriesANullReasonWhenAvailable) {
  const std::string reason = "Why.";
  emit(statusMessage(true, "en-US", nullptr));
  emit(statusMessage(false, "x", &reason));
  EXPECT_EQ(fake.lines(),
            (std::vector<std::string>{
                R"({"type":"status","available":true,"locale":"en-US","reason":null})",
                R"({"type":"status","available":false,"locale":"x","reason":"Why."})"}));
}

}  // namespace
}  // namespace orlimbo
