#include "platform/file_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/replacement-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, static_cast<fs::perms>(mode));
  }
  // Every name in the folder, to see that no temporary file is left.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

// Runs body in a child process and answers its exit code; a signal counts as 128 + its number.
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(FileReplacementTest, ReplacesWholeKeepingModeAndLeavesNothingBeside) {
  const std::string target = Path("record.txt");
  Put(target, "old", 0640);
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin(target)) << replacement.Error();
  struct stat temporary {};
  ASSERT_EQ(::fstat(replacement.Descriptor(), &temporary), 0);
  EXPECT_EQ(temporary.st_mode & 07777, 0600u) << "the new content is private until it is complete";
  ASSERT_TRUE(replacement.Write("new content"));
  EXPECT_EQ(Content(target), "old") << "nothing changes before the commit";
  ASSERT_TRUE(replacement.Commit()) << replacement.Error();
  EXPECT_EQ(Content(target), "new content");
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(Names(), std::vector<std::string>{"record.txt"});

  // A new file gets the mode asked for, less the umask; an abandoned one leaves nothing.
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(ReplaceFileContent(Path("new.reg"), "x", 0600));
  EXPECT_EQ(fs::status(Path("new.reg")).permissions(), static_cast<fs::perms>(0600));
  EXPECT_TRUE(ReplaceFileContent(Path("new.txt"), "x", 0666));
  EXPECT_EQ(fs::status(Path("new.txt")).permissions(), static_cast<fs::perms>(0644));
  ::umask(mask);
  {
    FileReplacement dropped;
    ASSERT_TRUE(dropped.Begin(target));
    ASSERT_TRUE(dropped.Write("never"));
  }
  EXPECT_EQ(Content(target), "new content");
  EXPECT_EQ(Names(), (std::vector<std::string>{"new.reg", "new.txt", "record.txt"}));
}

// A writer that reads back what it wrote (to find a record's digits) works on a stream of its own.
TEST_F(FileReplacementTest, AStreamOverTheNewContentReadsBackWhatItWrote) {
  const std::string target = Path("firmware.txt");
  Put(target, "old");
  FileReplacement replacement;
  EXPECT_EQ(replacement.OpenStream(), nullptr) << "nothing to stream before Begin";
  ASSERT_TRUE(replacement.Begin(target)) << replacement.Error();
  std::FILE* stream = replacement.OpenStream();
  ASSERT_NE(stream, nullptr) << replacement.Error();
  ASSERT_GE(std::fputs("@1000\n00 11\n", stream), 0);
  std::rewind(stream);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  EXPECT_STREQ(line, "@1000\n");
  ASSERT_EQ(std::fseek(stream, 6, SEEK_SET), 0);
  ASSERT_GE(std::fputs("AA", stream), 0);
  EXPECT_EQ(Content(target), "old") << "nothing changes before the commit";
  ASSERT_EQ(std::fclose(stream), 0);
  ASSERT_TRUE(replacement.Commit()) << replacement.Error();
  EXPECT_EQ(Content(target), "@1000\nAA 11\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"firmware.txt"});
}

TEST_F(FileReplacementTest, LinksAreFollowedToTheirFileButADanglingLinkIsRefused) {
  fs::create_directory(Path("real"));
  const std::string file = Path("real/settings.reg");
  Put(file, "old", 0600);
  fs::create_symlink("real/settings.reg", Path("link.reg"));
  fs::create_symlink("link.reg", Path("chain.reg"));
  ASSERT_TRUE(ReplaceFileContent(Path("chain.reg"), "new", 0666));
  EXPECT_TRUE(fs::is_symlink(Path("chain.reg")));
  EXPECT_TRUE(fs::is_symlink(Path("link.reg")));
  EXPECT_EQ(Content(file), "new");
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0600));

  fs::create_symlink("real/missing.reg", Path("dangling.reg"));
  std::string why;
  EXPECT_FALSE(ReplaceFileContent(Path("dangling.reg"), "new", 0666, &why));
  EXPECT_EQ(why, "the link names a file that does not exist");
  EXPECT_FALSE(fs::exists(Path("real/missing.reg")));
  EXPECT_TRUE(fs::is_symlink(Path("dangling.reg")));
}

