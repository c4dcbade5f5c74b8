#include "db/report_functions.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/json.h"

namespace vorna {

namespace {

// Values are kept as bytes: a type, then a whole number or a real (8 bytes) or a length (4 bytes)
// and the text or blob. Values SQLite's grouping takes as equal (3 and 3.0) get the same bytes, so a
// group's key compares as bytes.
void append_value(std::string& out, sqlite3_value* v) {
  int type = sqlite3_value_type(v);
  std::int64_t i = 0;
  double r = 0;
  if (type == SQLITE_INTEGER) {
    i = sqlite3_value_int64(v);
  } else if (type == SQLITE_FLOAT) {
    r = sqlite3_value_double(v);
    if (r >= -9223372036854775808.0 && r < 9223372036854775808.0 && static_cast<double>(static_cast<std::int64_t>(r)) == r) {
      type = SQLITE_INTEGER;
      i = static_cast<std::int64_t>(r);
    }
  }
  out.push_back(static_cast<char>(type));
  switch (type) {
    case SQLITE_INTEGER:
      out.append(reinterpret_cast<const char*>(&i), sizeof i);
      break;
    case SQLITE_FLOAT:
      out.append(reinterpret_cast<const char*>(&r), sizeof r);
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const char* p = type == SQLITE_TEXT ? reinterpret_cast<const char*>(sqlite3_value_text(v))
                                          : static_cast<const char*>(sqlite3_value_blob(v));
      const auto n = static_cast<std::uint32_t>(sqlite3_value_bytes(v));
      out.append(reinterpret_cast<const char*>(&n), sizeof n);
      if (p && n) out.append(p, n);
      break;
    }
    default:
      break;
  }
}

// One value read back from its bytes; `p` moves past it.
struct Value {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double r = 0;
  std::string_view s;
};

Value read_value(const char*& p) {
  Value v;
  v.type = static_cast<unsigned char>(*p++);
  switch (v.type) {
    case SQLITE_INTEGER:
      std::memcpy(&v.i, p, sizeof v.i);
      p += sizeof v.i;
      break;
    case SQLITE_FLOAT:
      std::memcpy(&v.r, p, sizeof v.r);
      p += sizeof v.r;
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      std::uint32_t n = 0;
      std::memcpy(&n, p, sizeof n);
      p += sizeof n;
      v.s = std::string_view(p, n);
      p += n;
      break;
    }
    default:
      break;
  }
  return v;
}

// The order SQLite sorts values in: none, then numbers, then texts, then blobs, these by their bytes.
int rank(int type) {
  switch (type) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return 1;
    case SQLITE_TEXT:
      return 2;
    default:
      return 3;
  }
}

int compare(const Value& a, const Value& b) {
  const int ra = rank(a.type);
  const int rb = rank(b.type);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) return 0;
  if (ra == 1) {
    if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    const double x = a.type == SQLITE_INTEGER ? static_cast<double>(a.i) : a.r;
    const double y = b.type == SQLITE_INTEGER ? static_cast<double>(b.i) : b.r;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int c = a.s.compare(b.s);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// SUM as SQLite adds: whole numbers stay whole, any other value makes the sum a real; none when
// no value was added.
struct Sum {
  bool any = false;
  bool real = false;
  bool overflow = false;
  std::int64_t i = 0;
  double r = 0;

  void add(sqlite3_value* v) {
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) return;
    any = true;
    if (type == SQLITE_INTEGER && !real) {
      if (__builtin_add_overflow(i, sqlite3_value_int64(v), &i)) overflow = true;
      return;
    }
    if (!real) {
      real = true;
      r = static_cast<double>(i);
    }
    r += sqlite3_value_double(v);
  }
};

enum Arg { kItem, kCost, kSku, kName, kVariant, kQuantity, kSubtotal, kAgain, kPlace, kAt, kSaleId, kIdx, kShared, kArgs };
constexpr int kKeys = 5;
// A line's place begins with its time plus 10^15: times from 0 to this have sixteen digits there.
constexpr std::int64_t kPaddedSeconds = 9'000'000'000'000'000;

// A group keeps its key, its first line's place and that line's at, sale_id and idx as bytes in the
// state's store, so a year's ten thousand groups sit in two arrays.
struct Group {
  std::uint64_t hash = 0;
  std::uint32_t key = 0, key_bytes = 0;
  std::uint32_t place = 0, place_bytes = 0;
  std::uint32_t first = 0, first_bytes = 0;
  bool placed = false;
  // The first line's time when it is a whole number of seconds that its place begins with, padded
  // to the same width as any other such time: a line of a later second then comes after it.
  bool timed = false;
  std::int64_t first_at = 0;
  std::int64_t lines = 0;
  Sum quantity, subtotal, again;
};

