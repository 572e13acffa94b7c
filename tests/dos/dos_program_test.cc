// SPDX-License-Identifier: MIT
// Loading DOS programs: .COM and MZ images, relocations, allocation, the
// PSP's fields, the command tail and FCBs, the environment block, and every
// program refused before it runs.
#include "platform/dos/dos_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos_program_environment.h"
#include "platform/dos/mz_header.h"
#include "tests/dos/mz_builder.h"

namespace fossilkit::dos {
namespace {

using machine::FarAddress;
using machine::RealModeMemory;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kFirstMcb = 0x0800;
constexpr uint16_t kArenaEnd = 0xA000;
// One paragraph of the range is the first MCB, which leaves 0x97FF paragraphs when the arena is a
// single block.
constexpr uint16_t kWhole = kArenaEnd - kFirstMcb - 1;
// The default environment of C:\DOOR.EXE takes 47 bytes, three paragraphs,
// so the program's MCB follows the environment's at kFirstMcb + 4.
constexpr uint16_t kPsp = kFirstMcb + 5;
constexpr uint16_t kLoadSegment = kPsp + 0x10;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The step of 7 is odd, so the bytes repeat only after 256 and an image shifted by less does not
// compare equal. The first are 03 and 0A, no MZ signature, so the loader takes a bare pattern as a
// .COM image.
Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// A machine with an empty arena. The arena is constructed from the memory, so memory is declared
// first: members are initialised in that order.
struct Pc {
  RealModeMemory memory;
  DosArena arena;

  explicit Pc(uint16_t end = kArenaEnd) : arena(memory, kFirstMcb, end) { arena.Format(); }

  std::variant<LoadedProgram, LoadError> Try(const Bytes& file, std::string tail = "",
                                             std::vector<std::string> environment = {},
                                             std::string dos_path = "C:\\DOOR.EXE") {
    DosProgramRequest request;
    request.file = file;
    request.dos_path = std::move(dos_path);
    request.command_tail = std::move(tail);
    request.environment = std::move(environment);
    return LoadDosProgram(memory, arena, request);
  }

  // For tests that expect success. A refusal is recorded with ADD_FAILURE, since the ASSERT macros
  // need a function returning void, and the test goes on with an empty program. Try hands the
  // refusal to the tests that want it.
  LoadedProgram Load(const Bytes& file, std::string tail = "") {
    auto result = Try(file, std::move(tail));
    if (auto* error = std::get_if<LoadError>(&result)) {
      ADD_FAILURE() << error->message;
      return {};
    }
    return std::get<LoadedProgram>(result);
  }

  Bytes Read(FarAddress at, size_t count) const {
    Bytes bytes(count);
    memory.Read(at, bytes.data(), count);
    return bytes;
  }

