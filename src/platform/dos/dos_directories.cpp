// The DOS services on directories and searches: the current directory, the transfer area,
// find first and next, and file names parsed into a control block.
#include "platform/dos/dos.h"
#include "platform/dos/dos_state.h"

namespace troven::dos {

// Answers directory and search calls from the shared State, which holds one current directory for
// each drive and a pointer to the transfer area. find_first resolves a pattern, takes the volume's
// listing and stores it with the pattern in that area. find_next goes on from whatever area is set
// at the time, so a caller that swaps areas must set the first one again to continue its search.
// Changing the directory of a drive does not make that drive current, and parsing a name reads
// only the table of drives, no disk.
Error Dos::set_current_directory(std::string_view path) {
  auto& s = *state_;
  auto r = s.resolve(path);
  if (!r.ok() || r.value.wildcard) return s.fail(Error::path_not_found);
  Path target = r.value.full();
  if (Failure failure = s.check(*r.value.volume, r.value.drive, Access::read, target)) {
    return failure;
  }
  auto entry = r.value.volume->stat(target);
  if (!entry.ok() || !(entry.value.attributes & attr::directory)) {
    return s.fail(Error::path_not_found);
  }
  // Stored only after the drive check and the stat have passed, so a failed call leaves the old
  // directory in place.
  s.directories[r.value.drive] = target;
  return Error::none;
}

void Dos::set_transfer_area(FindData* area) {
  // Null selects DOS's own area, so the searches can use the pointer without a test. Only the
  // pointer is kept: the caller's area must live until another is set.
  state_->area = area ? area : &state_->default_area;
}

FindData* Dos::transfer_area() {
  return state_->area;
}

uint8_t Dos::parse_file_name(std::string_view& text, uint8_t options, Fcb& fcb) {
  constexpr std::string_view blanks = " \t";
  constexpr std::string_view separators = ":.;,=+";
  constexpr std::string_view terminators = ":.;,=+ \t\"/\\[]<>|";
  auto is_terminator = [&](char c) {
    return static_cast<unsigned char>(c) < 0x20 || terminators.find(c) != std::string_view::npos;
  };
  size_t i = 0;
  auto skip = [&](std::string_view set) {
    while (i < text.size() && set.find(text[i]) != std::string_view::npos) ++i;
  };
  skip(blanks);
  if (options & 0x01) {
    // Without option bit 0 a leading separator stays and ends the name at once: ":foo" gives a
    // blank name and text does not move.
    while (i < text.size() && (separators.find(text[i]) != std::string_view::npos ||
                               blanks.find(text[i]) != std::string_view::npos)) {
      ++i;
    }
  }
  uint8_t result = 0;

  // Drive: a letter and a colon; a letter with no drive behind it gives FFh, and parsing
  // goes on all the same.
  if (i + 1 < text.size() && text[i + 1] == ':' && upper(text[i]) >= 'A' && upper(text[i]) <= 'Z') {
    uint8_t d = static_cast<uint8_t>(upper(text[i]) - 'A');
    if (!state_->drives[d]) result = 0xFF;
    fcb.drive = static_cast<uint8_t>(d + 1);
    i += 2;
  } else if (!(options & 0x02)) {
    fcb.drive = 0;
  }

  bool wildcard = false;
  // One field up to a terminator: "*" fills the rest with "?", characters past the width
  // are passed over. Gives whether any character was there.
  auto field = [&](char* out, size_t width) {
    std::string value;
    bool given = false;
    while (i < text.size() && !is_terminator(text[i])) {
      char c = upper(text[i++]);
      given = true;
      if (c == '*') {
        wildcard = true;
        value.resize(width, '?');
      }
      if (c == '?') wildcard = true;
      if (value.size() < width) value += c;
    }
    value.resize(width, ' ');
    if (given) std::copy_n(value.begin(), width, out);
    return given;
  };

  bool name_given = field(fcb.name.data(), fcb.name.size());
  if (!name_given && !(options & 0x04)) fcb.name.fill(' ');
  bool extension_given = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    extension_given = true;
    // A dot counts as an extension given, even with nothing after it, so it blanks the old one
    // whatever option bit 3 says.
    fcb.extension.fill(' ');
    field(fcb.extension.data(), fcb.extension.size());
  }
  if (!extension_given && !(options & 0x08)) fcb.extension.fill(' ');

