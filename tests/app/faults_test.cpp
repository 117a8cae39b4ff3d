// Every fault at every step of the main run ends in a defined screen, with return
// code 1 (0 only for the run that completes); the path list keeps exactly the lines written before
// the failure, and nothing else on any drive changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/troven.h"
#include "rig/fault_volume.h"
#include "rig/rig.h"

namespace troven::app {
namespace {

using dos::Access;
using dos::Condition;
using Request = rig::FaultVolume::Request;
using Requests = std::vector<Request>;

enum class Ends { completed, error_screen, before_prompt };

struct World {
  rig::Rig rig{" C:\\PCB\\"};
  std::shared_ptr<rig::FaultVolume> c;
  std::shared_ptr<dos::MemoryVolume> d_inner = std::make_shared<dos::MemoryVolume>();
  std::shared_ptr<rig::FaultVolume> d = std::make_shared<rig::FaultVolume>(d_inner);

  explicit World(int subdirectories) {
    rig.c->add_directory("PCB");
    for (int i = 0; i < subdirectories; ++i) rig.c->add_directory("PCB\\AREA" + std::to_string(i));
    rig.c->add_file("PCB\\README", "readme");
    d_inner->add_file("OLD.LST", "C:\\OLD\\\r\n");
    c = std::make_shared<rig::FaultVolume>(rig.c);
    rig.machine.dos.mount('C', c);
    rig.machine.dos.mount('D', d);
  }
};

// The path list's lines in the order DIR lists the names (sorted as text).
std::string lines_for(int subdirectories) {
  std::vector<std::string> names;
  for (int i = 0; i < subdirectories; ++i) names.push_back("AREA" + std::to_string(i));
  std::sort(names.begin(), names.end());
  std::string s;
  for (const auto& n : names) s += "C:\\PCB\\" + n + "\\\r\n";
  return s;
}

struct Fault {
  const char* name;
  int subdirectories;
  std::string typed;  // at the prompt, or on standard input when input_redirected
  std::function<void(World&)> inject;
  Ends ends;
  bool work_file_stays;
  std::function<std::string(int)> path_list;  // D:OLD.LST afterwards
};

// The condition `c` for requests of this kind on this path once `after` has been seen.
auto when(Access access, std::string path, Condition c, Access after_access = Access::read,
          std::string after_path = "") {
  return [=](const Request& r, const Requests& before) {
    bool armed = after_path.empty();
    for (const auto& b : before) armed |= b.access == after_access && b.path == after_path;
    return armed && r.access == access && r.path == path ? c : Condition::ready;
  };
}

// The faults change only the conditions: a file's identity (by which DOS knows another name
// of an open file) and a kept listing are the inner volume's.
TEST(Faults, TheVolumeIsTheInnerOneBesideItsFaults) {
  // An inner volume that keeps its listings, as the host volumes do.
  struct KeptListings : dos::MemoryVolume {
    std::shared_ptr<const std::vector<dos::DirEntry>> kept =
        std::make_shared<const std::vector<dos::DirEntry>>();
    dos::Result<std::shared_ptr<const std::vector<dos::DirEntry>>> listing(
        const dos::Path&) override {
      return {kept};
    }
  };
  auto inner = std::make_shared<KeptListings>();
  inner->add_directory("PCB");
  inner->add_file("PCB\\DWORK.TMP", "listing");
  rig::FaultVolume faults(inner);
  auto identity = faults.identity({"PCB", "DWORK.TMP"});
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity, inner->identity({"PCB", "DWORK.TMP"}));
  auto listing = faults.listing({"PCB"});
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing.value, inner->kept);
}

