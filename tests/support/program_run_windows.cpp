/*
 * Starts the program with CreateProcessW, waits for it and hands its exit code and two temporary
 * files to read_run. The program is started from the folder holding the OpenAL DLL it is to load,
 * because Windows searches a program's own folder for its DLLs; choosing the folder thus chooses
 * between the fake and the real library. Arguments, environment and paths are all turned into
 * UTF-16 first. The standard streams are passed on as inherited handles, which this process closes
 * before it reads the files.
 */
#include <windows.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/windows_support.hpp"
#include "program_run.hpp"

namespace hanoi::testing {
namespace {

using platform::utf8_to_utf16;

// The folders of the runs (the program beside the DLL it is to load) are laid
// out beside this test program; a relative folder is taken from there.
std::filesystem::path resolve(const std::string& folder) {
  std::array<wchar_t, MAX_PATH> own{};
  const DWORD length = ::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
  const std::filesystem::path path = utf8_to_utf16(folder);
  return path.is_absolute() ? path : std::filesystem::path{std::wstring_view{own.data(), length}}.parent_path() / path;
}

// Arguments are taken as WTF-8 (UTF-8 that may encode a lone surrogate), so
// that a test can hand the program an unpaired surrogate.
std::wstring wtf8_to_utf16(std::string_view bytes) {
  std::wstring units;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 4;
    if (lead < 0x80) {
      length = 1;
    } else if (lead < 0xE0) {
      length = 2;
    } else if (lead < 0xF0) {
      length = 3;
    }
    // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // The bytes ED A0 80 give 0x0D, then 0x360, then 0xD800, a lone surrogate that passes through
    // below as one unit.
    char32_t code = length == 1 ? lead : lead & (0x7FU >> length);
    // A sequence cut short by the end of the input uses just the bytes that are there.
    for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k) {
      code = (code << 6U) | (static_cast<unsigned char>(bytes[i + k]) & 0x3FU);
    }
    // Beyond 16 bits a code becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives
    // 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      units += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10U));
      units += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FFU));
    } else {
      units += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return units;
}

// Quoted so that CommandLineToArgvW reads back exactly `argument`.
void append_quoted(std::wstring& line, std::wstring_view argument) {
  // Quotes go around every argument, so an empty one still arrives as an argument.
  line += line.empty() ? L"\"" : L" \"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there they are doubled and one more escapes the
    // quote, so one backslash and a quote become three and a quote. Before other characters they
    // stay as they are.
    line.append(c == L'"' ? (2 * backslashes) + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so trailing backslashes are doubled; otherwise the last would
  // escape it.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Names compare without case, as Windows compares them.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  }
};

// This process's environment with the run's settings on top, as a block.
std::wstring environment_for(const Launch& launch) {
  // The order without case lets a setting replace an inherited name spelled in other case, and
  // leaves the block sorted by name, as Windows expects.
  std::map<std::wstring, std::wstring, NoCase> variables;
  wchar_t* const inherited = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text{entry};
    // The search starts at 1 because Windows keeps entries such as "=C:=C:\folder", whose names
    // begin with an equals sign.
    if (const auto equals = text.find(L'=', 1); equals != std::wstring_view::npos) {
      variables[std::wstring{text.substr(0, equals)}] = text.substr(equals + 1);
    }
  }
  ::FreeEnvironmentStringsW(inherited);
  if (!launch.fake_openal_dir.empty()) {
    variables[L"FAKE_OPENAL"] = utf8_to_utf16(launch.fake_openal_script);
    variables[L"FAKE_OPENAL_LOG_FD"] = L"2";
  }
  for (const auto& [name, value] : launch.env) {
    variables[utf8_to_utf16(name)] = utf8_to_utf16(value);
  }
  std::wstring block;
  for (const auto& [name, value] : variables) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  // Each entry ends with its own null; this further one ends the block.
  block += L'\0';
  return block;
}

