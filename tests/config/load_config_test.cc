// loadConfig and loadConfigFrom on real files in a temporary directory.

#include "config/load_config.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace op {
namespace {

// Exercises loadConfigFrom and loadConfig against real files, links and directories. A test makes
// a TempDir, puts something at config.toml and calls load, which gathers the result and the logged
// lines in an Outcome. A missing file and a file without settings both give the zero record, so
// the two expect helpers tell them apart by the log. Permission cases run in a forked child,
// because root would bypass the mode bits. The last test changes the working directory of the
// whole process and has to put it back.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/config-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    // The fatal gtest assertions return from the function, which a constructor cannot do, so
    // failure aborts the test program.
    if (made == nullptr) std::abort();
    path_ = made;
    ::chmod(path_.c_str(), 0755);  // searchable by the unprivileged child below
  }
  // Removal needs search permission on the subdirectories when not run as root, so a test that
  // takes it away must restore it before this runs.
  ~TempDir() {
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Replaces the old contents, so one name can be written repeatedly in a test. A failed ASSERT
  // here leaves only this function; the calling test goes on.
  void write(const std::string& name, const std::string& bytes) const {
    int fd = ::open(file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

 private:
  std::string path_;
};

struct Outcome {
  Result<config> result;
  std::vector<std::string> lines;
};

Outcome load(const std::string& path) {
  // The zero record is a placeholder: out must exist before the load, since the callback appends
  // to its lines. Each line is copied into a string, so it outlives the view passed to the
  // callback.
  Outcome out{config{}, {}};
  out.result = loadConfigFrom(path, [&](std::string_view line) { out.lines.emplace_back(line); });
  return out;
}

void expectNoFile(const Outcome& out) {
  ASSERT_TRUE(out.result.has_value()) << out.result.error().text;
  EXPECT_EQ(*out.result, config{});
  EXPECT_EQ(out.lines, std::vector<std::string>{"未找到配置文件，使用环境变量"});
}

// An empty log is what shows that the file was found, as the record equals that of a missing file.
void expectZeroQuietly(const Outcome& out) {
  ASSERT_TRUE(out.result.has_value()) << out.result.error().text;
  EXPECT_EQ(*out.result, config{});
  EXPECT_TRUE(out.lines.empty());
}

TEST(LoadConfig, MissingFileLogsAndGivesTheZeroRecord) {
  TempDir dir;
  expectNoFile(load(dir.file("config.toml")));
}

TEST(LoadConfig, DanglingLinkCountsAsMissing) {
  TempDir dir;
  ASSERT_EQ(::symlink(dir.file("gone.toml").c_str(), dir.file("config.toml").c_str()), 0);
  expectNoFile(load(dir.file("config.toml")));
}

TEST(LoadConfig, LinkToAFileIsFollowed) {
  TempDir dir;
  dir.write("real.toml", "[kafka]\ntopic = \"t\"\n");
  // The relative target is resolved from the directory of the link, not from the working directory
  // of the test.
  ASSERT_EQ(::symlink("real.toml", dir.file("config.toml").c_str()), 0);
  auto out = load(dir.file("config.toml"));
  ASSERT_TRUE(out.result.has_value()) << out.result.error().text;
  EXPECT_EQ(out.result->Kafka.Topic, "t");
  EXPECT_TRUE(out.lines.empty());
}

TEST(LoadConfig, EmptyAndBomOnlyFilesGiveTheZeroRecord) {
  TempDir dir;
  for (const std::string bytes : {"", "\xef\xbb\xbf", "# only a comment\n"}) {
    dir.write("config.toml", bytes);
    expectZeroQuietly(load(dir.file("config.toml")));
  }
}

// Opening a directory for reading succeeds on Linux and only the read fails, so the message starts
// with "read" and not "open".
TEST(LoadConfig, DirectoryFailsToRead) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("config.toml").c_str(), 0755), 0);
  auto out = load(dir.file("config.toml"));
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().text, "read " + dir.file("config.toml") + ": is a directory");
  EXPECT_TRUE(out.lines.empty());
}

