#pragma once
// A test CA and its certificates in a temporary folder, for TLS tests in C++: runs
// test_ca.py (Debian's python3-cryptography) into a new folder under $TMPDIR (or /tmp) and
// removes the folder when destroyed. The files are the ones test_ca.py lists: ca.pem,
// server.pem/.key (localhost, 127.0.0.1, ::1), wrong-name, expired, other-ca, untrusted,
// client, untrusted-client (each .pem and .key) and client-encrypted.key. Not copyable.

#include <memory>
#include <string>
#include <string_view>

namespace op::test {

class TestCertificates {
 public:
  // Null with `error` set when the folder or the files cannot be made.
  static std::unique_ptr<TestCertificates> create(std::string* error = nullptr);
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& directory() const { return directory_; }
  // The path of one file of the set, e.g. file("ca.pem").
  std::string file(std::string_view name) const { return directory_ + "/" + std::string(name); }

 private:
  explicit TestCertificates(std::string directory) : directory_(std::move(directory)) {}
  std::string directory_;
};

}  // namespace op::test
