#include "pkg/rowstore/db.h"

#include "pkg/rowstore/deadline.h"
#include "pkg/strutil/quote.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pqxx/pqxx>
#include <thread>
#include <unordered_map>

namespace rowstore {

const errors::Error ErrRecordNotFound("record not found",
                                      std::make_shared<DbErrorInfo>("", true, false));
const errors::Error ErrInvalidTransaction("invalid transaction",
                                          std::make_shared<DbErrorInfo>("", false, true));
const errors::Error ErrMissingWhere("WHERE conditions required");

bool IsNotFound(const errors::Error& e) {
  const auto* info = e.As<DbErrorInfo>();
  return info && info->not_found();
}
bool IsInvalidTransaction(const errors::Error& e) {
  const auto* info = e.As<DbErrorInfo>();
  return info && info->invalid_transaction();
}
bool IsDeadlineExceeded(const errors::Error& e) {
  const auto* info = e.As<DbErrorInfo>();
  return info && info->deadline_exceeded();
}
std::string SqlState(const errors::Error& e) {
  const auto* info = e.As<DbErrorInfo>();
  return info ? info->sqlstate() : "";
}
bool IsOutcomeUnknown(const errors::Error& e) { return SqlState(e) == "08007"; }

namespace {

errors::Error DbError(const std::string& message, const std::string& sqlstate = "") {
  return errors::Error(message, std::make_shared<DbErrorInfo>(sqlstate, false, false));
}
errors::Error DeadlineError(const std::string& message, const std::string& sqlstate) {
  return errors::Error(message, std::make_shared<DbErrorInfo>(sqlstate, false, false, true));
}
// "transaction resolution unknown": what ended may have been committed.
constexpr char kOutcomeUnknown[] = "08007";

// A deadline (its name) that passed before anything was sent.
errors::Error NotSent(const std::string& what) {
  return DeadlineError(what + " passed before the statement was sent", "57014");
}
// A transaction ended on the client when one of its statements ran past
// `what`: its connection was closed, which rolls it back on the server.
errors::Error RolledBack(const std::string& what) {
  return DeadlineError("the transaction was rolled back when a statement ran past " + what,
                       "57014");
}

// libpqxx 6.4 throws some errors as their own classes without the
// SQLSTATE; the class tells it.
std::string StateOf(const pqxx::sql_error& e) {
  if (!e.sqlstate().empty()) return e.sqlstate();
  if (dynamic_cast<const pqxx::unique_violation*>(&e)) return "23505";
  if (dynamic_cast<const pqxx::not_null_violation*>(&e)) return "23502";
  if (dynamic_cast<const pqxx::foreign_key_violation*>(&e)) return "23503";
  if (dynamic_cast<const pqxx::check_violation*>(&e)) return "23514";
  if (dynamic_cast<const pqxx::restrict_violation*>(&e)) return "23001";
  if (dynamic_cast<const pqxx::integrity_constraint_violation*>(&e)) return "23000";
  if (dynamic_cast<const pqxx::insufficient_privilege*>(&e)) return "42501";
  if (dynamic_cast<const pqxx::undefined_table*>(&e)) return "42P01";
  if (dynamic_cast<const pqxx::undefined_column*>(&e)) return "42703";
  if (dynamic_cast<const pqxx::undefined_function*>(&e)) return "42883";
  if (dynamic_cast<const pqxx::syntax_error*>(&e)) return "42601";
  if (dynamic_cast<const pqxx::feature_not_supported*>(&e)) return "0A000";
  if (dynamic_cast<const pqxx::data_exception*>(&e)) return "22000";
  if (dynamic_cast<const pqxx::invalid_sql_statement_name*>(&e)) return "26000";
  if (dynamic_cast<const pqxx::too_many_connections*>(&e)) return "53300";
  if (dynamic_cast<const pqxx::disk_full*>(&e)) return "53100";
  if (dynamic_cast<const pqxx::out_of_memory*>(&e)) return "53200";
  if (dynamic_cast<const pqxx::insufficient_resources*>(&e)) return "53000";
  return "";
}

// "ERROR:  duplicate key ...\nDETAIL: ..." -> "ERROR: duplicate key ... (SQLSTATE 23505)"
errors::Error FromSqlError(const pqxx::sql_error& e) {
  std::string text = e.what();
  std::string first = text.substr(0, text.find('\n'));
  std::string severity = "ERROR";
  if (auto colon = first.find(":  "); colon != std::string::npos && colon < 10) {
    severity = first.substr(0, colon);
    first = first.substr(colon + 3);
  }
  std::string state = StateOf(e);
  return DbError(severity + ": " + first + " (SQLSTATE " + state + ")", state);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Connects with PQconnectdbParams: each keyword and value passed apart.
class ParamsPolicy : public pqxx::connectionpolicy {
 public:
  explicit ParamsPolicy(const ConnParams& p) : pqxx::connectionpolicy(""), params_(p) {}
  handle do_startconnect(handle orig) override {
    if (orig) return orig;
    std::vector<std::pair<std::string, std::string>> all = params_.keywords;
    auto add = [&](const char* key, std::string value) {
      for (const auto& kv : all) {
        if (kv.first == key) return;
      }
      all.emplace_back(key, std::move(value));
    };
    add("client_encoding", "UTF8");
    add("connect_timeout", std::to_string(std::max<int64_t>(2, params_.connect_timeout.count())));
    // libpq's own keepalives wait for the system's idle time (two hours).
    if (params_.keepalive_count <= 0) {
      add("keepalives", "0");
    } else {
      add("keepalives", "1");
      add("keepalives_idle", std::to_string(params_.keepalive_idle.count()));
      add("keepalives_interval", std::to_string(params_.keepalive_interval.count()));
      add("keepalives_count", std::to_string(params_.keepalive_count));
    }
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : all) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    current_ = normalconnect(PQconnectdbParams(keys.data(), values.data(), 0));
    return current_;
  }
  handle do_dropconnect(handle orig) noexcept override {
    handle h = pqxx::connectionpolicy::do_dropconnect(orig);
    if (h == nullptr) current_ = nullptr;
    return h;
  }
  handle do_disconnect(handle orig) noexcept override {
    current_ = nullptr;
    return pqxx::connectionpolicy::do_disconnect(orig);
  }
  /// libpq's connection while libpqxx holds it, else nullptr.
  PGconn* current() const { return current_; }

 private:
  ConnParams params_;
  PGconn* current_ = nullptr;
};

class ParamsConnection : public pqxx::connection_base {
 public:
  explicit ParamsConnection(const ConnParams& p) : pqxx::connection_base(policy_), policy_(p) {
    init();
  }
  ~ParamsConnection() noexcept { close(); }
  PGconn* raw() const { return policy_.current(); }

