// The Windows side of the platform layer, on its own.

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/shared_library.hpp"
#include "platform/sleep.hpp"
#include "platform/streams.hpp"
#include "platform/windows_support.hpp"

namespace hanoi::platform {
namespace {

// One conversion: UTF-16 code units going in, and the UTF-8 bytes expected out.
struct Utf16Case {
  std::string name;
  std::wstring text;
  // Empty where the conversion must refuse the text. That differs from an empty string, which is
  // what empty input must give.
  std::optional<std::string> utf8;
};

class Utf16Conversion : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Conversion, gives_utf8_or_refuses_an_unpaired_surrogate) {
  EXPECT_EQ(utf16_to_utf8(GetParam().text), GetParam().utf8);
}

// The pair case by hand: 0xD83C - 0xD800 = 0x3C and 0xDFB5 - 0xDC00 = 0x3B5, so 0x10000 + (0x3C <<
// 10) + 0x3B5 = 0x1F3B5, four bytes in UTF-8. 0xD7FF is the last unit below the surrogates and
// must still pass, as three bytes. The refused cases put a surrogate without its partner at the
// start, in the middle and at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Conversion,
    ::testing::Values(Utf16Case{"empty", L"", ""}, Utf16Case{"ascii", L"hanoi-tones 3", "hanoi-tones 3"},
                      Utf16Case{"latin", L"Lautsprecher (Realtek\u00AE Audio)", "Lautsprecher (Realtek\xC2\xAE Audio)"},
                      Utf16Case{"pair", std::wstring{0xD83C, 0xDFB5}, "\xF0\x9F\x8E\xB5"},  // U+1F3B5
                      Utf16Case{"last_before_surrogates", std::wstring{0xD7FF}, "\xED\x9F\xBF"},
                      Utf16Case{"lone_high", std::wstring{L'a', 0xD800, L'b'}, std::nullopt},
                      Utf16Case{"lone_low", std::wstring{0xDC00}, std::nullopt},
                      Utf16Case{"high_at_the_end", std::wstring{L'3', 0xDBFF}, std::nullopt},
                      Utf16Case{"pair_reversed", std::wstring{0xDFB5, 0xD83C}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The name holds a two-byte and a four-byte sequence, so the way back has to join a surrogate
// pair. A refused conversion fails here too, since an empty optional equals no string.
TEST(Utf8ToUtf16, round_trips_what_the_program_prints) {
  const std::string name = "Lautsprecher (Realtek\xC2\xAE Audio) \xF0\x9F\x8E\xB5";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(name)), name);
}

TEST(SystemMessages, are_the_systems_words_without_a_line_break) {
  // The wording depends on the system's language, so only its form is checked. Windows ends its
  // message texts with a line break, which would split a one-line error.
  const std::string message = system_message(ERROR_BROKEN_PIPE);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
}

// A handle closed when the test ends.
class Handle {
 public:
  // Takes ownership: the caller must not close the handle as well.
  explicit Handle(HANDLE handle) : handle_(handle) {}
  // Neither copied nor moved, so that no two objects close the same handle.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&&) = delete;
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    // Failure has two forms in Windows: CreateFileW returns INVALID_HANDLE_VALUE, other calls give
    // null. Neither is a handle to close.
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle_);
    }
  }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

TEST(StreamKinds, a_missing_handle_discards_and_pipes_and_files_take_bytes) {
  EXPECT_EQ(stream_kind(nullptr), StreamKind::NONE);
  EXPECT_EQ(stream_kind(INVALID_HANDLE_VALUE), StreamKind::NONE);
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_NE(::CreatePipe(&read_end, &write_end, nullptr, 0), 0);
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
  // Checked before anything else is opened, as Windows may give a closed handle's value to the
  // next object.
  EXPECT_EQ(stream_kind(write_end), StreamKind::NONE) << "a closed handle is no stream";
  ASSERT_NE(::CreatePipe(&read_end, &write_end, nullptr, 0), 0);
  const Handle reader{read_end};
  const Handle writer{write_end};
  EXPECT_EQ(stream_kind(writer.get()), StreamKind::BYTES);
  // NUL is a character device, as a console is, so the file type alone does not tell them apart.
  const Handle file{::CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
  EXPECT_EQ(stream_kind(file.get()), StreamKind::BYTES);
}

TEST(ConsoleOutput, shows_utf8_text_right_whatever_the_code_page) {
  // A test program that runs with its output on pipes has no console to
  // attach to; ctest runs this test once more under a terminal, where there
  // must be one (HANOI_TEST_CONSOLE).
  if (::GetConsoleWindow() == nullptr && ::AllocConsole() == 0) {
    if (std::getenv("HANOI_TEST_CONSOLE") != nullptr) {
      FAIL() << "no console under a terminal";
    }
    GTEST_SKIP() << "no console here: run under a terminal";
  }
  // CONOUT$ names the console's screen buffer even where standard output is redirected. Read
  // access is needed to get the text back from it.
  const Handle console{::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr)};
  ASSERT_NE(console.get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(stream_kind(console.get()), StreamKind::CONSOLE);
  ::SetConsoleOutputCP(437);  // a code page without the registered sign
  // The cursor's place before the write is where the text is looked for afterwards.
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ASSERT_NE(::GetConsoleScreenBufferInfo(console.get(), &before), 0);

  // The handle is swapped for the one write and put back before any assertion can leave the test,
  // since the console handle closes with it.
  const HANDLE standard_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, console.get());
  const auto written = write_stdout("Found device: Lautsprecher (Realtek\xC2\xAE Audio)\n");
  ::SetStdHandle(STD_OUTPUT_HANDLE, standard_output);
  ASSERT_TRUE(written.has_value()) << written.error();

  // Without the line feed, which moves the cursor but fills no cell. The sign is two bytes in
  // UTF-8 but one cell here; bytes shown by the code page would take two.
  const std::wstring expected = L"Found device: Lautsprecher (Realtek\u00AE Audio)";
  std::wstring shown(expected.size(), L'?');
  DWORD read = 0;
  ASSERT_NE(::ReadConsoleOutputCharacterW(console.get(), shown.data(), static_cast<DWORD>(shown.size()),
                                          before.dwCursorPosition, &read),
            0);
  EXPECT_EQ(shown, expected);
}

