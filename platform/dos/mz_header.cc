// SPDX-License-Identifier: MIT
#include "platform/dos/mz_header.h"

#include <optional>
#include <string>

namespace fossilkit::dos {
namespace {

// Checks an .EXE header against the file's actual bytes and yields either a filled MzLayout or the
// first reason to refuse it. ParseMzHeader first makes sure the fixed fields are present, then
// derives the image size from the page count, and hands the layout to ReadRelocations once the
// module size is known. Word does no bounds check, so each length test has to stay ahead of the
// reads it covers. The signature is not tested during parsing; HasMzSignature is a separate call
// for that.
constexpr uint32_t kLastPageBytesField = 0x02;
constexpr uint32_t kPagesField = 0x04;
constexpr uint32_t kRelocationCountField = 0x06;
constexpr uint32_t kHeaderParagraphsField = 0x08;
constexpr uint32_t kMinExtraField = 0x0A;
constexpr uint32_t kMaxExtraField = 0x0C;
constexpr uint32_t kSsField = 0x0E;
constexpr uint32_t kSpField = 0x10;
constexpr uint32_t kIpField = 0x14;
constexpr uint32_t kCsField = 0x16;
constexpr uint32_t kRelocationTableField = 0x18;
constexpr uint32_t kRelocationSize = 4;

// Little-endian: bytes 34h 12h give 1234h. The caller must know that at + 1 is inside the file.
uint16_t Word(std::span<const uint8_t> file, uint32_t at) {
  return static_cast<uint16_t>(file[at] | (file[at + 1] << 8));
}

LoadError Refuse(LoadFailure failure, std::string message) {
  return LoadError{failure, std::move(message)};
}

// Fills from the right and keeps leading zeros, so 1Ah in four digits is "001A"; digits beyond the
// width are dropped.
std::string Hex(uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<size_t>(i)] = kDigits[value & 15];
  return text;
}

}  // namespace

bool HasMzSignature(std::span<const uint8_t> file) {
  return file.size() >= 2 &&
         ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
}

// The relocation table into `layout`, each entry inside the load module.
std::optional<LoadError> ReadRelocations(std::span<const uint8_t> file, MzLayout& layout) {
  const auto file_size = static_cast<uint32_t>(file.size());
  const uint16_t count = Word(file, kRelocationCountField);
  const uint32_t table = Word(file, kRelocationTableField);
  // Both fields are 16-bit, so the sum stays below 2^32 and cannot wrap past this test. Once it
  // passes, the loop can read each entry unchecked.
  if (table + uint32_t{count} * kRelocationSize > file_size) {
    return Refuse(LoadFailure::kTruncatedRelocations,
                  "the .EXE relocation table is cut short: " + std::to_string(count) +
                      " entries at offset " + std::to_string(table) + ", the file has " +
                      std::to_string(file_size) + " bytes");
  }
  layout.relocations.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = table + i * kRelocationSize;
    // An entry stores its offset before its segment, while FarAddress takes the segment first,
    // hence the reversed reads.
    const machine::FarAddress target{Word(file, at + 2), Word(file, at)};
    const uint32_t offset = uint32_t{target.segment} * 16 + target.offset;
    // The patch is a whole word, so both bytes must fit: in a 100-byte module 98 is the last
    // offset accepted. Computing in 32 bits keeps 1000h:0010h at 10010h instead of wrapping to
    // 0010h.
    if (offset + 2 > layout.module_size) {
      return Refuse(LoadFailure::kRelocationOutside,
                    "the .EXE relocation " + std::to_string(i) + " at " + Hex(target.segment, 4) +
                        ":" + Hex(target.offset, 4) + " lies outside the " +
                        std::to_string(layout.module_size) + "-byte load module");
    }
    layout.relocations.push_back(target);
  }
  return std::nullopt;
}

std::variant<MzLayout, LoadError> ParseMzHeader(std::span<const uint8_t> file) {
  const auto file_size = static_cast<uint32_t>(file.size());
  if (file_size < kMzHeaderFieldsSize) {
    return Refuse(LoadFailure::kTruncatedHeader,
                  "the .EXE header is cut short: the file has " + std::to_string(file_size) +
                      " bytes, the header's fields take " + std::to_string(kMzHeaderFieldsSize));
  }
  const uint16_t last_page_bytes = Word(file, kLastPageBytesField);
  const uint16_t pages = Word(file, kPagesField);
  const uint32_t header_size = uint32_t{Word(file, kHeaderParagraphsField)} * 16;
  // Zero pages with a nonzero last page would make the size subtraction further down wrap to a
  // huge value.
  if (pages == 0 || last_page_bytes >= kMzPageSize) {
    return Refuse(LoadFailure::kBadHeader, "the .EXE header gives " + std::to_string(pages) +
                                               " pages with " + std::to_string(last_page_bytes) +
                                               " bytes in the last");
  }
  // Sizes come in 16-byte paragraphs, so one paragraph is refused and two (32 bytes) is the least
  // that passes.
  if (header_size < kMzHeaderFieldsSize) {
    return Refuse(LoadFailure::kBadHeader, "the .EXE header gives its own size as " +
                                               std::to_string(header_size) +
                                               " bytes, less than its fields take");
  }
  if (header_size > file_size) {
    return Refuse(LoadFailure::kTruncatedHeader,
                  "the .EXE header is cut short: it has " + std::to_string(header_size) +
                      " bytes, the file " + std::to_string(file_size));
  }
  // A last page of 0 bytes is a full page.
  uint32_t image_size = uint32_t{pages} * kMzPageSize;
  // Three pages with 100 bytes in the last: 1536 - 412 = 1124, which is two full pages and 100
  // bytes.
  if (last_page_bytes != 0) image_size -= kMzPageSize - last_page_bytes;
  // Keeps the module size below from wrapping. An image equal to its header passes and gives an
  // empty module, in which no relocation can fit.
  if (image_size < header_size) {
    return Refuse(LoadFailure::kBadHeader,
                  "the .EXE header is larger (" + std::to_string(header_size) +
                      " bytes) than the image it describes (" + std::to_string(image_size) + ")");
  }
  // Only a file shorter than its image is refused; bytes after the image are accepted and stay out
  // of the module size.
  if (image_size > file_size) {
    return Refuse(LoadFailure::kModulePastEnd,
                  "the .EXE load module ends past the end of the file: the header gives " +
                      std::to_string(image_size) + " bytes, the file has " +
                      std::to_string(file_size));
  }

  MzLayout layout;
  layout.module_offset = header_size;
  layout.module_size = image_size - header_size;
  layout.min_extra = Word(file, kMinExtraField);
  layout.max_extra = Word(file, kMaxExtraField);
  layout.stack = {Word(file, kSsField), Word(file, kSpField)};
  layout.entry = {Word(file, kCsField), Word(file, kIpField)};

  // Must follow the module size assignment, because every relocation is measured against it. On
  // refusal the partly filled layout is dropped.
  if (std::optional<LoadError> refused = ReadRelocations(file, layout)) return *refused;
  return layout;
}

}  // namespace fossilkit::dos
