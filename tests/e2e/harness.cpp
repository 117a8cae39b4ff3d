/*
 * Builds shell command lines for troven and runs them to completion. Static initialization first
 * strips drive and interpreter settings from this process, so the shells it starts inherit none of
 * them. A piped run passes everything through a scratch directory: input is written before the
 * shell starts, output and exit code are read back after it ends.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "rig/rig.h"

namespace fs = std::filesystem;

namespace troven::e2e {

namespace {

// The caller's own drive and interpreter settings never reach a run, whatever the shell that
// started the tests has set: each case names its own.
[[maybe_unused]] const bool caller_settings_cleared = [] {
  // Names are copied before any is unset, since unsetenv changes the environ array being walked
  // and the views point into it.
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    std::string_view setting = *e;
    std::string_view name = setting.substr(0, setting.find('='));
    if (name.starts_with("TROVEN_") || name == "COMSPEC") names.emplace_back(name);
  }
  for (const auto& name : names) unsetenv(name.c_str());
  return true;
}();

}  // namespace

std::string troven_command(const std::vector<std::string>& arguments) {
  std::string command = shell_quote(TROVEN_BINARY);
  for (const auto& a : arguments) command += " " + shell_quote(a);
  return command;
}

RunResult run_piped(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::string& input, const std::vector<std::string>& environment) {
  TempTree scratch;
  scratch.file("input", input);
  std::string command = "cd " + shell_quote(directory) + " && env";
  for (const auto& e : environment) command += " " + shell_quote(e);
  command += " " + troven_command(arguments) + " <" + shell_quote(scratch / "input") + " >" +
             shell_quote(scratch / "output") + " 2>&1; echo $? >" + shell_quote(scratch / "rc");
  // This status is only that of the final echo; troven's own comes from the rc file, as 128 + n
  // after signal n.
  int status = std::system(command.c_str());
  (void)status;
  RunResult r;
  r.out = scratch.read("output");
  std::string rc = scratch.read("rc");
  // An empty rc gives -1, because std::stoi would throw on it.
  r.code = rc.empty() ? -1 : std::stoi(rc);
  return r;
}

}  // namespace troven::e2e
