/*
 * Checks how the program brings the sound system up and takes it down, by comparing the calls that
 * a scripted fake OpenAL library records with expected lists. A script text steers the fake: which
 * extensions it has, what it lists, and which call returns null, raises an error or hangs. The
 * first tests call the set-up functions directly through the AudioSetup fixture; the later ones
 * run the whole program and also check its output, status and diagnostics. Configuring the fake
 * again starts a fresh call log, so tests do it after their preparations and before the step they
 * measure.
 */
#include "audio_setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_fixture.hpp"
#include "console.hpp"
#include "fake_openal_control.hpp"
#include "platform/watchdog.hpp"
#include "program_run.hpp"

namespace hanoi {
namespace {

using testing::call_names;
using testing::calls_that_matter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeOpenAl;
using testing::Launch;
using testing::run_program;

class AudioSetup : public ::testing::Test {
 protected:
  // Starts each test from the fake's default behaviour, so that no script is carried over from the
  // test before.
  void SetUp() override { fake.configure(""); }

  std::shared_ptr<const AudioLibrary> load(const std::string& script) {
    return testing::load_fake_library(fake, script);
  }

  FakeOpenAl fake;
};

// Each extension probe takes four calls: clear the pending error, ask for the extension, look up
// its value, then query the error again. Two probes and the two version queries make the ten calls
// listed. The fake's 4115 is the 0x1013 that the library object must report.
TEST_F(AudioSetup, probes_both_extensions_then_the_version_without_a_device) {
  const auto library = load("");
  EXPECT_THAT(fake.calls(),
              ElementsAre("alcGetError(NULL) = 0", "alcIsExtensionPresent(NULL, ALC_ENUMERATE_ALL_EXT) = 1",
                          "alcGetEnumValue(NULL, ALC_ALL_DEVICES_SPECIFIER) = 4115", "alcGetError(NULL) = 0",
                          "alcGetError(NULL) = 0", "alcIsExtensionPresent(NULL, ALC_EXT_thread_local_context) = 1",
                          "alcGetProcAddress(NULL, alcSetThreadContext)", "alcGetError(NULL) = 0",
                          "alcGetIntegerv(NULL, ALC_MAJOR_VERSION, 1)", "alcGetIntegerv(NULL, ALC_MINOR_VERSION, 1)"));
  EXPECT_EQ(library->all_devices_specifier(), 0x1013);
  EXPECT_NE(library->set_thread_context(), nullptr);
}

// With no extension present, a probe ends after the clearing query and the presence check, which
// leaves two calls per probe. An unusable extension shows as a specifier of 0 or a null entry
// point, and callers choose their fallback by that.
TEST_F(AudioSetup, skips_the_lookups_of_extensions_that_are_absent) {
  const auto library = load("extensions=");
  EXPECT_THAT(call_names(fake.calls()), ElementsAre("alcGetError", "alcIsExtensionPresent", "alcGetError",
                                                    "alcIsExtensionPresent", "alcGetIntegerv", "alcGetIntegerv"));
  EXPECT_EQ(library->all_devices_specifier(), 0);
  EXPECT_EQ(library->set_thread_context(), nullptr);
}

// The zero or null result already settles the matter, so the second alcGetError of each probe is
// left out: three calls per probe instead of four.
TEST_F(AudioSetup, a_zero_enum_or_a_null_entry_point_is_unusable_and_not_followed_by_an_error_query) {
  const auto library = load("enum_value=0;null=alcGetProcAddress");
  EXPECT_THAT(call_names(fake.calls()),
              ElementsAre("alcGetError", "alcIsExtensionPresent", "alcGetEnumValue", "alcGetError",
                          "alcIsExtensionPresent", "alcGetProcAddress", "alcGetIntegerv", "alcGetIntegerv"));
  EXPECT_EQ(library->all_devices_specifier(), 0);
  EXPECT_EQ(library->set_thread_context(), nullptr);
}

TEST_F(AudioSetup, an_error_after_a_successful_lookup_makes_the_extension_unusable) {
  // The first alcGetError of each probe only clears; the second one decides.
  const auto library = load("raise=alcGetEnumValue:0xA003;raise=alcGetProcAddress:0xA004");
  EXPECT_EQ(library->all_devices_specifier(), 0);
  EXPECT_EQ(library->set_thread_context(), nullptr);
}

// A full load calls alcGetError four times: the first and third clear, the second and fourth
// decide. The script raises its errors on #1 and #3, so a probe that skipped its clearing query
// would take a stale error for its own.
TEST_F(AudioSetup, an_error_pending_before_a_probe_is_cleared_and_ignored) {
  // Raised as the first query is entered, it is what that query clears.
  const auto library = load("raise=alcGetError#1:0xA001;raise=alcGetError#3:0xA001");
  EXPECT_EQ(library->all_devices_specifier(), 0x1013);
  EXPECT_NE(library->set_thread_context(), nullptr);
}

// The script for the fake, the names expected from it, and the one specifier the listing is
// expected to ask for.
struct ListCase {
  std::string script;
  std::vector<std::string> names;
  std::string specifier;
};

class DeviceLists : public AudioSetup, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceLists, names_run_to_the_first_empty_one) {
  const auto library = load(GetParam().script);
  // The script is needed at load time, because the probes settle there which specifier is used.
  // Setting it again drops the calls made by loading but keeps the same device lists, so the
  // listing's single call is all that remains in the log.
  fake.configure(GetParam().script);
  EXPECT_EQ(list_output_devices(*library), GetParam().names);
  EXPECT_THAT(fake.calls(), ElementsAre("alcGetString(NULL, " + GetParam().specifier + ")"));
}

// The first row offers both lists and must take all_devices. A missing extension, a zero enum
// value and an error raised by the lookup each lead back to the plain device list. An empty first
// name or a NULL list gives no names, and whatever follows the first empty name, like Hidden, is
// not read. The raw strings hand the fake a backslash and a zero as two characters; a real NUL
// would cut the std::string short.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLists,
    ::testing::Values(ListCase{R"(all_devices=A\0B\0\0;devices=X\0\0)", {"A", "B"}, "ALC_ALL_DEVICES_SPECIFIER"},
                      ListCase{R"(extensions=;all_devices=A\0B\0\0;devices=X\0\0)", {"X"}, "ALC_DEVICE_SPECIFIER"},
                      ListCase{R"(enum_value=0;devices=X\0Y\0\0)", {"X", "Y"}, "ALC_DEVICE_SPECIFIER"},
                      ListCase{R"(raise=alcGetEnumValue:0xA003;devices=X\0\0)", {"X"}, "ALC_DEVICE_SPECIFIER"},
                      ListCase{R"(all_devices=\0B\0\0)", {}, "ALC_ALL_DEVICES_SPECIFIER"},
                      ListCase{"all_devices=NULL", {}, "ALC_ALL_DEVICES_SPECIFIER"},
                      ListCase{
                          R"(all_devices=One device\0\0Hidden\0\0)", {"One device"}, "ALC_ALL_DEVICES_SPECIFIER"}));

