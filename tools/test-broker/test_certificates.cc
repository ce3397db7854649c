/*
 * Makes a temporary folder, runs the certificate script on it as a child process and waits for the
 * child to end. The returned object owns the folder, and its destructor deletes it with everything
 * inside.
 */
#include "test-broker/test_certificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef OP_TEST_CA_SCRIPT
#error "OP_TEST_CA_SCRIPT names tools/test-broker/test_ca.py"
#endif

namespace op::test {

std::unique_ptr<TestCertificates> TestCertificates::create(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/op-test-ca-XXXXXX";
  // mkdtemp replaces the X characters in place, so from here on pattern holds the real folder
  // name.
  if (!::mkdtemp(pattern.data())) {
    if (error) *error = "cannot make a folder from " + pattern;
    return nullptr;
  }
  // Ownership starts before the script runs, so a failing return below also removes the folder.
  std::unique_ptr<TestCertificates> set(new TestCertificates(pattern));
  // posix_spawn rather than fork: the calling test may have threads running.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The list of files on standard output is not needed here.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string script = OP_TEST_CA_SCRIPT;
  char* argv[] = {script.data(), set->directory_.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, script.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so the message uses that value and not errno.
  if (spawned != 0) {
    if (error) *error = "cannot run " + script + ": " + std::strerror(spawned);
    return nullptr;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (error) *error = std::string(OP_TEST_CA_SCRIPT) + " failed (python3-cryptography missing?)";
    return nullptr;
  }
  return set;
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace op::test
