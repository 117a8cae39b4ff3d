// The main run: the whole job, step after step, for an accepted argument.
#include "app/troven_app.h"
#include "console/prompt.h"
#include "runtime/files.h"

namespace troven::app {

void main_run(Troven& t) {
  console::Screen& s = t.screen;
  std::shared_ptr<Troven> self = t.shared_from_this();
  runtime::install_error_handler(t.rt, [self] { error_screen(*self); });

  s.set_colours(0, 0);
  directory_check(t, directory_argument(t));

  s.clear_screen();
  s.set_colours(14, 1);
  s.show_banner_box();
  s.set_colours(7, 0);
  s.write_line("");

  t.output_name = console::ask_for_output_file_name(t.rt, s);
  s.write_line("Now processesing...");
  capture(t);
  listing_scan(t);

  runtime::at_label(t.rt, 100);
  s.write_line("Process complete, file saved as --> " + t.output_name);
  runtime::close_all_files(t.rt);
  runtime::delete_files(t.rt, work_file);
  runtime::end_program(t.rt, runtime::return_code::completed);
}

void error_screen(Troven& t) {
  runtime::at_label(t.rt, 400);
  console::Screen& s = t.screen;
  s.set_colours(14, 1);
  s.show_banner_box();
  s.set_colours(7, 0);
  s.write_line("");
  s.set_colours(14, 0);
  s.write_line("TROVEN Error --> " + directory_argument(t) + " Invalid direcotry name.");
  s.set_colours(7, 0);
  runtime::end_program(t.rt, runtime::return_code::failed);
}

}  // namespace troven::app
