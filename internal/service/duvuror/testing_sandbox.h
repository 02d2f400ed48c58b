// A temporary home and a folder of stub programs for the tests of the
// coding-tool helper: the Env a test hands over points HOME at the home and
// puts the stubs first on PATH.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/env.h"
#include "base/core/json_library.h"
#include "internal/service/duvuror/catalog.h"
#include "tests/common/temp_dir.h"

namespace zarn::duvuror::testing {

class Sandbox {
 public:
  Sandbox() : home(dir_.Join("home")), bin(dir_.Join("bin")) {
    mkdir(home.c_str(), 0700);
    mkdir(bin.c_str(), 0700);
    env.home = home;
    env.vars = {{"HOME", home}, {"PATH", bin + ":/usr/local/bin:/usr/bin:/bin"}, {"SHELL", "/bin/bash"}};
  }

  // A stub program on PATH that writes its arguments, one a line, to
  // Log(name), prints `print` and ends with `code`; `extra` runs before.
  void Stub(const std::string& name, int code = 0, const std::string& print = "", const std::string& extra = "") {
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Log(name) + "'\n" + extra + "\n";
    if (!print.empty()) script += "printf '%s' '" + print + "'\n";
    script += "exit " + std::to_string(code) + "\n";
    const std::string path = dir_.WriteFile("bin/" + name, script);
    chmod(path.c_str(), 0755);
  }
  std::string Log(const std::string& name) const { return dir_.Join(name + ".log"); }
  std::string ReadLog(const std::string& name) const { return dir_.ReadFile(name + ".log"); }

  std::string Path(std::string_view rel) const { return home + "/" + std::string(rel); }
  std::string Read(std::string_view rel) const { return dir_.ReadFile("home/" + std::string(rel)); }
  nlohmann::json ReadJSON(std::string_view rel) const { return nlohmann::json::parse(Read(rel)); }
  std::string Write(std::string_view rel, std::string_view content) const {
    return dir_.WriteFile("home/" + std::string(rel), content);
  }

  // Names under the home (recursively) that an interrupted write would leave.
  std::vector<std::string> Leftovers() const { return LeftoversIn(home); }
  static std::vector<std::string> LeftoversIn(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      if (name.starts_with(".zarncli-helper-")) out.push_back(path);
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        for (auto& p : LeftoversIn(path)) out.push_back(std::move(p));
      }
    }
    closedir(d);
    return out;
  }

 private:
  testutil::TempDir dir_;

 public:
  const std::string home;
  const std::string bin;
  Env env;
};

// The configurator of a tool that the catalog has.
inline std::unique_ptr<Configurator> ConfiguratorOf(std::string_view id, const Env& env) {
  auto c = For(id, env);
  EXPECT_TRUE(c) << c.error().Text();
  return c ? std::move(*c) : nullptr;
}

// What a shell command prints on its standard output; it must succeed.
inline std::string CommandOutput(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot start: " << cmd;
    return "";
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd << "\n" << out;
  return out;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace zarn::duvuror::testing
