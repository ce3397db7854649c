#include "test-broker/test_certificates.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef OP_TEST_CA_SCRIPT
#error "OP_TEST_CA_SCRIPT names tools/test-broker/test_ca.py"
#endif

namespace op::test {

std::unique_ptr<TestCertificates> TestCertificates::create(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/op-test-ca-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    if (error) *error = "cannot make a folder from " + pattern;
    return nullptr;
  }
  std::unique_ptr<TestCertificates> set(new TestCertificates(pattern));
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = "fork failed";
    return nullptr;
  }
  if (pid == 0) {
    // The list of files on standard output is not needed here.
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    ::execl(OP_TEST_CA_SCRIPT, OP_TEST_CA_SCRIPT, set->directory_.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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
