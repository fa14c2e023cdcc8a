// The protocol's hot paths: writing a pane's screen, reading a large pane_output line (as a
// buffered value and as a decoded message), and reading a typical small command line.
//
//   build-proto-rel/bin/tolvo_proto_bench
//
// Goals: a 200 x 60 styled screen (about 100 KB of JSON) written in under 100 µs; a 100 KB
// pane_output line read into its buffered value at 300 MB/s or more and decoded into its
// ServerMessage at 200 MB/s or more; a 16-byte pty_input command line read in under 2 µs.

#include <benchmark/benchmark.h>

#include <string>

#include "base/json/reader.hpp"
#include "link/codec.hpp"
#include "proto/client_message_json.hpp"
#include "samples.hpp"

namespace {

using namespace tolvo;

void BM_WriteTerminalSnapshot200x60(benchmark::State& state) {
  const proto::TerminalSnapshot screen = proto_bench::styled_screen(60, 200);
  json::Writer w;
  std::size_t bytes = 0;
  for (auto _ : state) {
    w.clear();
    w.begin_object();
    proto::serialize_terminal_snapshot(w, "screen", screen);
    w.end_object();
    bytes = w.size();
    benchmark::DoNotOptimize(w.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteTerminalSnapshot200x60)->Unit(benchmark::kMicrosecond);

void BM_WritePaneOutputMessage(benchmark::State& state) {
  const proto::ServerMessage m = proto::server::EventMessage{proto::event::PaneOutput{
      "pane-12", proto_bench::output_bytes(8 * 1024), proto_bench::styled_screen(48, 160)}};
  json::Writer w;
  for (auto _ : state) {
    w.clear();
    proto::serialize_server_message(w, m);
    benchmark::DoNotOptimize(w.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.size()));
}
BENCHMARK(BM_WritePaneOutputMessage)->Unit(benchmark::kMicrosecond);

void BM_ReadPaneOutputIntoBufferedValue(benchmark::State& state) {
  const std::string line = proto_bench::pane_output_line();
  json::Document doc;
  for (auto _ : state) {
    json::parse_into(doc, line);
    benchmark::DoNotOptimize(doc.root().size());
  }
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadPaneOutputIntoBufferedValue)->Unit(benchmark::kMicrosecond);

void BM_ReadOutputHeavyLineIntoBufferedValue(benchmark::State& state) {
  const std::string line = proto_bench::output_heavy_line();
  json::Document doc;
  for (auto _ : state) {
    json::parse_into(doc, line);
    benchmark::DoNotOptimize(doc.root().size());
  }
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadOutputHeavyLineIntoBufferedValue)->Unit(benchmark::kMicrosecond);

void BM_DecodePaneOutputMessage(benchmark::State& state) {
  const std::string line = proto_bench::pane_output_line();
  for (auto _ : state) {
    proto::ServerMessage m = link::parse_server_message(line);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodePaneOutputMessage)->Unit(benchmark::kMicrosecond);

void BM_DecodeOutputHeavyLine(benchmark::State& state) {
  const std::string line = proto_bench::output_heavy_line();
  for (auto _ : state) {
    proto::ServerMessage m = link::parse_server_message(line);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeOutputHeavyLine)->Unit(benchmark::kMicrosecond);

// A reader loop keeps its Document, so the node array is not allocated again for each line.
void BM_DecodePaneOutputMessageReusingBuffers(benchmark::State& state) {
  const std::string line = proto_bench::pane_output_line();
  json::Document doc;
  for (auto _ : state) {
    proto::ServerMessage m = link::parse_server_message(doc, line);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodePaneOutputMessageReusingBuffers)->Unit(benchmark::kMicrosecond);

void BM_ReadPtyInputCommand(benchmark::State& state) {
  const std::string line =
      link::serialize_client_message(proto::client::CommandMessage{proto::command::PtyInput{
          "pane-3", {27, 91, 49, 59, 53, 65, 104, 101, 108, 108, 111, 13, 27, 91, 66, 9}}});
  for (auto _ : state) {
    proto::ClientMessage m = proto::deserialize_client_message(line);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadPtyInputCommand)->Unit(benchmark::kNanosecond);

void BM_WritePtyInputCommand(benchmark::State& state) {
  const proto::ClientMessage m = proto::client::CommandMessage{proto::command::PtyInput{
      "pane-3", {27, 91, 49, 59, 53, 65, 104, 101, 108, 108, 111, 13, 27, 91, 66, 9}}};
  for (auto _ : state) {
    std::string line = link::serialize_client_message(m);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_WritePtyInputCommand)->Unit(benchmark::kNanosecond);

}  // namespace