 private:
  ParamsPolicy policy_;
};

// One pooled connection and the statements prepared on it.
struct Conn {
  std::unique_ptr<ParamsConnection> c;
  std::unordered_map<std::string, std::string> prepared;  // SQL -> name
  std::thread::id last_user;
  // Autocommit statements share one open nontransaction, sparing a
  // notification poll (a system call) per statement; a transaction closes
  // it first.
  std::unique_ptr<pqxx::nontransaction> autocommit;
  // What the deadline watcher needs, taken once the connection is up:
  // libpq's connection (to tell when libpqxx replaced it), a descriptor of
  // its socket of our own (libpq may close its own while a watch is armed;
  // this one stays valid until the connection goes) and the cancel
  // request's data.
  PGconn* raw = nullptr;
  int watch_fd = -1;
  std::shared_ptr<PGcancel> cancel;

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    autocommit.reset();
    c.reset();
    if (watch_fd >= 0) ::close(watch_fd);
  }
};

// The client's deadline of one round trip, and how its error names it.
struct Deadline {
  DeadlineWatcher::Clock::time_point at;
  std::string what;  // "the statement time-out of 2000 ms and 2000 ms more"
};

std::string Millis(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

// A statement's deadline: the server's time-out and the margin, or the
// caller's deadline when that is sooner; none when neither is set.
std::optional<Deadline> StatementDeadline(
    const ConnParams& p, const std::optional<DeadlineWatcher::Clock::time_point>& callers) {
  std::optional<Deadline> d;
  if (p.statement_timeout.count() > 0) {
    d = Deadline{DeadlineWatcher::Clock::now() + p.statement_timeout + p.deadline_margin,
                 "the statement time-out of " + Millis(p.statement_timeout) + " and " +
                     Millis(p.deadline_margin) + " more"};
  }
  if (callers && (!d || *callers < d->at)) d = Deadline{*callers, "the caller's deadline"};
  return d;
}

// The first line of what libpq was told when the connection was lost ("FATAL:
// terminating connection due to administrator command", "server closed the
// connection unexpectedly"), or `fallback`.
std::string LostCause(const Conn& conn, const std::string& fallback) {
  if (conn.raw == nullptr || conn.c->raw() != conn.raw) return Trimmed(fallback);
  std::string text = PQerrorMessage(conn.raw);
  text = text.substr(0, text.find('\n'));
  if (auto sep = text.find(":  "); sep != std::string::npos && sep < 10) text.erase(sep + 1, 1);
  text = Trimmed(text);
  return text.empty() ? Trimmed(fallback) : text;
}

// Ends the connection's use at once: nothing more reaches the server on
// it (what libpq sends from now on fails here), and the server, seeing it
// closed, rolls back its transaction.
void ShutDown(const Conn& conn) { ::shutdown(conn.watch_fd, SHUT_RDWR); }

// What a round trip's statement is to the work on its connection.
enum class Role {
  kOther,          // a new connection's settings, a rollback
  kInTransaction,  // BEGIN, and a statement inside a transaction
  kCommit,         // COMMIT
  kAutocommit,     // a statement that commits itself
};

// Round trips on `conn` under a deadline. Anything that ends the connection
// or leaves it in doubt sets `*broken` (the pool then drops it); the error
// names the cause.
class RoundTrip {
 public:
  RoundTrip(Conn& conn, std::optional<Deadline> deadline, std::chrono::milliseconds cancel_timeout,
            Role role = Role::kOther)
      : conn_(conn), deadline_(std::move(deadline)), cancel_timeout_(cancel_timeout), role_(role) {}

  /// Whether the statement was handed to libpq (it may have reached the
  /// server); false when its deadline had passed already.
  bool sent() const { return sent_; }
  /// The deadline that ended the transaction on the client (its name), when
  /// a cancel request went out for a statement inside one.
  const std::optional<std::string>& cut() const { return cut_; }

  errors::Status Run(const std::function<void()>& fn, bool* broken) {
    if (deadline_) {
      if (DeadlineWatcher::Clock::now() >= deadline_->at) return NotSent(deadline_->what);
      std::function<void()> cancel;
      if (auto c = conn_.cancel) {
        cancel = [c] {
          char why[256];
          (void)PQcancel(c.get(), why, sizeof why);
        };
      }
      auto id = DeadlineWatcher::Process().Arm(deadline_->at, cancel_timeout_, conn_.watch_fd,
                                               std::move(cancel));
      if (!id) return DbError(id.error().Message());
      id_ = *id;
    }
    sent_ = true;
    errors::Status st;
    try {
      fn();
    } catch (const pqxx::sql_error& e) {
      st = FromSqlError(e);
    } catch (const pqxx::broken_connection& e) {
      *broken = true;
      st = DbError("lost the database connection: " + LostCause(conn_, e.what()), "08006");
    } catch (const pqxx::in_doubt_error& e) {
      // The connection went while a COMMIT was under way.
      *broken = true;
      st = DbError("lost the database connection during the commit (" +
                       LostCause(conn_, "no answer came") +
                       "), and whether the transaction was committed is unknown",
                   kOutcomeUnknown);
    } catch (const std::exception& e) {
      *broken = true;
      st = DbError(Trimmed(e.what()));
    }
    if (!conn_.c->is_open() || conn_.c->raw() != conn_.raw) *broken = true;
    if (!id_) return st;
    switch (DeadlineWatcher::Process().Disarm(*id_)) {
      case Expiry::kNone:
        return st;
      case Expiry::kCancelled: {
        // A cancel that arrives after the statement ended could hit the
        // next one on this connection: it is not used again, and a
        // transaction on it cannot go on (its next statement, or COMMIT,
        // could be the one cancelled).
        *broken = true;
        if (role_ == Role::kInTransaction) {
          ShutDown(conn_);
          cut_ = deadline_->what;
        }
        if (!st.ok() && SqlState(st.error()) == "57014") {
          return DeadlineError("the statement ran past " + deadline_->what +
                                   " and was cancelled: " + st.error().Message(),
                               "57014");
        }
        if (st.ok() && cut_) {
          return DeadlineError("the statement ran past " + deadline_->what +
                                   " and its cancel request went out: the transaction was "
                                   "rolled back",
                               "57014");
        }
        return st;
      }
      case Expiry::kClosed: {
        *broken = true;
        const std::string closed = " ran past " + deadline_->what +
                                   " and its cancel request got no answer within " +
                                   Millis(cancel_timeout_) + ": the connection was closed";
        // Its answer is lost, not its work: the server may have done it.
        if (role_ == Role::kCommit) {
          return DeadlineError(
              "the commit" + closed + ", and whether the transaction was committed is unknown",
              kOutcomeUnknown);
        }
        if (role_ == Role::kAutocommit) {
          return DeadlineError(
              "the statement" + closed + ", and whether the statement took effect is unknown",
              kOutcomeUnknown);
        }
        return DeadlineError("the statement" + closed, "08006");
      }
    }
    return st;
  }

 private:
  Conn& conn_;
  std::optional<Deadline> deadline_;
  std::chrono::milliseconds cancel_timeout_;
  Role role_;
  std::optional<uint64_t> id_;
  bool sent_ = false;
  std::optional<std::string> cut_;
};

}  // namespace

class Pool {
 public:
  explicit Pool(ConnParams p) : params_(std::move(p)) {
    if (params_.pool_size < 1) params_.pool_size = 1;
  }

  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) = default;
    ~Lease() {
      if (conn_) pool_->Release(std::move(conn_), broken_);
    }
    Conn& conn() { return *conn_; }
    const ConnParams& params() const { return pool_->params_; }
    void MarkBroken() { broken_ = true; }

