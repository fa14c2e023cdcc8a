// The JSON reader and writer on their own: strings (plain, escaped, non-ASCII), numbers and
// nesting, independent of any record.
//
//   build-proto-rel/bin/tolvo_base_bench

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace {

using namespace tolvo;

// Repeats the unit until the string holds at least n bytes, then cuts the last copy: the 45-byte
// sentence below needs 1457 copies (65565 bytes), trimmed by 29 to 65536.
std::string text_of(std::size_t n, std::string_view unit) {
  std::string s;
  while (s.size() < n)
    s += unit;
  s.resize(n);
  return s;
}

// One 64 KiB string of each kind.
const std::string kAscii = text_of(64 * 1024, "The quick brown fox jumps over the lazy dog. ");
// Each unit carries a tab, quotes, a backslash and a newline, so every few bytes the writer must
// emit an escape.
const std::string kEscaped = text_of(64 * 1024, "line\tone \"quoted\" \\ path\n");
const std::string kUtf8 =
    text_of(64 * 1024, "\xed\x95\x9c\xea\xb8\x80 \xc3\xa9t\xc3\xa9 \xe2\x94\x80\xe2\x94\x80 ");

// One Writer, cleared on each pass, so only the string's writing is timed; bytes processed counts
// the input string, not the longer escaped output.
void write_string(benchmark::State& state, const std::string& s) {
  json::Writer w;
  for (auto _ : state) {
    w.clear();
    w.string(s);
    benchmark::DoNotOptimize(w.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
void BM_WriteStringAscii(benchmark::State& state) {
  write_string(state, kAscii);
}
void BM_WriteStringEscaped(benchmark::State& state) {
  write_string(state, kEscaped);
}
void BM_WriteStringUtf8(benchmark::State& state) {
  write_string(state, kUtf8);
}
BENCHMARK(BM_WriteStringAscii);
BENCHMARK(BM_WriteStringEscaped);
BENCHMARK(BM_WriteStringUtf8);

// i * 7 truncated to a byte runs through all 256 values because 7 and 256 share no factor; for
// example i = 37 gives 259, stored as 3.
void BM_WriteByteArray(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(64 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  json::Writer w;
  for (auto _ : state) {
    w.clear();
    w.byte_array(bytes);
    benchmark::DoNotOptimize(w.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WriteByteArray);

// The same Document is parsed into on every pass; reading the root's kind keeps the parse from
// being dropped.
void read_text(benchmark::State& state, const std::string& text) {
  json::Document doc;
  for (auto _ : state) {
    json::parse_into(doc, text);
    benchmark::DoNotOptimize(doc.root().kind());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Made once, outside any timed loop, so the read benchmarks time only the parsing of the quoted,
// escaped text.
std::string quoted(const std::string& s) {
  json::Writer w;
  w.string(s);
  return w.str();
}

void BM_ReadStringAscii(benchmark::State& state) {
  read_text(state, quoted(kAscii));
}
void BM_ReadStringEscaped(benchmark::State& state) {
  read_text(state, quoted(kEscaped));
}
void BM_ReadStringUtf8(benchmark::State& state) {
  read_text(state, quoted(kUtf8));
}
BENCHMARK(BM_ReadStringAscii);
BENCHMARK(BM_ReadStringEscaped);
BENCHMARK(BM_ReadStringUtf8);

void BM_ReadByteArray(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(64 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  json::Writer w;
  w.byte_array(bytes);
  read_text(state, w.str());
}
BENCHMARK(BM_ReadByteArray);

// Many small objects: keys, short strings, numbers and literals, nested three deep.
void BM_ReadSmallObjects(benchmark::State& state) {
  // Built once before timing; revisions reach 1999 * 1000003 = 1999005997, and the null, boolean
  // and negative integers give the reader each kind of literal and sign.
  json::Writer w;
  w.begin_array();
  for (int i = 0; i < 2000; ++i) {
    w.begin_object();
    w.key("id");
    w.string("pane-" + std::to_string(i));
    w.key("revision");
    w.unsigned_integer(static_cast<std::uint64_t>(i) * 1000003u);
    w.key("exit_code");
    w.null();
    w.key("flags");
    w.begin_array();
    w.boolean(i % 2 == 0);
    w.signed_integer(-i);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  read_text(state, w.str());
}
BENCHMARK(BM_ReadSmallObjects);

}  // namespace