std::filesystem::path own_folder() {
  std::array<wchar_t, MAX_PATH> path{};
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return std::filesystem::path{std::wstring_view{path.data(), length}}.parent_path();
}

// Puts the current directory, and PATH, at a folder for the test's length.
class RunningFrom {
 public:
  // The old directory is saved in the initializer, before the body changes it.
  explicit RunningFrom(const std::filesystem::path& folder) : directory_(std::filesystem::current_path()) {
    // 32767 characters is the most a Windows environment variable can hold.
    std::array<wchar_t, 32767> path{};
    path_.assign(path.data(), ::GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    // Throws if the folder cannot be entered. PATH is still untouched then, which matters because
    // the destructor would not run.
    std::filesystem::current_path(folder);
    ::SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + path_).c_str());
  }
  RunningFrom(const RunningFrom&) = delete;
  RunningFrom& operator=(const RunningFrom&) = delete;
  RunningFrom(RunningFrom&&) = delete;
  RunningFrom& operator=(RunningFrom&&) = delete;
  ~RunningFrom() {
    ::SetEnvironmentVariableW(L"PATH", path_.c_str());
    // The overload with an error code, as a destructor must not throw.
    std::error_code ignored;
    std::filesystem::current_path(directory_, ignored);
  }

 private:
  std::filesystem::path directory_;
  std::wstring path_;
};

TEST(LibrarySearch, never_loads_a_dll_from_the_current_directory_or_path) {
  // PLANTED_DLL lies only in the planted folder; the classic search would take it.
  const RunningFrom planted{own_folder() / PLANTED_DIR};
  const auto loaded = load_library(PLANTED_DLL);
  ASSERT_FALSE(loaded.has_value());
  // A search with rfind from position 0 can only match at the start, so this asks whether the
  // error begins with the library's name.
  EXPECT_EQ(loaded.error().rfind(PLANTED_DLL ": ", 0), 0U) << loaded.error();
  // Shows that the refusal came from the search order and not from a missing or broken DLL. It has
  // to come second: a module already loaded can be found by its name alone.
  const HMODULE classic = ::LoadLibraryW(utf8_to_utf16(PLANTED_DLL).c_str());
  EXPECT_NE(classic, nullptr) << "the planted DLL should load by the classic search";
  if (classic != nullptr) {
    ::FreeLibrary(classic);
  }
}

TEST(LibrarySearch, loads_from_the_programs_own_folder_and_names_a_missing_entry_point) {
  // The fake OpenAL lies beside this test program.
  const auto loaded = load_library(openal_library_names().front());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(find_symbol(*loaded, "alcOpenDevice").has_value());
  // Looked up in the same library that just gave alcOpenDevice, so only the name can be at fault.
  const auto missing = find_symbol(*loaded, "alcNoSuchEntryPoint");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("no entry point alcNoSuchEntryPoint: ", 0), 0U) << missing.error();
}

TEST(Sleeping, never_wakes_before_the_deadline_and_returns_at_once_for_a_past_one) {
  using std::chrono::steady_clock;
  // The first two are shorter than Windows' usual timer tick of about 15.6 ms, the last just
  // longer. Only waking early fails; waking late is allowed, as a loaded machine may cause it.
  for (const auto length :
       {std::chrono::milliseconds{1}, std::chrono::milliseconds{3}, std::chrono::milliseconds{16}}) {
    const auto deadline = steady_clock::now() + length;
    sleep_until(deadline);
    EXPECT_GE(steady_clock::now(), deadline) << length.count() << " ms";
  }
  // A deadline already gone is not waited for at all; a bug there would hang.
  sleep_until(steady_clock::now() - std::chrono::seconds{1});
}

}  // namespace
}  // namespace hanoi::platform
