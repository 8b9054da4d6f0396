/*
 * Tests the readiness rules through the fake platform. Table-driven cases change the default
 * scenario's statuses, locales and privacy texts, run the helper's core, and compare the protocol
 * lines, exit statuses, event log and the fake's counters. Availability cases call
 * unavailableReason after a --status run. Status cases check the single status line. Start cases
 * follow the checks and prompts of a dictation start. Sentence cases fill the sentence table with
 * marker texts to show that each ending tested takes its words from the platform's table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "host/process_values.h"
#include "platform/fake/expected_lines.h"
#include "platform/fake/fake_platform.h"
#include "readiness/availability.h"

namespace orlimbo {
namespace {

using namespace lines;

// The expected texts are written out in full, so the cases that keep the default table also pin
// its wording.
const std::string kSpeechSettings =
    "Allow Orlimbo in System Settings → Privacy & Security → Speech Recognition.";
const std::string kMicrophoneSettings =
    "Allow Orlimbo in System Settings → Privacy & Security → Microphone.";
// The onDeviceUnsupported sentence after withLocale with "fr-FR".
const std::string kOnDeviceFrench =
    "On-device dictation is unavailable for fr-FR. Enable this language in macOS Dictation "
    "settings, then try again.";

// One unavailableReason case: the locale and the raw speech and microphone statuses given to the
// scenario, and the reason expected, which is nullopt when dictation is available.
struct Availability {
  const char* name;
  std::string locale;
  int speechStatus;
  int microphoneStatus;
  std::optional<std::string> reason;
  int statusReads;  // speech and microphone statuses read, together
};

// Reasons are checked in the order locale, speech, microphone, and the first that applies stops
// the reading. UnsupportedLocale and NoOnDeviceSupport read no status even though their statuses
// refuse. BothRefused reads only the speech status and gives its sentence. A not-determined speech
// status (0) is no refusal, so MicrophoneDenied goes on and reads both. The unknown values 7 and
// -1 give no reason.
const Availability kAvailabilities[] = {
    {"NothingDecidedYet", "en-US", 0, 0, std::nullopt, 2},
    {"BothAuthorized", "en-US", 3, 3, std::nullopt, 2},
    {"UnsupportedLocale", "xx-YY", 1, 2, "Speech recognition is unavailable for xx-YY.", 0},
    {"NoOnDeviceSupport", "fr-FR", 1, 1, kOnDeviceFrench, 0},
    {"SpeechDenied", "en-US", 1, 3, kSpeechSettings, 1},
    {"SpeechRestricted", "en-US", 2, 3, kSpeechSettings, 1},
    {"BothRefused", "en-US", 1, 2, kSpeechSettings, 1},
    {"MicrophoneRestricted", "en-US", 3, 1, kMicrophoneSettings, 2},
    {"MicrophoneDenied", "en-US", 0, 2, kMicrophoneSettings, 2},
    {"UnknownStatusesAreNotRefusals", "en-US", 7, -1, std::nullopt, 2},
};

class AvailabilityTest : public testing::TestWithParam<Availability> {};

TEST_P(AvailabilityTest, GivesTheFirstReasonThatApplies) {
  const Availability& c = GetParam();
  FakePlatform fake;
  // en-US is on-device, fr-FR maps to false, and any other locale, such as xx-YY, is absent from
  // the map.
  fake.scenario.onDeviceByLocale = {{"en-US", true}, {"fr-FR", false}};
  fake.scenario.speechAuthorization = c.speechStatus;
  fake.scenario.microphoneAuthorization = c.microphoneStatus;
  fake.run({"--status", "--locale", c.locale});
  // The counters are zeroed after the run so that the count at the end covers only the reads
  // unavailableReason makes.
  fake.speech.statusReads = fake.privacy.statusReads = 0;

  EXPECT_EQ(unavailableReason(), c.reason);
  EXPECT_EQ(fake.speech.statusReads + fake.privacy.statusReads, c.statusReads);
}

// The name lambda gives each instance its case's name, so a failure says which case broke.
INSTANTIATE_TEST_SUITE_P(Readiness, AvailabilityTest, testing::ValuesIn(kAvailabilities),
                         [](const auto& test) { return std::string(test.param.name); });

// One --status run: its arguments, a change to the default scenario, and the single line expected
// on output.
struct StatusCase {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void(FakePlatform&)> setup;
  std::string line;
};

// Leaves the default scenario as it is, which the first status case shows to be available for
// en-US.
void noSetup(FakePlatform&) {}

// The status line names the locale even when dictation is unavailable. In LocaleReasonComesFirst
// two reasons apply, an unsupported de-DE and an unreachable microphone, and only the locale's is
// reported. PrivacyTextsAreNotLookedAt shows that missing texts, which end a start, leave --status
// available.
const StatusCase kStatusCases[] = {
    {"AvailableWithDefaultLocale", {"--status"}, noSetup,
     R"({"type":"status","available":true,"locale":"en-US","reason":null})"},
    {"UnsupportedLocale", {"--locale", "de-DE", "--status"}, noSetup,
     R"({"type":"status","available":false,"locale":"de-DE","reason":"Speech recognition is unavailable for de-DE."})"},
    {"RefusedPermission", {"--status"}, [](FakePlatform& f) { f.scenario.microphoneAuthorization = 2; },
     R"({"type":"status","available":false,"locale":"en-US","reason":")" + kMicrophoneSettings +
         R"("})"},
    {"PrivacyTextsAreNotLookedAt", {"--status"},
     [](FakePlatform& f) { f.scenario.infoPlist.clear(); },
     R"({"type":"status","available":true,"locale":"en-US","reason":null})"},
    {"NoWayToAMicrophone",
     {"--status"},
     [](FakePlatform& f) { f.scenario.microphoneReachable = false; },
     R"({"type":"status","available":false,"locale":"en-US","reason":"No usable microphone was found."})"},
    {"LocaleReasonComesFirst",
     {"--status", "--locale", "de-DE"},
     [](FakePlatform& f) { f.scenario.microphoneReachable = false; },
     R"({"type":"status","available":false,"locale":"de-DE","reason":"Speech recognition is unavailable for de-DE."})"},
};

class StatusReportTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusReportTest, WritesOneLineAndExitsZeroWithoutRecording) {
  const StatusCase& c = GetParam();
  FakePlatform fake;
  c.setup(fake);
  fake.run(c.arguments);

  EXPECT_EQ(fake.lines(), std::vector<std::string>{c.line});
  EXPECT_EQ(fake.process.exitStatuses, std::vector<int>{0});
  // No session, no reader, no prompt.
  EXPECT_EQ(fake.events, (EventLog{"out " + c.line, "exit 0"}));
  EXPECT_EQ(fake.privacy.prompts, 0);
  // A status check may ask once whether a microphone is reachable, which NoWayToAMicrophone
  // depends on, and never more.
  EXPECT_LE(fake.audio.reachChecks, 1);
}

INSTANTIATE_TEST_SUITE_P(Readiness, StatusReportTest, testing::ValuesIn(kStatusCases),
                         [](const auto& test) { return std::string(test.param.name); });

// One start with the default arguments. An exitStatus of -1 means that the run must not exit at
// all.
struct StartCase {
  const char* name;
  std::function<void(FakePlatform&)> setup;
  std::vector<std::string> lines;
  int exitStatus;
};

const std::string kMissingTexts =
    error("The dictation helper is missing its macOS permission descriptions. Update Orlimbo.");
const std::string kSpeechNotGranted = error(
    "Speech recognition permission was not granted. Allow Orlimbo in Privacy & Security "
    "settings.");
const std::string kMicrophoneNotGranted = error(
    "Microphone permission was not granted. Allow Orlimbo in Privacy & Security settings.");

// The expected lines show the order of a start. The locale, earlier refusals and the privacy texts
// are checked before kStarting is written, so those cases end with a lone error. Prompts are
// answered after kStarting. Either missing text is enough, an empty text still counts as present,
// and a speech prompt answering 0, 1 or 2 is a refusal in each case.
const StartCase kStartCases[] = {
    {"BothGranted", noSetup, {kStarting, kListening}, -1},
    {"UnsupportedLocale", [](FakePlatform& f) { f.scenario.onDeviceByLocale.clear(); },
     {error("Speech recognition is unavailable for en-US.")}, 1},
    {"SpeechRefusedBefore", [](FakePlatform& f) { f.scenario.speechAuthorization = 2; },
     {error(kSpeechSettings)}, 1},
    {"NoMicrophoneText",
     [](FakePlatform& f) { f.scenario.infoPlist.erase("NSMicrophoneUsageDescription"); },
     {kMissingTexts}, 1},
    {"NoSpeechText",
     [](FakePlatform& f) { f.scenario.infoPlist.erase("NSSpeechRecognitionUsageDescription"); },
     {kMissingTexts}, 1},
    {"EmptyTextCountsAsPresent",
     [](FakePlatform& f) { f.scenario.infoPlist["NSMicrophoneUsageDescription"] = ""; },
     {kStarting, kListening}, -1},
    {"SpeechDeniedAtPrompt", [](FakePlatform& f) { f.scenario.speechPrompt = 1; },
     {kStarting, kSpeechNotGranted}, 1},
    {"SpeechRestrictedAtPrompt", [](FakePlatform& f) { f.scenario.speechPrompt = 2; },
     {kStarting, kSpeechNotGranted}, 1},
    {"SpeechStillUndecided", [](FakePlatform& f) { f.scenario.speechPrompt = 0; },
     {kStarting, kSpeechNotGranted}, 1},
    {"MicrophoneRefusedAtPrompt", [](FakePlatform& f) { f.scenario.microphonePrompt = false; },
     {kStarting, kMicrophoneNotGranted}, 1},
};

class StartTest : public testing::TestWithParam<StartCase> {};

TEST_P(StartTest, WalksThroughTheChecksAndPrompts) {
  const StartCase& c = GetParam();
  FakePlatform fake;
  c.setup(fake);
  fake.run();
  EXPECT_EQ(fake.lines(), c.lines);
  // Here -1 marks a run left listening, so no exit status may have been recorded.
  if (c.exitStatus < 0) {
    EXPECT_TRUE(fake.process.exitStatuses.empty());
  } else {
    EXPECT_EQ(fake.process.exitStatuses, std::vector<int>{c.exitStatus});
  }
}

INSTANTIATE_TEST_SUITE_P(Readiness, StartTest, testing::ValuesIn(kStartCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(StartTest, AsksForSpeechBeforeTheMicrophoneAndWaitsForEachAnswer) {
  FakePlatform fake;
  // Without answers both prompts stay open, and each service keeps its completion in openPrompt
  // for the test to call.
  fake.scenario.speechPrompt.reset();
  fake.scenario.microphonePrompt.reset();
  fake.run();
  EXPECT_EQ(fake.lines(), std::vector<std::string>{kStarting});
  // The microphone prompt is not shown while the speech prompt is still open.
  EXPECT_EQ(fake.privacy.prompts, 0);

  fake.advanceBy(600);  // prompts have no time limit
  fake.speech.openPrompt(kSpeechAuthorized);
  fake.queue.runUntilIdle();
  // Once speech is granted the microphone prompt opens, and nothing more is written until it is
  // answered.
  EXPECT_EQ(fake.privacy.prompts, 1);
  EXPECT_EQ(fake.lines(), std::vector<std::string>{kStarting});

  fake.privacy.openPrompt(true);
  fake.queue.runUntilIdle();
  EXPECT_EQ(fake.lines(), (std::vector<std::string>{kStarting, kListening}));
}

// A session does not ask whether a microphone is reachable: it finds out by
// opening one, after "starting", and says so then.
TEST(StartTest, UnreachableMicrophoneEndsRightAfterStarting) {
  FakePlatform fake;
  fake.scenario.microphoneReachable = false;
  fake.scenario.microphone = {0, 0};
  fake.run();
  EXPECT_EQ(fake.lines(), (std::vector<std::string>{kStarting, kNoMicrophone}));
  // inputReachable is never called, so the kNoMicrophone line comes from opening the input with
  // the scenario's microphone set to {0, 0}, not from microphoneReachable.
  EXPECT_EQ(fake.audio.reachChecks, 0);
}

// Every sentence comes from the platform's table, so a platform can give
// advice that fits it.
struct SentenceCase {
  const char* name;
  // The member of Sentences that the case's ending should use; the test writes a marker text
  // through it.
  std::string Sentences::*sentence;
  std::function<void(FakePlatform&)> setup;
  std::vector<std::string> arguments;
  // The text expected in the last error line: the name of the first case that uses the same
  // member, followed by the locale when the sentence has a placeholder.
  std::string shown;
};

// NoThreadToStartTheMicrophone and NoAnswerFromTheAudioSystem share a member with an earlier case,
// so they expect that earlier case's name.
const SentenceCase kSentenceCases[] = {
    {"NoRecognizer", &Sentences::noRecognizer, noSetup, {"--locale", "xx"}, "NoRecognizer xx"},
    {"OnDeviceUnsupported",
     &Sentences::onDeviceUnsupported,
     [](FakePlatform& f) { f.scenario.onDeviceByLocale["en-US"] = false; },
     {},
     "OnDeviceUnsupported en-US"},
    {"SpeechRefusedEarlier",
     &Sentences::speechRefusedEarlier,
     [](FakePlatform& f) { f.scenario.speechAuthorization = 1; },
     {},
     "SpeechRefusedEarlier"},
    {"MicrophoneRefusedEarlier",
     &Sentences::microphoneRefusedEarlier,
     [](FakePlatform& f) { f.scenario.microphoneAuthorization = 2; },
     {},
     "MicrophoneRefusedEarlier"},
    {"PrivacyTextsMissing",
     &Sentences::privacyTextsMissing,
     [](FakePlatform& f) { f.scenario.infoPlist.clear(); },
     {},
     "PrivacyTextsMissing"},
    {"SpeechPromptRefused",
     &Sentences::speechPromptRefused,
     [](FakePlatform& f) { f.scenario.speechPrompt = 1; },
     {},
     "SpeechPromptRefused"},
    {"MicrophonePromptRefused",
     &Sentences::microphonePromptRefused,
     [](FakePlatform& f) { f.scenario.microphonePrompt = false; },
     {},
     "MicrophonePromptRefused"},
    {"NoMicrophone",
     &Sentences::noMicrophone,
     [](FakePlatform& f) {
       f.scenario.microphone = {0, 0};
     },
     {},
     "NoMicrophone"},
    {"MicrophoneStartFailed",
     &Sentences::microphoneStartFailed,
     [](FakePlatform& f) { f.scenario.microphoneStartFails = true; },
     {},
     "MicrophoneStartFailed"},
    // Where the engine says why it failed, its reason decides.
    {"NoThreadForTheMicrophone",
     &Sentences::noThread,
     [](FakePlatform& f) {
       // Same microphone as NoMicrophone, but the out-of-resources fault turns the ending into
       // noThread.
       f.scenario.microphone = {0, 0};
       f.scenario.microphoneFault = AudioEngineFault::kOutOfResources;
     },
     {},
     "NoThreadForTheMicrophone"},
    {"NoThreadToStartTheMicrophone",
     &Sentences::noThread,
     [](FakePlatform& f) {
       // A start failure with the same fault also ends with noThread, not with
       // microphoneStartFailed.
       f.scenario.microphoneStartFails = true;
       f.scenario.microphoneFault = AudioEngineFault::kOutOfResources;
     },
     {},
     "NoThreadForTheMicrophone"},
    {"NoAnswerFromTheAudioSystem",
     &Sentences::microphoneStartFailed,
     [](FakePlatform& f) {
       // kNoAnswerInTime gives no noThread: the missing microphone ends as a start failure instead
       // of noMicrophone.
       f.scenario.microphone = {0, 0};
       f.scenario.microphoneFault = AudioEngineFault::kNoAnswerInTime;
     },
     {},
     "MicrophoneStartFailed"},
};

class SentenceTableTest : public testing::TestWithParam<SentenceCase> {};

TEST_P(SentenceTableTest, EndsWithThePlatformsSentence) {
  const SentenceCase& c = GetParam();
  FakePlatform fake;
  // Each sentence reads as the name of the first case that shows it.
  for (auto each = std::rbegin(kSentenceCases); each != std::rend(kSentenceCases); ++each) {
    // Walking backwards lets earlier cases overwrite later ones. noThread is first set to
    // "NoThreadToStartTheMicrophone" and then to "NoThreadForTheMicrophone", which stays.
    fake.sentences.*each->sentence = each->name;
  }
  // The placeholders are added after the loop, so NoRecognizer with --locale xx shows
  // "NoRecognizer xx" and OnDeviceUnsupported shows the default en-US.
  fake.sentences.noRecognizer += " {locale}";
  fake.sentences.onDeviceUnsupported += " {locale}";
  c.setup(fake);
  fake.run(c.arguments);
  // Calling back() on an empty vector is undefined behaviour, so the test stops here if nothing
  // was written.
  ASSERT_FALSE(fake.lines().empty());
  EXPECT_EQ(fake.lines().back(), error(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Readiness, SentenceTableTest, testing::ValuesIn(kSentenceCases),
                         [](const auto& test) { return std::string(test.param.name); });

// After a default start reaches listening, a recognition error without noThread ends with the
// recognitionFailed sentence.
TEST(SentenceTableTest, RecognitionFailureUsesThePlatformsSentence) {
  FakePlatform fake;
  fake.sentences.recognitionFailed = "Check your sound settings.";
  fake.run();
  fake.recognitionError();
  EXPECT_EQ(fake.lines().back(), error("Check your sound settings."));
}

// The same error with noThread set picks the noThread sentence instead.
TEST(SentenceTableTest, ARecognizerRefusedAThreadSaysTheSystemIsOutOfResources) {
  FakePlatform fake;
  fake.sentences.noThread = "Out of resources.";
  fake.run();
  fake.recognitionRefusedAThread();
  EXPECT_EQ(fake.lines().back(), error("Out of resources."));
}

// Only the first placeholder is replaced, and the result is not searched again.
TEST(SentenceTableTest, LocaleFillsItsPlaceholderOnce) {
  EXPECT_EQ(withLocale("For {locale}.", "fr-FR"), "For fr-FR.");
  EXPECT_EQ(withLocale("No placeholder.", "fr-FR"), "No placeholder.");
  // A locale is user input: a placeholder inside it stays as given.
  EXPECT_EQ(withLocale("For {locale}.", "{locale}"), "For {locale}.");
}

}  // namespace
}  // namespace orlimbo
