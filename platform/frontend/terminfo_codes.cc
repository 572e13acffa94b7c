// SPDX-License-Identifier: MIT
#include "platform/frontend/terminfo_codes.h"

#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace fossilkit::frontend {

namespace {

// A capability's string, or "" when the terminal lacks it.
std::string Capability(const char* name) {
  const char* value = tigetstr(name);
  // tigetstr answers null for a capability the entry lacks and -1 for a name that is no string
  // capability, so both are sorted out before a std::string is built from the pointer.
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

// Whether the terminal says it takes 24-bit colour: the COLORTERM its
// emulator sets, or terminfo's RGB (ncurses) or Tc (tmux) flag.
bool TakesTrueColour() {
  const char* colorterm = std::getenv("COLORTERM");
  const std::string_view said = colorterm == nullptr ? "" : colorterm;
  // tigetflag gives 0 for an absent flag and -1 for a name that is no flag, hence the tests
  // against 0.
  return said == "truecolor" || said == "24bit" || tigetflag("RGB") > 0 || tigetflag("Tc") > 0;
}

// The constructor copies the capabilities out of the current terminfo entry, so setupterm must
// have succeeded first. The methods then only build strings, and sending them is left to the
// caller.
class TerminfoCodes : public TerminalCodes {
 public:
  explicit TerminfoCodes(std::optional<ColourDepth> chosen) {
    cup_ = Capability("cup");
    setaf_ = Capability("setaf");
    setab_ = Capability("setab");
    sgr0_ = Capability("sgr0");
    bold_ = Capability("bold");
    blink_ = Capability("blink");
    rev_ = Capability("rev");
    clear_ = Capability("clear");
    smcup_ = Capability("smcup");
    rmcup_ = Capability("rmcup");
    cnorm_ = Capability("cnorm");
    bel_ = Capability("bel");
    tsl_ = Capability("tsl");
    fsl_ = Capability("fsl");
    // xterm and its kin (the XT flag) take OSC 0 and keep a title stack.
    title_stack_ = tigetflag("XT") > 0;
    // An entry's own tsl and fsl win; the OSC 0 pair, ended by BEL, stands in only where XT
    // vouches for it.
    if (tsl_.empty() && title_stack_) {
      tsl_ = "\x1b]0;";
      fsl_ = "\a";
    }
    if (bel_.empty()) bel_.assign(1, '\a');
    const int colours = tigetnum("colors");
    // A chosen depth is taken without asking the entry. Otherwise a missing count, which tigetnum
    // gives as a negative number, falls under 8 and means no colour; 88 colours without 24-bit
    // support give kSixteen.
    if (chosen) {
      depth_ = *chosen;
    } else if (setaf_.empty() || setab_.empty() || colours < 8) {
      depth_ = ColourDepth::kNone;
    } else if (TakesTrueColour()) {
      depth_ = ColourDepth::kTrueColour;
    } else if (colours >= 256) {
      depth_ = ColourDepth::k256;
    } else {
      depth_ = colours >= 16 ? ColourDepth::kSixteen : ColourDepth::kEight;
    }
    // With am but no xenl the cursor wraps as soon as the last column is written, so a glyph in
    // the bottom right cell would scroll the screen. ComposeFrame leaves that cell out when this
    // is set.
    last_cell_scrolls_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
  }

  bool usable() const { return !cup_.empty(); }

  std::string MoveTo(int row, int column) const override { return Param(cup_, row, column); }

  std::string Style(const TerminalStyle& style) const override {
    std::string s;
    // The reset comes first because it also drops attributes and colours set before it; each style
    // is thus complete and does not depend on the one it follows.
    s.append(sgr0_);
    if (style.bold) s.append(bold_);
    if (style.blink) s.append(blink_);
    if (style.reverse) s.append(rev_);
    // Not through setaf: an entry for 256 colours does not take 24-bit
    // values, nor one for 16 the colours a user chose beyond them.
    if (const std::string direct = DirectColourParameters(style, depth_); !direct.empty()) {
      s += "\x1b[" + direct + "m";
    } else if (depth_ != ColourDepth::kNone) {
      s += Param(setaf_, style.foreground);
      s += Param(setab_, style.background);
    }
    return s;
  }

  std::string Clear() const override { return clear_.empty() ? "\x1b[H\x1b[2J" : clear_; }
  std::string Enter() const override {
    return Joined({&smcup_, &cnorm_}) + kMetaSendsEscapeOn + (title_stack_ ? kTitleSaved : "");
  }
  std::string Leave() const override {
    // The blank title goes out before the saved one is restored: a terminal with a title stack
    // ends with its old title, one with only tsl ends with an empty one.
    return Joined({&sgr0_, &cnorm_}) + kMetaSendsEscapeOff + rmcup_ + Title("") +
           (title_stack_ ? kTitleRestored : "");
  }
  std::string Bell() const override { return bel_; }
  std::string Title(const std::string& text) const override {
    // Without a way to open a title nothing is sent, as the bare text would land on the screen.
    return tsl_.empty() ? std::string() : tsl_ + text + fsl_;
  }
  ColourDepth depth() const override { return depth_; }
  bool last_cell_scrolls() const override { return last_cell_scrolls_; }

 private:
  static std::string Joined(std::initializer_list<const std::string*> parts) {
    std::string s;
    for (const std::string* p : parts) s.append(*p);
    return s;
  }

  static std::string Param(const std::string& cap, int a, int b = 0) {
    // tiparm's result lies in a buffer that its next call reuses, so it is copied at once.
    // Capabilities with one parameter, such as setaf, ignore `b`.
    const char* s = tiparm(cap.c_str(), a, b);
    return s == nullptr ? std::string() : std::string(s);
  }

  std::string cup_, setaf_, setab_, sgr0_, bold_, blink_, rev_, clear_, smcup_, rmcup_, cnorm_,
      bel_, tsl_, fsl_;
  bool title_stack_ = false;
  ColourDepth depth_ = ColourDepth::kNone;
  bool last_cell_scrolls_ = false;
};

}  // namespace

std::unique_ptr<TerminalCodes> LoadTerminfoCodes(int fd, std::optional<ColourDepth> chosen) {
  int error = 0;
  // Given a place for the error, setupterm returns on failure; with a null pointer it would print
  // a message and exit the process.
  if (setupterm(nullptr, fd, &error) != OK) {
    throw std::runtime_error("no terminfo entry for this terminal (is TERM right?)");
  }
  auto codes = std::make_unique<TerminfoCodes>(chosen);
  if (!codes->usable()) {
    // The caller gets no object when this throws, so the entry is freed here.
    UnloadTerminfoCodes();
    throw std::runtime_error(
        "this terminal cannot place the cursor (TERM names no full-screen terminal)");
  }
  return codes;
}

void UnloadTerminfoCodes() {
  if (cur_term != nullptr) del_curterm(cur_term);
  // Cleared so that a second call finds nothing to free.
  cur_term = nullptr;
}

}  // namespace fossilkit::frontend
