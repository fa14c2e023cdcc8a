/*
 * Wraps an SQLite connection and its prepared statements in owning handles and turns each failing
 * result code into a thrown SqliteError carrying the code and a message; a Statement keeps its
 * Database to read that message.
 */
#include "remote/history/sqlite.hpp"

#include <sqlite3.h>

#include "base/text.hpp"

namespace tolvo::remote::history {

void Database::Close::operator()(sqlite3* db) const noexcept {
  sqlite3_close_v2(db);
}

void Database::throw_last_error(int code) const {
  // With an open connection the message is the connection's latest error. Without one, or if that
  // message is null, it is SQLite's fixed text for the code.
  const char* message = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code);
  throw SqliteError(code, message ? message : sqlite3_errstr(code));
}

void Database::execute(const char* sql) {
  int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_last_error(rc);
}

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const noexcept {
  sqlite3_finalize(stmt);
}

Statement::Statement(const Database& db, std::string_view sql) : db_(&db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  // Ownership is taken before the result is checked, so any statement handed back is finalized by
  // the deleter even when the constructor throws.
  stmt_.reset(stmt);
  if (rc != SQLITE_OK) db.throw_last_error(rc);
}

void Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` need not outlive the call.
  int rc = sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) db_->throw_last_error(rc);
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
}

void Statement::step_expecting_row() {
  if (!step()) throw SqliteError(SQLITE_DONE, "Query returned no rows");
}

std::optional<std::string_view> Statement::nullable_text(int column) const {
  int type = sqlite3_column_type(stmt_.get(), column);
  if (type == SQLITE_NULL) return std::nullopt;
  if (auto value = text(column)) return value;
  // Indexed by SQLite's type code, 1 to 5. A text column holding invalid UTF-8 also lands here and
  // is reported as Text.
  static constexpr const char* kTypeNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const char* name = sqlite3_column_name(stmt_.get(), column);
  throw SqliteError(SQLITE_MISMATCH, std::string("Invalid column type ") + kTypeNames[type] +
                                         " at index: " + std::to_string(column) +
                                         ", name: " + (name ? name : ""));
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_->throw_last_error(rc);
}

std::optional<std::string_view> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = sqlite3_column_text(stmt_.get(), column);
  int size = sqlite3_column_bytes(stmt_.get(), column);
  std::string_view value(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  // Invalid UTF-8 reads as absent, the same as a column that is not text; no other type is
  // converted.
  if (!base::is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_.get(), column);
}

}  // namespace tolvo::remote::history
