// The main run: the whole job, step after step, for an accepted argument.
#include "app/troven_app.h"
#include "console/prompt.h"
#include "runtime/files.h"

namespace troven::app {

void main_run(Troven& t) {
  console::Screen& s = t.screen;
  std::shared_ptr<Troven> self = t.shared_from_this();
  runtime::install_error_handler(t.rt, [self] { error_screen(*self); });

  set_colours(s, hidden_colours);
  directory_check(t, directory_argument(t));

  s.clear_screen();
  set_colours(s, banner_colours);
  s.show_banner_box();
  set_colours(s, text_colours);
  s.write_line("");

  t.output_name = console::ask_for_output_file_name(t.rt, s);
  s.write_line("Now processesing...");
  capture(t);
  listing_scan(t);

  runtime::at_label(t.rt, label::complete);
  // The list is closed, its last lines on the disk, before it is said to be saved: a write
  // that fails there ends in the error screen instead.
  runtime::close_file(t.rt, 2);
  s.write_line("Process complete, file saved as --> " + t.output_name);
  runtime::close_all_files(t.rt);
  runtime::delete_files(t.rt, work_file);
  runtime::end_program(t.rt, runtime::return_code::completed);
}

void error_screen(Troven& t) {
  runtime::at_label(t.rt, label::error);
  console::Screen& s = t.screen;
  set_colours(s, banner_colours);
  s.show_banner_box();
  set_colours(s, text_colours);
  s.write_line("");
  set_colours(s, error_colours);
  s.write_line("TROVEN Error --> " + directory_argument(t) + " Invalid direcotry name.");
  set_colours(s, text_colours);
  runtime::end_program(t.rt, runtime::return_code::failed);
}

}  // namespace troven::app
