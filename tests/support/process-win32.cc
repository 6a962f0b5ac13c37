#include "tests/support/process.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The C runtime writes every "\n" of a text stream as "\r\n"; a "\r" that
// rewrites a line in place comes through alone and is kept.
std::string FoldLineEnds(const std::string& text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    folded += text[i];
  }
  return folded;
}

std::string TempCapturePath() {
  char directory[MAX_PATH + 1] = {};
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(directory, "sdx", 0, path) == 0) return {};
  return path;
}

HANDLE OpenInheritable(const char* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Quotes one argument so that the child's C runtime splits it back out
// unchanged: backslashes count only in front of a quote.
std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = QuoteArgument(program);
  for (const std::string& argument : arguments) line += ' ' + QuoteArgument(argument);
  return line;
}

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Entries of the form "NAME=value"; the hidden per-drive entries begin with
// '=' and keep their first '=' as part of the name.
std::string EntryName(const std::string& entry) {
  return UpperCase(entry.substr(0, entry.find('=', 1)));
}

// The test's own environment with the options' variables set over it, as the
// block CreateProcess takes: names are case-insensitive on Windows, and the
// block is sorted by them.
std::string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsA(strings);
  }
  for (const auto& [name, value] : overrides) {
    const std::string key = UpperCase(name);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::string& entry) { return EntryName(entry) == key; }),
                  entries.end());
    entries.push_back(name + "=" + value);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return EntryName(a) < EntryName(b);
  });
  std::string block;
  for (const std::string& entry : entries) block += entry + '\0';
  block += '\0';
  return block;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  ProcessResult result;
  // Files rather than pipes: a file cannot fill up and block the child, and
  // both streams can be read after it has ended.
  const std::string outPath = TempCapturePath();
  const std::string errPath = TempCapturePath();
  HANDLE input = OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = OpenInheritable(outPath.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  // One handle for both streams when merged: they share its file position, so
  // the capture keeps the order in which the child flushed them.
  HANDLE err = options.mergeStderrIntoStdout ? out : OpenInheritable(errPath.c_str(), GENERIC_WRITE, CREATE_ALWAYS);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out;
  startup.hStdError = err;

  std::string commandLine = CommandLine(program, arguments);
  std::string environment = EnvironmentBlock(options.environment);
  const char* workingDirectory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
  PROCESS_INFORMATION process = {};
  const bool started = input != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      environment.data(), workingDirectory, &startup, &process);
  const DWORD startError = started ? 0 : GetLastError();

  // The child holds its own copies; ours must go before the files are read.
  for (HANDLE handle : {input, out, err == out ? INVALID_HANDLE_VALUE : err}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    // Codes with the top bit set are the system's status codes of a crash
    // (0xC0000005 and the like), not a value the program chose.
    if (GetExitCodeProcess(process.hProcess, &code) && code <= 0x7FFFFFFF) result.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }

  result.out = FoldLineEnds(ReadAll(outPath));
  result.err = FoldLineEnds(ReadAll(errPath));
  if (!started) result.err += "CreateProcess failed for " + program + ": error " + std::to_string(startError) + "\n";
  DeleteFileA(outPath.c_str());
  DeleteFileA(errPath.c_str());
  return result;
}

}  // namespace testsupport

namespace testsupport {

struct BackgroundProcess::Impl {
  HANDLE process = nullptr;
  HANDLE out = nullptr;
  std::string pending;
  bool exited = false;
  int exitCode = -1;
};

BackgroundProcess::BackgroundProcess() : impl_(new Impl) {}

BackgroundProcess::~BackgroundProcess() {
  if (impl_->process != nullptr) {
    if (!impl_->exited) {
      TerminateProcess(impl_->process, 1);
      WaitForSingleObject(impl_->process, 5000);
    }
    CloseHandle(impl_->process);
  }
  if (impl_->out != nullptr) CloseHandle(impl_->out);
}

bool BackgroundProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string commandLine = CommandLine(program, arguments);
  PROCESS_INFORMATION process = {};
  const bool started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!started) {
    CloseHandle(readEnd);
    return false;
  }
  CloseHandle(process.hThread);
  impl_->process = process.hProcess;
  impl_->out = readEnd;
  return true;
}

bool BackgroundProcess::ReadLine(int timeoutMs, std::string* line) {
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutMs);
  for (;;) {
    const std::size_t end = impl_->pending.find('\n');
    if (end != std::string::npos) {
      *line = impl_->pending.substr(0, end);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      impl_->pending.erase(0, end + 1);
      return true;
    }
    if (impl_->out == nullptr || static_cast<LONG>(GetTickCount() - deadline) >= 0) return false;
    DWORD available = 0;
    if (!PeekNamedPipe(impl_->out, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) {
      Sleep(5);
      continue;
    }
    char chunk[256];
    DWORD got = 0;
    if (!ReadFile(impl_->out, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0) {
      return false;
    }
    impl_->pending.append(chunk, got);
  }
}

void BackgroundProcess::Terminate() {
  if (impl_->process != nullptr && !impl_->exited) TerminateProcess(impl_->process, 0);
}

void BackgroundProcess::Interrupt() { Terminate(); }

int BackgroundProcess::Wait(int timeoutMs) {
  if (impl_->process == nullptr) return -1;
  if (impl_->exited) return impl_->exitCode;
  if (WaitForSingleObject(impl_->process, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
    TerminateProcess(impl_->process, 1);
    WaitForSingleObject(impl_->process, 5000);
    impl_->exited = true;
    return -1;
  }
  DWORD code = 0;
  impl_->exited = true;
  if (GetExitCodeProcess(impl_->process, &code) && code <= 0x7FFFFFFF) impl_->exitCode = static_cast<int>(code);
  return impl_->exitCode;
}

}  // namespace testsupport