  std::vector<ArenaBlock> Blocks() const {
    std::vector<ArenaBlock> blocks;
    EXPECT_EQ(arena.Walk(blocks), ArenaError::kNone);
    return blocks;
  }
};

// Either signature makes an EXE whatever the name, and a lone M is not one. Without a signature
// the name must end in .com, in any case, so COM and a.comx are neither. An empty .COM is still
// recognised here; it is the load that refuses it.
TEST(RecogniseDosProgram, BySignatureOrByComName) {
  struct Case {
    const char* name;
    const char* first_bytes;
    DosProgramKind kind;
  };
  const Case cases[] = {
      {"DOOR.EXE", "MZ\x90", DosProgramKind::kExe},
      {"door", "ZM", DosProgramKind::kExe},
      {"game.com", "MZ", DosProgramKind::kExe},  // DOS goes by the signature
      {"GAME.COM", "\xB4\x09", DosProgramKind::kCom},
      {"game.Com", "", DosProgramKind::kCom},
      {"DOOR.EXE", "\xB4\x09", DosProgramKind::kNone},
      {"script.sh", "#!", DosProgramKind::kNone},
      {"COM", "", DosProgramKind::kNone},
      {"a.comx", "", DosProgramKind::kNone},
      {"tool", "M", DosProgramKind::kNone},
  };
  for (const Case& c : cases) {
    const Bytes first = Text(c.first_bytes);
    EXPECT_EQ(RecogniseDosProgram(c.name, first), c.kind) << c.name;
  }
}

TEST(LoadCom, AtTheLimitTheImageFillsTheSegmentUpToTheStackWord) {
  Pc pc;
  // 65278 bytes: 65536 less 256 for the PSP and 2 for the stack word. Loaded at offset 0x0100, the
  // image ends at 0xFFFD, just below the word at 0xFFFE.
  const Bytes file = Pattern(kComMaxSize);
  // The path in the request ends in .EXE, yet the file is loaded as a .COM: the loader goes by the
  // missing signature, not by the name as RecogniseDosProgram does.
  const LoadedProgram program = pc.Load(file);
  EXPECT_EQ(program.psp, kPsp);
  EXPECT_EQ(program.entry, (FarAddress{kPsp, 0x0100}));
  EXPECT_EQ(program.stack, (FarAddress{kPsp, 0xFFFE}));
  EXPECT_EQ(pc.memory.ReadWord({kPsp, 0xFFFE}), 0x0000);  // RET goes to PSP:0000
  EXPECT_EQ(pc.Read({kPsp, 0x0100}, file.size()), file);
  // A .COM gets the whole largest block.
  EXPECT_EQ(program.memory_top, kArenaEnd);
  const std::vector<ArenaBlock> blocks = pc.Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].segment(), kPsp);
  EXPECT_TRUE(blocks[1].last);
}

TEST(LoadCom, InABlockSmallerThanASegmentTheStackStartsAtItsTop) {
  Pc pc(kFirstMcb + 0x200);
  const LoadedProgram program = pc.Load(Pattern(0x100));
  // Here 0x0A00 less 0x0805 is 0x1FB paragraphs, 0x1FB0 bytes, so the stack starts at 0x1FAE, the
  // last word of the block.
  const uint16_t block = static_cast<uint16_t>(program.memory_top - program.psp);
  EXPECT_EQ(program.memory_top, kFirstMcb + 0x200);
  EXPECT_EQ(program.stack, (FarAddress{kPsp, static_cast<uint16_t>(block * 16 - 2)}));
}

TEST(LoadExe, RelocationsGetTheLoadSegmentAndOnlyTheModuleIsLoaded) {
  MzBuilder exe;
  exe.module = Bytes(0x11000, 0);  // beyond one segment
  PutWord(exe.module, 0x0010, 0x1234);
  PutWord(exe.module, 0x0012, 0xFFFF);   // wraps
  PutWord(exe.module, 0x0020, 0x5555);   // not relocated
  PutWord(exe.module, 0x10004, 0x0001);  // in the second segment
  // Each pair is segment:offset from the start of the module: 0001:0002 is byte 0x12 and 1000:0004
  // is byte 0x10004. The values become 0x1234 + 0x0815 = 0x1A49, 0xFFFF + 0x0815 = 0x0814 once the
  // carry is lost, and 0x0816.
  exe.relocations = {{0x0000, 0x0010}, {0x0001, 0x0002}, {0x1000, 0x0004}};
  exe.trailer = Bytes(64, 0xEE);
  Pc pc;
  pc.Load(exe.Build());
  const uint32_t load = uint32_t{kLoadSegment} * 16;
  // Turns an offset from the load address into a far address of its own, since an offset word
  // cannot pass 64 KiB: 0x8150 + 0x10004 is 0x18154, read at 1815:0004.
  const auto word = [&](uint32_t offset) {
    const uint32_t at = load + offset;
    return pc.memory.ReadWord({static_cast<uint16_t>(at >> 4), static_cast<uint16_t>(at & 15)});
  };
  EXPECT_EQ(word(0x0010), static_cast<uint16_t>(0x1234 + kLoadSegment));
  EXPECT_EQ(word(0x0012), static_cast<uint16_t>(0xFFFF + kLoadSegment));
  EXPECT_EQ(word(0x0020), 0x5555);
  EXPECT_EQ(word(0x10004), static_cast<uint16_t>(0x0001 + kLoadSegment));
  EXPECT_EQ(word(0x11000), 0x0000);  // the trailer stays in the file
}