   private:
    Pool* pool_;
    std::unique_ptr<Conn> conn_;
    bool broken_ = false;
  };

  /// A connection, waiting for one at most `acquire_timeout` (or until the
  /// caller's deadline, when sooner).
  errors::Result<Lease> Acquire(
      const std::optional<DeadlineWatcher::Clock::time_point>& callers = std::nullopt) {
    auto until = DeadlineWatcher::Clock::now() + params_.acquire_timeout;
    bool callers_first = callers && *callers < until;
    if (callers_first) until = *callers;
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, until,
                        [&] { return !idle_.empty() || open_ < params_.pool_size; })) {
      std::string in_use = " (all " + std::to_string(params_.pool_size) + " in use)";
      if (callers_first) {
        return DeadlineError("no free database connection before the caller's deadline" + in_use,
                             "57014");
      }
      return DbError("no free database connection within " +
                     std::to_string(params_.acquire_timeout.count()) + " ms" + in_use);
    }
    while (!idle_.empty()) {
      // The connection this thread used last, when idle: a client thread
      // that keeps talking to one server process wakes fewer CPUs (twice
      // the rate with four threads here).
      auto self = std::this_thread::get_id();
      size_t pick = idle_.size() - 1;
      for (size_t i = 0; i < idle_.size(); ++i) {
        if (idle_[i]->last_user == self) pick = i;
      }
      auto conn = std::move(idle_[pick]);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(pick));
      if (Gone(*conn)) {
        // Not handed out: nothing was sent on it, so the statement loses
        // nothing by going on the next one.
        --open_;
        continue;
      }
      conn->last_user = self;
      return Lease(this, std::move(conn));
    }
    ++open_;
    lock.unlock();
    auto made = Connect();
    if (!made) {
      std::lock_guard relock(mu_);
      --open_;
      cv_.notify_one();
      return made.error();
    }
    return Lease(this, std::move(*made));
  }

 private:
  // Whether the server end of an idle connection has gone. Nothing is owed
  // to an idle connection (no statement is under way and none listens for
  // notifications), so anything to read on it is the server's farewell (a
  // restart, or its backend ended) and the end of the stream.
  static bool Gone(const Conn& conn) {
    if (!conn.c->is_open() || conn.c->sock() < 0) return true;
    pollfd p{conn.c->sock(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  errors::Result<std::unique_ptr<Conn>> Connect() {
    auto conn = std::make_unique<Conn>();
    conn->last_user = std::this_thread::get_id();
    try {
      conn->c = std::make_unique<ParamsConnection>(params_);
    } catch (const pqxx::sql_error& e) {
      return FromSqlError(e);
    } catch (const std::exception& e) {
      return DbError("failed to connect to the database: " + Trimmed(e.what()), "08006");
    }
    conn->raw = conn->c->raw();
    int fd = conn->raw ? PQsocket(conn->raw) : -1;
    conn->watch_fd = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (conn->watch_fd < 0) return DbError("failed to connect to the database: no socket", "08006");
    if (PGcancel* cancel = PQgetCancel(conn->raw)) conn->cancel.reset(cancel, PQfreeCancel);
    // Times are read and written in UTC and ISO form whatever the server's
    // own settings, and no statement holds a connection (and its caller)
    // for ever. One round trip, within the connect time-out.
    bool broken = false;
    RoundTrip setup(*conn,
                    Deadline{DeadlineWatcher::Clock::now() + params_.connect_timeout,
                             "the connect time-out of " +
                                 std::to_string(params_.connect_timeout.count()) + " s"},
                    params_.cancel_timeout);
    auto st = setup.Run(
        [&] {
          pqxx::nontransaction tx(*conn->c);
          tx.exec("SET TIME ZONE 'UTC'; SET DateStyle TO ISO; SET statement_timeout = " +
                  std::to_string(params_.statement_timeout.count()));
        },
        &broken);
    if (!st.ok()) return st.error();
    return conn;
  }

  void Release(std::unique_ptr<Conn> conn, bool broken) {
    std::lock_guard lock(mu_);
    if (broken || !conn->c->is_open()) {
      --open_;
    } else {
      idle_.push_back(std::move(conn));
    }
    cv_.notify_one();
  }

  ConnParams params_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
};

class Store {
 public:
  explicit Store(ConnParams p) : main(std::make_shared<Pool>(std::move(p))) {}

  std::shared_ptr<Pool> PoolFor(const std::string& table) {
    if (!has_routes.load(std::memory_order_acquire)) return nullptr;  // the common case, lock-free
    std::lock_guard lock(mu);
    auto it = routes.find(table);
    return it == routes.end() ? nullptr : it->second;
  }

  std::shared_ptr<Pool> main;
  std::atomic<bool> has_routes{false};
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Pool>> routes;
};

struct TxState {
  std::mutex mu;
  std::optional<Pool::Lease> lease;
  std::unique_ptr<pqxx::work> work;
  bool done = false;
  int savepoints = 0;
  // Set when the transaction was ended on the client (its connection
  // closed) as a statement ran past this deadline: nothing more is sent.
  std::optional<std::string> cut;

  ~TxState() {
    if (!work || !lease) return;
    // Dropped unfinished: rolled back, within a statement's deadline.
    const ConnParams& p = lease->params();
    bool broken = false;
    RoundTrip trip(lease->conn(), StatementDeadline(p, std::nullopt), p.cancel_timeout);
    (void)trip.Run([&] { work->abort(); }, &broken);
    if (broken) lease->MarkBroken();
    work.reset();
  }
};

namespace {

struct Stmt {
  std::string sql;
  std::vector<std::optional<std::string>> params;
  // Statements the store builds are prepared once per connection; raw ones
  // (set-up, savepoints) are sent as they are.
  bool raw = false;

  std::string Next(const Arg& a) {
    params.push_back(a.text());
    return "$" + std::to_string(params.size());
  }
};

// Appends a condition text, numbering its "?" placeholders. Values must come
// as arguments, so quotes, semicolons, comments and "$" are refused.
errors::Status AppendText(const std::string& text, const Args& args, Stmt& s) {
  size_t used = 0;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'' || c == '"' || c == ';' || c == '$' || c == '\\' ||
        (c == '-' && i + 1 < text.size() && text[i + 1] == '-') ||
        (c == '/' && i + 1 < text.size() && text[i + 1] == '*')) {
      return errors::Error("condition \"" + text +
                           "\" holds a quote, semicolon or comment: pass values as arguments");
    }
    if (c == '?') {
      if (used == args.size()) break;
      out += s.Next(args[used++]);
    } else {
      out += c;
    }
  }
  size_t marks = static_cast<size_t>(std::count(text.begin(), text.end(), '?'));
  if (marks != args.size()) {
    return errors::Error("condition \"" + text + "\" has " + std::to_string(marks) +
                         " placeholders but " + std::to_string(args.size()) + " arguments");
  }
  s.sql += "(" + out + ")";
  return errors::Ok();
}

errors::Status AppendCond(const TableBase& t, const Cond& c, Stmt& s) {
  if (!c.text.empty()) return AppendText(c.text.str(), c.args, s);
  std::string out;
  for (const auto& [column, arg] : c.eq) {
    if (t.Find(column) == nullptr) {
      return errors::Error("table " + t.name() + " has no column \"" + column + "\"");
    }
    if (!out.empty()) out += " AND ";
    out += arg.text() ? column + " = " + s.Next(arg) : column + " IS NULL";
  }
  s.sql += "(" + out + ")";
  return errors::Ok();
}

}  // namespace

