// The two threads of a pane: the reader moves the terminal's output into the chunk channel
// (and writes queued input whenever the terminal has room), the output thread turns the
// chunks into batches, feeds the screen model and publishes one pane_output event per batch.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/clock.hpp"
#include "base/os_error.hpp"
#include "supervisor/pane/internal.hpp"

namespace tolvo::supervisor::pane::detail {

// ---- ChunkChannel ----------------------------------------------------------------------------

bool ChunkChannel::send(Chunk chunk) {
  const auto sent_at = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  not_full_.wait(lock, [&] { return receiver_closed_ || chunks_.size() < capacity_; });
  if (receiver_closed_) return false;
  queued_bytes_ += chunk.size();
  chunks_.push_back(Queued{std::move(chunk), sent_at});
  // A receiver filling a batch sleeps until the batch can close or the channel is full: one
  // wake-up per batch, not one per chunk.
  const bool wake =
      wanted_bytes_ > 0 && (queued_bytes_ >= wanted_bytes_ || chunks_.size() >= capacity_);
  lock.unlock();
  if (wake) not_empty_.notify_one();
  return true;
}

void ChunkChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
  }
  not_empty_.notify_all();
}

void ChunkChannel::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    chunks_.clear();
    queued_bytes_ = 0;
  }
  not_full_.notify_all();
}

ChunkChannel::Status ChunkChannel::receive(
    Chunk& out, std::optional<std::chrono::steady_clock::time_point> deadline,
    std::chrono::steady_clock::time_point* sent_at) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !chunks_.empty() || sender_closed_; };
  wanted_bytes_ = 1;
  bool got = true;
  if (deadline) {
    got = not_empty_.wait_until(lock, *deadline, ready);
  } else {
    not_empty_.wait(lock, ready);
  }
  wanted_bytes_ = 0;
  if (!got) return Status::kTimeout;
  if (chunks_.empty()) return Status::kClosed;
  out = std::move(chunks_.front().bytes);
  if (sent_at != nullptr) *sent_at = chunks_.front().sent_at;
  chunks_.pop_front();
  queued_bytes_ -= out.size();
  lock.unlock();
  not_full_.notify_one();
  return Status::kChunk;
}

void ChunkChannel::take_locked(Chunk& batch, std::size_t limit) {
  while (!chunks_.empty() && batch.size() < limit) {
    Chunk& chunk = chunks_.front().bytes;
    batch.insert(batch.end(), chunk.begin(), chunk.end());
    queued_bytes_ -= chunk.size();
    chunks_.pop_front();
  }
}

ChunkChannel::Status ChunkChannel::fill(Chunk& batch, std::size_t limit,
                                        std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  Status status = Status::kChunk;
  for (;;) {
    const std::size_t taken_before = chunks_.size();
    take_locked(batch, limit);
    if (chunks_.size() != taken_before) not_full_.notify_one();
    if (batch.size() >= limit) break;
    if (sender_closed_) {
      if (chunks_.empty()) status = Status::kClosed;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      status = Status::kTimeout;
      break;
    }
    wanted_bytes_ = limit - batch.size();
    not_empty_.wait_until(lock, deadline, [&] {
      return sender_closed_ || queued_bytes_ >= wanted_bytes_ || chunks_.size() >= capacity_;
    });
    wanted_bytes_ = 0;
  }
  return status;
}

// ---- InputQueue ------------------------------------------------------------------------------

InputQueue::InputQueue() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_) base::throw_last_os_error();
}

bool InputQueue::fits(std::size_t size) const {
  const std::size_t queued = pending_.size() - offset_;
  return queued == 0 || size <= kInputQueueBytes - std::min(queued, kInputQueueBytes);
}