TEST_F(FileReplacementTest, AForeignLinkInASharedStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  // Another user plants the configurator's output name in a folder like /tmp.
  const std::string shared = Path("shared");
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string victim = Path("victim.conf");
  Put(victim, "root's", 0644);
  const std::string planted = shared + "/bb-out.txt";
  fs::create_symlink(victim, planted);
  ASSERT_EQ(::lchown(planted.c_str(), kNobody, kNobody), 0);
  std::string why;
  EXPECT_FALSE(ReplaceFileContent(planted, "patched", 0666, &why));
  EXPECT_EQ(why, "the link belongs to another user in a shared folder and is not followed");
  EXPECT_EQ(Content(victim), "root's");

  // The user's own link there is followed, and a replaced file keeps its owner and group.
  ASSERT_EQ(::chown(victim.c_str(), kNobody, kNobody), 0);
  const std::string own = shared + "/mine.txt";
  fs::create_symlink(victim, own);
  ASSERT_TRUE(ReplaceFileContent(own, "patched", 0666, &why)) << why;
  EXPECT_EQ(Content(victim), "patched");
  struct stat info {};
  ASSERT_EQ(::stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
}

TEST_F(FileReplacementTest, AFileTheUserMayNotWriteIsRefused) {
  // As root every file is writable: the refusal is tried by an ordinary user.
  const std::string folder = Path("open");
  fs::create_directory(folder);
  ::chmod(dir_.c_str(), 0755);
  ::chmod(folder.c_str(), 0777);
  const std::string target = folder + "/locked.txt";
  Put(target, "keep", 0444);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  }
  const int code = InChild([&] {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 10;
    std::string why;
    if (ReplaceFileContent(target, "changed", 0666, &why)) return 11;
    return why == "Permission denied" ? 0 : 12;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Content(target), "keep");
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0444));
}

TEST_F(FileReplacementTest, DevicesAndPipesAreWrittenInPlace) {
  std::string why;
  ASSERT_TRUE(ReplaceFileContent("/dev/null", "gone", 0666, &why)) << why;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(ReplaceFileContent("/dev/full", "data", 0666, &why));
  EXPECT_EQ(why, "No space left on device");

  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReplaceFileContent(fifo, "data", 0666, &why)) << "no reader: refused, not a hang";
  EXPECT_EQ(why, "no program reads from the pipe");
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(ReplaceFileContent(fifo, "through the pipe", 0666, &why)) << why;
  char text[64] = {};
  EXPECT_EQ(::read(reader, text, sizeof text), 16);
  EXPECT_STREQ(text, "through the pipe");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A link to a device is written through as well.
  fs::create_symlink("/dev/null", Path("null-link"));
  EXPECT_TRUE(ReplaceFileContent(Path("null-link"), "gone", 0666, &why)) << why;
  EXPECT_TRUE(fs::is_symlink(Path("null-link")));
  EXPECT_FALSE(ReplaceFileContent(dir_, "x", 0666, &why));
  EXPECT_EQ(why, "Is a directory");
}

TEST_F(FileReplacementTest, TheTemporaryFileGoesWhenTheProgramIsEnded) {
  const std::string target = Path("record.txt");
  Put(target, "old");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      FileReplacement replacement;
      if (!replacement.Begin(target) || !replacement.Write("half")) ::_exit(1);
      [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
      ::pause();
      ::_exit(2);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(Names().size(), 2u) << "the temporary file exists while the child writes";
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the signal still ends the program";
    EXPECT_EQ(Names(), std::vector<std::string>{"record.txt"}) << "signal " << signal;
    EXPECT_EQ(Content(target), "old");
  }
}

TEST_F(FileReplacementTest, AWriteOverTheFileSizeLimitFailsWithAReason) {
  const std::string target = Path("big.bin");
  const int code = InChild([&] {
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    std::string why;
    if (ReplaceFileContent(target, std::string(10000, 'x'), 0666, &why)) return 11;
    return why == "File too large" ? 0 : 12;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(Names().empty());
}

}  // namespace