class StatementBuilder {
 public:
  // " WHERE ..." with the soft-delete filter, the row's key when `key_row`
  // is given and its key is set, and the handle's conditions. `conditioned`
  // tells whether a key or a condition limited it.
  static errors::Status Where(const DB& db, const TableBase& t, const void* key_row, Stmt& s,
                              bool* conditioned = nullptr) {
    bool any = false;
    auto add = [&](const std::string& part) {
      s.sql += any ? " AND " : " WHERE ";
      any = true;
      s.sql += part;
    };
    if (const ColumnInfo* del = t.deleted_at()) add(del->name + " IS NULL");
    bool limited = false;
    if (key_row != nullptr) {
      const ColumnInfo* pk = t.primary_key();
      if (pk != nullptr && !pk->is_zero(key_row)) {
        auto arg = pk->get(key_row);
        if (!arg) return arg.error();
        add(pk->name + " = " + s.Next(*arg));
        limited = true;
      }
    }
    for (const auto* conds : {&db.scopes_, &db.conds_}) {
      for (const Cond& c : *conds) {
        s.sql += any ? " AND " : " WHERE ";
        any = true;
        if (auto st = AppendCond(t, c, s); !st.ok()) return st;
        if (conds == &db.conds_) limited = true;
      }
    }
    if (conditioned) *conditioned = limited;
    return errors::Ok();
  }