void InputQueue::append(std::span<const std::uint8_t> bytes) {
  if (offset_ > 0 && offset_ * 2 >= pending_.size()) {
    pending_.erase(0, offset_);
    offset_ = 0;
  }
  pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

InputQueue::Push InputQueue::push(std::span<const std::uint8_t> bytes, bool ahead_of_waiting) {
  {
    std::lock_guard lock(mutex_);
    if (error_ != 0) return Push::kFailed;
    const std::size_t queued = pending_.size() - offset_;
    if (bytes.size() > kInputQueueBytes - std::min(queued, kInputQueueBytes)) return Push::kFull;
    if (!ahead_of_waiting && !waiting_.empty()) return Push::kFull;
    append(bytes);
  }
  wake();
  return Push::kQueued;
}

namespace {

void run_all(const std::vector<std::function<void()>>& callbacks) {
  for (const auto& f : callbacks) {
    if (f) f();
  }
}

}  // namespace

std::shared_ptr<InputWait> InputQueue::enqueue(std::vector<std::uint8_t> bytes) {
  auto wait = std::make_shared<InputWait>(std::move(bytes));
  std::vector<std::function<void()>> ended;
  bool appended = false;
  {
    std::lock_guard lock(mutex_);
    if (error_ != 0) {
      std::lock_guard wait_lock(wait->mutex_);
      wait->finish_locked(InputWait::State::kFailed, error_);
    } else if (offset_ == pending_.size() && waiting_.empty() && fd_ >= 0) {
      // Nothing ahead of it: a key goes to the terminal now, and only what the terminal did
      // not take is queued for the reader thread.
      const std::size_t written = write_now(wait->bytes_);
      if (written < wait->bytes_.size()) {
        append(std::span<const std::uint8_t>(wait->bytes_).subspan(written));
        appended = true;
      }
      std::lock_guard wait_lock(wait->mutex_);
      wait->finish_locked(InputWait::State::kQueued, 0);
    } else {
      waiting_.push_back(wait);
      appended = admit_waiting(ended);
    }
  }
  run_all(ended);
  if (appended) wake();
  return wait;
}

std::size_t InputQueue::write_now(std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return written;
}

void InputQueue::attach(int fd) {
  std::lock_guard lock(mutex_);
  if (error_ == 0) fd_ = fd;
}

bool InputQueue::admit_waiting(std::vector<std::function<void()>>& ended) {
  bool appended = false;
  while (!waiting_.empty()) {
    InputWait& front = *waiting_.front();
    {
      std::lock_guard lock(front.mutex_);
      if (front.state_ == InputWait::State::kWaiting) {
        if (!fits(front.bytes_.size())) break;
        append(front.bytes_);
        appended = true;
        ended.push_back(front.finish_locked(InputWait::State::kQueued, 0));
      }
    }
    waiting_.pop_front();
  }
  return appended;
}

void InputQueue::fail_waiting(std::vector<std::function<void()>>& ended) {
  for (const auto& wait : waiting_) {
    std::lock_guard lock(wait->mutex_);
    if (wait->state_ == InputWait::State::kWaiting) {
      ended.push_back(wait->finish_locked(InputWait::State::kFailed, error_));
    }
  }
  waiting_.clear();
}

int InputQueue::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void InputQueue::wake() {
  const std::uint64_t one = 1;
  // A full counter (never in practice) already means "wake up".
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void InputQueue::drain_wake() {
  std::uint64_t value = 0;
  while (::read(wake_.get(), &value, sizeof value) > 0) {
  }
}

bool InputQueue::has_pending() const {
  std::lock_guard lock(mutex_);
  return offset_ < pending_.size();
}

void InputQueue::write_some(int fd) {
  std::vector<std::function<void()>> ended;
  {
    std::lock_guard lock(mutex_);
    while (offset_ < pending_.size()) {
      ssize_t n = ::write(fd, pending_.data() + offset_, pending_.size() - offset_);
      if (n > 0) {
        offset_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      error_ = n < 0 ? errno : EIO;
      break;
    }
    if (offset_ == pending_.size() || error_ != 0) {
      pending_.clear();
      offset_ = 0;
    }
    // The room just made goes to the input that waited for it.
    if (error_ != 0) {
      fail_waiting(ended);
    } else {
      admit_waiting(ended);
    }
  }
  run_all(ended);
}

void InputQueue::close(int error) {
  std::vector<std::function<void()>> ended;
  {
    std::lock_guard lock(mutex_);
    fd_ = -1;
    if (error_ == 0) error_ = error;
    pending_.clear();
    offset_ = 0;
    fail_waiting(ended);
  }
  run_all(ended);
}

// ---- Threads ---------------------------------------------------------------------------------

void pty_reader_thread(std::shared_ptr<PaneShared> shared, base::UniqueFd fd) {
  InputQueue& input = shared->input;
  input.attach(fd.get());
  Chunk buffer(kReadBufferBytes);
  // While output flows, the next read is tried before poll is asked: one system call a chunk
  // instead of two. Input waiting to be written, or a read that finds nothing, goes back to
  // poll, which also watches the wake-up for new input.
  bool flowing = false;
  while (!shared->stop.load(std::memory_order_acquire)) {
    if (flowing && !input.has_pending()) {
      ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        if (!shared->chunks.send(Chunk(buffer.begin(), buffer.begin() + n))) break;
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;  // EIO: the terminal is closed
      flowing = false;
      continue;
    }
    pollfd fds[2] = {};
    fds[0].fd = fd.get();
    fds[0].events = static_cast<short>(POLLIN | (input.has_pending() ? POLLOUT : 0));
    fds[1].fd = input.wake_fd();
    fds[1].events = POLLIN;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) input.drain_wake();
    if (shared->stop.load(std::memory_order_acquire) || (fds[0].revents & POLLNVAL)) break;
    if (fds[0].revents & POLLOUT) input.write_some(fd.get());
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        break;  // EIO: every holder of the terminal has closed it
      }
      if (n == 0) break;
      if (!shared->chunks.send(Chunk(buffer.begin(), buffer.begin() + n))) break;
      flowing = true;
    }
  }
  // Nobody writes the program's input any more.
  input.close(EIO);
  shared->chunks.close_sender();
}