TEST(LoadExe, StackAndEntryAreRelocatedEitherSignature) {
  for (bool zm : {false, true}) {
    MzBuilder exe;
    exe.module = Pattern(0x300);
    // Segments in the header count from the load segment and offsets stand as they are: 0002:0010
    // starts at 0817:0010, and the stack 0005:0200 is at 081A:0200.
    exe.entry = {0x0002, 0x0010};
    exe.stack = {0x0005, 0x0200};
    exe.zm = zm;
    Pc pc;
    const LoadedProgram program = pc.Load(exe.Build());
    EXPECT_EQ(program.psp, kPsp);
    EXPECT_EQ(program.entry, (FarAddress{kLoadSegment + 2, 0x0010}));
    EXPECT_EQ(program.stack, (FarAddress{kLoadSegment + 5, 0x0200}));
    EXPECT_EQ(pc.Read({kLoadSegment, 0}, 0x300), exe.module);
  }
}

TEST(LoadExe, TheBlockIsTheMaximumWhereFreeElseTheLargestThatHoldsTheMinimum) {
  struct Case {
    const char* what;
    uint16_t min_extra;
    uint16_t max_extra;
    uint16_t arena_end;
    std::optional<uint16_t> paragraphs;  // none: everything up to the arena's end
  };
  // The module is 100h bytes: with the PSP, 20h paragraphs before any extra.
  const Case cases[] = {
      {"FFFFh takes all", 0x0000, 0xFFFF, kArenaEnd, std::nullopt},
      {"the maximum where it is free", 0x0010, 0x0040, kArenaEnd, 0x0060},
      {"a maximum below the minimum", 0x0030, 0x0010, kArenaEnd, 0x0050},
      {"no extra at all", 0x0000, 0x0000, kArenaEnd, 0x0020},
      {"less free than the maximum", 0x0010, 0x0400, kFirstMcb + 0x110, std::nullopt},
      {"exactly the minimum free", 0x00EA, 0x0400, kFirstMcb + 0x110, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MzBuilder exe;
    exe.module = Pattern(0x100);
    exe.min_extra = c.min_extra;
    exe.max_extra = c.max_extra;
    Pc pc(c.arena_end);
    const LoadedProgram program = pc.Load(exe.Build());
    // In the second row 0x20 paragraphs plus 0x40 extra end at 0x0805 + 0x60 = 0x0865. Where the
    // minimum is the larger it counts instead, 0x20 + 0x30 = 0x50. Where the maximum does not fit,
    // as with 0x420 wanted and 0x10B left below 0x0910, the block runs to the arena's end.
    EXPECT_EQ(program.memory_top, c.paragraphs ? kPsp + *c.paragraphs : c.arena_end);
    EXPECT_EQ(pc.memory.ReadWord({kPsp, kPspMemoryTop}), program.memory_top);
  }
}

TEST(LoadDosProgram, TheProgramOwnsItsEnvironmentAndImageBlocksAndFreesThemAtExit) {
  MzBuilder exe;
  exe.module = Pattern(0x100);
  // A small maximum leaves memory over, so a free block follows the program's. The PSP, the module
  // and the extra take 0x10 paragraphs each, which makes the 0x30 checked below.
  exe.max_extra = 0x10;
  Pc pc;
  const LoadedProgram program = pc.Load(exe.Build());
  const std::vector<ArenaBlock> blocks = pc.Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].segment(), program.environment);
  // The environment's block carries the PSP segment as owner too, which lets one FreeOwnedBy
  // release both.
  EXPECT_EQ(blocks[0].owner, program.psp);
  EXPECT_EQ(blocks[1].segment(), program.psp);
  EXPECT_EQ(blocks[1].owner, program.psp);
  EXPECT_EQ(std::string(blocks[1].name.data(), kMcbNameSize), std::string("DOOR\0\0\0\0", 8));
  EXPECT_EQ(blocks[1].size, 0x30);
  EXPECT_TRUE(blocks[2].free());

  EXPECT_EQ(pc.arena.FreeOwnedBy(program.psp), ArenaError::kNone);
  ASSERT_EQ(pc.Blocks().size(), 1u);
  // The freed blocks have joined the free one behind them, and the space of their two MCBs is
  // back.
  EXPECT_EQ(pc.Blocks()[0].size, kWhole);
}

