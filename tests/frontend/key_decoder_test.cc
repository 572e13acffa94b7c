// SPDX-License-Identifier: MIT
#include "platform/frontend/key_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/frontend/key_table.h"

namespace fossilkit::frontend {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What a terminal sends, cut into reads; a time-out between reads when
// `time_out_after_each` is set.
struct Case {
  // Becomes the tail of the test's name through the lambda at the suite's instantiation, so it
  // must be unique in the table and hold nothing but ASCII letters, digits and underscores.
  const char* name;
  // Without time-outs the cuts leave no trace, because Decode feeds byte by byte; they matter only
  // where a time-out falls between them.
  std::vector<std::string> reads;
  std::vector<uint16_t> keys;
  // The time-out also follows the last read, before Finish, so a case that ends in a lone Esc is
  // settled by TimeOut.
  bool time_out_after_each = false;
};

// Each call starts a new decoder, so no half-read sequence carries over from one case to the next.
std::vector<uint16_t> Decode(const Case& c, KeyDecoder::Options options = {}) {
  KeyDecoder decoder(options);
  std::vector<uint16_t> keys;
  for (const std::string& read : c.reads) {
    // Where char is signed, the byte C3h is held as -61; the cast brings back 0xC3 before the
    // decoder sees it.
    for (char b : read) decoder.Feed(static_cast<uint8_t>(b), keys);
    if (c.time_out_after_each) decoder.TimeOut(keys);
  }
  // Ends the input after the last read: a character cut short, like the trailing E2h 82h in the
  // UTF-8 case, must add no key.
  decoder.Finish(keys);
  return keys;
}

// The low byte of a key word is the character and the high byte tells the key: 0x1E61 and 0x1E41
// are a and A on one key. Literals are split after \x1b where a hex digit follows, since "\x1ba"
// would be read as one longer escape, and the zero byte is added as a separate string because it
// would end a literal. Time-outs differ by state: after "\x1b[" alone one gives Alt+[, but once
// the parameter 1 has been read the sequence stays open, so "\x1b[1", ";5", "~x" still gives
// Ctrl+Home and x.
const Case kCases[] = {
    {"LowerAndUpperLetters", {"aA"}, {0x1E61, 0x1E41}},
    {"DigitsAndPunctuation",
     {"1!0-=[];'`\\,./ "},
     {0x0231, 0x0221, 0x0B30, 0x0C2D, 0x0D3D, 0x1A5B, 0x1B5D, 0x273B, 0x2827, 0x2960, 0x2B5C,
      0x332C, 0x342E, 0x352F, 0x3920}},
    {"ShiftedPunctuation",
     {"@#$%^&*()_+{}:\"~|<>?"},
     {0x0340, 0x0423, 0x0524, 0x0625, 0x075E, 0x0826, 0x092A, 0x0A28, 0x0B29, 0x0C5F,
      0x0D2B, 0x1A7B, 0x1B7D, 0x273A, 0x2822, 0x297E, 0x2B7C, 0x333C, 0x343E, 0x353F}},
    {"EnterTabBackspaceBoth", {"\r\t\x7f\x08"}, {0x1C0D, 0x0F09, 0x0E08, 0x0E08}},
    {"CtrlLetters", {"\x01\x03\x11\x13\x1a"}, {0x1E01, 0x2E03, 0x1011, 0x1F13, 0x2C1A}},
    {"CtrlPunctuation",
     {std::string("\x1c\x1d\x1e\x1f", 4) + std::string(1, '\0')},
     {0x2B1C, 0x1B1D, 0x071E, 0x0C1F, 0x0300}},
    {"EscAloneAfterTimeOut", {"\x1b"}, {0x011B}, true},
    {"EscThenLateLetterIsEscAndLetter", {"\x1b", "a"}, {0x011B, 0x1E61}, true},
    {"EscTwiceIsTwoEscapes", {"\x1b\x1b"}, {0x011B, 0x011B}, true},
    {"AltLetters",
     {"\x1b"
      "a",
      "\x1b"
      "Z",
      "\x1bq"},
     {0x1E00, 0x2C00, 0x1000}},
    {"AltDigitsAndEnter",
     {"\x1b"
      "1\x1b"
      "0\x1b-\x1b=\x1b\r"},
     {0x7800, 0x8100, 0x8200, 0x8300, 0x1C00}},
    {"AltBracketAloneAfterTimeOut", {"\x1b["}, {0x1A00}, true},
    {"XtermCursorKeys",
     {"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F"},
     {0x4800, 0x5000, 0x4D00, 0x4B00, 0x4700, 0x4F00}},
    {"ApplicationCursorKeys",
     {"\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF"},
     {0x4800, 0x5000, 0x4D00, 0x4B00, 0x4700, 0x4F00}},
    {"ModifiedCursorKeys",
     {"\x1b[1;5A\x1b[1;3B\x1b[1;5C\x1b[1;5D\x1b[1;2A\x1b[1;5H\x1b[1;3F"},
     {0x8D00, 0xA000, 0x7400, 0x7300, 0x4800, 0x7700, 0x9F00}},
    {"EditingKeys",
     {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
     {0x5200, 0x5300, 0x4900, 0x5100, 0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"ModifiedEditingKeys",
     {"\x1b[3;5~\x1b[5;5~\x1b[6;3~\x1b[2;3~"},
     {0x9300, 0x8400, 0xA100, 0xA200}},
    {"XtermF1ToF4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"F5ToF12",
     {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"},
     {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400, 0x8500, 0x8600}},
    {"ModifiedFunctionKeys",
     {"\x1b[1;2P\x1b[1;5Q\x1b[1;3S\x1b[15;2~\x1b[21;5~\x1b[24;3~\x1b[23;2~\x1b[24;5~"},
     {0x5400, 0x5F00, 0x6B00, 0x5800, 0x6700, 0x8C00, 0x8700, 0x8A00}},
    {"LinuxConsoleF1ToF5",
     {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"},
     {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"ShiftTab", {"\x1b[Z"}, {0x0F00}},
    {"SequenceSplitAcrossReads", {"\x1b", "[", "1", ";", "5", "A"}, {0x8D00}},
    {"SequenceSplitWithTimeOutsIsNotText", {"\x1b[1", ";5", "~x"}, {0x7700, 0x2D78}, true},
    {"UnknownSequenceSwallowedWhole", {"\x1b[99;9zq"}, {0x1071}},
    {"ControlByteBreaksSequenceOff", {"\x1b[1\r"}, {0x1C0D}},
    // xterm without meta-sends-escape: Alt+x, Alt+3, Alt+P as U+00F8, U+00B3, U+00D0.
    {"EightBitMetaAltKeys", {"\xc3\xb8\xc2\xb3", "\xc3\x90"}, {0x2D00, 0x7A00, 0x1900}},
    // Alt+q would send it too, but it is typed as a letter: the letter wins.
    {"Latin1LetterOfCodePage437StaysTyped", {"\xc3\xb1"}, {0x00A4}},
    {"Utf8TypedCharacterAsCp437Byte", {"\xc3\xa9\xe2\x96\x88", "\xe2\x82"}, {0x0082, 0x00DB}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case; a
// failure then shows the case's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KeyDecoderTable : public ::testing::TestWithParam<Case> {};

// The match covers order and count, so a stray extra key fails a case as surely as a wrong one.
TEST_P(KeyDecoderTable, DecodesToPcKeyWords) {
  EXPECT_THAT(Decode(GetParam()), ElementsAreArray(GetParam().keys));
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeyDecoderTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A single 1Bh may be the Esc key or the start of a sequence. Feed therefore adds no key and
// pending() turns true; TimeOut decides for Esc and clears the state.
TEST(KeyDecoder, EscStaysPendingUntilTimeOut) {
  KeyDecoder decoder;
  std::vector<uint16_t> keys;
  decoder.Feed(0x1B, keys);
  EXPECT_THAT(keys, IsEmpty());
  EXPECT_TRUE(decoder.pending());
  decoder.TimeOut(keys);
  EXPECT_THAT(keys, ElementsAreArray({kKeyEscape}));
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoder, ScriptedLineEndsAreEnterOnce) {
  // Only the reads matter here: Decode never looks at the expected keys, which are given in the
  // assertions.
  const Case c{"", {"1\n2\r\n3\r"}, {}};
  // With the option, "\n", "\r\n" and "\r" each give one 0x1C0D. Without it a line feed is a key
  // of its own, 0x240A, so "\r\n" gives two keys.
  EXPECT_THAT(Decode(c, {.line_feed_is_enter = true}),
              ElementsAreArray({0x0231, 0x1C0D, 0x0332, 0x1C0D, 0x0433, 0x1C0D}));
  EXPECT_THAT(Decode(c),
              ElementsAreArray({0x0231, 0x240A, 0x0332, 0x1C0D, 0x240A, 0x0433, 0x1C0D}));
}

// Every sequence of the table decodes to its key however it is cut, and
// never leaks text: a stream of all of them, one byte per read.
TEST(KeyDecoder, EveryTableSequenceSurvivesByteByByteReads) {
  // One decoder takes the whole stream with no time-out, so each sequence must end by its own last
  // byte for the next to start cleanly.
  KeyDecoder decoder;
  std::vector<uint16_t> keys;
  std::vector<uint16_t> expected;
  for (const KeySequence& s : EscapeSequences()) {
    for (char b : s.bytes) decoder.Feed(static_cast<uint8_t>(b), keys);
    expected.push_back(s.key);
  }
  decoder.Finish(keys);
  EXPECT_EQ(keys, expected);
}

TEST(KeyTable, EveryExtendedKeyHasCharacterCodeZero) {
  for (const KeySequence& s : EscapeSequences()) {
    // The message leaves out the first byte, the escape, so that a failure prints readable text
    // instead of driving the terminal. substr(1) would throw on an empty sequence.
    EXPECT_EQ(s.key & 0xFF, 0) << "sequence " << s.bytes.substr(1);
    // With a zero low byte, a word other than zero means that the high byte names a key.
    EXPECT_NE(s.key, 0) << "sequence " << s.bytes.substr(1);
  }
}

}  // namespace
}  // namespace fossilkit::frontend