namespace {

void process_batch(PaneShared& shared, Chunk& batch) {
  {
    std::lock_guard lock(shared.last_output_mutex);
    shared.last_output_instant = std::chrono::steady_clock::now();
  }
  shared.last_output_at_ms.store(base::now_ms(), std::memory_order_release);

  std::shared_ptr<const std::string> snapshot;
  std::uint64_t generation = 0;
  std::string replies;
  {
    std::lock_guard lock(shared.screen->mutex);
    shared.screen->terminal.feed(std::span<const std::uint8_t>(batch));
    snapshot = shared.render_locked(generation);
    replies = shared.screen->terminal.take_replies();
  }
  // Answers to the program's own queries: they go before input waiting for room (the program
  // waits for them), and a full queue drops them rather than wait.
  if (!replies.empty()) {
    shared.input.push(std::span<const std::uint8_t>(
                          reinterpret_cast<const std::uint8_t*>(replies.data()), replies.size()),
                      true);
  }
  // Stored before the event goes out: a client that connects in between and misses the event
  // gets this screen in its greeting.
  shared.store_rendered(generation, snapshot);

  std::lock_guard lock(shared.events_mutex);
  if (shared.events != nullptr) shared.events->send_pane_output(shared.pane_id, batch, snapshot);
}

}  // namespace

void pty_output_thread(std::shared_ptr<PaneShared> shared) {
  // The batch closes when its window ends, and everything the pane shows waits for that wake-up:
  // no timer slack on top of the window (the default lets it fire up to 50 us late).
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  ChunkChannel& chunks = shared->chunks;
  Chunk chunk;
  // One buffer for every batch: a fresh one per batch went back to the allocator each time,
  // which returned the memory to the system and faulted it in again for the next batch.
  Chunk batch;
  batch.reserve(kBatchBytes + kReadBufferBytes);
  for (;;) {
    // The window runs from when the batch's first bytes were read: the wake-up of this thread
    // for them is not added to what every keystroke's echo waits.
    std::chrono::steady_clock::time_point first_read;
    if (chunks.receive(chunk, std::nullopt, &first_read) != ChunkChannel::Status::kChunk) break;
    const auto deadline = first_read + kBatchWindow;
    batch.assign(chunk.begin(), chunk.end());
    chunks.fill(batch, kBatchBytes, deadline);
    process_batch(*shared, batch);
  }
  shared->output_closed.store(true, std::memory_order_release);
  chunks.close_receiver();
}

}  // namespace tolvo::supervisor::pane::detail