TEST(LoadDosProgram, PspFieldsAreAsDosLaysThemOut) {
  Pc pc;
  // Vector n lies at 0000:n*4, offset word first. The vectors are set before the load because the
  // PSP takes copies of 22h, 23h and 24h at 0x0A: vector 22h sits at 0x0088 and shows up there as
  // 22 11 70 00.
  const auto set_vector = [&](uint8_t number, FarAddress value) {
    pc.memory.WriteWord({0, static_cast<uint16_t>(number * 4)}, value.offset);
    pc.memory.WriteWord({0, static_cast<uint16_t>(number * 4 + 2)}, value.segment);
  };
  set_vector(0x22, {0x0070, 0x1122});
  set_vector(0x23, {0x0071, 0x3344});
  set_vector(0x24, {0x0072, 0x5566});
  const Bytes file = Pattern(0x40);
  DosProgramRequest request;
  request.file = file;
  request.dos_path = "C:\\DOOR.COM";
  request.command_tail = " a:one.txt two /x";
  request.parent_psp = 0x0123;
  auto result = LoadDosProgram(pc.memory, pc.arena, request);
  ASSERT_TRUE(std::holds_alternative<LoadedProgram>(result));
  const LoadedProgram program = std::get<LoadedProgram>(result);
  const uint16_t top = program.memory_top;
  const uint16_t env = program.environment;
  const uint16_t psp = program.psp;

  struct Field {
    uint16_t offset;
    Bytes bytes;
  };
  Bytes handles = {0x01, 0x01, 0x01, 0x00, 0x02};
  handles.resize(kHandleTableSize, 0xFF);
  const auto lo = [](uint16_t w) { return static_cast<uint8_t>(w); };
  const auto hi = [](uint16_t w) { return static_cast<uint8_t>(w >> 8); };
  // Words are low byte first. The entry at 0x32 is the handle table's size, 20, then its far
  // address PSP:0018; 0x40 gives DOS version 5.0; 0x50 is INT 21h and a far return. The FCBs at
  // 0x5C and 0x6C come from the first two arguments, so /x appears only in the tail, whose length
  // 0x11 counts its leading space but not the CR.
  const Field fields[] = {
      {0x00, {0xCD, 0x20, lo(top), hi(top)}},
      {0x05, {0x9A, 0xF0, 0xFE, 0x1D, 0xF0}},
      {0x0A, {0x22, 0x11, 0x70, 0x00, 0x44, 0x33, 0x71, 0x00, 0x66, 0x55, 0x72, 0x00}},
      {0x16, {0x23, 0x01}},
      {0x18, handles},
      {0x2C, {lo(env), hi(env)}},
      {0x32, {0x14, 0x00, 0x18, 0x00, lo(psp), hi(psp), 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x40, {0x05, 0x00}},
      {0x50, {0xCD, 0x21, 0xCB}},
      {0x5C, Text("\x01ONE     TXT\0\0\0\0")},
      {0x6C, Text(std::string("\0TWO        \0\0\0\0", 16))},
      {0x80, Text("\x11 a:one.txt two /x\r")},
  };
  for (const Field& field : fields) {
    EXPECT_EQ(pc.Read({psp, field.offset}, field.bytes.size()), field.bytes)
        << "at PSP:" << std::hex << field.offset;
  }
}

TEST(LoadDosProgram, WithoutAParentTheProgramIsItsOwnAndTheDosCallGoesWhereTold) {
  Pc pc;
  const Bytes file = Pattern(0x10);
  DosProgramRequest request;
  request.file = file;
  request.dos_path = "C:\\A.COM";
  request.dos_call = {0x0070, 0x0200};
  auto result = LoadDosProgram(pc.memory, pc.arena, request);
  ASSERT_TRUE(std::holds_alternative<LoadedProgram>(result));
  const uint16_t psp = std::get<LoadedProgram>(result).psp;
  EXPECT_EQ(pc.memory.ReadWord({psp, kPspParent}), psp);
  EXPECT_EQ(pc.Read({psp, kPspDosCall}, 5), (Bytes{0x9A, 0x00, 0x02, 0x70, 0x00}));
}

TEST(CpmCall, DosFarCallWrapsToTheJumpAtInt30) {
  // The far call expected at PSP:0005 in the field test goes to F01D:FEF0. 0xF01D0 + 0xFEF0 is
  // 0x1000C0, which wraps at 1 MiB to 0xC0, the place of vector 30h, so a jump written there is
  // reached through either address.
  EXPECT_EQ(kCpmCallTarget.Linear(), kCpmCallJump.Linear());
  RealModeMemory memory;
  WriteCpmCallJump(memory, {0x0070, 0x0300});
  Bytes jump(5);
  memory.Read(kCpmCallTarget, jump.data(), jump.size());
  EXPECT_EQ(jump, (Bytes{0xEA, 0x00, 0x03, 0x70, 0x00}));
}

TEST(LoadDosProgram, TheCommandTailKeepsItsLeadingSpaceAndEndsInCr) {
  // 126 characters: with the length byte before and the CR after, they fill the 128 bytes from
  // PSP:0080 to the PSP's end.
  const std::string longest = " " + std::string(kCommandTailMax - 1, 'x');
  for (const std::string& tail : {std::string(), std::string(" HELLO world"), longest}) {
    Pc pc;
    const LoadedProgram program = pc.Load(Pattern(0x10), tail);
    const Bytes expected = Text(static_cast<char>(tail.size()) + tail + '\r');
    EXPECT_EQ(pc.Read({program.psp, kPspCommandTail}, expected.size()), expected) << tail.size();
  }
  const std::vector<std::string> arguments = {"/N", "1"};
  EXPECT_EQ(CommandTailFromArguments(arguments), " /N 1");
  EXPECT_EQ(CommandTailFromArguments({}), "");
}

TEST(ParseFcb, NamesAsDosFillsThem) {
  struct Case {
    const char* argument;
    uint8_t drive;
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"", 0, "        ", "   "},
      {"foo.txt", 0, "FOO     ", "TXT"},
      {"a:readme.1st", 1, "README  ", "1ST"},
      {"C:", 3, "        ", "   "},
      {"c:*.bat", 3, "????????", "BAT"},
      {"ab*.b*", 0, "AB??????", "B??"},
      {"verylongname.text", 0, "VERYLONG", "TEX"},
      {"file", 0, "FILE    ", "   "},
      {"/N", 0, "        ", "   "},
      {"name/x", 0, "NAME    ", "   "},
      {";,=x.y", 0, "X       ", "Y  "},
      {"1:x", 0, "1       ", "   "},
  };
  for (const Case& c : cases) {
    const Fcb fcb = ParseFcb(c.argument);
    EXPECT_EQ(fcb.drive, c.drive) << c.argument;
    EXPECT_EQ(std::string(fcb.name.data(), 8), c.name) << c.argument;
    EXPECT_EQ(std::string(fcb.extension.data(), 3), c.extension) << c.argument;
  }
}