TEST(DeviceListSplitting, copies_the_names_out_in_order) {
  // The literal's own terminator follows the last written NUL and forms the empty name that ends
  // the list.
  EXPECT_THAT(split_device_list("A\0B\0"), ElementsAre("A", "B"));
  EXPECT_THAT(split_device_list(""), ElementsAre());
  EXPECT_THAT(split_device_list(nullptr), ElementsAre());
}

// An empty refused means the version must be accepted; otherwise it holds the version that the
// error has to carry.
struct VersionCase {
  std::string script;
  bool with_device;
  std::optional<AlcVersion> refused;
};

class VersionCheck : public AudioSetup, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheck, accepts_1_1_and_later_1_x_and_0_0_only_without_a_device) {
  // Loading checks the version too, so the library is loaded under the default script first. The
  // row's version then reaches just the check under test.
  const auto library = load("");
  fake.configure(GetParam().script);
  // The address of a local gives a non-null device pointer without opening a device, which would
  // add calls to the log.
  int device_object = 0;
  auto* device = GetParam().with_device ? reinterpret_cast<ALCdevice*>(&device_object) : nullptr;
  const auto checked = check_alc_version(*library, device);
  if (GetParam().refused) {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), AudioError::unsupported_version(*GetParam().refused));
  } else {
    // The message after << is evaluated only when the expectation fails, so error() is not called
    // on a result that holds no error.
    EXPECT_TRUE(checked.has_value()) << checked.error().diagnostic();
  }
  EXPECT_THAT(call_names(fake.calls()), ElementsAre("alcGetIntegerv", "alcGetIntegerv"));
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionCheck,
                         ::testing::Values(VersionCase{"version=1.1", false, std::nullopt},
                                           VersionCase{"version=1.7", false, std::nullopt},
                                           VersionCase{"version=0.0", false, std::nullopt},
                                           VersionCase{"version=none", false, std::nullopt},
                                           VersionCase{"version=1.0", false, AlcVersion{1, 0}},
                                           VersionCase{"version=2.0", false, AlcVersion{2, 0}},
                                           VersionCase{"version=0.1", false, AlcVersion{0, 1}},
                                           VersionCase{"version=-1.1", false, AlcVersion{-1, 1}},
                                           VersionCase{"device_version=1.1", true, std::nullopt},
                                           VersionCase{"device_version=1.0", true, AlcVersion{1, 0}},
                                           VersionCase{"device_version=2.0", true, AlcVersion{2, 0}},
                                           VersionCase{"device_version=0.0", true, AlcVersion{0, 0}},
                                           VersionCase{"device_version=none", true, AlcVersion{0, 0}}));

