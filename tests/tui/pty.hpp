#pragma once

// A pseudo-terminal for the toolkit's tests: the test holds the master side and reads what the
// code under test writes to the slave side; it types by writing to the master.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace tolvo::tui::testing {

class Pty {
 public:
  explicit Pty(std::uint16_t cols = 80, std::uint16_t rows = 24) {
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
      throw std::runtime_error("cannot open a pseudo-terminal");
    slave_path_ = ::ptsname(master_.get());
    slave_.reset(::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_) throw std::runtime_error("cannot open " + slave_path_);
    resize(cols, rows);
  }

  int master() const { return master_.get(); }
  int slave() const { return slave_.get(); }
  const std::string& slave_path() const { return slave_path_; }

  void resize(std::uint16_t cols, std::uint16_t rows) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ::ioctl(master_.get(), TIOCSWINSZ, &ws);
  }

  termios slave_termios() const {
    termios t{};
    ::tcgetattr(slave_.get(), &t);
    return t;
  }

  // Types bytes into the terminal.
  void type(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("cannot write to the pseudo-terminal");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads what the slave side wrote until `done` holds for all output so far or the timeout
  // passes; returns whether it held.
  bool read_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done(output_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      read_some(static_cast<int>(left.count()));
    }
    return true;
  }
  bool read_until_contains(std::string_view needle,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return read_until([&](const std::string& out) { return out.find(needle) != std::string::npos; },
                      timeout);
  }
  // Reads whatever is there now.
  void drain() {
    while (read_some(0)) {
    }
  }

  // Everything read so far.
  const std::string& output() const { return output_; }
  void clear_output() { output_.clear(); }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{master_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(master_.get(), buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  base::UniqueFd master_;
  base::UniqueFd slave_;
  std::string slave_path_;
  std::string output_;
};

inline bool same_termios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// How often `needle` occurs in `text`.
inline std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

}  // namespace tolvo::tui::testing