TEST(EnvironmentBlock, StringsThenTheCountedProgramPath) {
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> variables;
    const char* path;
    std::string bytes;
  };
  // COMSPEC and PATH are added in front when the list lacks them. They are matched in any case and
  // by the whole name, so PATHEXT does not count as PATH. Given strings keep their spelling, while
  // the program's path is put in capitals. An empty string ends the variables, and the word 1
  // counts the one string after them.
  const Case cases[] = {
      {{}, "C:\\DOOR.EXE", "COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0\x01\0C:\\DOOR.EXE\0"s},
      {{"PATH=C:\\BIN", "TERM=ansi"},
       "c:\\sub\\door.exe",
       "COMSPEC=C:\\COMMAND.COM\0PATH=C:\\BIN\0TERM=ansi\0\0\x01\0C:\\SUB\\DOOR.EXE\0"s},
      {{"comspec=D:\\SH.COM", "Path=D:\\"},
       "C:\\A.COM",
       "comspec=D:\\SH.COM\0Path=D:\\\0\0\x01\0C:\\A.COM\0"s},
      {{"PATHEXT=x"},
       "C:\\A.COM",
       "COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0PATHEXT=x\0\0\x01\0C:\\A.COM\0"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnvironmentBlock(c.variables, c.path), Text(c.bytes)) << c.path;
  }
  // Loaded, the block sits at PSP:002Ch's segment.
  Pc pc;
  auto result = pc.Try(Pattern(0x10), "", {"TERM=ansi"}, "c:\\door.com");
  ASSERT_TRUE(std::holds_alternative<LoadedProgram>(result));
  const LoadedProgram program = std::get<LoadedProgram>(result);
  EXPECT_EQ(pc.memory.ReadWord({program.psp, kPspEnvironment}), program.environment);
  const std::vector<std::string> variables = {"TERM=ansi"};
  const Bytes expected = EnvironmentBlock(variables, "C:\\DOOR.COM");
  EXPECT_EQ(pc.Read({program.environment, 0}, expected.size()), expected);
}

