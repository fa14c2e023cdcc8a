#pragma once

// A small owner of SQLite connections and statements for reading the agent stores. Statements
// take their SQL as fixed text of this program; nothing read from a store ever becomes SQL.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvo::remote::history {

// A failure reported by SQLite; the message is the database layer's own text.
class SqliteError : public tolvo::Error {
 public:
  SqliteError(int code, const std::string& message) : tolvo::Error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class Database {
 public:
  Database() = default;
  explicit Database(sqlite3* db) : db_(db) {}

  sqlite3* get() const { return db_.get(); }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs statements that return no rows of interest (pragmas, tests' writes).
  void execute(const char* sql);

  // The connection's last error, as SqliteError.
  [[noreturn]] void throw_last_error(int code) const;

 private:
  struct Close {
    void operator()(sqlite3* db) const noexcept;
  };
  std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
 public:
  // Prepares `sql` on the connection. Throws SqliteError.
  Statement(const Database& db, std::string_view sql);

  // Binds text to the parameter ?`index` (from 1); the text is copied. Throws SqliteError.
  void bind_text(int index, std::string_view value);

  // Makes the statement ready to run again; bound values stay.
  void reset();

  // Advances to the next row: true for a row, false at the end. Throws SqliteError.
  bool step();

  // Advances to the row that the query must return: "Query returned no rows" when there is
  // none. Throws SqliteError.
  void step_expecting_row();

  // The text of a column that must be NULL or text: nothing for NULL. Another type, or text
  // that is not valid UTF-8, throws the database layer's column type error.
  std::optional<std::string_view> nullable_text(int column) const;

  // Column values of the current row, only when stored with that type: text must also be
  // valid UTF-8. Otherwise nothing.
  std::optional<std::string_view> text(int column) const;
  std::optional<std::int64_t> integer(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept;
  };
  const Database* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

}  // namespace tolvo::remote::history