TEST(LoadConfig, ExampleConfigurationGivesAUsableVocabulary) {
  auto out = load(OP_EXAMPLE_CONFIG);
  ASSERT_TRUE(out.result.has_value()) << out.result.error().text;
  const config& cfg = *out.result;
  // The kafka section must match exactly, so editing it in the example file means editing this
  // line. The order section is only checked for a minimum of content.
  EXPECT_EQ(cfg.Kafka, (KafkaSection{{"localhost:9092"}, "orders", "1s", 3, 100, "", {}, {}, {}}));
  ASSERT_GE(cfg.Order.Categories.size(), 3u);
  for (const CategoryEntry& entry : cfg.Order.Categories) {
    EXPECT_FALSE(entry.Name.empty());
    EXPECT_FALSE(entry.Items.empty()) << entry.Name;
  }
  EXPECT_FALSE(cfg.Order.Scores.empty());
  EXPECT_FALSE(cfg.Order.Valids.empty());
  EXPECT_TRUE(out.lines.empty());
}

TEST(LoadConfig, DecodingErrorsPassThrough) {
  TempDir dir;
  dir.write("config.toml", "[kafka]\nretry_max = \"3\"\n");
  auto out = load(dir.file("config.toml"));
  ASSERT_FALSE(out.result.has_value());
  // The decoder's text arrives unchanged, with no file path in front, unlike the open and read
  // errors.
  EXPECT_EQ(out.result.error().text,
            "toml: line 2 (last key \"kafka.retry_max\"): incompatible types: TOML value has type "
            "string; destination has type integer");
}

// Runs loadConfigFrom in a child that has dropped root (when it has it) to uid/gid 65534, so
// file permissions apply, and hands back through a pipe the error text, or "ok" followed by the
// logged lines, each after ": ".
std::string loadAsUnprivileged(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The groups must go before the user id: once setuid has given up root, the process may no
    // longer change them. A run that did not start as root skips this, as permissions already
    // apply to it.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      _exit(2);
    }
    std::string logged;
    auto result = loadConfigFrom(path, [&](std::string_view line) {
      logged += ": ";
      logged += line;
    });
    std::string text = result ? "ok" + logged : result.error().text;
    if (::write(fds[1], text.data(), text.size()) < 0) _exit(3);
    // Leaving here keeps the child from returning into the test, where TempDir's destructor would
    // delete the directory the parent still uses.
    _exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  // The loop ends when the child exits, because the parent has already closed its own write end.
  // Reading before waitpid also keeps a text larger than the pipe's buffer from blocking both
  // processes.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit codes 2 and 3 and death by signal all end up here, so a broken setup cannot pass for a
  // load result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

TEST(LoadConfig, UnreadableFileFailsToOpen) {
  TempDir dir;
  dir.write("config.toml", "[kafka]\n");
  // Mode 0200 leaves only the owner's write bit, so opening for reading is refused both to the
  // owner and to uid 65534.
  ASSERT_EQ(::chmod(dir.file("config.toml").c_str(), 0200), 0);
  EXPECT_EQ(loadAsUnprivileged(dir.file("config.toml")),
            "open " + dir.file("config.toml") + ": permission denied");
}

// Without the search bit the file cannot even be looked up. That is treated as missing, with the
// log line and a successful result, whereas a file that is found but may not be read is an error.
TEST(LoadConfig, UnsearchableDirectoryCountsAsMissing) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("locked").c_str(), 0755), 0);
  dir.write("locked/config.toml", "[kafka]\n");
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0644), 0);  // readable, not searchable
  EXPECT_EQ(loadAsUnprivileged(dir.file("locked/config.toml")), "ok: 未找到配置文件，使用环境变量");
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0755), 0);  // so that TempDir can remove it
}

TEST(LoadConfig, ReadsConfigTomlInTheWorkingDirectory) {
  TempDir dir;
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::vector<std::string> lines;
  auto log = [&](std::string_view line) { lines.emplace_back(line); };

  // The three results are only stored here and checked after the old working directory is
  // restored, so a wrong result cannot leave the process inside a directory about to be removed.
  auto missing = loadConfig(log);
  ASSERT_EQ(::mkdir("config.toml", 0755), 0);
  auto directory = loadConfig(log);
  ASSERT_EQ(::rmdir("config.toml"), 0);
  dir.write("config.toml", "[order]\nscores = [1, 2]\n");
  auto present = loadConfig(log);
  ASSERT_EQ(::chdir(previous), 0);

  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, config{});
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text, "read config.toml: is a directory");
  ASSERT_TRUE(present.has_value()) << present.error().text;
  EXPECT_EQ(present->Order.Scores, (std::vector<int64_t>{1, 2}));
  // Of the three loads only the first logs; the failed read and the successful load add nothing.
  EXPECT_EQ(lines, std::vector<std::string>{"未找到配置文件，使用环境变量"});
}

}  // namespace
}  // namespace op
