// Runs digiprog in the test process or as a child process and collects its
// standard output, standard error and exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RunResult {
  std::string out;
  std::string err;
  int status = 0;  // digiprog_main's return value, or the child's exit status
};

// Runs fn with standard output and error going to files; status is its result.
RunResult Capture(const std::function<int()>& fn);

RunResult RunInProcess(const std::vector<std::string>& args);

// Runs the static program; PLOVO_ROOT points at an empty directory so no real
// device is ever reached. With drop_root, a child running as root gives up
// its privileges first (so file permissions apply to it).
RunResult RunProgram(const std::vector<std::string>& args, bool drop_root = false);

std::string WriteTemp(const std::string& content, const std::string& suffix = ".hex");
std::string ReadAll(const std::string& path);
