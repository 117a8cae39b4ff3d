// DOS as the machine holds it (drives mounted, the standard devices, the programs it can
// load) and its services on the console, vectors, the version and break flag, memory, the
// process (load and execute, terminate) and the extended error.
#include "platform/dos/dos.h"

#include "platform/dos/dos_state.h"

namespace troven::dos {

Dos::Dos() : state_(std::make_unique<State>(*this)) {
  auto& s = *state_;
  for (uint8_t v : {0x00, 0x04, 0x08, 0x09, 0x1C}) s.vectors[v].owner = "bios";
  s.vectors[0x23].owner = "dos";
  // DOS's own critical-error handler fails every request: the caller sees the error.
  s.vectors[0x24] = Vector{"dos", [](const CriticalRequest&) { return CriticalAction::fail; }};
  for (uint16_t h = 0; h < 5; ++h) {
    auto entry = std::make_shared<OpenFile>();
    entry->device = make_null_device();
    s.place(h, entry);
  }
}

Dos::~Dos() = default;

void Dos::mount(char letter, std::shared_ptr<Volume> volume) {
  char l = upper(letter);
  if (l < 'A' || l > 'Z') return;
  state_->drives[l - 'A'] = std::move(volume);
  state_->directories[l - 'A'].clear();
}

std::shared_ptr<Volume> Dos::volume(char letter) const {
  char l = upper(letter);
  return l >= 'A' && l <= 'Z' ? state_->drives[l - 'A'] : nullptr;
}

void Dos::set_standard_device(uint16_t handle, std::shared_ptr<Device> device) {
  auto& s = *state_;
  if (handle >= handle_count) return;
  if (!device) {
    s.handles[handle].reset();
    return;
  }
  // A device that is console input and output is what CON opens.
  uint16_t both = devinfo::device | devinfo::console_input | devinfo::console_output;
  if ((device->information() & both) == both) s.console_device = device;
  auto entry = std::make_shared<OpenFile>();
  entry->device = std::move(device);
  s.place(handle, entry);
}

void Dos::install_program(const std::string& full_name, Program program) {
  state_->programs[upper_text(full_name)] = std::move(program);
}

void Dos::console_output(uint8_t c) {
  // 06h reports nothing: a byte the console's handle refuses is lost.
  if (auto out = state_->handles[1]) (void)state_->transfer_write(*out, std::span(&c, 1));
}

std::optional<uint8_t> Dos::flush_keyboard(uint8_t function) {
  if (console.flush_keys) {
    console.flush_keys();
  } else if (console.key_waiting && console.read_key) {
    while (console.key_waiting()) console.read_key();
  }
  switch (function) {
    case 0x01: {  // read with echo
      auto c = state_->read_standard_input();
      if (c) console_output(*c);
      return c;
    }
    case 0x07:  // read without echo
    case 0x08:
      return state_->read_standard_input();
    default:
      return std::nullopt;
  }
}

void Dos::set_vector(uint8_t number, Vector vector) {
  state_->vectors[number] = std::move(vector);
}

Vector Dos::get_vector(uint8_t number) {
  return state_->vectors[number];
}

Version Dos::version() {
  return reported_version;
}

bool Dos::break_checking() {
  return state_->break_checking;
}

void Dos::set_break_checking(bool on) {
  state_->break_checking = on;
}

Result<uint16_t> Dos::resize_memory(uint16_t segment, uint16_t paragraphs) {
  auto& s = *state_;
  if (memory.damaged) return s.fail(Error::arena_trashed);
  if (segment != memory.program_segment) return s.fail(Error::invalid_block);
  uint16_t largest = memory.top > segment ? static_cast<uint16_t>(memory.top - segment) : 0;
  if (paragraphs > largest) return Result<uint16_t>{largest, s.fail(Error::not_enough_memory)};
  memory.program_paragraphs = paragraphs;
  return {paragraphs};
}

Error Dos::load_and_execute(std::string_view path, const ProgramStart& block) {
  auto& s = *state_;
  // The program file is found the way open finds it.
  auto r = s.resolve(path);
  if (!r.ok()) return s.fail(r.error == Error::invalid_drive ? Error::path_not_found : r.error);
  const Resolved& target = r.value;
  if (target.name.empty()) return s.fail(Error::path_not_found);
  if (target.wildcard || target.device()) return s.fail(Error::file_not_found);
  Path file = target.full();
  if (Failure failure = s.check(*target.volume, target.drive, Access::read, file)) {
    return failure;
  }
  auto found = s.held_elsewhere(target.drive, true, [&] { return target.volume->stat(file); });
  if (found.error == Error::sharing_violation)
    return s.fail(Error::access_denied, Error::sharing_violation);
  if (!found.ok()) return s.fail(found.error);
  if (found.value.attributes & (attr::directory | attr::volume_label)) {
    return s.fail(Error::access_denied);
  }
  auto program = s.programs.find(full_name(target.drive, file));
  if (program == s.programs.end()) return s.fail(Error::bad_format);
  Program run = program->second;  // the child may install programs

  if (memory.damaged) return s.fail(Error::arena_trashed);
  uint32_t used = uint32_t{memory.program_segment} + memory.program_paragraphs;
  uint32_t available = memory.top > used ? memory.top - used : 0;
  if (available < memory.child_paragraphs) return s.fail(Error::not_enough_memory);

  // The parent's process, handles, memory view, transfer area and the vectors that DOS
  // keeps in a program segment prefix come back when the child ends, however it ends.
  struct Parent {
    Dos& dos;
    State& s;
    HandleTable handles = s.handles;
    Process process = dos.process;
    MemoryArena memory = dos.memory;
    FindData* area = s.area;
    FindData default_area = s.default_area;
    Vector vectors[2] = {s.vectors[0x23], s.vectors[0x24]};
    bool terminated = s.terminated;

    ~Parent() {
      // What the child opened and left open is closed with its table.
      s.handles = handles;
      dos.process = process;
      dos.memory = memory;
      s.area = area;
      s.default_area = default_area;
      s.vectors[0x23] = vectors[0];
      s.vectors[0x24] = vectors[1];
      s.terminated = terminated;
    }
  } parent{*this, s};

  Process child;
  child.command_tail = block.command_tail;
  // Environment segment 0: the child gets a copy of the parent's environment.
  child.environment = process.environment;
  child.environment_segment = static_cast<uint16_t>(used);
  process = child;
  uint16_t environment_paragraphs = static_cast<uint16_t>((child.environment.size() + 15) / 16);
  memory.program_segment = static_cast<uint16_t>(used + environment_paragraphs);
  memory.program_paragraphs =
      memory.top > memory.program_segment ? memory.top - memory.program_segment : 0;
  for (auto& h : s.handles) {
    if (h && !h->inherit) h.reset();
  }
  s.default_area = FindData{};
  s.area = &s.default_area;
  s.terminated = false;

  if (before_exec) before_exec();
  uint8_t code = run(*this);
  if (s.terminated) code = process.return_code;
  s.child_return = code;
  return Error::none;
}

void Dos::terminate(uint8_t return_code) {
  auto& s = *state_;
  process.return_code = return_code;
  s.terminated = true;
  for (size_t h = 5; h < handle_count; ++h) s.handles[h].reset();
}

uint16_t Dos::child_return_code() {
  return state_->child_return;
}

ExtendedError Dos::extended_error() {
  return state_->last_error;
}

}  // namespace troven::dos