// A child gets its parent's variables back as they are: read from the
// parent's block, written into its own without COMSPEC or PATH added.
TEST(EnvironmentVariables, ReadBackAsAChildGetsThem) {
  using namespace std::string_literals;
  struct Case {
    std::string block;
    std::vector<std::string> variables;
  };
  // An empty string ends the list, so the count and path behind it are not read as variables, and
  // a block starting with zero has none. A string without an equals sign is still returned.
  const Case cases[] = {
      {"COMSPEC=C:\\COMMAND.COM\0TERM=ansi\0\0\x01\0C:\\DOOR.EXE\0"s,
       {"COMSPEC=C:\\COMMAND.COM", "TERM=ansi"}},
      {"\0\x01\0C:\\DOOR.EXE\0"s, {}},
      {"NOEQUALS\0\0"s, {"NOEQUALS"}},
  };
  for (const Case& c : cases) {
    RealModeMemory memory;
    memory.Write({0x3000, 0}, c.block.data(), c.block.size());
    EXPECT_EQ(EnvironmentVariables(memory, 0x3000), c.variables) << c.block;
  }
  // With false the defaults are left out, so the child's block holds just what was passed.
  EXPECT_EQ(EnvironmentBlock({{"TERM=ansi"}}, "C:\\CHILD.COM", false),
            Text("TERM=ansi\0\0\x01\0C:\\CHILD.COM\0"s));
  // A block without its end gives the strings ended within 32 KiB.
  RealModeMemory memory;
  // A=1 and its zero take four bytes, so the run of x passes the limit before any zero comes and
  // is dropped as unfinished.
  const std::string endless = "A=1"s + '\0' + std::string(kEnvironmentMax, 'x');
  memory.Write({0x3000, 0}, endless.data(), endless.size());
  EXPECT_EQ(EnvironmentVariables(memory, 0x3000), std::vector<std::string>{"A=1"});
}

