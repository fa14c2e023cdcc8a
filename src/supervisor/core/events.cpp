/*
 * Serialises each event once into a JSON line and queues it, shared, in a bounded ring that every
 * subscribed receiver reads by sequence number. head_ and tail_ number the held items. Each
 * receiver's next_ lies between them, or below head_ when the receiver has lagged. Items leave
 * when every receiver has taken them or when the count or byte cap is exceeded. A line's buffer
 * goes back to LineBuffers when its last holder drops it, and line_writer reuses it for the next
 * large line.
 */
#include "supervisor/core/events.hpp"

#include <algorithm>

#include "proto/server_message_json.hpp"

namespace tolvo::supervisor {

namespace {

// Room for a screen's JSON up front, so that a large line is never copied while it grows: a
// span's style takes about 100 bytes, a character at most six.
std::size_t screen_room(const proto::TerminalSnapshot& screen) {
  std::size_t spans = 0;
  for (const auto& line : screen.lines)
    spans += line.spans.size();
  // For example, 2 lines with 10 spans in all and contents of size 160 reserve 10*112 + 160*12 +
  // 2*16 + 256 = 3328 bytes.
  return spans * 112 + screen.contents.size() * 12 + screen.lines.size() * 16 + 256;
}

}  // namespace

void EventChannel::send(const proto::Event& event) {
  // This is only a shortcut: publish checks the receivers again under the lock.
  if (receiver_count() == 0) return;
  std::size_t room = 256;
  if (const auto* out = std::get_if<proto::event::PaneOutput>(&event)) {
    // A byte is written as up to three digits and a comma, hence 4 per byte.
    room = out->data.size() * 4 + screen_room(out->screen);
  }
  json::Writer w = line_writer(room);
  w.begin_object();
  w.key_literal("type");
  w.string("event");
  w.key_literal("event");
  json::encode_tagged(w, event);
  w.end_object();
  w.put_newline();
  publish(w);
}

template <class WriteFields>
void EventChannel::write_event(json::Writer& w, std::string_view type, WriteFields&& write_fields) {
  w.begin_object();
  w.key_literal("type");
  w.string("event");
  w.key_literal("event");
  w.begin_object();
  w.key_literal("type");
  w.string(type);
  write_fields();
  w.end_object();
  w.end_object();
  w.put_newline();
  publish(w);
}

void EventChannel::send_snapshot_changed(const json::SplicedText& snapshot_json) {
  if (receiver_count() == 0) return;
  json::Writer w = line_writer(96);
  // With splices kept, the snapshot text is recorded as a splice and not copied. publish takes the
  // splices into the item.
  w.keep_splices();
  write_event(w, "snapshot_changed", [&] {
    w.key_literal("snapshot");
    w.spliced_value(snapshot_json);
  });
}

void EventChannel::send_pane_output(std::string_view pane_id, std::span<const std::uint8_t> data,
                                    const proto::TerminalSnapshot& screen) {
  if (receiver_count() == 0) return;
  // The screen is written into a writer of its own, and the string_view overload then copies that
  // text into the line.
  json::Writer screen_json(false, screen_room(screen));
  json::Codec<proto::TerminalSnapshot>::encode(screen_json, screen);
  send_pane_output(pane_id, data, screen_json.view());
}

void EventChannel::send_pane_output(std::string_view pane_id, std::span<const std::uint8_t> data,
                                    std::string_view screen_json) {
  if (receiver_count() == 0) return;
  json::Writer w = line_writer(data.size() * 4 + pane_id.size() * 6 + screen_json.size() + 96);
  write_pane_output(w, pane_id, data, [&] { w.raw_value(screen_json); });
}

void EventChannel::send_pane_output(std::string_view pane_id, std::span<const std::uint8_t> data,
                                    const std::shared_ptr<const std::string>& screen_json) {
  if (receiver_count() == 0) return;
  // The screen is not counted because it is spliced, not written into the line.
  json::Writer w = line_writer(data.size() * 4 + pane_id.size() * 6 + 96);
  w.keep_splices();
  write_pane_output(w, pane_id, data, [&] { w.shared_value(screen_json); });
}

template <class WriteScreen>
void EventChannel::write_pane_output(json::Writer& w, std::string_view pane_id,
                                     std::span<const std::uint8_t> data,
                                     WriteScreen&& write_screen) {
  write_event(w, "pane_output", [&] {
    w.key_literal("pane_id");
    w.string(pane_id);
    w.key_literal("data");
    w.byte_array(data);
    w.key_literal("screen");
    write_screen();
  });
}

LineBuffers::Buffer LineBuffers::take(std::size_t size) {
  std::lock_guard lock(mutex_);
  auto best = free_.end();
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    // Best fit: among kept buffers of at least `size`, the smallest wins.
    if (it->capacity >= size && (best == free_.end() || it->capacity < best->capacity)) best = it;
  }
  // A much larger buffer would be held by a small line for as long as the line is.
  if (best == free_.end() || best->capacity / 2 > size) return {};
  Buffer out = std::move(*best);
  free_.erase(best);
  bytes_ -= out.capacity;
  return out;
}