  static errors::Result<std::string> OrderBy(const DB& db, const TableBase& t) {
    if (db.order_.empty()) return std::string();
    std::string column = db.order_, dir = "ASC";
    if (auto blank = db.order_.find(' '); blank != std::string::npos) {
      column = db.order_.substr(0, blank);
      std::string rest = strutil::AsciiLower(db.order_.substr(blank + 1));
      if (rest == "desc") {
        dir = "DESC";
      } else if (rest != "asc") {
        return errors::Error("cannot order by \"" + db.order_ + "\"");
      }
    }
    if (t.Find(column) == nullptr) {
      return errors::Error("cannot order by \"" + db.order_ + "\": table " + t.name() +
                           " has no such column");
    }
    return column + " " + dir;
  }

  // Bound like any value, so pages share one prepared statement.
  static void Paging(const DB& db, Stmt& s) {
    if (db.limit_ >= 0) s.sql += " LIMIT " + s.Next(Arg(db.limit_));
    if (db.offset_ >= 0) s.sql += " OFFSET " + s.Next(Arg(db.offset_));
  }

  // Runs the statement on the handle's transaction or on a pooled
  // connection of the table's database.
  static errors::Result<pqxx::result> Run(const DB& db, const std::string& table, const Stmt& s) {
    if (!db.store_) return DbError("no database");
    std::shared_ptr<Pool> routed = table.empty() ? nullptr : db.store_->PoolFor(table);
    std::vector<const char*> params;
    params.reserve(s.params.size());
    for (const auto& p : s.params) params.push_back(p ? p->c_str() : nullptr);
    auto dyn = pqxx::prepare::make_dynamic_params(params);

    pqxx::result result;
    bool broken = false;
    if (db.tx_ && !routed) {
      std::lock_guard lock(db.tx_->mu);
      if (db.tx_->done) return ErrInvalidTransaction;
      if (db.tx_->cut) return RolledBack(*db.tx_->cut);
      Pool::Lease& lease = *db.tx_->lease;
      const ConnParams& p = lease.params();
      RoundTrip trip(lease.conn(), StatementDeadline(p, db.deadline_), p.cancel_timeout,
                     Role::kInTransaction);
      auto st = trip.Run([&] { result = Exec(*db.tx_->work, lease.conn(), s, dyn); }, &broken);
      if (broken) lease.MarkBroken();
      if (trip.cut()) db.tx_->cut = trip.cut();
      if (!st.ok()) return st.error();
      return result;
    }
    // A deadline that has passed takes no connection (nor opens one).
    if (db.deadline_ && DeadlineWatcher::Clock::now() >= *db.deadline_) {
      return NotSent("the caller's deadline");
    }
    Pool& pool = routed ? *routed : *db.store_->main;
    auto lease = pool.Acquire(db.deadline_);
    if (!lease) return lease.error();
    Conn& conn = lease->conn();
    const ConnParams& p = lease->params();
    RoundTrip trip(conn, StatementDeadline(p, db.deadline_), p.cancel_timeout, Role::kAutocommit);
    auto st = trip.Run(
        [&] {
          if (!conn.autocommit) conn.autocommit = std::make_unique<pqxx::nontransaction>(*conn.c);
          result = Exec(*conn.autocommit, conn, s, dyn);
        },
        &broken);
    if (!st.ok()) conn.autocommit.reset();
    if (broken) lease->MarkBroken();
    if (!st.ok()) return st.error();
    return result;
  }

