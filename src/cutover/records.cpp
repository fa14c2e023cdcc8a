/*
 * Reads and writes the cut-over's two JSON records. read_record does a bounded read, decodes the
 * text and rejects any version other than kRecordVersion. The "_of" readers wrap any failure with
 * the file's path. record_text encodes either record as pretty JSON ending in a newline.
 */
#include "cutover/records.hpp"

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "cutover/files.hpp"

namespace tolvo::cutover {

namespace {

template <class T>
T read_record(const std::filesystem::path& path, const CheckedRead& rules,
              const char* unsupported) {
  std::string text = read_checked(path, rules);
  T record = json::from_json<T>(text);
  // The version is checked after decoding, so malformed JSON raises the decoder's error rather
  // than the unsupported message.
  if (record.version != kRecordVersion) throw Error(unsupported);
  return record;
}

template <class T>
std::string text_of(const T& record) {
  json::Writer w(/*pretty=*/true, 1024);
  json::Codec<T>::encode(w, record);
  // The trailing newline ends every written record.
  w.put_newline();
  return w.str();
}

}  // namespace

CutoverAcknowledgement read_acknowledgement(const std::filesystem::path& path) {
  static constexpr CheckedRead kRules{kAcknowledgementSizeLimit,
                                      "cutover acknowledgement is not a file",
                                      "cutover acknowledgement is too large"};
  return read_record<CutoverAcknowledgement>(path, kRules, "unsupported cutover acknowledgement");
}

CutoverInstallJournal read_install_journal(const std::filesystem::path& path) {
  static constexpr CheckedRead kRules{kJournalSizeLimit, "cutover install journal is not a file",
                                      "cutover install journal is too large"};
  return read_record<CutoverInstallJournal>(path, kRules, "unsupported cutover install journal");
}

CutoverInstallJournal read_install_journal_of(const std::filesystem::path& path) {
  // Every exception is wrapped here, not only system errors, so decode and version failures also
  // name the file.
  try {
    return read_install_journal(path);
  } catch (const std::exception&) {
    rethrow_with_context("cannot read cutover install journal " + base::display_path(path));
  }
}

CutoverAcknowledgement read_acknowledgement_of(const std::filesystem::path& path) {
  try {
    return read_acknowledgement(path);
  } catch (const std::exception&) {
    rethrow_with_context("cannot read cutover acknowledgement " + base::display_path(path));
  }
}

std::string record_text(const CutoverAcknowledgement& record) {
  return text_of(record);
}

std::string record_text(const CutoverInstallJournal& record) {
  return text_of(record);
}

}  // namespace tolvo::cutover
