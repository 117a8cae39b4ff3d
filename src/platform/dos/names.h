// DOS file names: the characters a name may hold and its case, one path component in its
// stored 8.3 form, the blank-filled 11-character form that find first compares, and the
// device names. Every layer that spells a DOS name asks here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace troven::dos {

// A component as DOS stores it: letters upper-cased, the base name cut to 8 characters and
// the extension to 3, as DOS truncates. Nothing when DOS refuses a character of it (a second
// dot, a control character, one of " + , / : ; < = > [ \ ] | or a blank; * and ? unless
// wildcards are allowed).
std::optional<std::string> normalize_component(std::string_view component, bool allow_wildcards);

// "NAME.EXT", or a pattern, in the 11-character form: base and extension blank-filled,
// "*" filling the rest of its field with "?". "." and ".." stay themselves, blank-filled.
std::string fcb_form(std::string_view name);

// Both in the 11-character form; "?" matches any character, a blank included.
bool fcb_matches(std::string_view pattern, std::string_view name);

// A pattern in the 11-character form against a name as "NAME.EXT", with no copy made.
bool fcb_matches_name(std::string_view pattern, std::string_view name);
// Which names a pattern in FCB form takes, asked once a search step rather than of each entry:
// every name as it is ("*.*", all "?"), every name with no extension ("*" or "*.", the base all
// "?" and the extension blank: "." and ".." among them), or those fcb_matches_name takes.
enum class NamesTaken : uint8_t { every_name, without_extension, as_matched };
NamesTaken names_taken(std::string_view pattern);

// Whether a pattern whose names_taken() is `taken` takes a name ("NAME.EXT", which holds no
// blank): what fcb_matches_name answers.
inline bool takes_name(NamesTaken taken, std::string_view pattern, std::string_view name) {
  if (taken == NamesTaken::every_name) return true;
  if (taken == NamesTaken::as_matched) return fcb_matches_name(pattern, name);
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return true;
  if (dot == 0) return name == "." || name == "..";
  return dot + 1 == name.size();
}

bool has_wildcard(std::string_view name);

// The base name (before the dot) of a stored component.
std::string_view base_name(std::string_view name);

// A letter a to z in upper case; every other character as it is. DOS upper-cases names and
// drive letters so, and nothing else: bytes from 80h up keep their case. Host text (narrow
// or wide) that stands for DOS names or settings is upper-cased the same.
template <class Char>
constexpr Char upper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}
constexpr bool is_lower_letter(char c) {
  return c >= 'a' && c <= 'z';
}
std::string upper_text(std::string_view text);

// A path separator: the backslash, or the slash DOS takes as one too.
constexpr std::string_view separators = "\\/";
constexpr bool is_separator(char c) {
  return separators.find(c) != std::string_view::npos;
}

// Which characters each kind of name may hold, one rule written once. They differ on
// purpose:
// - a stored component refuses every character below 20h, the blank and
//   " + , / : ; < = > [ \ ] |, and takes every other byte, 7Fh and those from 80h up
//   included (they are the code page's, DOS does not judge them); the dot and the
//   wildcards * and ? have rules of their own (normalize_component);
// - a full name the run-time makes takes the same and also the separators, which split it,
//   and the blank, which it keeps as given: DOS refuses the name when it reaches it;
// - a host name shows in DOS only when it holds nothing but the characters of a stored
//   component that are printable ASCII, wildcards and the dot aside (the dot splits
//   it): 7Fh is a control on the host, and bytes from 80h up are the host's own
//   encoding, not the code page's, so DOS could neither type nor show them.
namespace name_set {
constexpr uint8_t component = 1;
constexpr uint8_t full_name = 2;
constexpr uint8_t host_name = 4;
}  // namespace name_set
constexpr std::string_view refused_in_names = "\"+,/:;<=>[\\]| ";
constexpr std::array<uint8_t, 256> name_sets = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned b = 0x20; b < 256; ++b) {
    char c = static_cast<char>(b);
    bool refused = refused_in_names.find(c) != std::string_view::npos;
    if (!refused) table[b] |= name_set::component;
    if (!refused || is_separator(c) || c == ' ') table[b] |= name_set::full_name;
    bool apart = c == '*' || c == '?' || c == '.';
    if (!refused && !apart && b > 0x20 && b < 0x7F) table[b] |= name_set::host_name;
  }
  return table;
}();
// Whether a character is one the set `set` (a name_set) takes; a wide character above
// FFh is in none.
constexpr bool in_name_set(char c, uint8_t set) {
  return (name_sets[static_cast<unsigned char>(c)] & set) != 0;
}
constexpr bool in_name_set(wchar_t c, uint8_t set) {
  bool one_byte = (c & ~static_cast<wchar_t>(0xFF)) == 0;  // negative or above FFh: no
  return one_byte && in_name_set(static_cast<char>(static_cast<unsigned char>(c)), set);
}

}  // namespace troven::dos
