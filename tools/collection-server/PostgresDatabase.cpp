// PostgreSQL through libpq: a small pool of connections, one per request being served, so
// uploads are written in parallel and several collectors can share the database.
#include <libpq-fe.h>

#include <cstdio>
#include <mutex>

#include "SqlDatabase.h"

namespace {

using Connection = std::unique_ptr<PGconn, void (*)(PGconn*)>;
using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* connection) : connection_(connection) {}

  std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& parameters) override {
    std::vector<std::optional<std::string>> texts;
    texts.reserve(parameters.size());
    for (const SqlValue& value : parameters) {
      if (const auto* n = std::get_if<std::int64_t>(&value)) {
        texts.emplace_back(std::to_string(*n));
      } else if (const auto* d = std::get_if<double>(&value)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", *d);
        texts.emplace_back(buffer);
      } else if (const auto* s = std::get_if<std::string>(&value)) {
        texts.emplace_back(*s);
      } else {
        texts.emplace_back(std::nullopt);
      }
    }
    std::vector<const char*> values;
    for (const auto& text : texts) values.push_back(text ? text->c_str() : nullptr);
    const std::string statement(sql);
    Result result(PQexecParams(connection_, statement.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0),
                  PQclear);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = PQerrorMessage(connection_);
      while (!message.empty() && message.back() == '\n') message.pop_back();
      const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
      // 40P01 deadlock detected, 40001 serialization failure.
      if (state && (std::string_view(state) == "40P01" || std::string_view(state) == "40001")) {
        throw ConflictError("PostgreSQL: " + message);
      }
      throw DatabaseError("PostgreSQL: " + message);
    }
    std::vector<SqlRow> rows;
    const int count = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    rows.reserve(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) {
      SqlRow row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result.get(), r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                       static_cast<size_t>(PQgetlength(result.get(), r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  PGconn* connection_;
};

class PostgresDatabase final : public SqlDatabase {
 public:
  explicit PostgresDatabase(std::string uri) : uri_(std::move(uri)) { release(connect()); }

  // A transaction the server rolled back to break a conflict is run again.
  void transaction(const std::function<void(SqlConnection&)>& work) override {
    for (int attempt = 1;; ++attempt) {
      try {
        return run("BEGIN", work);
      } catch (const ConflictError&) {
        if (attempt == kAttempts) throw;
      }
    }
  }
  // One snapshot for all the figures, not one per statement.
  void snapshot(const std::function<void(SqlConnection&)>& work) override {
    run("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY", work);
  }

  std::string identityColumn() const override { return "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"; }

  std::string describe() const override {
    // The URI without a password: "postgresql://user:secret@host/db?password=x" shows as
    // "postgresql://user@host/db?".
    std::string shown = uri_;
    const size_t scheme = shown.find("://");
    const size_t at = shown.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme != std::string::npos && at != std::string::npos) {
      const size_t colon = shown.find(':', scheme + 3);
      if (colon != std::string::npos && colon < at) shown.erase(colon, at - colon);
    }
    for (size_t key = shown.find("password="); key != std::string::npos; key = shown.find("password=", key + 1)) {
      const size_t end = shown.find('&', key);
      shown.erase(key, end == std::string::npos ? std::string::npos : end - key);
    }
    return "PostgreSQL database " + shown;
  }

 private:
  void run(const char* begin, const std::function<void(SqlConnection&)>& work) {
    Connection connection = acquire();
    PostgresConnection sql(connection.get());
    try {
      sql.query(begin, {});
      work(sql);
      sql.query("COMMIT", {});
    } catch (...) {
      // A broken connection is dropped; a healthy one is rolled back and reused.
      if (PQstatus(connection.get()) == CONNECTION_OK) {
        Result(PQexec(connection.get(), "ROLLBACK"), PQclear);
        if (PQtransactionStatus(connection.get()) == PQTRANS_IDLE) release(std::move(connection));
      }
      throw;
    }
    release(std::move(connection));
  }

  Connection connect() {
    Connection connection(PQconnectdb(uri_.c_str()), PQfinish);
    if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
      std::string message = connection ? PQerrorMessage(connection.get()) : "out of memory";
      while (!message.empty() && message.back() == '\n') message.pop_back();
      throw DatabaseError("cannot connect to " + describe() + ": " + message);
    }
    return connection;
  }

  Connection acquire() {
    {
      std::lock_guard lock(mutex_);
      while (!idle_.empty()) {
        Connection connection = std::move(idle_.back());
        idle_.pop_back();
        if (PQstatus(connection.get()) == CONNECTION_OK) return connection;
      }
    }
    return connect();
  }

  void release(Connection connection) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kIdleConnections) idle_.push_back(std::move(connection));
  }

  static constexpr size_t kIdleConnections = 16;
  static constexpr int kAttempts = 5;
  std::string uri_;
  std::mutex mutex_;
  std::vector<Connection> idle_;
};

}  // namespace

std::unique_ptr<SqlDatabase> openPostgres(const std::string& uri) { return std::make_unique<PostgresDatabase>(uri); }
