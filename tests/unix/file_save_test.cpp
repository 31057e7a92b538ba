// Saving the settings file and a report as an unprivileged user would:
// the target's own permission decides, and a permitted save keeps the
// file's identity (links, owner, group, mode) and never leaves half a file
// where the directory allows a temporary one. The saves run in a child
// process as the user "nobody"; the files of another user are made by root.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "file_save.h"
#include "report_file.h"
#include "settings_file.h"

namespace kiv::unix {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

struct stat Lstat(const std::string &path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

int EntryCount(const std::string &dir) { return std::system(("exit $(ls -A '" + dir + "' | wc -l)").c_str()) >> 8; }

struct Outcome {
  bool saved = false;
  std::string error;
};

// Runs `save` in a child process as the user nobody (umask 022), with the
// file size limited to `size_limit` bytes when it is not 0.
Outcome AsNobody(const std::function<Outcome()> &save, rlim_t size_limit = 0) {
  int channel[2];
  EXPECT_EQ(pipe(channel), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0) _exit(3);
    umask(022);
    alarm(20);  // a save that blocks (on a pipe, say) fails the test
    if (size_limit != 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{size_limit, size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    }
    const Outcome outcome = save();
    const std::string message = (outcome.saved ? "1" : "0") + outcome.error;
    if (write(channel[1], message.data(), message.size()) < 0) _exit(5);
    _exit(0);
  }
  close(channel[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<std::size_t>(n));
  close(channel[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the save as nobody did not finish (status " << status << ")";
  Outcome outcome;
  outcome.saved = !message.empty() && message[0] == '1';
  outcome.error = message.empty() ? "" : message.substr(1);
  return outcome;
}

// The two saves of the manager, each with the content it writes.
struct Saver {
  const char *name;
  std::function<Outcome(const std::string &)> save;
  std::string content;
  bool reports_errors;  // the settings save stays silent
};

const std::string kLongPath(3000, 'p');

std::string SettingsBytes() {
  std::string bytes;
  auto append_int = [&bytes](std::int32_t v) { bytes.append(reinterpret_cast<const char *>(&v), sizeof v); };
  for (const std::string &path : {kLongPath, std::string("/q"), std::string("/l"), std::string("/g")}) {
    append_int(static_cast<std::int32_t>(path.size()));
    bytes += path;
  }
  for (std::int32_t v : {720, 400, 10, 20}) append_int(v);
  return bytes;
}

const std::string kReport = "alice   ws-alice   CADpro   09:00:10 12-18-2025\n" + std::string(3000, 'r') + "\n";

std::vector<Saver> Savers() {
  return {
      {"settings",
       [](const std::string &path) {
         return Outcome{SaveSettingsFile(path, {kLongPath, "/q", "/l", "/g"}, {720, 400, 10, 20}), ""};
       },
       SettingsBytes(), false},
      {"report",
       [](const std::string &path) {
         Outcome outcome;
         outcome.saved = kiv::unixlog::ReplaceFile(
             path,
             [](std::FILE *stream) { return std::fwrite(kReport.data(), 1, kReport.size(), stream) == kReport.size(); },
             outcome.error);
         return outcome;
       },
       kReport, true},
  };
}

const char kOld[] = "old content\n";

// One situation: what root lays out in the folder `dir` (the target is
// dir/file), and what the save as nobody must have done.
struct SaveCase {
  const char *name;
  std::function<void(const std::string &dir, const std::string &file)> setup;
  bool saved;
  bool new_content;  // read through its own name, the target holds the new content
  std::function<void(const std::string &dir, const std::string &file)> check;
  rlim_t size_limit = 0;
};

void MakeDir(const std::string &dir, uid_t owner, mode_t mode) {
  ASSERT_EQ(mkdir(dir.c_str(), mode), 0);
  ASSERT_EQ(chown(dir.c_str(), owner, owner == 0 ? 0 : kNoGroup), 0);
  ASSERT_EQ(chmod(dir.c_str(), mode), 0);
}

void MakeFile(const std::string &file, uid_t owner, gid_t group, mode_t mode) {
  Write(file, kOld);
  ASSERT_EQ(chown(file.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(file.c_str(), mode), 0);
}

std::vector<SaveCase> Cases() {
  return {
      {"writable file in a read-only folder is saved in place",
       [](const std::string &dir, const std::string &file) {
         MakeDir(dir, 0, 0755);
         MakeFile(file, kNobody, kNoGroup, 0644);
       },
       true, true,
       [](const std::string &dir, const std::string &file) {
         EXPECT_EQ(Lstat(file).st_uid, kNobody);
         EXPECT_EQ(EntryCount(dir), 1);
       }},
      {"read-only file of our own in a writable folder is not replaced",
       [](const std::string &dir, const std::string &file) {
         MakeDir(dir, kNobody, 0755);
         MakeFile(file, kNobody, kNoGroup, 0444);
       },
       false, false,
       [](const std::string &dir, const std::string &file) {
         EXPECT_EQ(Lstat(file).st_mode & 07777, 0444u);
         EXPECT_EQ(EntryCount(dir), 1) << "no temporary file is left";
       }},
      {"another user's read-only file in a writable folder is not replaced",
       [](const std::string &dir, const std::string &file) {
         MakeDir(dir, kNobody, 0755);
         MakeFile(file, 0, 0, 0644);
       },
       false, false, [](const std::string &, const std::string &file) { EXPECT_EQ(Lstat(file).st_uid, 0u); }},
      {"another user's writable file keeps its owner, group and mode",
       [](const std::string &dir, const std::string &file) {
         MakeDir(dir, kNobody, 0755);
         MakeFile(file, 0, 0, 0666);
       },
       true, true,
       [](const std::string &, const std::string &file) {
         const struct stat info = Lstat(file);
         EXPECT_EQ(info.st_uid, 0u);
         EXPECT_EQ(info.st_gid, 0u);
         EXPECT_EQ(info.st_mode & 07777, 0666u);
       }},
      {"our own file keeps its group and mode when replaced",
       [](const std::string &dir, const std::string &file) {
         MakeDir(dir, kNobody, 0755);
         MakeFile(file, kNobody, kNoGroup, 0604);
       },
       true, true,
       [](const std::string &dir, const std::string &file) {
         const struct stat info = Lstat(file);
         EXPECT_EQ(info.st_uid, kNobody);
         EXPECT_EQ(info.st_gid, kNoGroup);
         EXPECT_EQ(info.st_mode & 07777, 0604u);
         EXPECT_EQ(EntryCount(dir), 1);
       }},
      {"symbolic link: the file it names is saved and the link stays",
       [](const std::string &dir, const std::string &file) {
         MakeDir(dir, kNobody, 0755);
         MakeDir(dir + "/real", kNobody, 0755);
         MakeFile(dir + "/real/target", kNobody, kNoGroup, 0640);
         ASSERT_EQ(symlink("real/target", file.c_str()), 0);
         ASSERT_EQ(lchown(file.c_str(), kNobody, kNoGroup), 0);
       },
       true, false,
       [](const std::string &dir, const std::string &file) {
         EXPECT_TRUE(S_ISLNK(Lstat(file).st_mode));
         EXPECT_EQ(Lstat(dir + "/real/target").st_mode & 07777, 0640u);
       }},
      {"two hard links both see the new content",
       [](const std::string &dir, const std::string &file) {
         MakeDir(dir, kNobody, 0755);
         MakeFile(file, kNobody, kNoGroup, 0644);
         ASSERT_EQ(link(file.c_str(), (dir + "/other").c_str()), 0);
       },
       true, true,
       [](const std::string &dir, const std::string &file) {
         EXPECT_EQ(Lstat(file).st_ino, Lstat(dir + "/other").st_ino);
         EXPECT_EQ(Lstat(file).st_nlink, 2u);
       }},
      {"absent file is created with the usual mode",
       [](const std::string &dir, const std::string &) { MakeDir(dir, kNobody, 0755); }, true, true,
       [](const std::string &dir, const std::string &file) {
         EXPECT_EQ(Lstat(file).st_mode & 07777, 0644u);
         EXPECT_EQ(Lstat(file).st_uid, kNobody);
         EXPECT_EQ(EntryCount(dir), 1);
       }},
      {"absent file in a read-only folder is not created",
       [](const std::string &dir, const std::string &) { MakeDir(dir, 0, 0755); }, false, false,
       [](const std::string &dir, const std::string &) { EXPECT_EQ(EntryCount(dir), 0); }},
      {"failed write leaves the old content and no temporary file",
       [](const std::string &dir, const std::string &file) {
         MakeDir(dir, kNobody, 0755);
         MakeFile(file, kNobody, kNoGroup, 0644);
       },
       false, false, [](const std::string &dir, const std::string &) { EXPECT_EQ(EntryCount(dir), 1); }, 1024},
  };
}

class FileSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "these cases need root to lay out files of two users (CI runs as root)";
    char tmpl[] = "/tmp/kiv_save_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!base_.empty()) std::system(("rm -rf '" + base_ + "'").c_str());
  }
  std::string base_;
};

TEST_F(FileSaveTest, SavesDecideAsTheTargetsOwnPermission) {
  int n = 0;
  for (const Saver &saver : Savers()) {
    for (const SaveCase &c : Cases()) {
      SCOPED_TRACE(std::string(saver.name) + ": " + c.name);
      const std::string dir = base_ + "/" + std::to_string(n++);
      const std::string file = dir + "/kiv_lsrv.bin";
      c.setup(dir, file);
      if (HasFatalFailure()) return;
      const Outcome outcome = AsNobody([&] { return saver.save(file); }, c.size_limit);
      EXPECT_EQ(outcome.saved, c.saved) << outcome.error;
      struct stat info;
      const bool exists = lstat(file.c_str(), &info) == 0;
      const std::string written = exists && S_ISLNK(info.st_mode) ? dir + "/real/target" : file;
      if (c.saved) {
        EXPECT_EQ(Read(written), saver.content);
      } else if (exists) {
        EXPECT_EQ(Read(written), kOld);
      }
      if (c.new_content) {
        EXPECT_EQ(Read(file), saver.content);
      }
      c.check(dir, file);
      if (!c.saved && saver.reports_errors) {
        EXPECT_FALSE(outcome.error.empty()) << "a failed report save gives its reason";
      }
    }
  }
}

// A name so long that no temporary name fits beside it: a new file is
// still created, an existing one written in place.
TEST_F(FileSaveTest, NameWithoutRoomForATemporaryName) {
  const std::string dir = base_ + "/d";
  MakeDir(dir, kNobody, 0755);
  for (const Saver &saver : Savers()) {
    const std::string file = dir + "/" + std::string(250, saver.name[0]);
    const Outcome created = AsNobody([&] { return saver.save(file); });
    EXPECT_TRUE(created.saved) << saver.name << ": " << created.error;
    EXPECT_EQ(Read(file), saver.content) << saver.name;
    Write(file, kOld);
    const Outcome rewritten = AsNobody([&] { return saver.save(file); });
    EXPECT_TRUE(rewritten.saved) << saver.name << ": " << rewritten.error;
    EXPECT_EQ(Read(file), saver.content) << saver.name;
  }
  EXPECT_EQ(EntryCount(dir), 2);
}

// A pipe in the target's place: the settings leave it alone, the report is
// refused at once when nobody reads it; neither blocks.
TEST_F(FileSaveTest, PipeIsNeitherReplacedNorWaitedFor) {
  const std::string dir = base_ + "/d";
  MakeDir(dir, kNobody, 0755);
  const std::string fifo = dir + "/kiv_lsrv.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(chown(fifo.c_str(), kNobody, kNoGroup), 0);
  for (const Saver &saver : Savers()) {
    const Outcome outcome = AsNobody([&] { return saver.save(fifo); });
    EXPECT_FALSE(outcome.saved) << saver.name;
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode)) << saver.name;
    EXPECT_EQ(EntryCount(dir), 1) << saver.name;
  }
}

// A save killed half-way leaves its temporary file; a later save removes
// such files once they are stale, and only its own.
TEST_F(FileSaveTest, SettingsSaveRemovesStaleTemporaries) {
  const std::string dir = base_ + "/d";
  MakeDir(dir, kNobody, 0755);
  const std::string file = dir + "/kiv_lsrv.bin";
  struct Left {
    const char *name;
    uid_t owner;
    int age;  // seconds
    bool removed;
  };
  const Left left[] = {
      {"kiv_lsrv.bin.kivAb12Cd", kNobody, 3600, true},
      {"kiv_lsrv.bin.kivxYz789", kNobody, 5, false},  // maybe a save in progress
      {"kiv_lsrv.bin.kivQw34Er", 0, 3600, false},     // another user's
      {"kiv_lsrv.bin.backup", kNobody, 3600, false},
      {"kiv_lsrv.bin.kivAb12", kNobody, 3600, false},
      {"kiv_lsrv.bin.kivAb12Cd.keep", kNobody, 3600, false},
      {"other.bin.kivAb12Cd", kNobody, 3600, false},
  };
  for (const Left &l : left) {
    const std::string path = dir + "/" + l.name;
    MakeFile(path, l.owner, l.owner == 0 ? 0 : kNoGroup, 0600);
    const timeval then[2] = {{std::time(nullptr) - l.age, 0}, {std::time(nullptr) - l.age, 0}};
    ASSERT_EQ(utimes(path.c_str(), then), 0);
  }
  EXPECT_TRUE(AsNobody([&] { return Savers()[0].save(file); }).saved);
  EXPECT_EQ(Read(file), SettingsBytes());
  for (const Left &l : left) {
    struct stat info;
    EXPECT_EQ(lstat((dir + "/" + l.name).c_str(), &info) != 0, l.removed) << l.name;
  }
}

// A folder for files with extended attributes and POSIX ACLs. The test's
// own folder (/tmp on ext4, or on tmpfs since Linux 6.6) has them on
// Debian; else the build tree or /var/tmp (the disk's file system), else
// /dev/shm. Fails, never skips, when none of them takes both.
std::string FolderWithAclsAndAttributes(const std::string &own) {
  std::vector<std::string> places = {own, ".", "/var/tmp", "/dev/shm"};
  if (const char *tmpdir = std::getenv("TMPDIR")) places.insert(places.begin() + 1, tmpdir);
  for (const std::string &place : places) {
    std::string folder = place + "/kiv_acl_XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) continue;
    const std::string probe = folder + "/probe";
    Write(probe, "");
    if (setxattr(probe.c_str(), "user.kiv_probe", "1", 1, 0) == 0 &&
        std::system(("setfacl -m u:1234:rw '" + probe + "' 2>/dev/null").c_str()) == 0) {
      unlink(probe.c_str());
      std::printf("extended attributes and ACLs in %s\n", folder.c_str());
      return folder;
    }
    std::system(("rm -rf '" + folder + "'").c_str());
  }
  ADD_FAILURE() << "no folder here takes both a user.* attribute and an ACL (tried " << own
                << ", TMPDIR, ., /var/tmp, /dev/shm)";
  return {};
}

std::string Attribute(const std::string &file, const char *name) {
  char value[256];
  const ssize_t size = getxattr(file.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

// The ACL entries of the file, as getfacl lists them.
std::string Acl(const std::string &file) {
  const std::string listing = file + ".acl";
  std::system(("getfacl -cp '" + file + "' >'" + listing + "' 2>/dev/null").c_str());
  std::string text = Read(listing);
  unlink(listing.c_str());
  return text;
}

// Whether user 1234 may open the file for writing.
bool WritableBy1234(const std::string &file) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(1234) != 0 || setuid(1234) != 0) _exit(2);
    const int fd = open(file.c_str(), O_WRONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A save that replaces the file gives the new one the old one's ACL and
// extended attributes; a user the ACL lets write may still write. And the
// new file takes no ACL of the folder's that the old one did not have.
TEST_F(FileSaveTest, ReplacementKeepsTheAclAndAttributes) {
  const std::string folder = FolderWithAclsAndAttributes(base_);
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  int n = 0;
  for (const Saver &saver : Savers()) {
    SCOPED_TRACE(saver.name);
    const std::string dir = folder + "/" + std::to_string(n++);
    MakeDir(dir, 0, 0755);
    const std::string file = dir + "/kiv_lsrv.bin";
    MakeFile(file, 0, 0, 0644);
    ASSERT_EQ(std::system(("setfacl -m u:1234:rw '" + file + "'").c_str()), 0);
    ASSERT_EQ(setxattr(file.c_str(), "user.origin", "site copy", 9, 0), 0);
    const std::string acl = Acl(file);
    ASSERT_NE(acl.find("user:1234:rw-"), std::string::npos) << acl;
    const struct stat before = Lstat(file);

    EXPECT_TRUE(saver.save(file).saved);
    const struct stat after = Lstat(file);
    EXPECT_NE(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
    EXPECT_EQ(Read(file), saver.content);
    EXPECT_EQ(Acl(file), acl);
    EXPECT_EQ(Attribute(file, "user.origin"), "site copy");
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_TRUE(WritableBy1234(file));
    EXPECT_EQ(EntryCount(dir), 1);

    // A folder's default ACL reaches new files, not a replaced one.
    const std::string plain = dir + "/plain";
    MakeFile(plain, 0, 0, 0644);
    ASSERT_EQ(std::system(("setfacl -d -m u:1234:rw '" + dir + "'").c_str()), 0);
    const std::string plain_acl = Acl(plain);
    EXPECT_TRUE(saver.save(plain).saved);
    EXPECT_EQ(Acl(plain), plain_acl);
    EXPECT_EQ(Lstat(plain).st_mode & 07777, 0644u);
    EXPECT_FALSE(WritableBy1234(plain));
  }
  std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
}  // namespace kiv::unix
