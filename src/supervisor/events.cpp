/*
 * A broadcast ring of events. Send serialises each event once into a shared line, appends it under
 * the mutex with the next sequence number, and trims the front past capacity by advancing head_.
 * Each Receiver keeps its own next_ sequence number. Receive finds an item at next_ - head_, and
 * reports a lag when next_ has fallen below head_. Wakers are copied under the lock and called
 * after it is released, because a waker that calls receive on the non-recursive mutex would
 * otherwise deadlock.
 */
#include "supervisor/events.hpp"

#include <algorithm>

namespace tolvo::supervisor {

void EventChannel::send(proto::Event event) {
  // Skips serialising when nobody listens; the check is repeated under the lock because a receiver
  // may go in between.
  if (receiver_count() == 0) return;
  auto item = std::make_shared<SupervisorEvent>();
  item->event = std::move(event);
  // Pane output is by far the largest item: room for its bytes (at most four characters
  // each) and its screen up front, so the line is never copied while it grows.
  std::size_t room = 256;
  if (const auto* out = std::get_if<proto::event::PaneOutput>(&item->event)) {
    // For example, 1000 data bytes and a 500-byte screen give 4000 + 2000 + 16384 = 22384.
    room = out->data.size() * 4 + out->screen.contents.size() * 4 + 16384;
  }
  json::Writer w(false, room);
  w.begin_object();
  w.key_literal("type");
  w.string("event");
  w.key_literal("event");
  json::encode_tagged(w, item->event);
  w.end_object();
  w.put_newline();
  item->line = w.str();

  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mutex_);
    if (receivers_.empty() || closed_) return;
    items_.push_back(std::move(item));
    ++tail_;
    // With capacity 256, the 257th send pops the oldest item and head_ becomes 1.
    while (items_.size() > capacity_) {
      items_.pop_front();
      ++head_;
    }
    for (Receiver* r : receivers_) {
      if (r->waker_) wakers.push_back(r->waker_);
    }
  }
  for (auto& w : wakers) w();
}

std::size_t EventChannel::receiver_count() const {
  std::lock_guard lock(mutex_);
  return receivers_.size();
}

std::unique_ptr<EventChannel::Receiver> EventChannel::subscribe() {
  std::lock_guard lock(mutex_);
  // Starts at tail_, so only later sends reach it.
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
  for (auto& w : wakers) w();
}

EventChannel::Receiver::~Receiver() {
  std::lock_guard lock(channel_.mutex_);
  auto& list = channel_.receivers_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // Nobody listens any more: drop what was kept for nobody.
  if (list.empty()) {
    // Sequence numbers keep counting rather than restarting, so head_ never exceeds tail_.
    channel_.head_ = channel_.tail_;
    channel_.items_.clear();
  }
}

EventChannel::Received EventChannel::Receiver::receive() {
  std::lock_guard lock(channel_.mutex_);
  Received r;
  if (next_ < channel_.head_) {
    r.kind = Received::Kind::Lagged;
    // For example, head_ 10 and next_ 4 report 6 lost, and the next receive starts at 10.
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
  // Closed comes only after every kept item has been taken.
  r.kind = channel_.closed_ ? Received::Kind::Closed : Received::Kind::Empty;
  return r;
}

void EventChannel::Receiver::set_waker(std::function<void()> waker) {
  std::lock_guard lock(channel_.mutex_);
  waker_ = std::move(waker);
}

}  // namespace tolvo::supervisor
