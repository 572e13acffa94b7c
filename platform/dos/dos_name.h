// SPDX-License-Identifier: MIT
// DOS file names: the 8.3 form, the characters it allows, the 11-byte
// directory form (name and extension padded with blanks) and the wildcard
// patterns of find first, matched as DOS matches them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace fossilkit::dos {

// Name then extension, each padded with blanks: "FOO.C" is "FOO     C  ".
// A pattern has '?' where any character (the padding blank too) matches.
using DosFcbName = std::array<char, 11>;

inline constexpr int kDosNameLength = 8;
inline constexpr int kDosExtensionLength = 3;

// Letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~. Only ASCII crosses
// between host names (UTF-8) and DOS names (code page 437), so no byte at
// or above 80h is a name character.
bool IsDosNameChar(char c);

// `text` as a program writes a name ("readme.txt", "FOO.", "A"): one to
// eight name characters, then optionally a dot and up to three more. The
// name upper-cased, without a trailing dot ("README.TXT", "FOO", "A").
// Empty for anything else: too long, a bad character, "." or "..", a
// wildcard. Long names are refused rather than cut to 8.3, so no two
// names a program writes reach the same file by truncation.
std::optional<std::string> DosName(std::string_view text);

// The DOS name a host directory entry is seen under, or empty when the
// entry is invisible to DOS. Stricter than DosName: a trailing dot ("foo.")
// is a host name of its own, so it is not 8.3.
std::optional<std::string> HostDosName(std::string_view host_name);

// A valid DOS name (DosName's result, or "." or "..") in directory form.
DosFcbName FcbName(std::string_view dos_name);

// A find-first pattern in directory form: '?' matches one character, '*'
// fills the rest of the name or extension part with '?' (what follows it in
// that part is ignored, as DOS ignores it). "*.*" matches every name, with
// an extension or without; "*" and "*." only names without one. Empty when
// a part is too long or holds a character that is neither a name
// character nor a wildcard.
std::optional<DosFcbName> DosPattern(std::string_view text);

bool MatchesPattern(const DosFcbName& pattern, const DosFcbName& name);

}  // namespace fossilkit::dos
