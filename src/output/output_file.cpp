// SPDX-License-Identifier: MIT
#include "output/output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace ortix {

namespace {

// The temporary files that a SIGINT or SIGTERM must remove.  A signal
// handler reaches no context and may only use memory that is valid at any
// instant: hence one fixed table of slots, one per output being written, for
// the whole process (every worker thread writes outputs of its own).  A slot
// is taken with a lock-free exchange, its name is stored, and only then is it
// armed; the handler reads the name of armed slots only.
constexpr int pending_slots = 256;

enum slot_state : int { slot_free, slot_taken, slot_armed };

struct pending_slot {
  std::atomic<int> state{slot_free};
  char name[PATH_MAX]{};
};

static_assert(std::atomic<int>::is_always_lock_free);

// All zeros before the program starts (constant-initialised), so the table
// costs the start nothing: no initialiser writes its pages, which are
// mapped only as slots are used.
constinit pending_slot pending[pending_slots];
// Set by the handler before it removes the files.  Outputs being created
// (between arming their slot and knowing whether their file exists) are
// counted, so that the handler waits for them and then sees their slot;
// one created after the handler started is not created at all.
constinit std::atomic<int> stopping{0};
constinit std::atomic<int> creating{0};

extern "C" void remove_pending_output(int signal_number) {
  stopping.store(1);
  // The creations take a system call each; a thread that never finishes
  // one must not keep the program from ending.
  for (long spin = 0; creating.load() > 0 && spin < 100000000L; spin++) {
  }
  for (pending_slot& slot : pending)
    if (slot.state.load() == slot_armed) unlink(slot.name);
  // The disposition is back to the default (SA_RESETHAND): the signal,
  // delivered again once the handler returns, ends the program as usual.
  raise(signal_number);
}

// Blocks SIGINT and SIGTERM for its lifetime, so that the record and the file
// it names change together.
class signals_blocked {
public:
  signals_blocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;

private:
  sigset_t saved_;
};

// A slot naming name, armed; -1 when the name is too long or every slot is
// in use (that output is then simply not removed by a signal).
int arm(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < pending_slots; i++) {
    int expected = slot_free;
    if (!pending[i].state.compare_exchange_strong(expected, slot_taken)) continue;
    std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
    pending[i].state.store(slot_armed);
    return i;
  }
  return -1;
}

void disarm_slot(int slot) {
  if (slot >= 0) pending[slot].state.store(slot_free);
}

// Counts a creation in progress for its lifetime (see creating).
class creation {
public:
  creation() { creating.fetch_add(1); }
  ~creation() { creating.fetch_sub(1); }
  creation(const creation&) = delete;
  creation& operator=(const creation&) = delete;
};

// Six letters and digits, different from call to call and process to process.
std::string random_suffix(uint64_t& state) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (int i = 0; i < 6; i++) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    s += letters[(state >> 33) % (sizeof letters - 1)];
  }
  return s;
}

} // namespace

output_file::~output_file() {
  discard();
}

bool output_file::open(const std::string& final_name) {
  discard();
  const size_t slash = final_name.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : final_name.substr(0, slash + 1);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t state = uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 20 ^
                   reinterpret_cast<uintptr_t>(this);
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string temp = dir + ".ortix-" + random_suffix(state);
    // This thread cannot take the signal meanwhile: the handler, running on
    // another thread, waits for the creation and then finds the slot.
    signals_blocked blocked;
    creation counted;
    if (stopping.load()) {
      errno = EINTR;
      return false;
    }
    const int slot = arm(temp);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Not ours to remove: the slot goes before anyone could act on it.
      disarm_slot(slot);
      if (errno == EEXIST) continue;
      return false;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (!stream) {
      int saved = errno;
      close(fd);
      unlink(temp.c_str());
      disarm_slot(slot);
      errno = saved;
      return false;
    }
    final_ = final_name;
    temp_ = temp;
    stream_ = stream;
    slot_ = slot;
    return true;
  }
  errno = EEXIST;
  return false;
}

int output_file::commit(int writer_errno) {
  if (!stream_) return EBADF;
  int error = finish_stream(stream_, writer_errno);
  {
    signals_blocked blocked;
    if (std::fclose(stream_) != 0 && !error) error = errno ? errno : EIO;
    stream_ = nullptr;
    if (!error && std::rename(temp_.c_str(), final_.c_str()) != 0) error = errno;
    if (error) unlink(temp_.c_str());
    disarm();
  }
  temp_.clear();
  return error;
}

void output_file::discard() {
  if (!stream_) return;
  signals_blocked blocked;
  std::fclose(stream_);
  stream_ = nullptr;
  unlink(temp_.c_str());
  disarm();
  temp_.clear();
}

void output_file::disarm() {
  disarm_slot(slot_);
  slot_ = -1;
}

int finish_stream(std::FILE* stream, int writer_errno) {
  if (std::fflush(stream) != 0) return errno ? errno : EIO;
  if (std::ferror(stream)) return writer_errno ? writer_errno : EIO;
  return 0;
}

void install_output_signal_handlers() {
  for (int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = remove_pending_output;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
  }
}

} // namespace ortix