TEST(Faults, EveryStepOfTheMainRun) {
  auto unchanged = [](int) { return std::string("C:\\OLD\\\r\n"); };
  auto all_lines = [](int n) { return "C:\\OLD\\\r\n" + lines_for(n); };
  const Fault faults[] = {
      {"drive not ready at the check", 2, "D:OLD.LST\r",
       [](World& w) {
         w.c->fault = [](const Request&, const Requests&) { return Condition::not_ready; };
       },
       Ends::before_prompt, false, unchanged},
      {"unknown medium at the check", 2, "D:OLD.LST\r",
       [](World& w) {
         w.c->fault = [](const Request&, const Requests&) { return Condition::unknown_media; };
       },
       Ends::before_prompt, false, unchanged},
      {"path list on a write-protected disk, new file", 2, "D:NEW.LST\r",
       [](World& w) {
         w.d->fault = [](const Request& r, const Requests&) {
           return r.access == Access::read ? Condition::ready : Condition::write_protected;
         };
       },
       Ends::error_screen, true, unchanged},
      {"write-protected when the last lines are written", 2, "D:OLD.LST\r",
       [](World& w) { w.d->fault = when(Access::write, "OLD.LST", Condition::write_protected); },
       Ends::error_screen, true, unchanged},
      {"write fault on the path list", 2, "D:OLD.LST\r",
       [](World& w) { w.d->fault = when(Access::write, "OLD.LST", Condition::write_fault); },
       Ends::error_screen, true, unchanged},
      {"sharing violation on the path list", 2, "D:OLD.LST\r",
       [](World& w) { w.d_inner->set_file_condition("OLD.LST", Condition::sharing_violation); },
       Ends::error_screen, true, unchanged},
      {"full disk at the final close", 2, "D:OLD.LST\r",
       [](World& w) { w.d_inner->set_space_left(0); }, Ends::error_screen, true, unchanged},
      // A write cut short leaves the path list at its last whole line, never in a torn one.
      {"full disk part way through the final close", 2, "D:OLD.LST\r",
       [](World& w) { w.d_inner->set_space_left(10); }, Ends::error_screen, true, unchanged},
      // The second buffer of 512 bytes meets the full disk while the scan goes on.
      {"full disk during the scan", 100, "D:OLD.LST\r",
       [](World& w) { w.d_inner->set_space_left(600); }, Ends::error_screen, true,
       [](int n) {
         std::string lines = lines_for(n).substr(0, 600);
         return "C:\\OLD\\\r\n" + lines.substr(0, lines.rfind("\r\n") + 2);
       }},
      // A listing the interpreter could not write whole fails before the path list opens.
      {"full disk while the interpreter writes the work file", 100, "D:OLD.LST\r",
       [](World& w) { w.rig.c->set_space_left(1000); }, Ends::error_screen, true, unchanged},
      {"stale read-only work file", 2, "D:OLD.LST\r",
       [](World& w) {
         w.rig.c->add_file("DWORK.TMP", "OLD          <DIR>\r\n", dos::attr::read_only);
       },
       Ends::error_screen, true, unchanged},
      {"read-only path list", 2, "D:OLD.LST\r",
       [](World& w) { w.d_inner->add_file("OLD.LST", "C:\\OLD\\\r\n", dos::attr::read_only); },
       Ends::error_screen, true, unchanged},
      {"drive not ready while the work file is read", 2, "D:OLD.LST\r",
       [](World& w) {
         w.c->fault =
             when(Access::read, "DWORK.TMP", Condition::not_ready, Access::write, "DWORK.TMP");
       },
       Ends::error_screen, true, unchanged},
      {"sharing violation on the work file", 2, "D:OLD.LST\r",
       [](World& w) { w.rig.c->set_file_condition("DWORK.TMP", Condition::sharing_violation); },
       Ends::error_screen, false, unchanged},
      {"write-protected when the work file is deleted", 2, "D:OLD.LST\r",
       [](World& w) {
         w.c->fault = when(Access::write, "DWORK.TMP", Condition::write_protected, Access::read,
                           "DWORK.TMP");
       },
       Ends::error_screen, true, all_lines},
      {"too little memory for the interpreter", 2, "D:OLD.LST\r",
       [](World& w) { w.rig.machine.dos.memory.child_paragraphs = 0xF000; }, Ends::error_screen,
       false, unchanged},
      {"no interpreter", 2, "D:OLD.LST\r",
       [](World& w) { w.rig.machine.set_environment({"COMSPEC=C:\\COMMAND.COM"}); },
       Ends::error_screen, false, unchanged},
      {"standard input ends at the prompt", 2, "D:OLD",
       [](World& w) { w.rig.redirect_input("D:OLD"); }, Ends::error_screen, false, unchanged},
      {"no fault", 2, "D:OLD.LST\r", [](World&) {}, Ends::completed, false, all_lines},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    World w(f.subdirectories);
    auto c_before = w.rig.c->snapshot();
    f.inject(w);
    if (!w.rig.machine.dos.volume('C')) FAIL();
    w.rig.type(f.typed);
    EXPECT_EQ(troven_main(w.rig.machine), f.ends == Ends::completed ? 0 : 1);

    std::string screen;
    for (int row = 1; row <= 24; ++row) screen += w.rig.row(row) + "\n";
    bool error_line =
        screen.find("TROVEN Error --> C:\\PCB\\ Invalid direcotry name.") != std::string::npos;
    bool prompted = screen.find("Enter file name you wish to save as") != std::string::npos;
    bool completed = screen.find("Process complete, file saved as --> ") != std::string::npos;
    switch (f.ends) {
      case Ends::completed:
        EXPECT_TRUE(completed && !error_line) << screen;
        break;
      case Ends::error_screen:
        EXPECT_TRUE(error_line && prompted) << screen;
        break;
      case Ends::before_prompt:
        EXPECT_TRUE(error_line && !prompted) << screen;
        break;
    }
    EXPECT_EQ(screen.find("Hit any key"), std::string::npos) << screen;
    EXPECT_EQ(w.d_inner->contents("OLD.LST"), f.path_list(f.subdirectories));
    EXPECT_EQ(w.rig.c->exists("DWORK.TMP"), f.work_file_stays);
    auto c_after = w.rig.c->snapshot();
    c_after.erase("DWORK.TMP");
    EXPECT_EQ(c_after, c_before);
    EXPECT_FALSE(w.d_inner->exists("NEW.LST"));
  }
}

}  // namespace
}  // namespace troven::app