void LineBuffers::give(Buffer buffer) {
  // Buffers with no memory, or outside 64 KiB to 2 MiB, are not pooled and are freed here.
  if (!buffer.bytes || buffer.capacity < kMinBufferBytes || buffer.capacity > kMaxBufferBytes) {
    return;
  }
  std::lock_guard lock(mutex_);
  // Full: the smallest buffer goes, so that what is kept fits the larger lines.
  while (!free_.empty() &&
         (free_.size() >= kMaxBuffers || bytes_ + buffer.capacity > kMaxPooledBytes)) {
    auto smallest = std::min_element(free_.begin(), free_.end(), [](const auto& a, const auto& b) {
      return a.capacity < b.capacity;
    });
    // When every kept buffer is at least as large as the incoming one, the incoming buffer is the
    // one dropped.
    if (smallest->capacity >= buffer.capacity) return;
    bytes_ -= smallest->capacity;
    free_.erase(smallest);
  }
  bytes_ += buffer.capacity;
  free_.push_back(std::move(buffer));
}

std::size_t LineBuffers::pooled_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

json::Writer EventChannel::line_writer(std::size_t room) {
  // Small lines come from the allocator's own free lists as cheaply.
  if (room < LineBuffers::kMinBufferBytes) return json::Writer(false, room);
  LineBuffers::Buffer kept = buffers_->take(room);
  // No kept buffer fits, so a fresh allocation is used.
  if (!kept.bytes) return json::Writer(false, room);
  return json::Writer(std::move(kept.bytes), kept.capacity);
}

void EventChannel::publish(json::Writer& line) {
  // Size and capacity are read before release(), which hands the bytes to the item.
  const std::size_t own_size = line.size();
  const std::size_t capacity = line.capacity();
  std::vector<json::Splice> splices = line.take_splices();
  auto item = std::make_shared<const SupervisorEvent>(LineBuffers::Buffer{line.release(), capacity},
                                                      own_size, buffers_, std::move(splices));
  const std::size_t size = item->size();

  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mutex_);
    // The item was built outside the lock. Dropping it here returns its buffer to the pool through
    // its destructor.
    if (receivers_.empty() || closed_) return;
    items_.push_back(std::move(item));
    bytes_ += size;
    ++tail_;
    // The newest item stays whatever its size: a receiver that keeps up gets every event.
    while (items_.size() > capacity_ || (bytes_ > capacity_bytes_ && items_.size() > 1)) {
      bytes_ -= items_.front()->size();
      items_.pop_front();
      // Advancing head_ past a receiver's next_ makes its next receive report Lagged.
      ++head_;
    }
    for (Receiver* r : receivers_) {
      if (r->waker_) wakers.push_back(r->waker_);
    }
  }
  // Wakers run outside the mutex, so one may call receive() without deadlocking.
  for (auto& w : wakers)
    w();
}

void EventChannel::drop_received_locked() {
  // Items that every receiver has taken are nobody's any more: the line (and its buffer) goes
  // when the last connection has written it, not when the channel fills up.
  std::uint64_t oldest_wanted = tail_;
  // With no receivers, oldest_wanted stays tail_, so everything held may go.
  for (const Receiver* r : receivers_)
    oldest_wanted = std::min(oldest_wanted, r->next_);
  while (head_ < oldest_wanted && !items_.empty()) {
    bytes_ -= items_.front()->size();
    items_.pop_front();
    ++head_;
  }
}

std::size_t EventChannel::receiver_count() const {
  std::lock_guard lock(mutex_);
  return receivers_.size();
}

std::size_t EventChannel::held_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::unique_ptr<EventChannel::Receiver> EventChannel::subscribe() {
  std::lock_guard lock(mutex_);
  // A new receiver starts at tail_ and sees only items published after it subscribes.
  std::unique_ptr<Receiver> r(new Receiver(*this, tail_));
  receivers_.push_back(r.get());
  return r;
}

void EventChannel::close() {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mutex_);
    // Once closed, publish adds nothing. Receivers still get what is held and then Closed.
    closed_ = true;
    for (Receiver* r : receivers_) {
      if (r->waker_) wakers.push_back(r->waker_);
    }
  }
  for (auto& w : wakers)
    w();
}

EventChannel::Receiver::~Receiver() {
  std::lock_guard lock(channel_.mutex_);
  auto& list = channel_.receivers_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // Nobody listens any more: drop what was kept for nobody.
  if (list.empty()) {
    // head_ jumps to tail_, so sequence numbers stay continuous for later subscribers.
    channel_.head_ = channel_.tail_;
    channel_.items_.clear();
    channel_.bytes_ = 0;
  }
}

EventChannel::Received EventChannel::Receiver::receive() {
  std::lock_guard lock(channel_.mutex_);
  Received r;
  // With head_ at 300 and next_ at 280, this reports 20 lost and moves next_ to 300. The following
  // call returns item 300.
  if (next_ < channel_.head_) {
    r.kind = Received::Kind::Lagged;
    r.lost = channel_.head_ - next_;
    next_ = channel_.head_;
    return r;
  }
  if (next_ < channel_.tail_) {
    r.kind = Received::Kind::Item;
    r.item = channel_.items_[static_cast<std::size_t>(next_ - channel_.head_)];
    ++next_;
    // Taking an item may make it the last wanted, so it leaves now instead of waiting for the
    // caps.
    channel_.drop_received_locked();
    return r;
  }
  r.kind = channel_.closed_ ? Received::Kind::Closed : Received::Kind::Empty;
  return r;
}

void EventChannel::Receiver::set_waker(std::function<void()> waker) {
  std::lock_guard lock(channel_.mutex_);
  waker_ = std::move(waker);
}

}  // namespace tolvo::supervisor
