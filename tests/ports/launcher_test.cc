// SPDX-License-Identifier: MIT
// fossil-run as a user meets it: errors before the program starts, the
// slips a user of serial tools makes, what is undone when a port fails or a
// signal ends the run, the port map the program is given, when the program
// takes fossil-run's place, and the descriptors socket activation hands over.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "platform/driver/backends/net.h"
#include "platform/driver/backends/serial_device.h"
#include "platform/driver/port_kinds.h"
#include "platform/launcher/port_list.h"
#include "platform/runtime/environment.h"

namespace fossilkit::driver {
namespace {

// A status of -1 means that the command could not be started or that the shell running it did not
// exit normally, so it matches none of the statuses the tests expect.
struct Result {
  int status = -1;
  std::string output;  // standard output and error together
};

// `before` is put in front of fossil-run in the shell's command line.
Result RunLauncher(const std::string& arguments, const std::string& before = "") {
  Result result;
  // The whole string goes through a shell: the arguments may carry redirections and variables, and
  // callers must quote whatever that shell is not to expand. The last redirection joins
  // fossil-run's error output to the pipe, in the order the lines are written.
  const std::string command = before + FOSSIL_RUN + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  // The loop ends when the pipe closes, which takes every process that holds its writing end. A
  // program left running by fossil-run would therefore keep the test waiting here.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    result.output.append(chunk, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes stop the outer shell from expanding variables, so "$FOSSILKIT_DRIVER" reaches the
// inner sh -c untouched. Nothing is escaped, so the text must not hold a single quote itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A directory of the test's own, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    char pattern[] = "/tmp/fossil-run-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  // The overload with an error code is used because a destructor must not throw. Symbolic links in
  // the directory are removed as links, and what they point to stays.
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // The slash binds tighter than +, so "--port 0=pty:" + directory / "link" + " ..." makes the
  // path first and then joins the text around it.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A pseudo-terminal whose master the test holds, so that its slave is a
// serial device that stays; and the slave's number, as its lock file names it.
struct HeldPty {
  // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_CLOEXEC keeps the
  // master out of the processes the test starts. When a step fails the slave's name stays empty,
  // which the tests assert against before using it.
  HeldPty() {
    master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master && ::grantpt(master.get()) == 0 && ::unlockpt(master.get()) == 0)
      slave = ::ptsname(master.get());
  }
  // The part after the last slash is the number: /dev/pts/5 gives "LCK..pts_5".
  std::string LockName() const { return "LCK..pts_" + slave.substr(slave.rfind('/') + 1); }
  OwnedFd master;
  std::string slave;
};

// lstat looks at the name itself and does not follow it. A link left behind after its
// pseudo-terminal has gone still counts as existing, which is what the checks for removed links
// depend on.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The variable must be set in the environment the tests run in, since a std::string cannot be made
// from the null that getenv returns otherwise. fossil-run inherits the same variable, so both look
// in one directory.
std::string LockDirectory() { return std::getenv(runtime::kLockDirectoryEnvironment); }

// The rows show the three statuses: 2 for a line that is wrong in itself, 1 for a port or file
// that cannot be opened, and 127 for a program that cannot be run. The whole output is compared,
// so a program that had printed "started" would fail the row.
TEST(FossilRun, RefusesBadPortsWithOneLineBeforeTheProgramStarts) {
  // Port 0 lets the kernel pick a free port. The listener stays open for the whole test, so that
  // the address is certain to be in use when fossil-run tries it.
  OwnedFd taken = ListenTcp(ResolveTcp("127.0.0.1", 0));
  const std::string where = FormatAddress(LocalAddressOf(taken.get()));
  const std::string port = where.substr(where.rfind(':') + 1);
  const struct {
    std::string arguments;
    int status;
    std::string line;
  } cases[] = {
      {"--port 0=bogus -- echo started", 2,
       "fossil-run: port 0: bogus: unknown kind \"bogus\"; the kinds are " + PortKindNames() +
           "\n"},
      {"--port 1=tcp-listen:" + port + " -- echo started", 1,
       "fossil-run: port 1: tcp-listen:" + port + ": " + where + ": Address already in use\n"},
      {"--port 2=/dev/no-such-tty -- echo started", 1,
       "fossil-run: port 2: /dev/no-such-tty: No such file or directory (fossil-run --list-ports "
       "lists this "
       "machine's serial devices)\n"},
      {"--port 0=fd:77 -- echo started", 1,
       "fossil-run: port 0: fd:77: descriptor 77 is not open\n"},
      {"--port 0=null -- /no/such/program", 127,
       "fossil-run: cannot run /no/such/program: No such file or directory\n"},
      {"--trace /no/such/directory/trace -- echo started", 1,
       "fossil-run: --trace /no/such/directory/trace: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result result = RunLauncher(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.line);
  }
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The empty braces are the end iterator. A file that cannot be opened gives an empty string, the
  // same as an empty file.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The trace and the screen log hold what callers type: a path names only the
// user's own regular file, reached through no link and never waited on, and a
// new file is the user's alone; a pipe is handed over as fd:N.
TEST(FossilRun, WritesATraceOrScreenLogOnlyIntoTheUsersOwnRegularFile) {
  // This user must not be the one running the test. Giving a file to another user takes privilege
  // on Linux, so the row that does it needs to run as root.
  constexpr uid_t kNobody = 65534;
  const std::string me = std::to_string(::geteuid());
  for (const std::string option : {"--trace", "--screen-log"}) {
    // The directory is made anew for each option, so the files of the --trace round cannot affect
    // the --screen-log round.
    TemporaryDirectory directory;
    const std::string file = directory / "log";
    const std::string secret = directory / "secret";
    // The mode is set after the file is created because the umask would otherwise take bits from
    // it. The temporary stream is closed at the end of its statement, so the text is on file
    // before fossil-run looks.
    const auto write = [](const std::string& path, const char* text, mode_t mode) {
      std::ofstream(path) << text;
      ::chmod(path.c_str(), mode);
    };
    write(secret, "secret\n", 0600);
    const struct {
      const char* what;
      // These run just before fossil-run does, not when the table is built, because all rows share
      // one name and each must find it free.
      std::function<void()> make;  // what is at `file` before the run
      std::string name;            // the option's value; `file` when empty
      std::string refusal;         // after "fossil-run: OPTION NAME: "; accepted when empty
    } cases[] = {
        {"a symbolic link to a file",
         [&] { ASSERT_EQ(::symlink(secret.c_str(), file.c_str()), 0); }, "",
         "is a symbolic link, not a regular file"},
        {"another user's file",
         [&] {
           write(file, "theirs\n", 0666);
           ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
         },
         "", "belongs to user 65534, not to this user (" + me + ")"},
        {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "",
         "is a FIFO, not a regular file (hand a pipe over as fd:N)"},
        {"a directory", [&] { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); }, "",
         "is a directory, not a regular file"},
        {"a new file", [] {}, "", ""},
        {"the user's own file", [&] { write(file, "an earlier run\n", 0640); }, "", ""},
        {"a descriptor handed over", [] {}, "fd:3", ""},
        {"fd: with letters", [] {}, "fd:abc", "\"abc\" is not a descriptor number"},
        {"fd: with nothing", [] {}, "fd:", "\"\" is not a descriptor number"},
        {"fd: with a sign", [] {}, "fd:-1", "\"-1\" is not a descriptor number"},
        {"fd: out of range", [] {}, "fd:99999999999", "\"99999999999\" is not a descriptor number"},
        {"fd: of a closed descriptor", [] {}, "fd:77", "descriptor 77 is not open"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(option + " " + c.what);
      // This clears what the row before left. It removes a link and not its target, and it removes
      // a directory only because that directory is empty.
      std::filesystem::remove(file);
      c.make();
      // The zeros matter for the rows where nothing is at the name: before and after then both
      // keep inode 0 and size 0, and the comparisons below hold.
      struct stat before {};
      const bool existed = ::lstat(file.c_str(), &before) == 0;
      // The rows with an fd: value leave the log file's name unused. Descriptor 3 is opened on
      // "handed" by the shell in every run, so fd:3 is a real descriptor and fd:77 is not.
      const std::string name = c.name.empty() ? file : c.name;
      // Run in the directory, so that a descriptor taken for a name leaves
      // its file there; killed if it waits, as on a FIFO nobody reads.
      const Result result =
          RunLauncher(option + " " + name + " -- sh -c " +
                          Quoted("echo \"$FOSSILKIT_TRACE$FOSSILKIT_SCREEN_LOG\"") + " 3>" +
                          directory / "handed",
                      "cd " + directory.path() + " && timeout -s KILL 60 ");
      // A refusal has status 1, not 2, since the command line is well formed and it is the opening
      // that fails. The output must be the one line, so the shell's echo did not run.
      if (!c.refusal.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "fossil-run: " + option + " " + name + ": " + c.refusal + "\n");
        struct stat after {};
        ::lstat(file.c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino);  // left as it was
        EXPECT_EQ(after.st_size, before.st_size);
      } else {
        EXPECT_EQ(result.status, 0);
        // The program prints both variables joined, and only one option was given. A single fd:N
        // therefore shows that this option's variable holds a descriptor and not a path, and that
        // the other variable is empty.
        EXPECT_TRUE(std::regex_match(result.output, std::regex("fd:[0-9]+\n"))) << result.output;
        // A descriptor handed over leaves nothing at the log's name, so the checks of the file
        // apply only to the rows that use the name.
        if (c.name.empty()) {
          struct stat after {};
          ASSERT_EQ(::lstat(file.c_str(), &after), 0);
          EXPECT_TRUE(S_ISREG(after.st_mode));
          EXPECT_EQ(after.st_size, 0);                               // emptied
          EXPECT_EQ(after.st_mode & 0777, existed ? 0640u : 0600u);  // a new one the user's alone
        }
      }
      // This is checked after every row and not just the one with the link, so an open that
      // followed the link and emptied its target would show here.
      EXPECT_EQ(FileText(secret), "secret\n");
      // Only the secret, the handed descriptor's file and the log's.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}),
                2 + Exists(file));
    }
  }
}

TEST(FossilRun, HandsThePortMapAndDescriptorsToTheProgram) {
  const char* link = "/tmp/fossil-run-test-link";
  // The script is in single quotes so that the inner shell, which has the launcher's environment,
  // expands the variable. Its exit status 7 is one that fossil-run's own failures in these tests
  // do not use.
  const Result result = RunLauncher(std::string("--port 0=pty:") + link +
                                    " --port 3=loopback:unpaced -- sh -c "
                                    "'echo \"map=$FOSSILKIT_DRIVER\"; readlink " +
                                    link + "; exit 7'");
  EXPECT_EQ(result.status, 7);  // the program's own
  // The map names the inherited master; the link points at the printed slave.
  const size_t slave_at = result.output.find("slave /dev/pts/");
  ASSERT_NE(slave_at, std::string::npos) << result.output;
  // The 6 skips "slave ". In "slave /dev/pts/7" the newline is 16 characters after slave_at, so
  // the length is 16 - 6 = 10, which is "/dev/pts/7".
  const std::string slave =
      result.output.substr(slave_at + 6, result.output.find('\n', slave_at) - slave_at - 6);
  // The descriptor's number is whatever was free, so the entry is checked in two parts: its start
  // up to "fd", and its end from "=pty:" on through the entry of port 3.
  EXPECT_NE(result.output.find("map=0+fd"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("=pty:" + std::string(link) + ";3=loopback:unpaced\n"),
            std::string::npos)
      << result.output;
  // The newline in front makes this the line readlink printed. The launcher's own message has
  // "slave " before the same path and would not match.
  EXPECT_NE(result.output.find("\n" + slave + "\n"), std::string::npos) << result.output;
  EXPECT_NE(::access(link, F_OK), 0);  // removed when the program ended
}

TEST(FossilRun, NoDriverAndTheDefaultAreSaidToTheProgram) {
  Result result = RunLauncher("--no-driver -- sh -c 'echo \"[$FOSSILKIT_DRIVER]\"'");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "[none]\n");
  // Here env is the program, so its assignment happens after fossil-run has set up the
  // environment, and the shell below it sees "stale".
  result = RunLauncher("-- env FOSSILKIT_DRIVER=stale sh -c 'echo \"[$FOSSILKIT_DRIVER]\"'");
  EXPECT_EQ(result.output, "[stale]\n");
  ::setenv("FOSSILKIT_DRIVER", "0=null", 1);
  // The test's own variable, set just above, is inherited by fossil-run and must not pass through
  // to the program. The next step unsets it again so that later tests start without it.
  result = RunLauncher("-- sh -c 'echo \"[$FOSSILKIT_DRIVER]\"'");
  ::unsetenv("FOSSILKIT_DRIVER");
  EXPECT_EQ(result.output, "[]\n");  // no --port: the embedded default
  result = RunLauncher("--help");
  EXPECT_EQ(result.status, 0);
  // Each of these must appear somewhere in the help. The order of its parts is not looked at here.
  for (const char* spec :
       {"loopback:unpaced", "null", "pty:LINK", "tty:PATH", "tcp:HOST:PORT",
        "tcp-listen:[ADDR:]PORT", "telnet:HOST:PORT", "telnet-listen:[ADDR:]PORT", "fd:N",
        "telnet-fd:N", "--hangup-on-exit", "--trace FILE"})
    EXPECT_NE(result.output.find(spec), std::string::npos) << spec;
}

// The slips themselves are launch_options_test's; here, that each is one
// line with status 2 and that nothing of the line was made.
TEST(FossilRun, AnswersTheSlipsOfACommandLineBeforeAnythingOpens) {
  // The directory is real, so the two spellings of the link in one row lead to the same place: for
  // /tmp/D, substr(5) leaves "D" and the second name is /tmp/D/../D/link.
  TemporaryDirectory directory;
  const std::string link = directory / "link";
  const struct {
    std::string arguments;
    std::string line;
  } cases[] = {
      {"--trace -- echo started", "--trace needs a FILE before \"--\""},
      {"--port", "--port needs a value N=SPEC (see --help)"},
      {"/dev/ttyS0 echo started",
       "/dev/ttyS0 is a device, not a program: for port 0 on it write --port 0=/dev/ttyS0 -- "
       "PROGRAM"},
      {"--port 0=pty:" + link + " --port 1=pty:" + directory.path() + "/../" +
           directory.path().substr(5) + "/link echo started",
       "port 0 and port 1 both name " + link},
      {"--console bright echo started",
       "--console bright: the modes are auto, terminal, headless, detached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result result = RunLauncher(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "fossil-run: " + c.line + "\n");
    // Port 0 would have made the link before port 1 was looked at, had opening begun, so its
    // absence shows that the line was judged as a whole first.
    EXPECT_FALSE(Exists(link));
  }
}

TEST(FossilRun, OneDeviceByTwoNamesIsRefusedAndLocksUnderItsResolvedName) {
  HeldPty pty;
  ASSERT_FALSE(pty.slave.empty());
  TemporaryDirectory directory;
  const std::string alias =
      directory / "usb-FTDI_FT232R-if00-port0";  // as /dev/serial/by-id has it
  // The alias points at the slave, so ports 1 and 2 differ in name and in form, a bare path and
  // tty:PATH, but are one device.
  ASSERT_EQ(::symlink(pty.slave.c_str(), alias.c_str()), 0);

  // Port 0 is a pty link on purpose: it comes before the two that clash, and would be left or at
  // least made if ports were opened before they were compared.
  Result result = RunLauncher("--port 0=pty:" + directory / "link" + " --port 1=" + pty.slave +
                              " --port 2=tty:" + alias + " -- echo started");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "fossil-run: port 1 and port 2 both name " + pty.slave + "\n");
  EXPECT_FALSE(Exists(directory / "link"));

  // While the run holds the device by one name, the other finds it locked.
  result = RunLauncher("--port 0=" + alias + " -- sh -c " +
                       Quoted("ls \"$FOSSILKIT_LOCK_DIR\"; " + std::string(FOSSIL_RUN) +
                              " --port 0=" + pty.slave + " true; echo $?"));
  // This is the status of the outer run, whose script ends with a successful echo. The inner
  // fossil-run's failure shows in the output instead.
  EXPECT_EQ(result.status, 0);
  // The lock is named after the slave although the outer run was given the alias. A lock under the
  // alias's name would not stop a program that uses the other one.
  EXPECT_NE(result.output.find(pty.LockName() + "\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("fossil-run: port 0: " + pty.slave + ": in use by process "),
            std::string::npos)
      << result.output;
  // This is the inner run's status, printed by echo $? on a line of its own.
  EXPECT_NE(result.output.find("\n1\n"), std::string::npos) << result.output;
  // The outer run has ended, so its lock must have gone with it.
  EXPECT_FALSE(Exists(LockDirectory() + "/" + pty.LockName()));
}

// Ports 0 to 2 each leave something outside the process: a link, a lock with changed terminal
// settings, and a socket file. Port 3 then fails on an address in use, and each of those traces is
// checked in turn.
TEST(FossilRun, AFailedPortUndoesEveryPortOpenedBeforeIt) {
  HeldPty pty;
  ASSERT_FALSE(pty.slave.empty());
  // The slave is opened here before the run and held, so that the settings read before and after
  // belong to one terminal that stayed open in between.
  OwnedFd slave(::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios before{};
  ASSERT_EQ(::tcgetattr(slave.get(), &before), 0);
  // This listener holds the address for the whole run, so port 3 is certain to fail.
  OwnedFd taken = ListenTcp(ResolveTcp("127.0.0.1", 0));
  const std::string where = FormatAddress(LocalAddressOf(taken.get()));
  TemporaryDirectory directory;

  const Result result =
      RunLauncher("--port 0=pty:" + directory / "link" + " --port 1=" + pty.slave +
                  " --port 2=unix-listen:" + directory / "door.sock" + " --port 3=tcp-listen:" +
                  where.substr(where.rfind(':') + 1) + " --port 4=null -- echo started");
  EXPECT_EQ(result.status, 1);
  // The output also holds the lines of the ports that did open, so it is searched rather than
  // compared whole.
  EXPECT_EQ(result.output.find("started"), std::string::npos) << result.output;
  EXPECT_NE(
      result.output.find("fossil-run: port 3: tcp-listen:" + where.substr(where.rfind(':') + 1) +
                         ": " + where + ": Address already in use\n"),
      std::string::npos)
      << result.output;
  EXPECT_FALSE(Exists(directory / "link"));
  EXPECT_FALSE(Exists(directory / "door.sock"));
  EXPECT_FALSE(Exists(LockDirectory() + "/" + pty.LockName()));
  termios after{};
  ASSERT_EQ(::tcgetattr(slave.get(), &after), 0);
  // Control and local flags hold things such as character size, echo and line editing. They must
  // be as they were found, not at some default.
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // Nothing is left holding the device: it opens again at once.
  EXPECT_EQ(RunLauncher("--port 0=" + pty.slave + " true").status, 0);
}

TEST(FossilRun, APtyLinkReplacesOnlyAStaleLinkOfAnEarlierRun) {
  // Holding this master keeps its slave alive, so a link to the slave is a link to a terminal in
  // use and not a stale one.
  HeldPty in_use;
  ASSERT_FALSE(in_use.slave.empty());
  TemporaryDirectory directory;
  const std::string link = directory / "bbs";
  const std::string label = "fossil-run: port 0: pty:" + link + ": ";
  // An empty refusal marks the row where the link is replaced. The other three must be refused and
  // leave what is there untouched.
  const struct {
    const char* what;
    std::function<void()> make;
    std::string refusal;  // empty: replaced
  } cases[] = {
      {"a file of the user's", [&] { std::ofstream(link) << "keep me"; },
       link + " exists and is not a symbolic link; it is left as it is"},
      {"a link elsewhere", [&] { ASSERT_EQ(::symlink("/etc/hostname", link.c_str()), 0); },
       link +
           " is a symbolic link to /etc/hostname, not to a pseudo-terminal; it is left as it is"},
      {"a link to a pty in use",
       [&] { ASSERT_EQ(::symlink(in_use.slave.c_str(), link.c_str()), 0); },
       link + " points to " + in_use.slave + ", which is in use"},
      {"a stale link", [&] { ASSERT_EQ(::symlink("/dev/pts/987654", link.c_str()), 0); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    struct stat before {};
    ASSERT_EQ(::lstat(link.c_str(), &before), 0);
    // Where the link is replaced, the program reads it while the run lasts, as it is gone once
    // fossil-run ends.
    const Result result = RunLauncher("--port 0=pty:" + link + " -- readlink " + link);
    if (c.refusal.empty()) {
      EXPECT_EQ(result.status, 0);
      EXPECT_NE(result.output.find("\n/dev/pts/"), std::string::npos) << result.output;
      EXPECT_FALSE(Exists(link));  // ours, so removed at the end
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.output, label + c.refusal + "\n");
      struct stat after {};
      ASSERT_EQ(::lstat(link.c_str(), &after), 0);
      // The inode and the time are those of the name itself, taken with lstat. Together they show
      // that it was not removed and made again with the same content.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtime, before.st_mtime);
    }
    // A refused row leaves its file or link behind, and the next row needs the name free. After
    // the replaced one there is nothing to remove, which is no error.
    std::filesystem::remove(link);
  }
}

TEST(FossilRun, ShortFormsTheVersionAndTheConsoleChoiceReachTheProgram) {
  Result result = RunLauncher("-V");
  EXPECT_EQ(result.status, 0);
  // The version line must be the whole output, with three numbers parted by dots, but the numbers
  // themselves are left open so that a release does not break the test.
  EXPECT_TRUE(
      std::regex_match(result.output, std::regex(R"(fossil-run \(fossilkit\) \d+\.\d+\.\d+\n)")))
      << result.output;
  result = RunLauncher("-h");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.rfind("usage: fossil-run", 0), 0u);

  TemporaryDirectory directory;
  const std::string trace = directory / "trace.txt";
  // Options end at PROGRAM: what follows is the program's, options or not.
  result = RunLauncher(
      "-p 0=null -t " + trace + " --console detached --screen-log " + directory / "screen" +
      " sh -c " + Quoted("echo \"$FOSSILKIT_DRIVER|$FOSSILKIT_CONSOLE|$FOSSILKIT_SCREEN_LOG|$1\"") +
      " prog --port");
  // sh takes "prog" as $0 and "--port" as $1, so the script's last field is "--port" when
  // fossil-run has passed it on unread. The whole line is then like 0=null|detached|fd:5|--port.
  EXPECT_EQ(result.status, 0);
  // The screen log is opened here and handed over, as the trace is.
  EXPECT_TRUE(
      std::regex_match(result.output, std::regex("0=null\\|detached\\|fd:[0-9]+\\|--port\n")))
      << result.output;
  // The program wrote to neither file, so their existence shows that fossil-run itself created
  // them.
  EXPECT_TRUE(Exists(trace));
  EXPECT_TRUE(Exists(directory / "screen"));
}

// Writes to /dev/full fail with "No space left on device", which stands in for a full disk. The
// launcher's shell opens it as descriptor 3, the demo gets a q on its standard input, and the
// status checked is the demo's, being last in its pipeline. Its standard output is discarded, so
// the count of lost lines comes over standard error.
TEST(FossilRun, ATraceThatCannotBeWrittenIsCountedAtTheEndAndTheStatusStands) {
#ifndef FOSSIL_DEMO
  GTEST_SKIP() << "no hosted program in this build";
#else
  // A device is no trace file by name; handed over, it is the program's.
  const Result result = RunLauncher(
      "-t fd:3 -- sh -c " + Quoted("printf q | " + std::string(FOSSIL_DEMO) + " > /dev/null") +
      " 3>/dev/full");
  EXPECT_EQ(result.status, 0);  // the program's Quit
  EXPECT_TRUE(std::regex_match(
      result.output,
      std::regex("trace: [1-9][0-9]* lines could not be written: No space left on device\n")))
      << result.output;
#endif
}

TEST(FossilRun, AUnixListenSocketLivesAsLongAsTheRun) {
  TemporaryDirectory directory;
  const std::string socket = directory / "door.sock";
  // The test -S is made by the program while the run lasts, and prints "present" only if the name
  // is a socket. The check after the run then looks for its removal.
  const Result result = RunLauncher("--port 0=unix-listen:" + socket + " -- sh -c " +
                                    Quoted("test -S " + socket + " && echo present"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "fossil-run: port 0: unix-listen:" + socket + ": listening on " +
                               socket + "\npresent\n");
  EXPECT_FALSE(Exists(socket));
}

TEST(FossilRun, APtySlaveIsToldAgainAfterTheProgram) {
  // The program prints one line, and the \1 in the pattern demands that the line after it repeats
  // the one before it exactly, including the number of the slave.
  const Result result = RunLauncher("--port 0=pty -- echo the-program-ran");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(
      std::regex_match(result.output, std::regex("(fossil-run: port 0: pty: slave /dev/pts/\\d+\n)"
                                                 "the-program-ran\n\\1")))
      << result.output;
}

TEST(FossilRun, ListsTheSerialDevicesOfTheMachineOneALine) {
  const Result result = RunLauncher("--list-ports");
  EXPECT_EQ(result.status, 0);
  // A machine without any says so; else a header, then each device with
  // its by-id names, then how to join a group that keeps the user out.
  EXPECT_TRUE(
      result.output == "fossil-run: no serial devices found\n" ||
      std::regex_match(
          result.output,
          std::regex(
              "DEVICE +DRIVER +OPENS +DESCRIPTION\n"
              "(/dev/\\S+ +\\S+ +(yes|no \\([^)]+\\)) +[^\n]+\n(  also /dev/\\S+\n)*)+"
              "(\nThe devices of group [^\n]+\n  sudo usermod[^\n]+\nand log in again\\.\n)*")))
      << result.output;

  // A machine of the test's making: a USB adapter with its by-id name, an
  // 8250 port with a UART and one without, and one behind the serial-base
  // bus of newer kernels.
  TemporaryDirectory root;
  namespace fs = std::filesystem;
  // This builds what the kernel shows for one port: an entry under sys/class/tty, its device link,
  // and the driver link in the device's directory. The type file is written only when a type is
  // given, as for the 8250 ports here.
  const auto device = [&](const std::string& tty, const std::string& device_dir,
                          const std::string& driver, const char* type) {
    fs::create_directories(root / ("sys/class/tty/" + tty));
    fs::create_directories(root / device_dir);
    fs::create_directories(root / driver);
    fs::create_symlink(root / device_dir, root / ("sys/class/tty/" + tty + "/device"));
    fs::create_symlink(root / driver, root / (device_dir + "/driver"));
    if (type != nullptr) std::ofstream(root / ("sys/class/tty/" + tty + "/type")) << type << "\n";
  };
  // The adapter's maker and product are written two levels above this directory, in 1-1, so the
  // listing has to climb from the port to the USB device to find them.
  device("ttyUSB0", "sys/devices/usb1/1-1/1-1:1.0/ttyUSB0", "sys/bus/usb-serial/drivers/ftdi_sio",
         nullptr);
  std::ofstream(root / "sys/devices/usb1/1-1/manufacturer") << "FTDI\n";
  std::ofstream(root / "sys/devices/usb1/1-1/product") << "FT232R USB UART\n";
  // Type 0 is the port without a UART, which must be left out of the list. ttyS1 below differs
  // from it only in its number and its type of 4.
  device("ttyS0", "sys/devices/platform/serial8250/tty/ttyS0",
         "sys/bus/platform/drivers/serial8250", "0");
  device("ttyS1", "sys/devices/platform/serial8250/tty/ttyS1",
         "sys/bus/platform/drivers/serial8250", "4");
  // For ttyS2 the nearest driver is "port" and the one above it "ctrl", both on the serial-base
  // bus. The name to report is "serial", two levels above the device, so those two must be passed
  // over.
  fs::create_directories(root / "sys/devices/pnp0/00:01/00:01:0");
  fs::create_directories(root / "sys/bus/serial-base/drivers/ctrl");
  fs::create_directories(root / "sys/bus/pnp/drivers/serial");
  fs::create_symlink(root / "sys/bus/serial-base/drivers/ctrl",
                     root / "sys/devices/pnp0/00:01/00:01:0/driver");
  fs::create_symlink(root / "sys/bus/pnp/drivers/serial", root / "sys/devices/pnp0/00:01/driver");
  device("ttyS2", "sys/devices/pnp0/00:01/00:01:0/00:01:0.0", "sys/bus/serial-base/drivers/port",
         "4");
  fs::create_directories(root / "sys/class/tty/tty0");  // a virtual terminal: no device
  fs::create_directories(root / "dev/serial/by-id");
  // An empty regular file stands in for the device node, as the link below needs something to
  // resolve to.
  std::ofstream(root / "dev/ttyUSB0");
  // The link is relative, as under a real /dev, so it stays inside the test's root: from
  // dev/serial/by-id two steps up lead to dev.
  fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");

  const std::vector<SerialDeviceInfo> devices = ListSerialDevices(root.path());
  // Five entries were made and three remain: ttyS0 has no UART and tty0 has no device. The count
  // is asserted because the lines below index the list.
  ASSERT_EQ(devices.size(), 3u);
  // The paths come back without the test's root in front, and in order of name although ttyUSB0
  // was made first.
  EXPECT_EQ(devices[0].path, "/dev/ttyS1");
  EXPECT_EQ(devices[0].driver, "serial8250");
  EXPECT_EQ(devices[1].path, "/dev/ttyS2");
  EXPECT_EQ(devices[1].driver, "serial");
  EXPECT_EQ(devices[2].path, "/dev/ttyUSB0");
  EXPECT_EQ(devices[2].driver, "ftdi_sio");
  EXPECT_EQ(devices[2].by_id,
            std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"});
  // A port without a maker or product has an empty description here; the dash that stands for it
  // is put in by the listing.
  EXPECT_EQ(devices[0].description, "");
  EXPECT_EQ(devices[2].description, "FTDI FT232R USB UART");

  // As fossil-run lists them, for a user outside the group of two.
  const auto problem = [](const std::string& path) -> std::string {
    if (path == "/dev/ttyS1") return "group dialout";
    if (path == "/dev/ttyS2") return "owner root";
    return "";
  };
  // Each column is as wide as its longest entry plus two spaces: "/dev/ttyUSB0" has 12 characters,
  // so DRIVER starts at column 14 counted from 0. The advice about usermod follows for the group's
  // device, and none is given for the one that only its owner opens.
  EXPECT_EQ(launcher::PortListing(devices, problem),
            "DEVICE        DRIVER      OPENS               DESCRIPTION\n"
            "/dev/ttyS1    serial8250  no (group dialout)  -\n"
            "/dev/ttyS2    serial      no (owner root)     -\n"
            "/dev/ttyUSB0  ftdi_sio    yes                 FTDI FT232R USB UART\n"
            "  also /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0\n"
            "\n"
            "The devices of group dialout open for its members: join it with\n"
            "  sudo usermod -aG dialout $USER\n"
            "and log in again.\n");
}

// What stands between this user and a device, from its mode and owners:
// a file of the user's own with the owner's bits taken away stands in for
// another's device.
TEST(FossilRun, SaysWhatKeepsTheUserFromADevice) {
  TemporaryDirectory directory;
  const std::string file = directory / "device";
  // The file belongs to the user running the test. The kernel judges an owner by the owner's bits
  // alone, so with mode 0060 this user is kept out even as a member of the group.
  std::ofstream(file) << "";
  const std::string group = ::getgrgid(::getegid())->gr_name;
  const std::string user = ::getpwuid(::geteuid())->pw_name;
  const struct {
    mode_t mode;
    std::string problem;
  } cases[] = {{0600, ""}, {0060, "group " + group}, {0000, "owner " + user}};
  for (const auto& c : cases) {
    // The mode is printed in decimal when a row fails: 0600 appears as 384 and 0060 as 48.
    SCOPED_TRACE(c.mode);
    ::chmod(file.c_str(), c.mode);
    if (::geteuid() == 0 && !c.problem.empty()) continue;  // root opens whatever the mode
    EXPECT_EQ(launcher::AccessProblem(file), c.problem);
  }
  // A name with nothing behind it has an answer of its own, apart from the owner and group.
  EXPECT_EQ(launcher::AccessProblem(directory / "gone"), "missing");
}

// The completion is written by hand; it must offer every kind of the table
// and every option of the help.
TEST(FossilRun, TheBashCompletionKnowsEveryKindAndOption) {
  const std::filesystem::path source = FOSSILKIT_SOURCE_DIR;
  std::ifstream file(source / "contrib/bash-completion/fossil-run");
  ASSERT_TRUE(file) << "contrib/bash-completion/fossil-run";
  const std::string completion((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
  const size_t kinds_at = completion.find("_fossil_run_kinds=\"");
  ASSERT_NE(kinds_at, std::string::npos);
  // The 19 is the length of _fossil_run_kinds=" with its quote, so the text taken runs up to the
  // closing quote. The spaces added at both ends let the first and last words be found like the
  // others.
  const std::string kinds =
      " " + completion.substr(kinds_at + 19, completion.find('"', kinds_at + 19) - kinds_at - 19) +
      " ";
  for (const PortKindRow& row : PortKinds()) {
    const std::string name(row.name);
    // A kind counts when its whole name is followed by a space or a colon. An entry such as
    // tcp-listen: therefore does not stand in for tcp.
    EXPECT_TRUE(kinds.find(" " + name + " ") != std::string::npos ||
                kinds.find(" " + name + ":") != std::string::npos)
        << name;
  }
  // The text is kept in a variable because the iterators below point into it; they could not walk
  // a temporary.
  const std::string help = RunLauncher("--help").output;
  const std::regex option(R"((^|[ ,])(--?[a-zA-Z][-a-z]*))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2];
    // The pattern also finds options mentioned in running text. Those that count start a line
    // after two spaces, or follow a comma and a space as the second form of an option.
    if (help.find("\n  " + name) == std::string::npos &&
        help.find(", " + name + " ") == std::string::npos)
      continue;  // only the options the help lists
    EXPECT_NE(completion.find(" " + name + " "), std::string::npos) << name;
  }
}

// fossil-run started as a user's shell would, its output on a pipe;
// `prepare` runs in the new process just before fossil-run takes it over
// (descriptors and environment as a socket-activation engine leaves them).
struct Launched {
  // The pipe and the new process are made here, so the object is running once it exists. If the
  // pipe cannot be made, pid stays -1 and the destructor does nothing.
  explicit Launched(const std::vector<std::string>& arguments,
                    const std::function<void()>& prepare = {}) {
    // Both ends close on exec. The copies on 1 and 2 do not, so they are the only writing ends
    // fossil-run gets, and the output closes once the processes holding them have ended.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      // This comes after the output has been copied to 1 and 2, since the pipe itself may sit on 3
      // or 4, which OpenThreeAndFour replaces. It runs in the child, so what it changes does not
      // reach the test's own process.
      if (prepare) prepare();
      // execv looks through no PATH, so the first argument must be a path to the program. If it
      // cannot be run, the child leaves by _exit, without running the test program's own exit
      // handlers.
      std::vector<char*> argv;
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has just closed its writing end. Had it kept it, reading would not see the output
    // close and ReadToEnd would run into its time limit.
    output.Reset(out[0]);
  }
  ~Launched() {
    // The check keeps kill away from 0 and -1, which mean the caller's process group and every
    // process it may signal. pid is 0 once Status has collected the process, and -1 when none was
    // started.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Reads until `text` has come, for at most 20 s.
  bool WaitFor(const std::string& text) {
    // What has been read is gathered, so a text split over two reads is still found. It is not
    // kept after the call, so a later ReadToEnd gives only what came after.
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd entry{output.get(), POLLIN, 0};
      // poll waits at most 100 ms, so that the time limit is looked at even when nothing arrives.
      if (::poll(&entry, 1, 100) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(output.get(), chunk, sizeof chunk);
      if (n <= 0) return false;
      seen.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  // Everything until the output closes, for at most 20 s.
  std::string ReadToEnd() {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      pollfd entry{output.get(), POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(output.get(), chunk, sizeof chunk);
      // The output has closed or failed. When the time runs out instead, what has come so far is
      // returned in the same way, and the caller's comparison has to notice.
      if (n <= 0) break;
      seen.append(chunk, static_cast<size_t>(n));
    }
    return seen;
  }
  // The exit status, or -1 when it has not ended within 20 s.
  int Status() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // WNOHANG makes waitpid return at once, so the loop can keep to its time limit, trying every
      // 10 ms.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // The process has been collected and its number may be given to another, so the destructor
        // must not signal it. Tests that need the number after this copy it first.
        pid = 0;
        // Death by a signal is moved out of the range of exit statuses: a process that exits with
        // 143 gives 143, one killed by SIGTERM gives 1015.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  pid_t pid = -1;
  OwnedFd output;
};

TEST(FossilRun, EndingSignalsSentToItReachTheProgramAndEndTheRun) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TemporaryDirectory directory;
    // The exec makes sleep take the shell's place, so the signal passed on meets the one process
    // that is to end. "ready" is printed first, so the test knows the program is running before it
    // sends anything.
    Launched run({FOSSIL_RUN, "--port", "0=pty:" + directory / "link", "--", "/bin/sh", "-c",
                  "echo ready; exec sleep 60"});
    ASSERT_TRUE(run.WaitFor("ready"));
    // Without this the check after the run would also pass if the link had not been made.
    ASSERT_TRUE(Exists(directory / "link"));
    ::kill(run.pid, signal);
    // The run must exit with this number and not die of the signal, which Status would give as
    // 1000 and more. SIGHUP, 1, gives 129; SIGINT, 2, gives 130; SIGTERM, 15, gives 143.
    EXPECT_EQ(run.Status(), 128 + signal);
    EXPECT_FALSE(Exists(directory / "link"));
  }
}

// Descriptors 3 and 4 open in the new process, as an engine hands them over,
// and no terminal on standard input (a node has none).
void OpenThreeAndFour() {
  ::dup2(::open("/dev/null", O_RDONLY), 0);
  // open takes the lowest free number, which may be the one wanted already; copying and closing it
  // would then lose it. Neither open nor dup2 sets close-on-exec here, so both descriptors pass on
  // to fossil-run.
  for (int fd : {3, 4}) {
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// "pids $$ $PPID" as the program printed them.
std::pair<long, long> ProgramPids(const std::string& output) {
  std::smatch match;
  // A line "pids 812 640" gives {812, 640}. The pair of -1 for output without such a line equals
  // no real process, so the comparisons with fossil-run's number fail rather than pass by chance.
  if (!std::regex_search(output, match, std::regex(R"(pids (\d+) (\d+)\n)"))) return {-1, -1};
  return {std::stol(match[1]), std::stol(match[2])};
}

// The shell prints its own number and its parent's. If fossil-run was replaced by the program, the
// first is the number the test started and the second is the test's; if fossil-run stayed, the
// program has a new number and fossil-run is its parent. The rows that stay have something to undo
// or repeat at the end.
TEST(FossilRun, TheProgramTakesItsPlaceWhenNothingIsLeftForAfterIt) {
  HeldPty device;
  ASSERT_FALSE(device.slave.empty());
  TemporaryDirectory directory;
  const struct {
    const char* what;
    std::vector<std::string> options;
    // True when the program is expected under fossil-run's own process number.
    bool in_place;
    bool terminal_input = false;
  } cases[] = {
      {"the default loopback ports", {}, true},
      {"handed-over connections, loopback, null and a trace",
       {"--port", "0=fd:3", "--port", "1=telnet-fd:4", "--port", "2=null", "--port",
        "3=loopback:unpaced", "-t", directory / "trace"},
       true},
      {"a listening socket, said once", {"--port", "0=tcp-listen:0"}, true},
      {"a pty, whose slave is said again", {"--port", "0=pty"}, false},
      {"a pty link beside a handed-over connection",
       {"--port", "0=fd:3", "--port", "1=pty:" + directory / "link"},
       false},
      {"a socket file", {"--port", "0=unix-listen:" + directory / "door.sock"}, false},
      {"a locked device with its settings", {"--port", "0=" + device.slave}, false},
      {"a terminal on standard input, to put back if the program is killed", {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {FOSSIL_RUN};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // The options are kept apart from the program, because the second half of the loop runs them
    // again with a program that does not exist.
    std::vector<std::string> program = arguments;
    program.insert(program.end(), {"--", "/bin/sh", "-c", "echo \"pids $$ $PPID\"; exit 7"});
    Launched run(program, [&] {
      OpenThreeAndFour();
      // This follows OpenThreeAndFour, which puts /dev/null on standard input, and so has the last
      // word on descriptor 0.
      if (c.terminal_input) ::dup2(::open(device.slave.c_str(), O_RDWR | O_NOCTTY), 0);
    });
    // The number is copied because Status sets pid to 0, and the comparisons come after it.
    const pid_t fossil_run = run.pid;
    const std::string output = run.ReadToEnd();
    // The status is the program's either way, so a user cannot tell from it whether fossil-run
    // stayed.
    EXPECT_EQ(run.Status(), 7) << output;
    const auto [pid, parent] = ProgramPids(output);
    if (c.in_place) {
      EXPECT_EQ(pid, fossil_run) << output;
      EXPECT_EQ(parent, ::getpid()) << output;
    } else {
      EXPECT_NE(pid, fossil_run) << output;
      EXPECT_EQ(parent, fossil_run) << output;
    }

    // A program that cannot be run: the same line and status either way.
    std::vector<std::string> missing = arguments;
    // An exec that fails after fossil-run has prepared to give up its place must still report it,
    // and a run that stays must still undo its ports. The last part of the pattern allows for a
    // pty's slave being told again.
    missing.insert(missing.end(), {"--", "/no/such/program"});
    Launched failed(missing, OpenThreeAndFour);
    const std::string said = failed.ReadToEnd();
    EXPECT_EQ(failed.Status(), 127) << said;
    EXPECT_TRUE(std::regex_match(
        said, std::regex("(fossil-run: port \\d: [^\n]*\n)*"  // what opened
                         "fossil-run: cannot run /no/such/program: No such file or directory\n"
                         "(fossil-run: port \\d: pty[^\n]*: slave [^\n]*\n)?")))
        << said;
    EXPECT_FALSE(Exists(directory / "link"));
    EXPECT_FALSE(Exists(directory / "door.sock"));
  }
  // The device's row has run twice by now, once with a program and once without, and neither may
  // leave the lock.
  EXPECT_FALSE(Exists(LockDirectory() + "/" + device.LockName()));
}

TEST(FossilRun, InItsPlaceAHostedProgramTakesTheEndingSignalsItself) {
#ifndef FOSSIL_DEMO
  GTEST_SKIP() << "no hosted program in this build";
#else
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // With no ports and no terminal asked for, this counts on the program taking fossil-run's
    // place, which the check of /proc below confirms.
    Launched run({FOSSIL_RUN, "--console", "detached", "--", FOSSIL_DEMO});
    // Under its own name and with its own handlers, in fossil-run's process.
    const std::string status = "/proc/" + std::to_string(run.pid) + "/status";
    // The kernel's mask has signal n at bit n - 1: SIGHUP is 0x1, SIGINT 0x2 and SIGTERM 0x4000.
    const unsigned long bit = 1ul << (signal - 1);
    // Two things must hold: the process runs the demo's file, and the demo has set a handler for
    // this signal. Looking at the mask alone could meet fossil-run before the exec. The mask is
    // read as hexadecimal from the SigCgt line.
    const auto catches = [&] {
      std::error_code error;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(run.pid) + "/exe", error) !=
          std::filesystem::weakly_canonical(FOSSIL_DEMO))
        return false;
      std::ifstream file(status);
      for (std::string line; std::getline(file, line);)
        if (line.rfind("SigCgt:", 0) == 0)
          return (std::stoul(line.substr(7), nullptr, 16) & bit) != 0;
      return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!catches() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Sending the signal before the handler is there would test something else, so the test stops
    // here if 20 s were not enough.
    ASSERT_TRUE(catches());
    ::kill(run.pid, signal);
    // The number comes from the demo's own exit. A process that merely died of the signal would
    // give 1000 and more.
    EXPECT_EQ(run.Status(), 128 + signal);
  }
#endif
}

// Activated descriptors count from 3, so LISTEN_FDS=1 hands over 3 alone and LISTEN_FDS=2 hands
// over 3 and 4. Descriptors 3 and 4 are open in every row, so a refusal of either rests on the
// variables and not on a closed descriptor.
TEST(FossilRun, TakesOnlyTheDescriptorsSocketActivationHandedToIt) {
  const struct {
    const char* listen_fds;  // null: not set
    const char* listen_pid;  // "self": fossil-run's own
    std::string port;
    int status;
    std::string output;  // "%PID%" stands for fossil-run's
  } cases[] = {
      {"1", "self", "0=telnet-fd:3", 0, "[unset|unset|unset]\n"},
      {"2", "self", "1=fd:4", 0, "[unset|unset|unset]\n"},
      {"1", "self", "0=fd:0", 0, "[unset|unset|unset]\n"},  // below 3: never an activated one
      {"1", "1", "0=fd:3", 1,
       "fossil-run: port 0: fd:3: socket activation: descriptor 3 was handed to process 1 "
       "(LISTEN_PID), not to "
       "fossil-run (process %PID%)\n"},
      {"1", nullptr, "0=fd:3", 1,
       "fossil-run: port 0: fd:3: socket activation: LISTEN_FDS is set without LISTEN_PID, so "
       "descriptor 3 is not "
       "known to be fossil-run's\n"},
      {"1", "self", "1=telnet-fd:4", 1,
       "fossil-run: port 1: telnet-fd:4: socket activation: descriptor 4 was not handed over "
       "(LISTEN_FDS=1: "
       "descriptor 3)\n"},
      {"2", "self", "0=fd:5", 1,
       "fossil-run: port 0: fd:5: socket activation: descriptor 5 was not handed over "
       "(LISTEN_FDS=2: descriptors 3 "
       "to 4)\n"},
      {"two", "self", "0=fd:3", 1,
       "fossil-run: port 0: fd:3: socket activation: LISTEN_FDS=\"two\" is not a number of "
       "descriptors\n"},
      {"1", "12x", "0=fd:3", 1,
       "fossil-run: port 0: fd:3: socket activation: LISTEN_PID=\"12x\" is not a process number\n"},
      {nullptr, "1", "0=fd:3", 0, "[1|unset|unset]\n"},  // no activation: as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listen_fds ? c.listen_fds : "unset") + " " +
                 (c.listen_pid ? c.listen_pid : "unset") + " " + c.port);
    // The form ${NAME-unset} prints "unset" only for a variable that is not there, and nothing for
    // an empty one. The rows that succeed therefore show that the variables were removed and not
    // just emptied.
    Launched run({FOSSIL_RUN, "--port", c.port, "--", "/bin/sh", "-c",
                  "echo \"[${LISTEN_PID-unset}|${LISTEN_FDS-unset}|${LISTEN_FDNAMES-unset}]\""},
                 [&] {
                   OpenThreeAndFour();
                   // The test may itself have been started with these set, so they are cleared
                   // before the row's own values go in.
                   for (const char* name : {"LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES"})
                     ::unsetenv(name);
                   if (c.listen_fds != nullptr) {
                     ::setenv("LISTEN_FDS", c.listen_fds, 1);
                     ::setenv("LISTEN_FDNAMES", "connection", 1);
                   }
                   // getpid is called in the child, and exec keeps the process number, so "self"
                   // is the number fossil-run will have. Taken in the test's process it would be
                   // the wrong one.
                   if (c.listen_pid != nullptr)
                     ::setenv("LISTEN_PID",
                              std::string(c.listen_pid) == "self"
                                  ? std::to_string(::getpid()).c_str()
                                  : c.listen_pid,
                              1);
                 });
    // The expected text is made before Status is called, while run.pid still holds fossil-run's
    // number.
    const std::string expected =
        std::regex_replace(c.output, std::regex("%PID%"), std::to_string(run.pid));
    EXPECT_EQ(run.ReadToEnd(), expected);
    EXPECT_EQ(run.Status(), c.status);
  }
}

}  // namespace
}  // namespace fossilkit::driver
