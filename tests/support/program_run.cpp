/*
 * Splits a finished run's error stream into the fake's call log and the program's own messages,
 * and cuts such logs down for comparison. read_run makes one pass over the stream and notes how
 * many calls came before the first message. The two ProgramRun methods later cut al_calls at that
 * index, so they need a run that read_run has filled.
 */
#include <sstream>

#include "program_run.hpp"

namespace hanoi::testing {

ProgramRun read_run(int status, std::string out, const std::string& err) {
  ProgramRun run;
  run.status = status;
  run.out = std::move(out);
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    run.transcript.push_back(line);
    if (line.starts_with("al: ")) {
      run.al_calls.push_back(line.substr(4));
    } else {
      run.errors.push_back(line);
    }
    // Follows al_calls until the first diagnostic freezes it: "al: a", "al: b", "oops", "al: c"
    // gives 2. Without a diagnostic it ends at the full count.
    if (run.errors.empty()) {
      run.calls_until_diagnostic = run.al_calls.size();
    }
  }
  return run;
}

std::vector<std::string> ProgramRun::calls_before_diagnostic() const {
  return {al_calls.begin(), al_calls.begin() + static_cast<std::ptrdiff_t>(calls_until_diagnostic)};
}

std::vector<std::string> ProgramRun::calls_after_diagnostic() const {
  return {al_calls.begin() + static_cast<std::ptrdiff_t>(calls_until_diagnostic), al_calls.end()};
}

std::vector<std::string> three_disc_run_calls() {
  std::istringstream recorded(
#include "three_disc_run_calls.inc"
  );
  std::vector<std::string> calls;
  for (std::string line; std::getline(recorded, line);) {
    if (!line.empty()) {
      calls.push_back(line);
    }
  }
  return calls;
}

std::vector<std::string> call_names(const std::vector<std::string>& calls) {
  std::vector<std::string> names;
  names.reserve(calls.size());
  for (const std::string& call : calls) {
    // A line without a parenthesis stays whole, since find then gives npos.
    names.push_back(call.substr(0, call.find('(')));
  }
  return names;
}

std::vector<std::string> calls_that_matter(const std::vector<std::string>& calls) {
  std::vector<std::string> kept;
  for (const std::string& call : calls) {
    const bool makes_current = call.starts_with("alcSetThreadContext(") || call.starts_with("alcMakeContextCurrent(");
    if (!makes_current || call.ends_with("(NULL)")) {
      kept.push_back(call);
    }
  }
  return kept;
}

}  // namespace hanoi::testing
