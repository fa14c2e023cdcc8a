// Cutting a client's byte stream into request lines, as the daemon does for every read of
// every connection: the bytes are fed in reads of the daemon's buffer size and every line is
// taken out, its UTF-8 checked.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "supervisor/server/framing.hpp"

namespace {

constexpr std::size_t kReadSize = 8192;

// Requests as clients send them: short commands, input with Korean text, and now and then a
// large paste.
std::string request_stream(bool with_pastes, bool non_ascii) {
  std::string out;
  const std::string word = non_ascii ? "\xed\x95\x9c\xea\xb8\x80 text " : "plain text ";
  for (int i = 0; i < 2000; ++i) {
    out += R"({"type":"list_panes","id":)" + std::to_string(i) + "}\n";
    out += R"({"type":"send_input","id":)" + std::to_string(i) + R"(,"pane":"p3","text":")";
    for (int w = 0; w < 8; ++w)
      out += word;
    out += "\"}\n";
    if (with_pastes && i % 100 == 0) {
      out += R"({"type":"send_input","pane":"p1","text":")";
      for (std::size_t paste = 0; paste < 65536; paste += word.size())
        out += word;
      out += "\"}\n";
    }
  }
  return out;
}

// Frames the whole stream; gives the number of lines.
std::size_t frame_all(std::string_view stream) {
  tolvo::base::LineFramer framer = tolvo::supervisor::socket::request_framer();
  std::size_t lines = 0;
  for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
    framer.feed(stream.substr(at, kReadSize));
    while (auto frame = framer.next()) {
      benchmark::DoNotOptimize(frame->text.data());
      ++lines;
    }
  }
  return lines;
}

void BM_DaemonFraming(benchmark::State& state) {
  const std::string stream = request_stream(state.range(0) != 0, state.range(1) != 0);
  std::size_t lines = 0;
  for (auto _ : state)
    lines = frame_all(stream);
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
}
// {pastes, non-ASCII text}
BENCHMARK(BM_DaemonFraming)
    ->ArgNames({"pastes", "korean"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