// Loading runs the version check itself, so the caller receives the error in place of a library.
TEST_F(AudioSetup, a_library_of_version_1_0_is_refused_and_unloaded) {
  fake.configure("version=1.0");
  const auto library = load_audio_library();
  ASSERT_FALSE(library.has_value());
  EXPECT_EQ(library.error(), AudioError::unsupported_version({1, 0}));
}

class ContextCreation : public AudioSetup {
 protected:
  std::shared_ptr<const AudioDevice> open(const std::string& script) { return testing::open_fake_device(fake, script); }
};

// A null context is explained by the ALC error pending on the device. A known code gives its kind,
// 0xA00F lies outside the known codes and is kept as an unknown ALC error, and with nothing
// pending the result is NULL_RESULT.
TEST_F(ContextCreation, a_null_context_takes_the_pending_alc_error_or_is_a_null_result) {
  struct Case {
    std::string script;
    AudioError error;
  };
  for (const Case& c :
       {Case{"null=alcCreateContext;raise=alcCreateContext:0xA001", AudioError{AudioErrorKind::INVALID_DEVICE}},
        Case{"null=alcCreateContext;raise=alcCreateContext:0xA005", AudioError{AudioErrorKind::OUT_OF_MEMORY}},
        Case{"null=alcCreateContext;raise=alcCreateContext:0xA00F", AudioError::unknown_alc_error(0xA00F)},
        Case{"null=alcCreateContext", AudioError{AudioErrorKind::NULL_RESULT}}}) {
    // The test keeps no pointer to the device, so a failed creation must let it go; alcCloseDevice
    // is therefore expected in the log below.
    const auto output = create_context(open(c.script));
    ASSERT_FALSE(output.has_value()) << c.script;
    EXPECT_EQ(output.error(), c.error) << c.script;
    EXPECT_THAT(call_names(fake.calls()),
                ::testing::IsSupersetOf({"alcCreateContext", "alcGetError", "alcCloseDevice"}));
  }
}

TEST_F(ContextCreation, a_null_device_is_invalid_device_without_an_error_query) {
  fake.configure("null=alcOpenDevice");
  const auto device = open_default_device(load("null=alcOpenDevice"));
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error(), AudioError{AudioErrorKind::INVALID_DEVICE});
  // Had the error been queried after the failed opening, alcGetError would be the last call
  // instead.
  EXPECT_EQ(call_names(fake.calls()).back(), "alcOpenDevice");
}

// The default script offers the thread-local extension, so its entry point is preferred to the
// process-wide call.
TEST_F(ContextCreation, makes_the_context_current_in_thread_local_mode_when_it_can) {
  const auto output = create_context(open(""));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(fake.calls().back(), "alcSetThreadContext(context1)");
}

TEST_F(ContextCreation, makes_the_context_current_process_wide_otherwise) {
  // Naming just the enumeration extension leaves the thread-local one absent, which forces the
  // fallback.
  const auto output = create_context(open("extensions=ALC_ENUMERATE_ALL_EXT"));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(fake.calls().back(), "alcMakeContextCurrent(context1)");
}