std::uint64_t hash_bytes(std::string_view s);

std::uint32_t keep_bytes(std::string& store, std::string_view s) {
  const auto at = static_cast<std::uint32_t>(store.size());
  store.append(s);
  return at;
}

// The groups found so far, found again by their key's bytes (open addressing: a slot holds a
// group's index plus one, or 0), and the bytes of their keys and kept values.
struct Groups {
  std::vector<Group> groups;
  std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(1024, 0);
  std::string bytes;
  std::string key;  // the row's key, built here before it is looked for

  std::string_view at(std::uint32_t from, std::uint32_t n) const { return std::string_view(bytes).substr(from, n); }

  // The index of the group whose key is `key`, made when there is none; `made` says which.
  std::uint32_t find(bool& made) {
    const std::uint64_t h = hash_bytes(key);
    size_t i = h & (slots.size() - 1);
    for (; slots[i]; i = (i + 1) & (slots.size() - 1)) {
      const Group& g = groups[slots[i] - 1];
      if (g.hash == h && at(g.key, g.key_bytes) == key) {
        made = false;
        return slots[i] - 1;
      }
    }
    if (groups.size() >= UINT32_MAX / 2 || bytes.size() >= UINT32_MAX / 2) throw std::bad_alloc();
    const auto g = static_cast<std::uint32_t>(groups.size());
    Group& group = groups.emplace_back();
    group.hash = h;
    group.key_bytes = static_cast<std::uint32_t>(key.size());
    group.key = keep_bytes(bytes, key);
    slots[i] = g + 1;
    if (groups.size() * 2 > slots.size()) grow();
    made = true;
    return g;
  }

  void grow() {
    std::vector<std::uint32_t> bigger(slots.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
      size_t i = groups[g].hash & mask;
      while (bigger[i]) i = (i + 1) & mask;
      bigger[i] = g + 1;
    }
    slots.swap(bigger);
  }
};

struct State : Groups {
  bool shared_read = false;
  std::unordered_set<std::int64_t> shared;
};

std::uint64_t hash_bytes(std::string_view s) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 29);
}

void read_shared(State& st, sqlite3_value* v) {
  st.shared_read = true;
  if (sqlite3_value_type(v) != SQLITE_TEXT) return;
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const auto list = Json::parse(std::string_view(t ? t : "", static_cast<size_t>(sqlite3_value_bytes(v))), nullptr, false);
  if (!list.is_array()) return;
  for (const auto& at : list) {
    if (at.is_number_integer()) st.shared.insert(at.get<std::int64_t>());
  }
}

void step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto** slot = static_cast<State**>(sqlite3_aggregate_context(ctx, sizeof(State*)));
  if (!slot) return sqlite3_result_error_nomem(ctx);
  try {
    if (!*slot) *slot = new State;
    State& st = **slot;
    if (!st.shared_read) read_shared(st, argv[kShared]);
    st.key.clear();
    for (int k = 0; k < kKeys; ++k) append_value(st.key, argv[k]);
    bool made = false;
    Group* g = &st.groups[st.find(made)];
    ++g->lines;
    g->quantity.add(argv[kQuantity]);
    g->subtotal.add(argv[kSubtotal]);
    g->again.add(argv[kAgain]);
    // The first line of a group is the one with the smallest place; a line with none places the
    // group only while no line has one.
    sqlite3_value* place = argv[kPlace];
    const bool has_place = sqlite3_value_type(place) != SQLITE_NULL;
    std::string_view here;
    if (has_place) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(place));
      here = std::string_view(t ? t : "", static_cast<size_t>(sqlite3_value_bytes(place)));
    }
    sqlite3_value* at = argv[kAt];
    const bool timed = has_place && sqlite3_value_type(at) == SQLITE_INTEGER && sqlite3_value_int64(at) >= 0 &&
                       sqlite3_value_int64(at) < kPaddedSeconds;
    const bool later = timed && g->timed && sqlite3_value_int64(at) > g->first_at;
    if (g->lines == 1 || (has_place && !later && (!g->placed || here < st.at(g->place, g->place_bytes)))) {
      g->placed = has_place;
      g->timed = timed;
      g->first_at = timed ? sqlite3_value_int64(at) : 0;
      g->place_bytes = static_cast<std::uint32_t>(here.size());
      g->place = keep_bytes(st.bytes, here);
      st.key.clear();
      append_value(st.key, argv[kAt]);
      append_value(st.key, argv[kSaleId]);
      append_value(st.key, argv[kIdx]);
      g->first_bytes = static_cast<std::uint32_t>(st.key.size());
      g->first = keep_bytes(st.bytes, st.key);
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

void write_number(std::string& out, std::int64_t i) {
  char b[24];
  const auto [end, ec] = std::to_chars(b, b + sizeof b, i);
  out.append(b, end);
}

void write_real(std::string& out, double r) {
  if (std::isnan(r)) {
    out += "null";
  } else if (std::isinf(r)) {
    out += r < 0 ? "-9e999" : "9e999";
  } else {
    char b[32];
    std::snprintf(b, sizeof b, "%.17g", r);
    out += b;
  }
}

void write_text(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(from, i - from));
    from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(c));
        out += u;
      }
    }
  }
  out.append(s.substr(from));
  out.push_back('"');
}

