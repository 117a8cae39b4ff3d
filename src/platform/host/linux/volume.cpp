#include "platform/host/linux/volume.h"

#include <sys/resource.h>

#include <new>

#include "platform/host/linux/volume_parts.h"

namespace troven::host::linux {

namespace {

class HostFile;

// ------------------------------------------------------------------ ends kept on the way out

// The files being written, for the signals that end the process on the spot: the whole lines
// each has gathered for the disk, which the handler writes (write may be called there), and
// where each is to end (its last whole line), which it cuts back to (ftruncate may be called
// there). Kept where a handler can reach it, so process-wide; each file takes its slot while
// open and gives it back when closed.
struct KeptEnd {
  std::atomic<int> fd{-1};
  std::atomic<int64_t> end{-1};
  std::atomic<const uint8_t*> gathered{nullptr};
  std::atomic<size_t> whole{0};  // the gathered bytes up to their last line end
  // Who is sending the gathered bytes to the host: nobody, the file itself, or the handler.
  std::atomic<int> sender{0};
  HostFile* file = nullptr;  // for the sends before a wait, on the run's own thread
};
std::array<KeptEnd, 32> kept_ends;
constexpr int nobody = 0, by_file = 1, by_handler = 2;

// The bytes of `bytes` up to the end of their last whole line (CR LF); 0 for none.
size_t whole_lines_in(const uint8_t* bytes, size_t size) {
  for (size_t k = size; k >= 2; --k)
    if (bytes[k - 1] == '\n' && bytes[k - 2] == '\r') return k;
  return 0;
}

bool ends_line(std::span<const uint8_t> data) {
  return data.size() >= 2 && data[data.size() - 2] == '\r' && data.back() == '\n';
}

// The whole lines a file has gathered, at a signal that ends the process: written at the
// file's end (the descriptor appends while anything is gathered), a torn end of what went
// (the disk full on the way) cut back. Only async-signal-safe calls; nothing while the file
// sends them itself. True when it wrote them.
bool write_gathered_at_signal(KeptEnd& k, int fd) {
  if (k.whole.load() == 0) return false;
  int free = nobody;
  if (!k.sender.compare_exchange_strong(free, by_handler)) return false;
  const uint8_t* bytes = k.gathered.load();
  size_t whole = k.whole.load();
  size_t done = 0;
  while (bytes && done < whole) {
    ssize_t n = host_calls().write(fd, bytes + done, whole - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  size_t torn = done - whole_lines_in(bytes, done);
  off_t at = torn > 0 ? host_calls().lseek(fd, 0, SEEK_CUR) : -1;
  if (at >= 0) (void)host_calls().ftruncate(fd, at - static_cast<off_t>(torn));
  return true;
}

// The signals whose own action ends the process at once and that nothing else here answers
// (SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the run at a whole line instead).
constexpr std::array<int, 8> ending_signals = {SIGABRT, SIGALRM,   SIGUSR1, SIGUSR2,
                                               SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR};
std::array<struct sigaction, ending_signals.size()> actions_before{};
std::atomic<void (*)()> ending_farewell{nullptr};

void cut_kept_ends(int signal) {
  for (auto& k : kept_ends) {
    int fd = k.fd.load();
    if (fd < 0) continue;
    // The gathered lines go out whole; else the file is cut back to its last whole line.
    if (write_gathered_at_signal(k, fd)) continue;
    int64_t end = k.end.load();
    // A cut that fails leaves nothing else to try: the process ends by the signal either way.
    if (end >= 0 && host_calls().ftruncate(fd, static_cast<off_t>(end)) != 0) continue;
  }
  // The whole lines of redirected output gathered so far go out too.
  host::flush_gathered_lines_at_signal();
  // The terminal's modes and cursor back, as every other way out leaves them.
  if (auto farewell = ending_farewell.load()) farewell();
  // Then the signal's own action, as it was before.
  for (size_t i = 0; i < ending_signals.size(); ++i)
    if (ending_signals[i] == signal) sigaction(signal, &actions_before[i], nullptr);
  raise(signal);
}

}  // namespace

void add_ending_signals(sigset_t& set) {
  for (int s : ending_signals) sigaddset(&set, s);
}

void install_end_cutting(bool held) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  // The table of host calls is made now, so that the handler never makes it.
  (void)host_calls();
  struct sigaction action {};
  action.sa_handler = cut_kept_ends;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  // Each action is set and the one before taken in one call; a signal the caller ignores or
  // answers itself gets its own action back. They are held meanwhile, so that none comes to
  // the wrong action in between (one held for an ignored signal is dropped as it is put back).
  sigset_t hold, before;
  sigemptyset(&hold);
  add_ending_signals(hold);
  if (!held) pthread_sigmask(SIG_BLOCK, &hold, &before);
  for (size_t i = 0; i < ending_signals.size(); ++i) {
    sigaction(ending_signals[i], &action, &actions_before[i]);
    if (actions_before[i].sa_handler != SIG_DFL)
      sigaction(ending_signals[i], &actions_before[i], nullptr);
  }
  if (!held) pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

namespace {

// What sending gathered bytes to the host met, as the DOS write that sent them tells it: a
// full disk (a short count), or the error.
struct Met {
  bool full = false;
  Error error = Error::none;
  bool any() const { return full || error != Error::none; }
};

class HostFile : public VolumeFile {
 public:
  // A file open for writing takes its end now, with its lock held (`under_lock`: facts the
  // open took while this process held the lock already); one only read never writes at an end.
  HostFile(Fd fd, std::shared_ptr<HeldLock> lock, std::shared_ptr<Shared> shared,
           std::string directory, std::string dos_name, bool writing = true,
           const struct stat* under_lock = nullptr)
      : fd_(std::move(fd)),
        lock_(std::move(lock)),
        shared_(std::move(shared)),
        directory_(std::move(directory)),
        dos_name_(std::move(dos_name)) {
    struct stat st;
    if (writing && under_lock) st = *under_lock;
    if (writing && (under_lock || host_calls().fstat(fd_.get(), &st) == 0)) {
      known_end_ = static_cast<uint64_t>(st.st_size);
      real_end_ = st.st_size;
    }
  }

  // A file read on from where its last read ended is read ahead in blocks of 64 kB, which
  // later reads take from memory: DOS asks a sector at a time. What is read ahead is dropped
  // at any write or cut through this file, and at a read elsewhere.
  Result<uint32_t> read(uint32_t position, std::span<uint8_t> out) override {
    send_before_use();
    writes_at_end_ = 0;
    bool sequential = position == read_end_;
    if (!sequential) drop_ahead();
    size_t done = 0;
    while (done < out.size()) {
      uint64_t at = uint64_t{position} + done;
      if (at < ahead_at_ || at >= ahead_at_ + ahead_size_) {
        if (!sequential || out.size() - done >= read_ahead) {
          drop_ahead();
          auto got = pread_all(out.subspan(done), at);
          if (!got.ok()) return got;
          done += got.value;
          break;
        }
        // The room is made once, and never cleared: only what a read gave is ever taken.
        if (!ahead_) ahead_ = std::make_unique_for_overwrite<uint8_t[]>(read_ahead);
        ahead_at_ = at;
        // One host read: a short one is the file's end as it stands.
        ssize_t got;
        do got = host_calls().pread(fd_.get(), ahead_.get(), read_ahead, static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        if (got < 0) {
          drop_ahead();
          return Result<uint32_t>::fail(Error::read_fault);
        }
        ahead_size_ = static_cast<size_t>(got);
        if (got == 0) break;
      }
      size_t from = static_cast<size_t>(at - ahead_at_);
      size_t n = std::min(out.size() - done, ahead_size_ - from);
      std::copy_n(ahead_.get() + from, n, out.data() + done);
      done += n;
      // The file's end, as the last host read found it, ends this read too.
      if (ahead_size_ < read_ahead && from + n == ahead_size_) break;
    }
    read_end_ = position + static_cast<uint32_t>(done);
    return {static_cast<uint32_t>(done)};
  }

  // A run of small writes at the file's end is gathered (write-behind) and goes to the host in
  // pieces of up to 64 kB that end at a line end, the rest staying gathered, so that the disk
  // only ever gets whole lines of it; anything else goes to the host at once, after what was
  // gathered. Gathered bytes that fail to go out stay gathered: the write that sent them tells
  // the failure, and they are sent again at the next request that sends them.
  Result<uint32_t> write(uint32_t position, std::span<const uint8_t> data) override {
    // Nothing goes past the last position a DOS file can have.
    data =
        data.first(static_cast<size_t>(std::min<uint64_t>(data.size(), largest_file - position)));
    drop_ahead();
    bool at_end = position == known_end_ + gathered_size_;
    if (at_end && gathered_size_ > 0 && data.size() > piece - gathered_size_) {
      if (Met met = send_gathered(true); met.any()) return told(met);
    }
    if (at_end && gathers(data)) return gather(data);
    if (Met met = send_gathered(false); met.any()) return told(met);
    auto put = put_on_host(position, data);
    writes_at_end_ = at_end && put.ok() ? writes_at_end_ + 1 : 0;
    return put;
  }

  Result<uint32_t> truncate(uint32_t position) override {
    drop_ahead();
    writes_at_end_ = 0;
    // A cut never reaches past what is on the disk: gathered bytes that cannot go out stay
    // gathered, and the file as it is.
    if (Met met = send_gathered(false); met.any()) {
      return Result<uint32_t>::fail(met.error != Error::none ? met.error : Error::write_fault);
    }
    if (host_calls().ftruncate(fd_.get(), real_position(position)) != 0) {
      return Result<uint32_t>::fail(errno == EROFS ? Error::write_protect : Error::write_fault);
    }
    known_end_ = position;
    shared_->mark_dirty(directory_, dos_name_);
    return {position};
  }

  // Everything gathered goes to the host as the last handle closes, and a failure then is the
  // close's: what could not go out is dropped, and the file ends at the last whole line that
  // reached the disk.
  Error close() override {
    Met met = send_gathered(false);
    drop_gathered();
    if (!met.any()) return Error::none;
    return met.error != Error::none ? met.error : Error::write_fault;
  }

  ~HostFile() override {
    if (kept_ < 0) return;
    // A file dropped without its close still gets what DOS took for it.
    (void)send_gathered(false);
    KeptEnd& k = kept_ends[static_cast<size_t>(kept_)];
    // The handler, once it writes the gathered lines, ends the process.
    for (int free = nobody; !k.sender.compare_exchange_strong(free, by_file); free = nobody)
      std::this_thread::yield();
    k.whole.store(0);
    k.gathered.store(nullptr);
    k.end.store(-1);
    k.file = nullptr;
    k.sender.store(nobody);
    k.fd.store(-1);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  void keep_end_at(uint32_t position) override {
    if (!take_slot()) return;  // more files being written than slots: this one is not kept
    kept_at_ = position;
    publish_kept_end();
  }

  uint32_t size() override {
    auto measured = measured_size();
    return measured.ok() ? measured.value : 0;
  }

  // The host's size, and what stays gathered after a send that failed.
  Result<uint32_t> measured_size() override {
    send_before_use();
    struct stat st;
    if (host_calls().fstat(fd_.get(), &st) != 0) return Result<uint32_t>::fail(Error::read_fault);
    uint64_t size = static_cast<uint64_t>(st.st_size) + gathered_size_;
    return {static_cast<uint32_t>(std::min<uint64_t>(size, largest_file))};
  }

  std::optional<FileIdentity> identity() override {
    struct stat st;
    if (host_calls().fstat(fd_.get(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
  }

  // Everything gathered goes to the host, for a request that could see the file otherwise.
  // What fails to go out stays gathered, for the write or the close that tells the failure;
  // nothing goes while this file is sending already (a request made while one of its host
  // calls is held).
  void send_before_use() {
    if (gathered_size_ > 0 && !sending_) (void)send_gathered(false);
  }

 private:
  static constexpr size_t piece = size_t{64} * 1024;
  // A write this large or larger goes as it is.
  static constexpr size_t gathered_below = piece / 2;
  // Writes are gathered only while the drive has room for this much more, and the file may
  // grow as much, so that a write that does not fit fails where it would without gathering.
  static constexpr uint64_t room_to_gather = 16 * uint64_t{piece};

  Fd fd_;
  std::shared_ptr<HeldLock> lock_;
  std::shared_ptr<Shared> shared_;
  std::string directory_;
  std::string dos_name_;
  int kept_ = -1;           // its slot among the kept ends, once it has one
  uint64_t known_end_ = 0;  // the end of what the host has of this file, in DOS's positions
  off_t shift_ = 0;         // the file's real end less DOS's, after the last write at the end
  bool appending_ = false;  // the descriptor is in append mode

  off_t real_end_ = -1;     // where the file really ended after its last write at the end
  off_t kept_real_ = -1;    // the kept end, where it is in the file
  int64_t kept_at_ = -1;    // the kept end in DOS's positions, once one is kept
  bool ends_whole_ = true;  // the last write at the end ended a line (or there was none)
  int writes_at_end_ = 0;   // the writes at the end in a row, up to the last request

  std::unique_ptr<uint8_t[]> gathered_;  // made at the first gathered write, of a piece
  size_t gathered_size_ = 0;             // after what the host has, from known_end_
  size_t gathered_whole_ = 0;            // the gathered bytes up to their last line end
  bool sending_ = false;

  KeptEnd& slot() { return kept_ends[static_cast<size_t>(kept_)]; }

  // A slot among the kept ends, for the end to keep and the lines gathered; false when all
  // are taken.
  bool take_slot() {
    if (kept_ >= 0) return true;
    install_end_cutting();
    for (size_t i = 0; i < kept_ends.size() && kept_ < 0; ++i) {
      int free = -1;
      if (kept_ends[i].fd.compare_exchange_strong(free, fd_.get())) kept_ = static_cast<int>(i);
    }
    if (kept_ < 0) return false;
    slot().file = this;
    return true;
  }

  // The end the signal handler cuts back to: none while lines are gathered (the disk then
  // ends with a whole line of this file's, and the handler writes the gathered lines whole),
  // else where the kept end is in the file.
  void publish_kept_end() {
    if (kept_ < 0 || kept_at_ < 0) return;
    kept_real_ = gathered_size_ > 0 ? -1 : real_position(static_cast<uint64_t>(kept_at_));
    slot().end.store(kept_real_);
  }

  // Whether a write at the end is gathered: a small one that fits, from the third of a run of
  // writes at the end (a file written once or twice costs the host nothing more), of a file
  // whose disk ends with a whole line of its, while the drive has room.
  bool gathers(std::span<const uint8_t> data) {
    if (data.size() >= gathered_below || data.size() > piece - gathered_size_) return false;
    if (gathered_size_ > 0) return true;
    bool whole = ends_whole_ && (kept_at_ < 0 || kept_real_ == real_end_);
    return writes_at_end_ >= 2 && whole && room_for_gathering() && take_slot() && gathering_area();
  }

  // The area gathered bytes wait in, made once. Memory refused for it means no gathering:
  // the write goes to the host as it would without, and fails or not there.
  bool gathering_area() {
    if (!gathered_) {
      gathered_.reset(new (std::nothrow) uint8_t[piece]);
      if (!gathered_) return false;
      slot().gathered.store(gathered_.get());
    }
    return true;
  }

  bool room_for_gathering() {
    struct statvfs fs;
    if (host_calls().fstatvfs(fd_.get(), &fs) != 0 ||
        static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < room_to_gather) {
      return false;
    }
    struct rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           limit.rlim_cur >= static_cast<rlim_t>(real_end_) + room_to_gather;
  }

  Result<uint32_t> gather(std::span<const uint8_t> data) {
    // Nothing to cut while lines are gathered: set before the handler can find any.
    if (gathered_size_ == 0 && kept_at_ >= 0) {
      kept_real_ = -1;
      slot().end.store(-1);
    }
    size_t before = gathered_size_;
    std::memcpy(gathered_.get() + before, data.data(), data.size());
    gathered_size_ += data.size();
    // A line end that the new bytes finish (their CR LF, or an LF after a gathered CR).
    size_t from = before > 0 ? before - 1 : 0;
    if (size_t whole = whole_lines_in(gathered_.get() + from, gathered_size_ - from); whole > 0) {
      gathered_whole_ = from + whole;
      slot().whole.store(gathered_whole_);
    }
    ++writes_at_end_;
    shared_->mark_dirty(directory_, dos_name_);
    return {static_cast<uint32_t>(data.size())};
  }

  // Sends the gathered bytes (all of them, or up to their last line end) to the host at the
  // file's end; the rest stays gathered at the buffer's start. What went only in part is cut
  // back to its last whole line, which stays on the disk, and the rest stays gathered.
  Met send_gathered(bool whole_only) {
    size_t count = whole_only ? gathered_whole_ : gathered_size_;
    if (count == 0) return {};
    KeptEnd& k = slot();
    int free = nobody;
    // The handler is writing them: the process is ending.
    if (!k.sender.compare_exchange_strong(free, by_file)) return {false, Error::write_fault};
    sending_ = true;
    std::span<const uint8_t> bytes(gathered_.get(), count);
    // Should the process end during the send, the file is cut back to where it stood before
    // it: the host may take the block only in part, and the handler leaves a send under way
    // to the file.
    bool whole = ends_line(bytes);
    if (kept_at_ >= 0) k.end.store(real_end_);
    auto put = put_on_host(known_end_, bytes, whole);
    size_t done = put.value;
    size_t reached = done < count ? whole_lines_in(bytes.data(), done) : count;
    Met met{put.ok() && done < count, put.error};
    if (reached < done) {
      if (cut_back(done - reached)) {
        known_end_ -= done - reached;
        ends_whole_ = true;
      } else {
        met.error = Error::write_fault;
        reached = done;  // on the disk, torn: the cut of a DOS write's failure takes it
      }
    }
    // What reached the disk leaves the buffer; the rest moves to its start.
    k.whole.store(0);
    std::memmove(gathered_.get(), gathered_.get() + reached, gathered_size_ - reached);
    gathered_size_ -= reached;
    gathered_whole_ = gathered_whole_ > reached ? gathered_whole_ - reached : 0;
    k.whole.store(gathered_whole_);
    publish_kept_end();
    k.sender.store(nobody);
    sending_ = false;
    return met;
  }

  // Cuts the last `torn` bytes this file wrote at its end off again: a line that reached the
  // disk only in part.
  bool cut_back(size_t torn) {
    off_t at = host_calls().lseek(fd_.get(), 0, SEEK_CUR);
    if (at < static_cast<off_t>(torn) ||
        host_calls().ftruncate(fd_.get(), at - static_cast<off_t>(torn)) != 0) {
      return false;
    }
    real_end_ = at - static_cast<off_t>(torn);
    return true;
  }

  // Gathered bytes that will never go out (the close could not send them): the kept end goes
  // no further than what reached the disk.
  void drop_gathered() {
    if (gathered_size_ == 0) return;
    gathered_size_ = gathered_whole_ = 0;
    slot().whole.store(0);
    kept_at_ = std::min<int64_t>(kept_at_, static_cast<int64_t>(known_end_));
    publish_kept_end();
  }

  // What a send met, as the write told of it gives it: a full disk is a write of nothing.
  static Result<uint32_t> told(const Met& met) {
    if (met.error != Error::none) return Result<uint32_t>::fail(met.error);
    return {0};
  }

  // A write to the host: one at the end this file was last known to have goes to the file's
  // real end (the descriptor in append mode for it), so that what another program appended
  // meanwhile stays and a file emptied meanwhile gets no hole; any other write goes where DOS
  // puts it. How far the real end has moved from DOS's own is kept for the cuts back to a
  // whole line. A failure gives what went before it too.
  Result<uint32_t> put_on_host(uint32_t position, std::span<const uint8_t> data,
                               bool gathered_lines = false) {
    bool at_end = position == known_end_ && set_appending(true);
    // In append mode the host would put a positioned write at the end too.
    if (!at_end && !set_appending(false)) return Result<uint32_t>::fail(Error::write_fault);
    if (!gathered_lines) keep_others_lines(at_end, data);
    size_t done = 0;
    Error failed = Error::none;
    while (done < data.size()) {
      ssize_t n = at_end ? host_calls().write(fd_.get(), data.data() + done, data.size() - done)
                         : host_calls().pwrite(fd_.get(), data.data() + done, data.size() - done,
                                               real_position(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;  // disk full
      if (n < 0) {
        failed = errno == EROFS ? Error::write_protect : Error::write_fault;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (at_end && done > 0) {
      off_t real_end = host_calls().lseek(fd_.get(), 0, SEEK_CUR);
      if (real_end >= 0) shift_ = real_end - static_cast<off_t>(position + done);
      real_end_ = real_end;
      ends_whole_ = ends_line(data.first(done));
    }
    if (!at_end && done > 0) ends_whole_ = false;
    known_end_ = std::max<uint64_t>(known_end_, position + done);
    shared_->mark_dirty(directory_, dos_name_);
    return {static_cast<uint32_t>(done), failed};
  }

  // Before a write at the end that ends a line, while all this file wrote is whole lines:
  // nothing is to be cut should the process be ended during it, since what it leaves is whole
  // lines of this run's and, before them, whatever another program appended since.
  void keep_others_lines(bool at_end, std::span<const uint8_t> data) {
    if (!at_end || !ends_line(data) || kept_ < 0 || kept_real_ != real_end_) return;
    kept_real_ = -1;
    slot().end.store(-1);
  }
  // Where a DOS position of what was last written at the end is in the file.
  off_t real_position(uint64_t position) const {
    return std::max<off_t>(0, static_cast<off_t>(position) + shift_);
  }
  // Puts the descriptor in append mode or out of it; false when the host refuses. Append is the
  // only status flag a volume file's descriptor needs (its open sets no other but O_NONBLOCK,
  // which a regular file's transfers ignore), so the flags are set whole, without asking.
  bool set_appending(bool on) {
    if (appending_ == on) return true;
    if (host_calls().fcntl(fd_.get(), F_SETFL, on ? O_APPEND : 0) != 0) return false;
    appending_ = on;
    return true;
  }

  static constexpr size_t read_ahead = size_t{64} * 1024;
  // Reads from `at` until `into` is full or the file ends.
  Result<uint32_t> pread_all(std::span<uint8_t> into, uint64_t at) {
    size_t done = 0;
    while (done < into.size()) {
      ssize_t n = host_calls().pread(fd_.get(), into.data() + done, into.size() - done,
                                     static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Result<uint32_t>::fail(Error::read_fault);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return {static_cast<uint32_t>(done)};
  }
  void drop_ahead() {
    ahead_size_ = 0;
    ahead_at_ = 0;
  }
  std::unique_ptr<uint8_t[]> ahead_;  // what was read ahead: ahead_size_ bytes from ahead_at_
  size_t ahead_size_ = 0;
  uint64_t ahead_at_ = 0;
  uint32_t read_end_ = 0;  // where the last read ended
};

}  // namespace

void send_gathered_writes() {
  for (auto& k : kept_ends)
    if (k.file) k.file->send_before_use();
}

void set_ending_signal_farewell(void (*farewell)()) {
  ending_farewell.store(farewell);
}

void dos_stamp_of(int64_t unix_seconds, uint16_t& date, uint16_t& time) {
  time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  localtime_r(&t, &local);
  host::pack_dos_stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, date, time);
}

struct HostVolume::Impl {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

HostVolume::HostVolume(std::string root, std::shared_ptr<HostLocks> locks)
    : impl_(std::make_unique<Impl>()) {
  Shared& shared = *impl_->shared;
  shared.locks = locks ? std::move(locks) : make_host_locks();
  std::string opened = root.empty() ? "." : root;
  shared.root = Fd(host_calls().open(opened.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  // The host's name for the root: the path the held descriptor stands for.
  if (shared.root) {
    char buffer[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(shared.root.get());
    ssize_t n = host_calls().readlink(link.c_str(), buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer && buffer[0] == '/') {
      shared.real_root.assign(buffer, static_cast<size_t>(n));
    }
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  bool absolute = !root.empty() && root.front() == '/';
  shared.root_name = absolute || shared.real_root.empty() ? root : shared.real_root;
}

HostVolume::~HostVolume() = default;

const std::string& HostVolume::root() const {
  return impl_->shared->root_name;
}

const HostCounters& HostVolume::counters() const {
  return impl_->shared->counters;
}

std::optional<FileIdentity> HostVolume::root_identity() const {
  struct stat st;
  if (!impl_->shared->root_facts(st)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

void HostVolume::resolve_by_walking(bool on) {
  impl_->shared->openat2_missing = on;
}

namespace {

// A component that is no ".", "..", nor empty, and holds no host separator or NUL.
bool names_one_entry(std::string_view component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::string HostVolume::host_path(const Path& path) const {
  Shared& shared = *impl_->shared;
  std::string host;
  bool exists = true;
  for (const auto& component : path) {
    // Each component names one entry of the directory before it, never that directory
    // itself, the one above or a path of its own.
    if (!names_one_entry(component)) return {};
    auto name = host::dos_name_of(component);
    if (!name) return {};
    CachedListing* l = exists ? listing_of(shared, host) : nullptr;
    DirEntry* e = l ? l->find(*name) : nullptr;
    exists = e != nullptr;
    host = join(host, e ? std::string(CachedListing::host_name(*e).view()) : *name);
  }
  const std::string& base = shared.root_name;
  if (host.empty()) return base;
  return base == "/" ? "/" + host : base + "/" + host;
}

Condition HostVolume::condition(Access access, const Path& path) {
  (void)path;
  Shared& shared = *impl_->shared;
  shared.begin_request();
  if (!shared.root_held()) return Condition::not_ready;
  struct statvfs fs;
  if (access != Access::read && host_calls().fstatvfs(shared.root.get(), &fs) == 0 &&
      (fs.f_flag & ST_RDONLY)) {
    return Condition::write_protected;
  }
  return Condition::ready;
}

Condition HostVolume::transfer_condition(Access access, const Path& path) {
  (void)access;
  (void)path;
  impl_->shared->end_request();
  return Condition::ready;
}

Result<std::shared_ptr<const std::vector<DirEntry>>> HostVolume::listing(const Path& directory) {
  using R = Result<std::shared_ptr<const std::vector<DirEntry>>>;
  send_gathered_writes();
  Shared& shared = *impl_->shared;
  shared.read_error = Error::none;
  auto host = directory_host_path(shared, directory);
  CachedListing* l = host ? listing_of(shared, *host) : nullptr;
  if (!l)
    return R::fail(shared.read_error != Error::none ? shared.read_error : Error::path_not_found);
  refresh(shared, *host, *l);
  return {l->entries};
}

Result<std::vector<DirEntry>> HostVolume::list(const Path& directory) {
  auto shared = listing(directory);
  if (!shared.ok()) return Result<std::vector<DirEntry>>::fail(shared.error);
  return {*shared.value};
}

Result<DirEntry> HostVolume::stat(const Path& path) {
  if (path.empty()) {
    DirEntry root_entry;
    root_entry.attributes = attr::directory;
    return {root_entry};
  }
  send_gathered_writes();
  Lookup p = place_of(*impl_->shared, path);
  if (p.error != Error::none) return Result<DirEntry>::fail(p.error);
  // A name bound to a file this process made shows only that file.
  if (leads_elsewhere(*impl_->shared, p))
    return Result<DirEntry>::fail(impl_->shared->failed(Error::sharing_violation));
  if (!p.entry) return Result<DirEntry>::fail(Error::file_not_found);
  return {*p.entry};
}

Result<std::shared_ptr<VolumeFile>> HostVolume::open(const Path& file, Access access) {
  using R = Result<std::shared_ptr<VolumeFile>>;
  send_gathered_writes();
  Shared& shared = *impl_->shared;
  Lookup p = place_of(shared, file);
  if (p.error != Error::none) return R::fail(p.error);
  if (!p.entry) return R::fail(Error::file_not_found);
  if (p.entry->attributes & attr::directory) return R::fail(Error::access_denied);
  auto target = target_of(shared, p);
  if (!target) return R::fail(Error::file_not_found);
  constexpr int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  auto fd = open_regular(target->directory.get(), target->name, flags[static_cast<int>(access)],
                         shared.held_at(target->where, target->name));
  if (!fd.ok()) {
    // The host says the file the listing shows is gone: the listing answers no more.
    if (fd.error == Error::file_not_found) shared.forget(p.directory);
    return R::fail(fd.error);
  }
  const struct stat& st = fd.value.facts;
  // A file DOS cannot address to its end (4 GiB or more) is not opened.
  if (static_cast<uint64_t>(st.st_size) > largest_file) return R::fail(Error::access_denied);
  // DOS keeps a read-only file from writing whatever the host user may do; whether it is
  // read-only is the opened file's own say, not the listing's (a chmod changes no directory).
  if (access != Access::read && !(st.st_mode & S_IWUSR)) return R::fail(Error::access_denied);
  // A name bound to a file this process made opens that file or nothing: what was opened is
  // told by the descriptor itself, so no swap of the name can pass.
  if (const HostLocks::Binding* b = binding_of(shared, p);
      b && b->file != HostLocks::Key{st.st_dev, st.st_ino}) {
    return R::fail(shared.failed(Error::sharing_violation));
  }
  bool held_before = false;
  auto lock = shared.locks->take(fd.value.fd.get(), {st.st_dev, st.st_ino}, access != Access::read,
                                 &held_before);
  if (!lock.ok()) return R::fail(shared.failed(lock.error));
  return {std::make_shared<HostFile>(std::move(fd.value.fd), std::move(lock.value), impl_->shared,
                                     p.directory, p.name, access != Access::read,
                                     held_before ? &st : nullptr)};
}

Result<std::shared_ptr<VolumeFile>> HostVolume::create(const Path& file, uint8_t attributes) {
  return make(file, attributes, false);
}

Result<std::shared_ptr<VolumeFile>> HostVolume::create_new(const Path& file, uint8_t attributes) {
  return make(file, attributes, true);
}

Result<std::shared_ptr<VolumeFile>> HostVolume::make(const Path& file, uint8_t attributes,
                                                     bool only_new) {
  using R = Result<std::shared_ptr<VolumeFile>>;
  send_gathered_writes();
  Shared& shared = *impl_->shared;
  if (attributes & (attr::volume_label | attr::directory)) return R::fail(Error::access_denied);
  Lookup p = place_of(shared, file);
  if (p.error != Error::none) return R::fail(p.error);
  if (p.entry && only_new) return R::fail(Error::file_exists);
  if (p.entry && leads_elsewhere(shared, p))
    return R::fail(shared.failed(Error::sharing_violation));
  if (!p.entry && !host::dos_name_of(p.name)) return R::fail(Error::access_denied);
  if (p.entry &&
      ((p.entry->attributes & attr::directory) || !(p.entry->volume_note & note::writable))) {
    return R::fail(Error::access_denied);
  }
  auto target = target_of(shared, p);
  if (!target) return R::fail(Error::access_denied);
  // An existing file is emptied only once this process holds it alone; a new one is
  // made with no link followed and no file taken over, and locked before it is asked of.
  auto fd = p.entry ? open_regular(target->directory.get(), target->name, O_RDWR)
                    : make_regular(target->directory.get(), target->name, O_RDWR);
  // The host contradicts the listing (a name taken, or a file gone, since it was read): the
  // listing answers no more. Create new leaves a name taken meanwhile alone, as does create.
  if (!fd.ok() && (fd.error == Error::file_exists || fd.error == Error::file_not_found)) {
    shared.forget(p.directory);
  }
  if (!fd.ok() && fd.error == Error::file_exists && !only_new) return R::fail(Error::access_denied);
  if (!fd.ok()) return R::fail(fd.error);
  struct stat& opened = fd.value.facts;
  int made_fd = fd.value.fd.get();
  auto lock = p.entry ? shared.locks->take(made_fd, {opened.st_dev, opened.st_ino}, true)
                      : shared.locks->take_made(made_fd, opened);
  if (!lock.ok()) return R::fail(shared.failed(lock.error));
  // An existing file made read-only since the listing was read is not emptied.
  if (p.entry && !(opened.st_mode & S_IWUSR)) return R::fail(Error::access_denied);
  HostLocks::Key made{opened.st_dev, opened.st_ino};
  if (p.entry) {
    if (host_calls().ftruncate(made_fd, 0) != 0) return R::fail(error_of_errno(errno));
    shared.mark_dirty(p.directory, p.name);
  } else {
    shared.made(p.directory, target->name, opened);
  }
  shared.locks->keep(lock.value, made);
  // The name stays bound to the file made under it while this process holds it.
  if (auto directory = shared.directory_key(p.directory)) {
    std::string host_name =
        p.entry ? std::string(CachedListing::host_name(*p.entry).view()) : p.name;
    shared.locks->bind({directory->first, directory->second, p.name}, made, host_name);
  }
  if (attributes & attr::read_only) {
    // The handle that made it may still write, as on DOS.
    host_calls().fchmod(made_fd, 0444);
    shared.mark_dirty(p.directory, p.name);
  }
  // A new file's facts were taken with its lock held; an existing one emptied asks again.
  return {std::make_shared<HostFile>(std::move(fd.value.fd), std::move(lock.value), impl_->shared,
                                     p.directory, p.name, true, p.entry ? nullptr : &opened)};
}

Error HostVolume::remove(const Path& file) {
  send_gathered_writes();
  Shared& shared = *impl_->shared;
  Lookup p = place_of(shared, file);
  if (p.error != Error::none) return p.error;
  HostLocks::Name bound_name;
  const HostLocks::Binding* bound = binding_of(shared, p, &bound_name);
  if (!p.entry)
    return leads_elsewhere(shared, p) ? shared.failed(Error::sharing_violation)
                                      : Error::file_not_found;
  if ((p.entry->attributes & attr::directory) || !(p.entry->volume_note & note::writable)) {
    return Error::access_denied;
  }
  // The name itself goes (for a link, the link); the file it names must not be held
  // by another process.
  Fd directory = shared.directory_of_names(p.directory);
  if (!directory) return Error::path_not_found;
  std::string name(CachedListing::host_name(*p.entry).view());
  bool link = p.entry->volume_note & note::link;
  auto target = target_of(shared, p);
  if (!target) return Error::file_not_found;
  // The file at the name is held, and locked against other processes, before it goes. A
  // regular file the request already holds as a path (a bound name's check) that this process
  // holds alone (one it made) is not opened again: that lock is the one.
  const Shared::HeldName* at_name = shared.held_at(target->where, target->name);
  std::shared_ptr<HeldLock> lock;
  if (at_name && S_ISREG(at_name->facts.st_mode))
    lock = shared.locks->held_exclusively({at_name->facts.st_dev, at_name->facts.st_ino});
  Result<OpenedFile> fd;
  if (!lock) {
    fd = open_regular(target->directory.get(), target->name, O_RDONLY, at_name);
    if (!fd.ok()) {
      if (fd.error == Error::file_not_found) shared.forget(p.directory);
      return fd.error;
    }
  }
  const struct stat held = lock ? at_name->facts : fd.value.facts;
  HostLocks::Key held_key{held.st_dev, held.st_ino};
  if (!lock) {
    auto taken = shared.locks->take(fd.value.fd.get(), held_key, true);
    if (!taken.ok()) return shared.failed(taken.error);
    lock = std::move(taken.value);
  }
  shared.forget(p.directory);  // the entry goes with its listing
  // Read-only is the held file's own say, as at an open.
  if (!(held.st_mode & S_IWUSR)) return Error::access_denied;
  // A bound name goes only while it names the file made under it (for a link, what it led
  // to then); whatever else stands at the name stays where it is.
  if (bound && held_key != bound->file) return shared.failed(Error::sharing_violation);
  if (Error e = unlink_held(shared, directory.get(), p.directory, name, held_key);
      e != Error::none) {
    return shared.failed(e);
  }
  if (bound) shared.locks->unbind(bound_name);
  if (!link) shared.locks->forget(held_key);
  // The file gone is held no longer, so that its room is the disk's again.
  shared.held_name.path.reset();
  return Error::none;
}

std::optional<FileIdentity> HostVolume::identity(const Path& file) {
  Shared& shared = *impl_->shared;
  // Asked between requests, it is one of its own.
  shared.begin_request();
  if (!shared.root_held()) return std::nullopt;
  Lookup p = place_of(shared, file);
  if (p.error != Error::none || !p.entry || (p.entry->attributes & attr::directory)) {
    return std::nullopt;
  }
  auto target = target_of(shared, p);
  struct stat st;
  if (!target ||
      host_calls().fstatat(target->directory.get(), target->name.c_str(), &st,
                           AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{st.st_dev, st.st_ino};
}

FreeSpace HostVolume::free_space() {
  send_gathered_writes();
  Shared& shared = *impl_->shared;
  struct statvfs fs;
  if (!shared.root || host_calls().fstatvfs(shared.root.get(), &fs) != 0) return {};
  return host::dos_free_space(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize,
                              static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize);
}

std::optional<std::string> HostVolume::label() {
  return std::nullopt;
}

uint32_t HostVolume::serial_number() {
  // FNV-1a of the root: the same directory gives the same serial in every run.
  uint32_t hash = 2166136261u;
  for (unsigned char c : root()) hash = (hash ^ c) * 16777619u;
  return hash;
}

}  // namespace troven::host::linux