// The order matters: a context should not be current when it is destroyed, and a device can be
// closed only after its contexts are gone.
TEST_F(ContextCreation, release_makes_none_current_destroys_the_context_and_closes_the_device) {
  auto output = create_context(open(""));
  ASSERT_TRUE(output.has_value());
  // Remembers how long the log is, so that the comparison covers nothing but the calls made by the
  // release.
  const auto before = fake.calls().size();
  output->reset();
  const auto calls = fake.calls();
  EXPECT_THAT(std::vector(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              ElementsAre("alcSetThreadContext(NULL)", "alcDestroyContext(context1)", "alcCloseDevice(device1)"));
}

// Each setter makes its context current before touching the listener, since AL calls act on
// whichever context is current, and then reads the error once. The orientation travels as six
// floats, the at vector 0 0 1 followed by the up vector 0 1 0.
TEST_F(ContextCreation, listener_settings_pass_their_values_each_checked_once) {
  const auto output = create_context(open(""));
  ASSERT_TRUE(output.has_value());
  fake.configure("");
  ASSERT_TRUE(set_listener_position(**output, LISTENER_POSITION).has_value());
  ASSERT_TRUE(set_listener_velocity(**output, LISTENER_VELOCITY).has_value());
  ASSERT_TRUE(set_listener_orientation(**output, LISTENER_AT, LISTENER_UP).has_value());
  EXPECT_THAT(
      fake.calls(),
      ElementsAre("alcSetThreadContext(context1)", "alListenerfv(AL_POSITION, 1 4 5)", "alGetError() = 0",
                  "alcSetThreadContext(context1)", "alListenerfv(AL_VELOCITY, 2.5 0 0)", "alGetError() = 0",
                  "alcSetThreadContext(context1)", "alListenerfv(AL_ORIENTATION, 0 0 1 0 1 0)", "alGetError() = 0"));
}

// 0xA002 is INVALID_ENUM in the AL layer but INVALID_CONTEXT in the ALC layer, so this also shows
// that the setter uses the AL conversion.
TEST_F(ContextCreation, a_listener_setting_fails_with_the_al_error) {
  const auto output = create_context(open(""));
  ASSERT_TRUE(output.has_value());
  fake.configure("raise=alListenerfv:0xA002");
  const auto set = set_listener_velocity(**output, LISTENER_VELOCITY);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), AudioError{AudioErrorKind::INVALID_ENUM});
}

// ---- The whole set-up, run as the program, against the fake library. ----