// A value as JSON: texts and blobs as strings (a blob's bytes as the text they hold).
void write_value(std::string& out, const Value& v) {
  switch (v.type) {
    case SQLITE_INTEGER:
      write_number(out, v.i);
      break;
    case SQLITE_FLOAT:
      write_real(out, v.r);
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      write_text(out, v.s);
      break;
    default:
      out += "null";
  }
}

void write_sum(std::string& out, const Sum& s) {
  if (!s.any) out += "null";
  else if (s.real) write_real(out, s.r);
  else write_number(out, s.i);
}

// A group's values read back: the key's five, then its first line's at, sale_id and idx.
struct Row {
  Value key[kKeys];
  Value at, sale_id, idx;
  const Group* group;
};

void finish(sqlite3_context* ctx) {
  auto** slot = static_cast<State**>(sqlite3_aggregate_context(ctx, 0));
  std::unique_ptr<State> st(slot ? *slot : nullptr);
  if (slot) *slot = nullptr;
  try {
    std::vector<Row> rows;
    std::vector<const Row*> order;
    if (st) {
      rows.reserve(st->groups.size());
      for (const auto& g : st->groups) {
        if (g.quantity.overflow || g.subtotal.overflow || g.again.overflow) return sqlite3_result_error(ctx, "integer overflow", -1);
        Row& r = rows.emplace_back();
        r.group = &g;
        const char* p = st->bytes.data() + g.key;
        for (auto& k : r.key) k = read_value(p);
        p = st->bytes.data() + g.first;
        r.at = read_value(p);
        r.sale_id = read_value(p);
        r.idx = read_value(p);
      }
      order.reserve(rows.size());
      for (const auto& r : rows) order.push_back(&r);
      std::sort(order.begin(), order.end(), [](const Row* a, const Row* b) {
        for (int k = 0; k < kKeys; ++k) {
          if (const int c = compare(a->key[k], b->key[k]); c != 0) return c < 0;
        }
        return false;
      });
    }
    std::string out;
    out.reserve(64 + (st ? st->bytes.size() : 0) + order.size() * 48);
    out.push_back('[');
    auto column = [&](bool first, auto&& write) {
      if (!first) out.push_back(',');
      out.push_back('[');
      for (size_t i = 0; i < order.size(); ++i) {
        if (i) out.push_back(',');
        write(*order[i]);
      }
      out.push_back(']');
    };
    // Columns in the answer's order: the key as item_id, sku, name, variant, cost.
    static constexpr int kKeyColumns[] = {kItem, kSku, kName, kVariant, kCost};
    bool first = true;
    for (const int k : kKeyColumns) {
      column(first, [&](const Row& r) { write_value(out, r.key[k]); });
      first = false;
    }
    column(false, [&](const Row& r) { write_sum(out, r.group->quantity); });
    column(false, [&](const Row& r) { write_sum(out, r.group->subtotal); });
    column(false, [&](const Row& r) { write_number(out, r.group->lines); });
    column(false, [&](const Row& r) {
      const Group& g = *r.group;
      if (!g.again.any) out += "null";
      else if (g.again.real) write_real(out, static_cast<double>(g.lines) - g.again.r);
      else write_number(out, g.lines - g.again.i);
    });
    column(false, [&](const Row& r) { write_value(out, r.at); });
    // A group's first sale is named only when another sale was made in the same second.
    column(false, [&](const Row& r) {
      if (r.at.type == SQLITE_INTEGER && st->shared.count(r.at.i)) write_value(out, r.sale_id);
      else out += "null";
    });
    column(false, [&](const Row& r) { write_value(out, r.idx); });
    out.push_back(']');
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

// ---- group_rows ---------------------------------------------------------------------------------

struct Aggregate {
  Sum sum;
  bool has = false;
  std::uint32_t at = 0, bytes = 0;  // a MIN's or MAX's value in the state's store
};

// Its groups use only their key and count of rows; their sums and extremes lie in `values`.
struct RowsState : Groups {
  std::string spec;  // a letter for each argument after the first
  size_t aggregates = 0;
  std::vector<Aggregate> values;  // `aggregates` for each group
};

void rows_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto** slot = static_cast<RowsState**>(sqlite3_aggregate_context(ctx, sizeof(RowsState*)));
  if (!slot) return sqlite3_result_error_nomem(ctx);
  try {
    if (!*slot) {
      auto st = std::make_unique<RowsState>();
      const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      st->spec.assign(t ? t : "", t ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0);
      if (st->spec.size() != static_cast<size_t>(argc - 1) || st->spec.find_first_not_of("k+<>") != std::string::npos) {
        return sqlite3_result_error(ctx, "group_rows: the first argument must give k, +, < or > for each argument after it", -1);
      }
      for (const char c : st->spec) st->aggregates += c != 'k';
      *slot = st.release();
    }
    RowsState& st = **slot;
    st.key.clear();
    for (size_t a = 0; a < st.spec.size(); ++a) {
      if (st.spec[a] == 'k') append_value(st.key, argv[a + 1]);
    }
    bool made = false;
    const std::uint32_t g = st.find(made);
    if (made) st.values.resize(st.values.size() + st.aggregates);
    ++st.groups[g].lines;
    Aggregate* agg = st.values.data() + static_cast<size_t>(g) * st.aggregates;
    for (size_t a = 0; a < st.spec.size(); ++a) {
      const char op = st.spec[a];
      if (op == 'k') continue;
      sqlite3_value* v = argv[a + 1];
      if (op == '+') {
        agg->sum.add(v);
      } else if (sqlite3_value_type(v) != SQLITE_NULL) {
        st.key.clear();
        append_value(st.key, v);
        bool replace = !agg->has;
        if (!replace) {
          const char* p = st.key.data();
          const char* q = st.bytes.data() + agg->at;
          const int c = compare(read_value(p), read_value(q));
          replace = op == '<' ? c < 0 : c > 0;
        }
        if (replace) {
          agg->has = true;
          agg->bytes = static_cast<std::uint32_t>(st.key.size());
          agg->at = keep_bytes(st.bytes, st.key);
        }
      }
      ++agg;
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

void rows_finish(sqlite3_context* ctx) {
  auto** slot = static_cast<RowsState**>(sqlite3_aggregate_context(ctx, 0));
  std::unique_ptr<RowsState> st(slot ? *slot : nullptr);
  if (slot) *slot = nullptr;
  try {
    std::string out = "[";
    if (st) {
      struct Keyed {
        std::vector<Value> key;
        std::uint32_t group;
      };
      std::vector<Keyed> order;
      order.reserve(st->groups.size());
      for (std::uint32_t g = 0; g < st->groups.size(); ++g) {
        const Aggregate* agg = st->values.data() + static_cast<size_t>(g) * st->aggregates;
        for (size_t a = 0; a < st->aggregates; ++a) {
          if (agg[a].sum.overflow) return sqlite3_result_error(ctx, "integer overflow", -1);
        }
        Keyed& k = order.emplace_back();
        k.group = g;
        const char* p = st->bytes.data() + st->groups[g].key;
        for (const char c : st->spec) {
          if (c == 'k') k.key.push_back(read_value(p));
        }
      }
      std::sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
        for (size_t k = 0; k < a.key.size(); ++k) {
          if (const int c = compare(a.key[k], b.key[k]); c != 0) return c < 0;
        }
        return false;
      });
      for (size_t r = 0; r < order.size(); ++r) {
        if (r) out.push_back(',');
        out.push_back('[');
        const Keyed& k = order[r];
        const Aggregate* agg = st->values.data() + static_cast<size_t>(k.group) * st->aggregates;
        size_t key = 0;
        for (const char c : st->spec) {
          if (c == 'k') {
            write_value(out, k.key[key++]);
          } else if (c == '+') {
            write_sum(out, agg->sum);
            ++agg;
          } else {
            if (agg->has) {
              const char* p = st->bytes.data() + agg->at;
              write_value(out, read_value(p));
            } else {
              out += "null";
            }
            ++agg;
          }
          out.push_back(',');
        }
        write_number(out, st->groups[k.group].lines);
        out.push_back(']');
      }
    }
    out.push_back(']');
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

int install_report_functions(sqlite3* db) {
  const int rc = sqlite3_create_function_v2(db, "line_groups", kArgs, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                                            step, finish, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "group_rows", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr, rows_step,
                                    rows_finish, nullptr);
}

}  // namespace vorna