  text.remove_prefix(i);
  // An invalid drive outranks a wildcard in the result.
  if (result == 0xFF) return result;
  return wildcard ? 0x01 : 0x00;
}

Result<std::string> Dos::current_directory(uint8_t drive) {
  auto& s = *state_;
  uint8_t d = drive == 0 ? s.drive : static_cast<uint8_t>(drive - 1);
  if (d >= drive_count || !s.drives[d]) return s.fail(Error::invalid_drive);
  std::string text;
  // No leading backslash: the root gives an empty string, and two parts give "GAMES\ZORK".
  for (const auto& part : s.directories[d]) text += (text.empty() ? "" : "\\") + part;
  return {text};
}

Error Dos::find_first(std::string_view pattern, uint8_t attributes) {
  auto& s = *state_;
  auto r = s.resolve(pattern);
  if (!r.ok()) return s.fail(r.error == Error::invalid_drive ? Error::path_not_found : r.error);
  const Resolved& target = r.value;
  if (Failure failure = s.check(*target.volume, target.drive, Access::read, target.directory)) {
    return failure;
  }
  auto entries = s.held_elsewhere(target.drive, false,
                                  [&] { return target.volume->listing(target.directory); });
  if (entries.error == Error::read_fault) return s.fail(Error::read_fault);
  if (!entries.ok() || !entries.value) return s.fail(Error::path_not_found);

  // The area is first written here, so a failure above leaves an earlier search in it able to go
  // on.
  FindData& area = *s.area;
  area.search_drive = target.drive;
  area.search_directory = target.directory;
  area.search_pattern = fcb_form(target.name);
  area.search_attributes = attributes;
  area.search_next = 0;
  area.search_valid = true;
  area.search_entries = std::move(entries.value);
  // Attribute 08h alone asks for the volume label and nothing else.
  if (attributes == attr::volume_label) {
    auto label = target.directory.empty() ? s.label_entry(*target.volume) : std::nullopt;
    // A label search has a single answer, so a find next after it gives no more files.
    area.search_valid = false;
    if (!label || !fcb_matches(area.search_pattern, fcb_form(label->name))) {
      return s.fail(Error::file_not_found);
    }
    State::fill(area, *label);
    return Error::none;
  }
  if (!s.scan(area, *area.search_entries)) {
    area.search_valid = false;
    return s.fail(Error::file_not_found);
  }
  return Error::none;
}

Error Dos::find_next() {
  auto& s = *state_;
  FindData& area = *s.area;
  if (!area.search_valid) return s.fail(Error::no_more_files);
  auto volume = area.search_drive < drive_count ? s.drives[area.search_drive] : nullptr;
  if (!volume) return s.fail(Error::no_more_files);
  // The drive is read again when the search enters a new directory sector (16 entries).
  if (area.search_next / 16 != area.search_sector) {
    // On failure the sector is not moved on and the search stays valid, so a repeated call asks
    // the drive again.
    if (Failure failure = s.check(*volume, area.search_drive, Access::read, area.search_directory,
                                  Dos::State::Asked::transfer)) {
      return failure;
    }
    area.search_sector = area.search_next / 16;
  }
  if (!area.search_entries) return s.fail(Error::no_more_files);
  if (!s.scan(area, *area.search_entries)) {
    area.search_valid = false;
    return s.fail(Error::no_more_files);
  }
  return Error::none;
}

}  // namespace troven::dos