TEST(ProgramSetUp, a_complete_run_makes_its_set_up_and_teardown_calls_in_order) {
  const auto run = run_program({.args = {"1"}, .fake_openal_script = R"(all_devices=A\0B\0\0)"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Found device: A\nFound device: B\nMoving disc size 1/1 from 1 to 3\n");
  EXPECT_THAT(run.errors, ElementsAre());
  // The filter leaves out the repeated calls that make context1 current, which is why none stands
  // before the listener settings below. The final call with NULL is kept.
  const auto calls = calls_that_matter(run.al_calls);
  // The order is probes and library version, device listing, opening and checking the device,
  // context, listener, and last the source for the tones.
  const std::vector<std::string> set_up{"alcGetError(NULL) = 0",
                                        "alcIsExtensionPresent(NULL, ALC_ENUMERATE_ALL_EXT) = 1",
                                        "alcGetEnumValue(NULL, ALC_ALL_DEVICES_SPECIFIER) = 4115",
                                        "alcGetError(NULL) = 0",
                                        "alcGetError(NULL) = 0",
                                        "alcIsExtensionPresent(NULL, ALC_EXT_thread_local_context) = 1",
                                        "alcGetProcAddress(NULL, alcSetThreadContext)",
                                        "alcGetError(NULL) = 0",
                                        "alcGetIntegerv(NULL, ALC_MAJOR_VERSION, 1)",
                                        "alcGetIntegerv(NULL, ALC_MINOR_VERSION, 1)",
                                        "alcGetString(NULL, ALC_ALL_DEVICES_SPECIFIER)",
                                        "alcOpenDevice(NULL) = device1",
                                        "alcIsExtensionPresent(device1, ALC_EXT_disconnect) = 0",
                                        "alcGetIntegerv(device1, ALC_MAJOR_VERSION, 1)",
                                        "alcGetIntegerv(device1, ALC_MINOR_VERSION, 1)",
                                        "alcCreateContext(device1, NULL) = context1",
                                        "alListenerfv(AL_POSITION, 1 4 5)",
                                        "alGetError() = 0",
                                        "alListenerfv(AL_VELOCITY, 2.5 0 0)",
                                        "alGetError() = 0",
                                        "alListenerfv(AL_ORIENTATION, 0 0 1 0 1 0)",
                                        "alGetError() = 0",
                                        "alcIsExtensionPresent(device1, ALC_SOFT_device_clock) = 0",
                                        "alGenSources(1) = 1"};
  // Stops the test before the iterator arithmetic below could leave the vector: 24 set-up calls at
  // the front and 4 teardown calls at the back must fit without overlap. The calls in between,
  // made while playing, are not compared here.
  ASSERT_GE(calls.size(), set_up.size() + 4);
  EXPECT_EQ(std::vector(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(set_up.size())), set_up);
  EXPECT_THAT(
      std::vector(calls.end() - 4, calls.end()),
      ElementsAre("alcSetThreadContext(NULL)", "alcDestroyContext(context1)", "alcCloseDevice(device1)", "unloaded"));
}

TEST(ProgramSetUp, process_wide_mode_never_calls_alcSetThreadContext) {
  const auto run = run_program({.args = {"1"}, .fake_openal_script = "extensions=ALC_ENUMERATE_ALL_EXT"});
  EXPECT_EQ(run.status, 0);
  const auto names = call_names(run.al_calls);
  EXPECT_EQ(std::count(names.begin(), names.end(), "alcSetThreadContext"), 0);
  // More than five calls show that the context is made current again and again during the run, not
  // just once after its creation.
  EXPECT_GT(std::count(names.begin(), names.end(), "alcMakeContextCurrent"), 5);
  // Counts back over the teardown: unloaded is last, before it come the closing of the device and
  // the destruction of the context, and fourth from the end is the release of the current context.
  EXPECT_EQ(run.al_calls.at(run.al_calls.size() - 4), "alcMakeContextCurrent(NULL)");
}

// One row per failure of the set-up: what the run printed, which diagnostic
// it wrote, and what it released after that, in order. The library is let
// go in its place but stays mapped, so the fake's "unloaded" comes at exit.
struct FailureRow {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string name;
  std::string script;
  std::string out;
  std::string diagnostic;                    // a piece of the one diagnostic line
  // Compared with the tail of the log up to the diagnostic; an empty list therefore checks
  // nothing.
  std::vector<std::string> released_before;  // the last calls before the diagnostic
  std::vector<std::string> released_after;   // every call after it
};

// GoogleTest finds this by the argument's type and prints the row's name in reports instead of
// dumping the whole struct.
void PrintTo(const FailureRow& row, std::ostream* out) {
  *out << row.name;
}

class SetUpFailures : public ::testing::TestWithParam<FailureRow> {};

TEST_P(SetUpFailures, stop_with_101_releasing_what_exists_in_reverse_order) {
  const FailureRow& row = GetParam();
  const auto run = run_program({.args = {"1"}, .fake_openal_script = row.script});
  EXPECT_EQ(run.status, FATAL_STATUS);
  EXPECT_EQ(run.out, row.out);
  // Exactly one line must be written. The assertion also guards the access to errors[0] and shows
  // the transcript when it fails.
  ASSERT_EQ(run.errors.size(), 1U) << ::testing::PrintToString(run.transcript);
  EXPECT_THAT(run.errors[0], ::testing::StartsWith("hanoi-tones: "));
  EXPECT_THAT(run.errors[0], ::testing::HasSubstr(row.diagnostic));
  const auto before = run.calls_before_diagnostic();
  ASSERT_GE(before.size(), row.released_before.size()) << ::testing::PrintToString(before);
  EXPECT_EQ(std::vector(before.end() - static_cast<std::ptrdiff_t>(row.released_before.size()), before.end()),
            row.released_before);
  EXPECT_EQ(calls_that_matter(run.calls_after_diagnostic()), row.released_after);
}

// Where the diagnostic falls among the releases depends on who owns what. When the device is
// refused or its context cannot be made, the device is closed before the error is reported. When a
// listener setting fails, the context already exists, so its teardown follows the diagnostic. The
// numbers #1 to #3 pick the position, velocity and orientation calls. Output stops where the
// failure strikes: a bad library version precedes the listing, and the name that is not UTF-8
// keeps Never from being printed.
INSTANTIATE_TEST_SUITE_P(
    Table, SetUpFailures,
    ::testing::Values(
        FailureRow{"library_version_1_0", "version=1.0", "", "UNSUPPORTED_VERSION (version 1.0)", {}, {"unloaded"}},
        FailureRow{"device_name_not_utf8",
                   R"(all_devices=Good\0Bad \xff\0Never\0\0)",
                   "Found device: Good\n",
                   "not valid UTF-8",
                   {},
                   {"unloaded"}},
        FailureRow{"no_device",
                   "null=alcOpenDevice",
                   "Found device: Fake Device\n",
                   "no audio output device could be opened (INVALID_DEVICE)",
                   {},
                   {"unloaded"}},
        FailureRow{"device_version_1_0",
                   "device_version=1.0",
                   "Found device: Fake Device\n",
                   "UNSUPPORTED_VERSION (version 1.0)",
                   {"alcCloseDevice(device1)"},
                   {"unloaded"}},
        FailureRow{"device_version_2_0",
                   "device_version=2.0",
                   "Found device: Fake Device\n",
                   "UNSUPPORTED_VERSION (version 2.0)",
                   {"alcCloseDevice(device1)"},
                   {"unloaded"}},
        FailureRow{"device_version_0_0",
                   "device_version=0.0",
                   "Found device: Fake Device\n",
                   "UNSUPPORTED_VERSION (version 0.0)",
                   {"alcCloseDevice(device1)"},
                   {"unloaded"}},
        FailureRow{"context_with_error",
                   "null=alcCreateContext;raise=alcCreateContext:0xA001",
                   "Found device: Fake Device\n",
                   "INVALID_DEVICE",
                   {"alcGetError(device1) = 40961", "alcCloseDevice(device1)"},
                   {"unloaded"}},
        FailureRow{"context_without_error",
                   "null=alcCreateContext",
                   "Found device: Fake Device\n",
                   "NULL_RESULT",
                   {"alcGetError(device1) = 0", "alcCloseDevice(device1)"},
                   {"unloaded"}},
        FailureRow{"listener_position",
                   "raise=alListenerfv#1:0xA003",
                   "Found device: Fake Device\n",
                   "listener position: INVALID_VALUE",
                   {},
                   {"alcSetThreadContext(NULL)", "alcDestroyContext(context1)", "alcCloseDevice(device1)", "unloaded"}},
        FailureRow{"listener_velocity",
                   "raise=alListenerfv#2:0xA002",
                   "Found device: Fake Device\n",
                   "listener velocity: INVALID_ENUM",
                   {},
                   {"alcSetThreadContext(NULL)", "alcDestroyContext(context1)", "alcCloseDevice(device1)", "unloaded"}},
        FailureRow{
            "listener_orientation",
            "raise=alListenerfv#3:0x1234",
            "Found device: Fake Device\n",
            "listener orientation: UNKNOWN_AL_ERROR (code 4660)",
            {},
            {"alcSetThreadContext(NULL)", "alcDestroyContext(context1)", "alcCloseDevice(device1)", "unloaded"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hanoi

namespace hanoi {
namespace {

// ---- A sound system that never answers. ----

struct HangRow {
  // The script makes one library call block for good, and step is the text the diagnostic must
  // show between the program name and the fixed message.
  std::string name;
  std::string script;
  std::string step;
};

void PrintTo(const HangRow& row, std::ostream* out) {
  *out << row.name;
}

class SoundSystemHangs : public ::testing::TestWithParam<HangRow> {};

TEST_P(SoundSystemHangs, end_with_101_and_a_diagnostic_naming_the_step) {
  // A steady clock is used because a change of the system time would upset the two bounds below.
  // The measured span includes starting the program, so it cannot be shorter than the limit when
  // the watchdog ends the run.
  const auto started = std::chrono::steady_clock::now();
  const auto run = run_program({.args = {"1"}, .fake_openal_script = GetParam().script});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.status, FATAL_STATUS);
  EXPECT_THAT(run.errors,
              ElementsAre("hanoi-tones: " + GetParam().step + ": the sound system did not answer within 10 s"));
  // The watchdog, not the test's own guard, ended it.
  EXPECT_GE(took, platform::SOUND_SYSTEM_ANSWER_LIMIT);
  // The upper bound is loose, since the teardown row plays its tones before it hangs.
  EXPECT_LT(took, std::chrono::minutes(1));
}

// One hang comes before the tones and one after them, so the second row also shows that watching
// starts again once the tones are over.
INSTANTIATE_TEST_SUITE_P(Steps, SoundSystemHangs,
                         ::testing::Values(HangRow{"device_listing", "hang=alcGetString",
                                                   "listing the audio output devices"},
                                           HangRow{"teardown", "hang=alcCloseDevice", "closing the audio output"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hanoi

namespace hanoi {
namespace {

// Fails if the alarm armed for the set-up is still pending while the tones play: it would end the
// run after 10 s with a diagnostic.
TEST(SoundSystemWatch, leaves_the_tones_alone_however_long_they_take) {
  // Seven discs take about 17 s of tones, longer than a step may take.
  const auto run = run_program({.args = {"7"}});
  EXPECT_EQ(run.status, 0);
  // One line names the device, and seven discs need 2^7 - 1 = 127 moves with a line each.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 127);
  EXPECT_THAT(run.errors, ElementsAre());
}

}  // namespace
}  // namespace hanoi
