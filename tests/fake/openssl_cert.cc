/*
 * Builds an openssl command line, runs it as a child process and reads back the certificate it
 * wrote. The certificate is returned as text, the key as a path to the file left in the folder.
 * The call blocks until the child ends, and a failed start or a non-zero exit throws.
 */
#include "tests/fake/openssl_cert.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zarn::fake {

OpensslCert MakeOpensslCert(const std::string& dir, const std::string& name,
                            const std::vector<std::string>& newkey_args, const std::vector<std::string>& dns_names,
                            int days) {
  const std::string cert_path = dir + "/" + name + ".crt";
  const std::string key_path = dir + "/" + name + ".key";
  std::vector<std::string> args = {"openssl", "req", "-x509", "-nodes", "-days", std::to_string(days),
                                   "-subj", "/CN=" + name, "-keyout", key_path, "-out", cert_path};
  args.insert(args.end(), newkey_args.begin(), newkey_args.end());
  if (!dns_names.empty()) {
    std::string san = "subjectAltName=";
    // {"a", "b"} gives "subjectAltName=DNS:a,DNS:b".
    for (size_t i = 0; i < dns_names.size(); ++i) san += (i ? ",DNS:" : "DNS:") + dns_names[i];
    args.push_back("-addext");
    args.push_back(san);
  }
  std::vector<char*> argv;
  // The pointers borrow the strings in args, so args must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself instead of reporting through errno.
  if (rc != 0) throw std::runtime_error("cannot start openssl");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl req failed");
  std::ifstream in(cert_path);
  std::stringstream ss;
  ss << in.rdbuf();
  return {ss.str(), key_path};
}

}  // namespace zarn::fake
