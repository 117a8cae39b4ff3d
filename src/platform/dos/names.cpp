/*
 * Turns DOS names into their stored 8.3 spelling or the 11-character form, and matches names
 * against patterns in that form. A name can go through fcb_form and then fcb_matches, or straight
 * to fcb_matches_name, which works out each formed character as it compares. Both routes must give
 * the same answer, so fill_field and field_matches have to change together. No state is kept
 * between calls.
 */
#include "platform/dos/names.h"

#include <algorithm>

namespace troven::dos {

namespace {

// Fills one field of the 11-character form from text up to the end or a dot.
void fill_field(std::string_view text, char* out, size_t width) {
  size_t n = 0;
  for (char c : text) {
    if (n == width) break;
    if (c == '*') {
      while (n < width) out[n++] = '?';
      return;
    }
    out[n++] = upper(c);
  }
  while (n < width) out[n++] = ' ';
}

// One field of a name, as fill_field forms it, against the same field of a pattern, with no
// form made: a search matches every entry of a directory this way.
bool field_matches(std::string_view pattern, std::string_view text) {
  auto same = [](char p, char formed) { return p == '?' || upper(p) == formed; };
  size_t n = 0;
  for (char c : text) {
    if (n == pattern.size()) break;
    // A * in the name stands for ? up to the field's end, as in fill_field, so only ? in the
    // pattern can match it.
    if (c == '*') {
      for (; n < pattern.size(); ++n)
        if (!same(pattern[n], '?')) return false;
      return true;
    }
    if (!same(pattern[n++], upper(c))) return false;
  }
  for (; n < pattern.size(); ++n)
    if (!same(pattern[n], ' ')) return false;
  return true;
}

}  // namespace

std::string upper_text(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = upper(c);
  return out;
}

std::optional<std::string> normalize_component(std::string_view component, bool allow_wildcards) {
  std::string base, extension;
  bool in_extension = false;
  for (char raw : component) {
    char c = upper(raw);
    if (c == '.') {
      if (in_extension) return std::nullopt;
      in_extension = true;
      continue;
    }
    if (!in_name_set(c, name_set::component)) return std::nullopt;
    // The component set holds * and ?, so they need a test of their own.
    if ((c == '*' || c == '?') && !allow_wildcards) return std::nullopt;
    (in_extension ? extension : base) += c;
  }
  if (base.empty()) return std::nullopt;
  // Cut only after the loop, so that a refused character past the eighth still refuses the whole
  // name. "longfilename.text" gives "LONGFILE.TEX", and "NAME." gives "NAME".
  base.resize(std::min<size_t>(base.size(), 8));
  extension.resize(std::min<size_t>(extension.size(), 3));
  return extension.empty() ? base : base + "." + extension;
}

std::string fcb_form(std::string_view name) {
  if (name == "." || name == "..") {
    std::string out(name);
    out.resize(11, ' ');
    return out;
  }
  size_t dot = name.find('.');
  std::string out(11, ' ');
  fill_field(name.substr(0, dot), out.data(), 8);
  fill_field(dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1),
             out.data() + 8, 3);
  return out;
}

bool fcb_matches(std::string_view pattern, std::string_view name) {
  if (pattern.size() != 11 || name.size() != 11) return false;
  for (size_t i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && upper(pattern[i]) != upper(name[i])) return false;
  }
  return true;
}

NamesTaken names_taken(std::string_view pattern) {
  if (pattern.size() != 11 || pattern.substr(0, 8) != "????????") return NamesTaken::as_matched;
  if (pattern.substr(8) == "???") return NamesTaken::every_name;
  return pattern.substr(8) == "   " ? NamesTaken::without_extension : NamesTaken::as_matched;
}

bool fcb_matches_name(std::string_view pattern, std::string_view name) {
  if (pattern.size() != 11) return false;
  // The dots are text here, not a split, so the name runs against all 11 characters as one field.
  if (name == "." || name == "..") return field_matches(pattern, name);
  size_t dot = name.find('.');
  return field_matches(pattern.substr(0, 8), name.substr(0, dot)) &&
         field_matches(pattern.substr(8),
                       dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1));
}

bool has_wildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

std::string_view base_name(std::string_view name) {
  // With no dot, find gives npos and the whole name comes back, as a view into the caller's text.
  return name.substr(0, name.find('.'));
}

}  // namespace troven::dos