TEST(LoadOverlay, ImageAtTheSegmentAndRelocationsGetTheFactor) {
  Pc pc;
  const Bytes com = Pattern(0x30);
  // Unlike LoadDosProgram this takes no arena: the caller gives the segment, and the answer is the
  // number of bytes loaded. A .COM image has no relocations, so the factor changes nothing in it.
  EXPECT_EQ(std::get<uint32_t>(LoadOverlay(pc.memory, com, 0x4000, 0x1234, kArenaEnd)), 0x30u);
  EXPECT_EQ(pc.Read({0x4000, 0}, com.size()), com);

  MzBuilder builder;
  builder.module = Pattern(0x40);
  builder.relocations = {{0x0000, 0x0010}, {0x0002, 0x0004}};
  builder.trailer = Pattern(0x20);
  const Bytes exe = builder.Build();
  EXPECT_EQ(std::get<uint32_t>(LoadOverlay(pc.memory, exe, 0x5000, 0x0100, kArenaEnd)), 0x40u);
  Bytes expected = builder.module;
  for (const FarAddress& at : builder.relocations) {
    const size_t offset = at.segment * 16u + at.offset;
    // The pattern's word at 0x10 is 0x7A73 and becomes 0x7B73; the other relocation is at 2 * 16 +
    // 4 = 0x24. Had the segment 0x5000 been added instead of the factor, the comparison would
    // fail.
    PutWord(expected, offset,
            static_cast<uint16_t>((expected[offset] | expected[offset + 1] << 8) + 0x0100));
  }
  EXPECT_EQ(pc.Read({0x5000, 0}, expected.size()), expected);
  EXPECT_EQ(pc.Read({0x5004, 0}, 0x20), Bytes(0x20));  // nothing of the trailer

  // Refusals write nothing: past the arena's end, a bad header, no file.
  Pc refused;
  EXPECT_EQ(
      std::get<LoadError>(LoadOverlay(refused.memory, com, kArenaEnd - 2, 0, kArenaEnd)).failure,
      LoadFailure::kNotEnoughMemory);
  Bytes cut = exe;
  // Sixteen bytes keep the signature but not the whole header, so this counts as a broken EXE and
  // not as a small .COM.
  cut.resize(0x10);
  EXPECT_EQ(std::get<LoadError>(LoadOverlay(refused.memory, cut, 0x4000, 0, kArenaEnd)).failure,
            LoadFailure::kTruncatedHeader);
  EXPECT_EQ(std::get<LoadError>(LoadOverlay(refused.memory, {}, 0x4000, 0, kArenaEnd)).failure,
            LoadFailure::kEmptyFile);
  EXPECT_EQ(refused.Read({kArenaEnd - 2, 0}, 0x40), Bytes(0x40));
  EXPECT_EQ(refused.Read({0x4000, 0}, 0x40), Bytes(0x40));
}

