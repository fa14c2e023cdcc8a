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
  return spans * 112 + screen.contents.size() * 12 + screen.lines.size() * 16 + 256;
}

}  // namespace

void EventChannel::send(const proto::Event& event) {
  if (receiver_count() == 0) return;
  std::size_t room = 256;
  if (const auto* out = std::get_if<proto::event::PaneOutput>(&event)) {
    room = out->data.size() * 4 + screen_room(out->screen);
  }
  json::Writer w(false, room);
  w.begin_object();
  w.key_literal("type");
  w.string("event");
  w.key_literal("event");
  json::encode_tagged(w, event);
  w.end_object();
  w.put_newline();
  publish(w.str());
}

void EventChannel::send_pane_output(std::string_view pane_id, std::span<const std::uint8_t> data,
                                    const proto::TerminalSnapshot& screen) {
  if (receiver_count() == 0) return;
  // The members of proto::event::PaneOutput in their order, as encode_tagged writes them.
  json::Writer w(false, data.size() * 4 + pane_id.size() * 6 + screen_room(screen));
  w.begin_object();
  w.key_literal("type");
  w.string("event");
  w.key_literal("event");
  w.begin_object();
  w.key_literal("type");
  w.string("pane_output");
  w.key_literal("pane_id");
  w.string(pane_id);
  w.key_literal("data");
  w.byte_array(data);
  w.key_literal("screen");
  json::Codec<proto::TerminalSnapshot>::encode(w, screen);
  w.end_object();
  w.end_object();
  w.put_newline();
  publish(w.str());
}

void EventChannel::publish(std::string line) {
  auto item = std::make_shared<SupervisorEvent>();
  item->line = std::move(line);
  const std::size_t size = item->line.size();

  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mutex_);
    if (receivers_.empty() || closed_) return;
    items_.push_back(std::move(item));
    bytes_ += size;
    ++tail_;
    // The newest item stays whatever its size: a receiver that keeps up gets every event.
    while (items_.size() > capacity_ || (bytes_ > capacity_bytes_ && items_.size() > 1)) {
      bytes_ -= items_.front()->line.size();
      items_.pop_front();
      ++head_;
    }
    for (Receiver* r : receivers_) {
      if (r->waker_) wakers.push_back(r->waker_);
    }
  }
  for (auto& w : wakers)
    w();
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
  std::unique_ptr<Receiver> r(new Receiver(*this, tail_));
  receivers_.push_back(r.get());
  return r;
}

void EventChannel::close() {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mutex_);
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
    channel_.head_ = channel_.tail_;
    channel_.items_.clear();
    channel_.bytes_ = 0;
  }
}

EventChannel::Received EventChannel::Receiver::receive() {
  std::lock_guard lock(channel_.mutex_);
  Received r;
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