// A handle the child inherits; closed when this goes.
class InheritedHandle {
 public:
  explicit InheritedHandle(HANDLE handle) : handle_(handle) {
    // A null handle is accepted and stands for a stream the child is to go without; only a failed
    // CreateFileW gives INVALID_HANDLE_VALUE.
    if (handle_ == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("cannot open a handle for the run: " + platform::system_message(::GetLastError()));
    }
  }
  InheritedHandle(const InheritedHandle&) = delete;
  InheritedHandle& operator=(const InheritedHandle&) = delete;
  InheritedHandle(InheritedHandle&&) = delete;
  InheritedHandle& operator=(InheritedHandle&&) = delete;
  ~InheritedHandle() {
    if (handle_ != nullptr) {
      ::CloseHandle(handle_);
    }
  }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

SECURITY_ATTRIBUTES inheritable() {
  return {.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
}

std::filesystem::path temporary_file() {
  std::array<wchar_t, MAX_PATH + 1> folder{};
  std::array<wchar_t, MAX_PATH + 1> path{};
  ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  // With 0 as its number, GetTempFileNameW picks a free name and creates the file, which keeps the
  // name taken.
  if (::GetTempFileNameW(folder.data(), L"hnt", 0, path.data()) == 0) {
    throw std::runtime_error("GetTempFileNameW failed");
  }
  return path.data();
}

HANDLE open_for_writing(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

constexpr DWORD HANG_GUARD_MS = 60'000;
constexpr DWORD KILLED_WAIT_MS = 10'000;

}  // namespace

ProgramRun run_program(const Launch& launch) {
  // Refusing close_stderr here is what lets environment_for fix the fake's log at descriptor 2.
  if (launch.stdout_kind == Launch::Stdout::DEV_FULL || launch.close_stderr) {
    throw std::runtime_error("Windows has no full device, and the runs keep their error stream");
  }
  const std::filesystem::path out_path = temporary_file();
  const std::filesystem::path err_path = temporary_file();
  ProgramRun run;
  {
    SECURITY_ATTRIBUTES attributes = inheritable();
    const InheritedHandle input{launch.close_stdin ? nullptr
                                                   : ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &attributes,
                                                                   OPEN_EXISTING, 0, nullptr)};
    const InheritedHandle errors{open_for_writing(err_path)};
    HANDLE output = nullptr;
    HANDLE pipe_read = nullptr;
    switch (launch.stdout_kind) {
      case Launch::Stdout::FILE: output = open_for_writing(out_path); break;
      case Launch::Stdout::CLOSED: break;
      case Launch::Stdout::CLOSED_PIPE:
        // The attributes make both ends inheritable, so the read end must be closed before the
        // program starts, or the child would hold a reader itself and its writes would not fail.
        if (::CreatePipe(&pipe_read, &output, &attributes, 0) == 0) {
          throw std::runtime_error("CreatePipe failed");
        }
        ::CloseHandle(pipe_read);  // nobody will ever read
        break;
      case Launch::Stdout::DEV_FULL: break;
    }
    const InheritedHandle output_handle{output};

    const std::filesystem::path folder =
        resolve(launch.fake_openal_dir.empty() ? REAL_OPENAL_DIR : launch.fake_openal_dir);
    // Passed separately as the file to run, so the command line's first word can be whatever name
    // the test wants the program to see.
    const std::wstring program = (folder / HANOI_PROGRAM).wstring();
    std::wstring command_line;
    append_quoted(command_line, wtf8_to_utf16(launch.program_name));
    for (const std::string& argument : launch.args) {
      append_quoted(command_line, wtf8_to_utf16(argument));
    }
    std::wstring environment = environment_for(launch);
    const std::wstring directory =
        launch.working_directory.empty() ? std::wstring{} : resolve(launch.working_directory).wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output_handle.get();
    startup.hStdError = errors.get();
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, hence the mutable buffer. TRUE passes the
    // inheritable handles on, and a null directory means this process's own.
    if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                         directory.empty() ? nullptr : directory.c_str(), &startup, &process) == 0) {
      throw std::runtime_error("CreateProcessW failed: " + platform::system_message(::GetLastError()));
    }
    ::CloseHandle(process.hThread);
    DWORD status = 0;
    // TerminateProcess returns before the process is gone, hence the second, bounded wait. The
    // status set after it becomes -1 as an int, as for a killed run elsewhere.
    if (::WaitForSingleObject(process.hProcess, HANG_GUARD_MS) != WAIT_OBJECT_0) {
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, KILLED_WAIT_MS);
      status = static_cast<DWORD>(-1);
    } else {
      ::GetExitCodeProcess(process.hProcess, &status);
    }
    ::CloseHandle(process.hProcess);
    run.status = static_cast<int>(status);
  }
  run = read_run(run.status, read_file(out_path), read_file(err_path));
  ::DeleteFileW(out_path.c_str());
  ::DeleteFileW(err_path.c_str());
  return run;
}

}  // namespace hanoi::testing
