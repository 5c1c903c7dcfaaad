#include "output/output_file.h"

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

// The temporary file that a SIGINT or SIGTERM must remove.  A signal handler
// reaches no context and may only use memory that is valid at any instant:
// hence this one process-wide record, a fixed buffer and a flag, written only
// with both signals blocked (no worker thread runs while an output is opened
// or committed, so none can take the signal meanwhile).  It holds one name,
// as the driver writes one output at a time; a second output open at once is
// simply not recorded.
char pending_name[PATH_MAX];
volatile std::sig_atomic_t pending_armed = 0;

extern "C" void remove_pending_output(int signal_number) {
  if (pending_armed) unlink(pending_name);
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

bool arm(const std::string& name) {
  if (pending_armed || name.size() >= sizeof pending_name) return false;
  std::memcpy(pending_name, name.c_str(), name.size() + 1);
  pending_armed = 1;
  return true;
}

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
    signals_blocked blocked;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (!stream) {
      int saved = errno;
      close(fd);
      unlink(temp.c_str());
      errno = saved;
      return false;
    }
    final_ = final_name;
    temp_ = temp;
    stream_ = stream;
    armed_ = arm(temp_);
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
  if (armed_) pending_armed = 0;
  armed_ = false;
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