// Every refusal comes before memory is touched: the arena is as it was.
TEST(LoadDosProgram, BadProgramsAreRefusedWithTheirCause) {
  // damage alters bytes of the finished file, leaving its header at odds with the rest; shape
  // alters the builder before the file is built. An empty function is skipped. The undamaged file
  // has a 32-byte header and a 256-byte module, 288 bytes.
  const auto exe = [](std::function<void(Bytes&)> damage,
                      std::function<void(MzBuilder&)> shape = {}) {
    return [=] {
      MzBuilder builder;
      builder.module = Pattern(0x100);
      builder.relocations = {{0x0000, 0x0010}};
      if (shape) shape(builder);
      Bytes file = builder.Build();
      if (damage) damage(file);
      return file;
    };
  };
  struct Case {
    const char* what;
    std::function<Bytes()> file;
    LoadFailure failure;
    std::string message;  // a part of it
    std::string tail = "";
    std::vector<std::string> environment = {};
    uint16_t arena_end = kArenaEnd;
  };
  // Header size is paragraphs times 16, so 0x100 gives 4096. The image size is (pages - 1) * 512
  // plus the bytes in the last page: the good file is one page of 288, and two pages give 512 +
  // 288 = 800. A full last page is written as 0, so 512 is refused.
  const Case cases[] = {
      {"empty", [] { return Bytes(); }, LoadFailure::kEmptyFile, "empty"},
      {"header cut short", [] { return Text("MZ0123456789abcdef"); }, LoadFailure::kTruncatedHeader,
       "has 18 bytes"},
      {"header paragraphs past the end",
       exe([](Bytes& f) { PutWord(f, MzBuilder::kHeaderParagraphs, 0x100); }),
       LoadFailure::kTruncatedHeader, "it has 4096 bytes, the file 288"},
      {"no pages", exe([](Bytes& f) { PutWord(f, MzBuilder::kPages, 0); }), LoadFailure::kBadHeader,
       "0 pages"},
      {"a last page over 512 bytes", exe([](Bytes& f) { PutWord(f, MzBuilder::kLastPage, 512); }),
       LoadFailure::kBadHeader, "512 bytes in the last"},
      {"a header smaller than its fields",
       exe([](Bytes& f) { PutWord(f, MzBuilder::kHeaderParagraphs, 1); }), LoadFailure::kBadHeader,
       "16 bytes"},
      {"a header larger than the image", exe([](Bytes& f) {
         // One page of 16 bytes makes the image 16 bytes long, less than its 32-byte header.
         PutWord(f, MzBuilder::kLastPage, 16);
         PutWord(f, MzBuilder::kPages, 1);
       }),
       LoadFailure::kBadHeader, "larger (32 bytes) than the image"},
      {"relocation count past the end",
       exe([](Bytes& f) { PutWord(f, MzBuilder::kRelocationCount, 0x4000); }),
       LoadFailure::kTruncatedRelocations, "16384 entries"},
      {"relocation table past the end",
       exe([](Bytes& f) { PutWord(f, MzBuilder::kRelocationTable, 0x012E); }),
       LoadFailure::kTruncatedRelocations, "at offset 302"},
      {"one page too many", exe([](Bytes& f) { PutWord(f, MzBuilder::kPages, 2); }),
       LoadFailure::kModulePastEnd, "gives 800 bytes, the file has 288"},
      {"file cut by a byte", exe([](Bytes& f) { f.pop_back(); }), LoadFailure::kModulePastEnd,
       "gives 288 bytes, the file has 287"},
      {"relocation across the module's end",
       exe({},
           [](MzBuilder& b) {
             // A relocation patches two bytes, so one at 0xFF would touch byte 0x100, past the
             // module. Entries are numbered from 0, so the message names entry 1.
             b.relocations = {{0x0000, 0x0010}, {0x0000, 0x00FF}};
           }),
       LoadFailure::kRelocationOutside, "relocation 1 at 0000:00FF lies outside the 256-byte"},
      {"relocation segment past the module",
       exe({},
           [](MzBuilder& b) {
             b.relocations = {{0x0010, 0x0000}};
           }),
       LoadFailure::kRelocationOutside, "0010:0000"},
      {"minimum larger than memory", exe({}, [](MzBuilder& b) { b.min_extra = 0xFFFF; }),
       LoadFailure::kNotEnoughMemory, std::to_string(kWhole * 16) + " are free"},
      {".COM over the limit", [] { return Pattern(kComMaxSize + 1); }, LoadFailure::kComTooLarge,
       "65279 bytes, at most 65278"},
      {".COM larger than memory",
       [] { return Pattern(0x1000); },
       LoadFailure::kNotEnoughMemory,
       "needs 4432 bytes of memory, 2032 are free",
       "",
       {},
       kFirstMcb + 0x80},
      {"command tail of 127", [] { return Pattern(0x10); }, LoadFailure::kCommandTailTooLong,
       "127 characters, at most 126", " " + std::string(126, 'x')},
      {"environment over 32 KiB",
       [] { return Pattern(0x10); },
       LoadFailure::kEnvironmentTooLarge,
       "at most 32768",
       "",
       {"BIG=" + std::string(0x8000, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc(c.arena_end);
    const std::vector<ArenaBlock> before = pc.Blocks();
    auto result = pc.Try(c.file(), c.tail, c.environment);
    const LoadError* error = std::get_if<LoadError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->failure, c.failure);
    EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
    const std::vector<ArenaBlock> after = pc.Blocks();
    ASSERT_EQ(after.size(), before.size());
    // The arena starts as a single free block, so the count and the first entry are enough to
    // compare.
    EXPECT_EQ(after[0].size, before[0].size);
    EXPECT_EQ(after[0].owner, before[0].owner);
  }
}

TEST(LoadDosProgram, ABrokenArenaIsRefused) {
  Pc pc;
  // The first byte of an MCB is M, or Z in the last one; X is neither, so the chain cannot be
  // walked. Blocks expects an intact chain and is not used here.
  pc.memory.WriteByte({kFirstMcb, 0}, 'X');
  auto result = pc.Try(Pattern(0x10));
  const LoadError* error = std::get_if<LoadError>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->failure, LoadFailure::kArenaTrashed);
}

}  // namespace
}  // namespace fossilkit::dos