  template <class Tx, class Dyn>
  static pqxx::result Exec(Tx& tx, Conn& conn, const Stmt& s, const Dyn& dyn) {
    if (s.raw) return s.params.empty() ? tx.exec(s.sql) : tx.exec_params(s.sql, dyn);
    auto it = conn.prepared.find(s.sql);
    if (it == conn.prepared.end()) {
      std::string name = "zs" + std::to_string(conn.prepared.size());
      conn.c->prepare(name, s.sql);
      it = conn.prepared.emplace(s.sql, name).first;
    }
    return tx.exec_prepared(it->second, dyn);
  }
};

namespace {

errors::Status ReadRow(const TableBase& t, const pqxx::row& r, void* row) {
  const auto& cols = t.columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    const pqxx::field f = r[static_cast<pqxx::row::size_type>(i)];
    auto st = cols[i].read(row, f.is_null() ? nullptr : f.c_str());
    if (!st.ok()) {
      return errors::Error("reading " + t.name() + "." + cols[i].name + ": " +
                           st.error().Message());
    }
  }
  return errors::Ok();
}

timeutil::Time Now() {
  return timeutil::FromSys(
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

}  // namespace

errors::Result<DB> DB::Open(const ConnParams& params) {
  DB db;
  db.store_ = std::make_shared<Store>(params);
  auto lease = db.store_->main->Acquire();  // fails early on bad settings
  if (!lease) return lease.error();
  return db;
}

DB DB::Where(Cond cond) const {
  DB d = *this;
  if (!cond.empty()) d.conds_.push_back(std::move(cond));
  return d;
}
DB DB::Scope(Cond cond) const {
  DB d = *this;
  if (!cond.empty()) d.scopes_.push_back(std::move(cond));
  return d;
}
DB DB::Order(std::string order) const {
  DB d = *this;
  d.order_ = std::move(order);
  return d;
}
DB DB::Limit(int64_t n) const {
  DB d = *this;
  d.limit_ = n;
  return d;
}
DB DB::Offset(int64_t n) const {
  DB d = *this;
  d.offset_ = n;
  return d;
}
DB DB::WithDeadline(std::chrono::steady_clock::time_point deadline) const {
  DB d = *this;
  if (!d.deadline_ || deadline < *d.deadline_) d.deadline_ = deadline;
  return d;
}

errors::Status DB::FirstImpl(const TableBase& t, void* row) const {
  Stmt s;
  s.sql = "SELECT " + t.select_list() + " FROM " + t.name();
  if (auto st = StatementBuilder::Where(*this, t, row, s); !st.ok()) return st;
  auto order = StatementBuilder::OrderBy(*this, t);
  if (!order) return order.error();
  const ColumnInfo* pk = t.primary_key();
  std::string by = *order;
  if (pk) by += (by.empty() ? "" : ", ") + pk->name;
  if (!by.empty()) s.sql += " ORDER BY " + by;
  s.sql += " LIMIT 1";
  auto r = StatementBuilder::Run(*this, t.name(), s);
  if (!r) return r.error();
  if (r->empty()) return ErrRecordNotFound;
  return ReadRow(t, (*r)[0], row);
}

errors::Status DB::FindImpl(const TableBase& t, const std::function<void*()>& next) const {
  Stmt s;
  s.sql = "SELECT " + t.select_list() + " FROM " + t.name();
  if (auto st = StatementBuilder::Where(*this, t, nullptr, s); !st.ok()) return st;
  auto order = StatementBuilder::OrderBy(*this, t);
  if (!order) return order.error();
  const ColumnInfo* pk = t.primary_key();
  if (!order->empty()) {
    s.sql += " ORDER BY " + *order;
  } else if (pk) {
    s.sql += " ORDER BY " + pk->name;
  }
  StatementBuilder::Paging(*this, s);
  auto r = StatementBuilder::Run(*this, t.name(), s);
  if (!r) return r.error();
  for (const auto& row : *r) {
    if (auto st = ReadRow(t, row, next()); !st.ok()) return st;
  }
  return errors::Ok();
}

errors::Result<int64_t> DB::CountImpl(const TableBase& t) const {
  Stmt s;
  s.sql = "SELECT count(*) FROM " + t.name();
  if (auto st = StatementBuilder::Where(*this, t, nullptr, s); !st.ok()) return st.error();
  auto r = StatementBuilder::Run(*this, t.name(), s);
  if (!r) return r.error();
  return (*r)[0][0].as<int64_t>();
}

errors::Result<int64_t> DB::CreateImpl(const TableBase& t, void* row) const {
  if (auto st = t.RunBeforeCreate(row); !st.ok()) return st.error();
  timeutil::Time now = Now();
  Stmt s;
  std::string names, values;
  for (const ColumnInfo& c : t.columns()) {
    if ((c.flags & (kCreatedAt | kUpdatedAt)) && c.is_zero(row) && c.set_time) {
      c.set_time(row, now);
    }
    if ((c.flags & (kAutoIncrement | kDefault)) && c.is_zero(row)) continue;
    auto arg = c.get(row);
    if (!arg) return arg.error();
    names += (names.empty() ? "" : ", ") + c.name;
    values += (values.empty() ? "" : ", ") + s.Next(*arg);
  }
  s.sql = "INSERT INTO " + t.name() + " (" + names + ") VALUES (" + values + ") RETURNING " +
          t.select_list();
  auto r = StatementBuilder::Run(*this, t.name(), s);
  if (!r) return r.error();
  if (r->size() == 1) {
    if (auto st = ReadRow(t, (*r)[0], row); !st.ok()) return st.error();
  }
  return static_cast<int64_t>(r->size());
}

errors::Result<int64_t> DB::UpdatesImpl(const TableBase& t, void* row,
                                        const std::string& only_column) const {
  if (auto st = t.RunBeforeSave(row); !st.ok()) return st.error();
  Stmt s;
  std::string sets;
  auto set = [&](const ColumnInfo& c) -> errors::Status {
    auto arg = c.get(row);
    if (!arg) return arg.error();
    sets += (sets.empty() ? "" : ", ") + c.name + " = " + s.Next(*arg);
    return errors::Ok();
  };
  if (!only_column.empty()) {
    const ColumnInfo* c = t.Find(only_column);
    if (c == nullptr || (c->flags & kPrimaryKey)) {
      return errors::Error("table " + t.name() + " has no column \"" + only_column +
                           "\" to update");
    }
    if (auto st = set(*c); !st.ok()) return st.error();
  } else {
    for (const ColumnInfo& c : t.columns()) {
      if (c.flags & (kPrimaryKey | kCreatedAt | kUpdatedAt | kDeletedAt)) continue;
      if (c.is_zero(row)) continue;
      if (auto st = set(c); !st.ok()) return st.error();
    }
  }
  timeutil::Time now = Now();
  for (const ColumnInfo& c : t.columns()) {
    if ((c.flags & kUpdatedAt) && c.set_time && c.name != only_column) {
      c.set_time(row, now);
      if (auto st = set(c); !st.ok()) return st.error();
    }
  }
  if (sets.empty()) return errors::Error("nothing to update in " + t.name());
  s.sql = "UPDATE " + t.name() + " SET " + sets;
  bool conditioned = false;
  if (auto st = StatementBuilder::Where(*this, t, row, s, &conditioned); !st.ok()) {
    return st.error();
  }
  if (!conditioned) return ErrMissingWhere;
  auto r = StatementBuilder::Run(*this, t.name(), s);
  if (!r) return r.error();
  return static_cast<int64_t>(r->affected_rows());
}

errors::Result<int64_t> DB::DeleteImpl(const TableBase& t, const void* row) const {
  Stmt s;
  if (const ColumnInfo* del = t.deleted_at()) {
    s.sql = "UPDATE " + t.name() + " SET " + del->name + " = " + s.Next(Arg(Now()));
  } else {
    s.sql = "DELETE FROM " + t.name();
  }
  bool conditioned = false;
  if (auto st = StatementBuilder::Where(*this, t, row, s, &conditioned); !st.ok()) {
    return st.error();
  }
  if (!conditioned) return ErrMissingWhere;
  auto r = StatementBuilder::Run(*this, t.name(), s);
  if (!r) return r.error();
  return static_cast<int64_t>(r->affected_rows());
}

errors::Result<int64_t> DB::Exec(const std::string& sql, const Args& args) const {
  Stmt s;
  s.sql = sql;
  s.raw = true;
  for (const Arg& a : args) s.params.push_back(a.text());
  auto r = StatementBuilder::Run(*this, "", s);
  if (!r) return r.error();
  return static_cast<int64_t>(r->affected_rows());
}

errors::Result<DB> DB::Begin() const {
  if (!store_) return DbError("no database");
  auto cannot = [](const errors::Error& e) {
    return errors::Error("cannot begin a transaction: " + e.Message(), e.payload());
  };
  // A deadline that has passed takes no connection (nor opens one).
  if (deadline_ && DeadlineWatcher::Clock::now() >= *deadline_) {
    return cannot(NotSent("the caller's deadline"));
  }
  auto lease = store_->main->Acquire(deadline_);
  if (!lease) return lease.error();
  DB d = *this;
  d.tx_ = std::make_shared<TxState>();
  d.tx_->lease.emplace(std::move(*lease));
  Conn& conn = d.tx_->lease->conn();
  conn.autocommit.reset();
  const ConnParams& p = d.tx_->lease->params();
  bool broken = false;
  RoundTrip trip(conn, StatementDeadline(p, deadline_), p.cancel_timeout, Role::kInTransaction);
  auto st = trip.Run([&] { d.tx_->work = std::make_unique<pqxx::work>(*conn.c); }, &broken);
  // Dropped only when the round trip left it in doubt: one that nothing was
  // sent on (the deadline passed first), or whose server answered, is as
  // good as it was.
  if (broken) d.tx_->lease->MarkBroken();
  if (!st.ok()) return cannot(st.error());
  return d;
}

errors::Status DB::Commit() const { return EndTransaction(true); }

errors::Status DB::Rollback() const { return EndTransaction(false); }

errors::Status DB::EndTransaction(bool commit) const {
  if (!tx_) return ErrInvalidTransaction;
  std::lock_guard lock(tx_->mu);
  if (tx_->done) return ErrInvalidTransaction;
  tx_->done = true;
  errors::Status st;
  if (tx_->cut) {
    // Its connection is closed already: the server rolls it back.
    if (commit) st = RolledBack(*tx_->cut);
  } else {
    const ConnParams& p = tx_->lease->params();
    bool broken = false;
    RoundTrip trip(tx_->lease->conn(), StatementDeadline(p, deadline_), p.cancel_timeout,
                   commit ? Role::kCommit : Role::kOther);
    st = trip.Run(
        [&] {
          if (commit) {
            tx_->work->commit();
          } else {
            tx_->work->abort();
          }
        },
        &broken);
    if (broken) tx_->lease->MarkBroken();
    if (!trip.sent()) {
      // The caller's deadline passed first. Ending the transaction with a
      // ROLLBACK would take a round trip past it (and wait without a bound
      // on a path gone quiet): its connection is closed instead, which rolls
      // it back as surely.
      ShutDown(tx_->lease->conn());
      tx_->lease->MarkBroken();
      if (!commit) st = errors::Ok();
    }
  }
  tx_->work.reset();
  tx_->lease.reset();
  return st;
}

errors::Status DB::Transaction(const std::function<errors::Status(const DB&)>& fn) const {
  if (tx_) {
    std::string name;
    {
      std::lock_guard lock(tx_->mu);
      name = "zel_sp" + std::to_string(++tx_->savepoints);
    }
    if (auto r = Exec("SAVEPOINT " + name); !r) return r.error();
    errors::Status st = fn(*this);
    if (st.ok()) {
      if (auto r = Exec("RELEASE SAVEPOINT " + name); !r) return r.error();
      return st;
    }
    (void)Exec("ROLLBACK TO SAVEPOINT " + name);
    return st;
  }
  auto tx = Begin();
  if (!tx) return tx.error();
  errors::Status st = fn(*tx);
  if (!st.ok()) {
    (void)tx->Rollback();
    return st;
  }
  return tx->Commit();
}

errors::Status DB::AddResolver(const ConnParams& params, const std::string& table) const {
  if (!store_) return DbError("no database");
  auto pool = std::make_shared<Pool>(params);
  {
    auto lease = pool->Acquire();
    if (!lease) return lease.error();
  }
  std::lock_guard lock(store_->mu);
  if (store_->routes.count(table)) {
    return errors::Error("a resolver for table " + table + " is already registered");
  }
  store_->routes[table] = std::move(pool);
  store_->has_routes.store(true, std::memory_order_release);
  return errors::Ok();
}

}  // namespace rowstore
