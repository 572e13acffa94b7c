// SPDX-License-Identifier: MIT
// fossil-run's command line read in this process: the slips a user of
// serial tools makes, each answered in one line, and what a line that can
// run asks for. The lines as fossil-run prints them, with their exit
// status, are launcher_test's.
#include "platform/launcher/launch_options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/driver/port_kinds.h"

namespace fossilkit::launcher {
namespace {

// A command line as a shell would hand it over, the words kept for as long
// as the options point into them.
class CommandLine {
 public:
  // The words are taken by value so that the object owns writable copies, as ParseOptions takes
  // char pointers. "fossil-run" goes in front as argv[0] before the pointers are collected: an
  // insert may move the strings, which would leave earlier pointers dangling.
  explicit CommandLine(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "fossil-run");
    for (std::string& word : words_) argv_.push_back(word.data());
    // The null ends the list as a real argv does. It is not counted in the argc that Parse passes,
    // which is the size of words_ and not of argv_.
    argv_.push_back(nullptr);
  }
  std::variant<Options, UsageError> Parse() {
    return ParseOptions(static_cast<int>(words_.size()), argv_.data());
  }
  // The slip, or "" when the line can run.
  std::string Slip() {
    // The variant is a local, so the message is returned as a copy. An error with an empty message
    // would read here as a line that can run.
    const std::variant<Options, UsageError> parsed = Parse();
    const UsageError* error = std::get_if<UsageError>(&parsed);
    return error == nullptr ? "" : error->message;
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// Each row gives the words after "fossil-run" and the exact message expected, so rewording a
// message means changing its row. The numeric rows sit just outside the limits, such as 0 and
// 10000 for a node of 1 to 9999, and "12345678901" counts as no number rather than as out of
// range.
TEST(LaunchOptions, AnswersEachSlipOfACommandLineInOneLine) {
  // mkdtemp writes the name it chose over the X's, so the pattern is a writable array and is
  // copied into a string only after the call.
  char pattern[] = "/tmp/fossil-options-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  // The link is only named, not created. One row names it a second time through "..": for /tmp/D
  // the text is /tmp/D/../D/link, where substr(5) has cut "/tmp/" off the directory. Both
  // spellings must be found to be one link.
  const std::string link = directory + "/link";
  // The list of kinds comes from the driver, so a kind added there does not break the rows that
  // end with it.
  const std::string kinds = "the kinds are " + driver::PortKindNames();
  const struct {
    std::vector<std::string> words;
    std::string slip;
  } cases[] = {
      {{"--trace", "--", "echo", "started"}, "--trace needs a FILE before \"--\""},
      {{"--trace=", "echo", "started"}, "--trace needs a FILE, not an empty name"},
      {{"-t", "", "echo", "started"}, "-t needs a FILE, not an empty name"},
      {{"--port"}, "--port needs a value N=SPEC (see --help)"},
      {{"-p"}, "-p needs a value N=SPEC (see --help)"},
      {{"--port", "--", "echo", "started"}, "--port needs a value N=SPEC (see --help)"},
      {{"--port=", "echo", "started"}, "--port needs a value N=SPEC (see --help)"},
      {{"-p", "-t", "trace", "echo", "started"}, "-p needs a value N=SPEC (see --help)"},
      {{"-p", "--trace=x", "echo", "started"}, "-p needs a value N=SPEC (see --help)"},
      // A negative number is a value, and a wrong one.
      {{"-p", "-1=null", "echo", "started"}, "bad port number in \"-1=null\" (0 to 32767)"},
      {{"--trace"}, "--trace needs a value (see --help)"},
      {{"--port", "0=bogus", "--", "echo", "started"},
       "port 0: bogus: unknown kind \"bogus\"; " + kinds},
      {{"--port", "0=TCP-L:2323", "echo", "started"},
       "port 0: TCP-L:2323: unknown kind \"TCP-L\" (did you mean tcp-listen:2323?); " + kinds},
      {{"--port", "0=tcp4:bbs.example:23", "echo", "started"},
       "port 0: tcp4:bbs.example:23: unknown kind \"tcp4\" (did you mean tcp:bbs.example:23?); " +
           kinds},
      {{"--port", "0=pty,link=" + link, "echo", "started"},
       "port 0: pty,link=" + link + ": unknown kind \"pty,link=" + link +
           "\" (did you mean pty:" + link + "?); " + kinds},
      {{"--port", "pty,link=" + link, "echo", "started"},
       "expected N=SPEC, got \"pty,link=" + link + "\" (did you mean 0=pty:" + link + "?)"},
      {{"--port", "/dev/ttyUSB0", "echo", "started"},
       "expected N=SPEC, got \"/dev/ttyUSB0\" (did you mean 0=/dev/ttyUSB0?)"},
      {{"--port", "0=null", "--port", "0=loopback", "--", "echo", "started"},
       "port 0 is given twice"},
      {{"--no-driver", "--port", "0=null", "--", "echo", "started"},
       "--no-driver loads no driver, so it takes no --port"},
      {{"--port", "0=null"}, "no PROGRAM given (see --help)"},
      {{"/dev/ttyS0", "echo", "started"},
       "/dev/ttyS0 is a device, not a program: for port 0 on it write --port 0=/dev/ttyS0 -- "
       "PROGRAM"},
      {{"--port", "0=pty:" + link, "--port",
        "1=pty:" + directory + "/../" + directory.substr(5) + "/link", "echo", "started"},
       "port 0 and port 1 both name " + link},
      {{"--console", "bright", "echo", "started"},
       "--console bright: the modes are auto, terminal, headless, detached"},
      {{"--colours", "24bit", "echo", "started"},
       "--colours 24bit: the choices are vga, 256 or 16"},
      {{"--trace-time", "noon", "echo", "started"},
       "--trace-time noon: the choices are load or wall"},
      {{"--trace-what", "calls,bytes", "echo", "started"},
       "--trace-what calls,bytes: the choices are calls, bytes or all"},
      {{"--screen-log", "--", "echo", "started"}, "--screen-log needs a FILE before \"--\""},
      {{"--frobnicate", "echo", "started"}, "unknown option --frobnicate (see --help)"},
      {{"-x", "echo", "started"}, "unknown option -x (see --help)"},
      {{"-Vx"}, ""},  // -V ends the parse; what follows is not looked at
      {{"--node", "0", "door"}, "--node 0: out of range (1 to 9999)"},
      {{"--node", "10000", "door"}, "--node 10000: out of range (1 to 9999)"},
      {{"--node", "-1", "door"}, "--node -1: not a number (1 to 9999)"},
      {{"--node", "first", "door"}, "--node first: not a number (1 to 9999)"},
      {{"--node", "12345678901", "door"}, "--node 12345678901: not a number (1 to 9999)"},
      {{"--node-dir", directory, "door"},
       "--node-dir is where --node auto numbers nodes: give --node auto too"},
      {{"--node", "2", "--node-dir", directory, "door"},
       "--node-dir is where --node auto numbers nodes: give --node auto too"},
      {{"--dos-drive", "B=" + directory, "door"},
       "--dos-drive B=" + directory + ": expected L=DIR[,ro] with a drive letter C to Z"},
      {{"--dos-drive", directory, "door"},
       "--dos-drive " + directory + ": expected L=DIR[,ro] with a drive letter C to Z"},
      {{"--dos-drive", "D=,ro", "door"}, "--dos-drive D=,ro: no DIR given"},
      {{"--dos-drive", "d=" + directory, "--dos-drive", "D=" + directory + ",ro", "door"},
       "drive D: is given twice"},
      {{"--dropfile", "chain.txt", "door"},
       "--dropfile chain.txt: unknown format \"chain.txt\"; the formats are door.sys, "
       "dorinfo1.def, door32.sys"},
      {{"--dropfile", "door.sys:A:\\DOOR.SYS", "door"},
       "--dropfile door.sys:A:\\DOOR.SYS: the drive is one of C: to Z:"},
      {{"--dropfile", "door.sys:D:\\DOOR\x01.SYS", "door"},
       "--dropfile: control character 01h cannot stand in a drop file's line"},
      {{"--caller", "Ann", "door"},
       "the caller's details go into a drop file: give --dropfile too"},
      {{"--dropfile", "door.sys", "--caller", "Ann\r\nOther", "door"},
       "--caller: a line break cannot stand in a drop file's line"},
      {{"--dropfile", "door.sys", "--caller-location", "Leeds\x1b", "door"},
       "--caller-location: control character 1Bh cannot stand in a drop file's line"},
      {{"--dropfile", "door.sys", "--security", "65536", "door"},
       "--security 65536: out of range (0 to 65535)"},
      {{"--dropfile", "door.sys", "--minutes-left", "", "door"},
       "--minutes-left : not a number (0 to 32767)"},
      {{"--dropfile", "door.sys", "--ansi", "maybe", "door"}, "--ansi maybe: yes or no"},
      {{"door", "{dropfile}"}, "\"{dropfile}\" names {dropfile}, but no --dropfile is given"},
  };
  for (const auto& c : cases) {
    std::string line;
    // Brackets keep an empty word visible in a failure: the words -t, "" and echo are shown as
    // [-t] [] [echo].
    for (const std::string& word : c.words) line += " [" + word + "]";
    SCOPED_TRACE(line);
    EXPECT_EQ(CommandLine(c.words).Slip(), c.slip);
  }
  // The loop uses EXPECT and not ASSERT, so a row that fails does not return from the test before
  // the directory is removed.
  std::filesystem::remove_all(directory);
}

// Here the parse must succeed, and the action, the program's words and the hang-up flag of the
// ports are compared. The rows for help and version show that these two end the parse, as an
// unknown option after -h is not reported.
TEST(LaunchOptions, ALineThatCanRunSaysWhatItAsksFor) {
  using Action = Options::Action;
  const struct {
    std::vector<std::string> words;
    Action action;
    std::vector<std::string> program;  // PROGRAM and its arguments
    // The default lets a row leave the flag out. The two rows that set it put --hangup-on-exit
    // before both ports and between them: the option covers the whole line, so port 0 is marked
    // although it was given first.
    bool hang_up = false;              // on every port
  } cases[] = {
      // Options end at PROGRAM: what follows is the program's.
      {{"-p", "0=null", "sh", "-c", "--port", "-h"}, Action::kRun, {"sh", "-c", "--port", "-h"}},
      {{"--", "-program"}, Action::kRun, {"-program"}},
      {{"--hangup-on-exit", "-p", "0=null", "-p", "1=loopback", "prog"},
       Action::kRun,
       {"prog"},
       true},
      {{"-p", "0=null", "--hangup-on-exit", "-p", "1=loopback", "prog"},
       Action::kRun,
       {"prog"},
       true},
      {{"--list-ports"}, Action::kListPorts, {}},
      {{"-h", "--frobnicate"}, Action::kHelp, {}},  // help is given whatever follows
      {{"--port", "0=null", "--version"}, Action::kVersion, {}},
      // Placeholders are filled in when the run knows them, not here.
      {{"--node", "auto", "--dropfile", "door.sys", "door", "{dropfile}", "{node}"},
       Action::kRun,
       {"door", "{dropfile}", "{node}"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += " [" + word + "]";
    SCOPED_TRACE(line);
    // The object needs a name here, unlike in the test of the slips: the pointers in
    // options->program lead into its words, and a temporary would be gone before they are read
    // below.
    CommandLine command_line(c.words);
    const std::variant<Options, UsageError> parsed = command_line.Parse();
    const Options* options = std::get_if<Options>(&parsed);
    // The message after << is evaluated only when the assertion fails, and then the variant holds
    // the UsageError, so std::get does not throw on the good path.
    ASSERT_NE(options, nullptr) << std::get<UsageError>(parsed).message;
    EXPECT_EQ(options->action, c.action);
    // For the actions that run nothing, neither the program nor the ports are compared.
    if (c.action != Action::kRun) continue;
    std::vector<std::string> program;
    ASSERT_FALSE(options->program.empty());
    // The program's list ends with a null, as exec wants it. The loop below stops one short of the
    // end for that reason, since a std::string cannot be made from a null pointer. For {"prog",
    // null} it copies one word.
    EXPECT_EQ(options->program.back(), nullptr);
    for (size_t i = 0; i + 1 < options->program.size(); ++i) program.push_back(options->program[i]);
    EXPECT_EQ(program, c.program);
    for (const driver::PortEntry& entry : options->ports)
      EXPECT_EQ(entry.hang_up_on_exit, c.hang_up);
  }
}

// One long line shows how repeated options combine: a later --node replaces the earlier one, while
// each --dos-drive adds a drive in the order given. Security 0 and 32767 minutes are the ends of
// their ranges and must be accepted.
TEST(LaunchOptions, TheDoorOptionsSayWhatTheDoorIsGiven) {
  CommandLine command_line({"--node",
                            "4",
                            "--node",
                            "auto",
                            "--node-dir",
                            "/run/nodes",
                            "--dos-drive",
                            "e=/srv/door,ro",
                            "--dos-drive",
                            "C=/srv/game",
                            "--dropfile",
                            "DORINFO1.DEF:d:NODE\\",
                            "--caller",
                            "Ann Other",
                            "--caller-alias",
                            "annie",
                            "--security",
                            "0",
                            "--minutes-left",
                            "32767",
                            "--ansi",
                            "no",
                            "door"});
  const std::variant<Options, UsageError> parsed = command_line.Parse();
  const Options* options = std::get_if<Options>(&parsed);
  ASSERT_NE(options, nullptr) << std::get<UsageError>(parsed).message;
  EXPECT_EQ(options->node, 0);  // the last --node stands: auto
  EXPECT_EQ(options->node_directory, "/run/nodes");
  // The count is asserted because the lines below index the drives; going on with fewer would read
  // past the end.
  ASSERT_EQ(options->drives.size(), 2u);
  // The letter was given as "e", so drive letters are stored in upper case, and ",ro" is cut from
  // the directory and turned into the flag.
  EXPECT_EQ(options->drives[0].letter, 'E');
  EXPECT_EQ(options->drives[0].host_directory, "/srv/door");
  EXPECT_TRUE(options->drives[0].read_only);
  EXPECT_EQ(options->drives[1].letter, 'C');
  EXPECT_FALSE(options->drives[1].read_only);
  ASSERT_TRUE(options->dropfile);
  // "DORINFO1.DEF:d:NODE\" is taken apart into a format matched without regard to case, the drive
  // D, and the path after the second colon, which keeps its trailing backslash and loses the
  // drive.
  EXPECT_EQ(options->dropfile->format, DropFormat::kDorinfo);
  EXPECT_EQ(options->dropfile->drive, 'D');
  EXPECT_EQ(options->dropfile->path, "NODE\\");
  EXPECT_EQ(options->caller.caller, "Ann Other");
  EXPECT_EQ(options->caller.alias, "annie");
  EXPECT_EQ(options->caller.security, 0);
  EXPECT_EQ(options->caller.minutes_left, 32767);
  EXPECT_FALSE(options->caller.ansi);
  // No --caller-location stands on this line, and the flag records that, apart from whatever text
  // the location holds.
  EXPECT_FALSE(options->location_given);
}

TEST(LaunchOptions, FillsThePlaceholdersInAnArgument) {
  // The members are the node, the port and the drop file's path in that order, so
  // "-p{port}:{node}{node}" becomes "-p1:1212". Only the exact names in single braces are
  // replaced: in "{{node}}" the outer pair stays and gives "{12}".
  const Placeholders values{12, 1, "D:\\DOOR.SYS"};
  const struct {
    std::string word, filled;
  } cases[] = {
      {"{dropfile}", "D:\\DOOR.SYS"},
      {"/N{node}", "/N12"},
      {"-p{port}:{node}{node}", "-p1:1212"},
      {"{nodes} {Node} {", "{nodes} {Node} {"},  // names nothing: kept
      {"{{node}}", "{12}"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FillPlaceholders(c.word, values), c.filled) << c.word;
}

// On a terminal of 25 lines the help's start is what a pager shows first:
// the usage and the options, the emergency key, then the kinds.
TEST(LaunchOptions, TheHelpGivesUsageAndOptionsBeforeTheKinds) {
  const std::string help = HelpText();
  // Searching backwards from position 0 can match only at position 0, so this asks whether the
  // text starts with the usage.
  EXPECT_EQ(help.rfind("usage: fossil-run", 0), 0u);
  const size_t options = help.find("\nOptions:\n");
  const size_t emergency = help.find("Ctrl+] then Q ends PROGRAM");
  // This position is not asserted by itself. If it were missing it would be npos, the largest
  // size_t, which passes the comparison with emergency but fails the one with first_kind.
  const size_t kinds = help.find("\nSPECs");
  const size_t first_kind = help.find("\n  loopback, loopback:unpaced\n");
  ASSERT_NE(options, std::string::npos);
  ASSERT_NE(emergency, std::string::npos);
  ASSERT_NE(first_kind, std::string::npos);
  EXPECT_LT(options, emergency);
  EXPECT_LT(emergency, kinds);
  EXPECT_LT(kinds, first_kind);
}

}  // namespace
}  // namespace fossilkit::launcher
