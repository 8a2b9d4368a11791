/*
 * Gives a JSON answer for a command that prints only text. It takes --json off the words, runs the
 * command with std::cout sent to a buffer, then writes the envelope from the exit code and the
 * buffered lines. WritesOwnJson and AsksForJson let a caller decide whether to go this way.
 */
#include "PlainJsonAnswer.h"

#include <iostream>
#include <sstream>
#include <string_view>

#include "JsonWriter.h"
#include "Results.h"

namespace mavstorage {

namespace {

// Standard output sent to a buffer for as long as it lives, an exception included.
class HeldOutput {
 public:
  // m_held must stay declared before m_saved, whose initializer already uses its buffer.
  HeldOutput() : m_saved(std::cout.rdbuf(m_held.rdbuf())) {}
  ~HeldOutput() { std::cout.rdbuf(m_saved); }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  std::string Text() const { return m_held.str(); }

 private:
  std::ostringstream m_held;
  std::streambuf* m_saved;
};

HRESULT ResultOfExit(int exitCode) {
  switch (exitCode) {
    case kExitSuccess:
      return S_OK;
    case kExitNegative:
      return S_FALSE;
    default: {
      const HRESULT reported = LastReportedFailure();
      // Falls back to E_FAIL, so a failing exit code cannot be answered with a success result.
      return FAILED(reported) ? reported : E_FAIL;
    }
  }
}

}  // namespace

bool WritesOwnJson(const Command& command) {
  // The line break and the two spaces match an option's own line, not a mention in prose, so the
  // layout of the help texts matters here.
  return std::string_view(command.details).find("\n  --json ") != std::string_view::npos;
}

bool AsksForJson(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") return false;
    // "--json=x" counts as asking, so that RunWithPlainJsonAnswer can refuse it.
    if (word == "--json" || word.rfind("--json=", 0) == 0) return true;
  }
  return false;
}

int RunWithPlainJsonAnswer(const Command& command, const std::vector<std::string>& words) {
  std::vector<std::string> rest;
  bool taken = false, ended = false;
  for (const std::string& word : words) {
    if (word == "--") ended = true;
    // The same refusals as the commands that parse --json themselves.
    if (!ended && word.rfind("--json=", 0) == 0) throw UsageError("option --json takes no value");
    if (!ended && word == "--json") {
      if (taken) throw UsageError("option --json given twice");
      taken = true;
      continue;
    }
    rest.push_back(word);
  }
  int exitCode;
  std::string text;
  {
    // The scope ends before the envelope is written, which would otherwise land in the buffer. If
    // the command throws, the output is restored and no envelope appears.
    HeldOutput held;
    exitCode = command.run(rest);
    text = held.Text();
  }
  JsonWriter json(std::cout);
  BeginJsonAnswer(json, ResultOfExit(exitCode)).Key("lines").BeginArray();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) json.String(line);
  json.EndArray().EndObject();
  return exitCode;
}

}  // namespace mavstorage
