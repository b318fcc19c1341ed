/*
 * Keeps synced objects in memory by kind and key, and serves pull, push and device registration
 * over HTTP. The peer's callback runs answer, which tries injected replies first, then checks the
 * token and device id, then routes. Pushed, seeded and tombstoned objects all go through
 * store_locked, where the newer timestamp wins and each stored write takes the next number of one
 * sequence shared by all kinds. Pull cursors are positions in that sequence. One mutex guards this
 * state and isn't recursive, so a method holding it must not call one that locks.
 */
#include "testing/cloud_sync_server.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "core/json/text_reader.h"
#include "core/text/percent_decoding.h"

namespace tandrel::testing {
namespace {

std::string_view path_of(const std::string& target) {
  return std::string_view(target).substr(0, target.find('?'));
}

// Splits on "&" and then on the first "=", so "kind=rule&since=0" gives two entries. A name
// without "=" maps to an empty string, and a repeated name keeps its last value.
std::map<std::string, std::string> query_of(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    out[percent_decode(pair.substr(0, eq), true)] =
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// The whole text must be a number that fits the type: "12" parses, while "", "12x" and an
// overflowing value give none. For an unsigned type "-1" gives none too.
template <class I>
std::optional<I> number_of(const std::string& text) {
  I value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A missing or non-integer member counts as the smallest int64, so it loses to any real time.
// Unsigned values too large for int64 are clamped to its maximum instead of wrapping to a negative
// time.
int64_t member_ms(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  if (v == nullptr) return std::numeric_limits<int64_t>::min();
  if (const int64_t* i = v->as_i64()) return *i;
  if (const uint64_t* u = v->as_u64()) {
    return *u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(*u);
  }
  return std::numeric_limits<int64_t>::min();
}

// The time an object speaks for: its deletion for a tombstone, else its update.
int64_t effective_ms(const JsonValue& object) {
  // Takes the later of the two times: updated_at_ms 100 with deleted_at_ms 250 gives 250, and an
  // object with neither gives the smallest int64.
  return std::max(member_ms(object, "updated_at_ms"), member_ms(object, "deleted_at_ms"));
}

// Kinds listed here are keyed by an id inside the object. For any other kind push and seed use the
// device id, so each device holds one object of that kind.
std::optional<std::string_view> id_key_of(std::string_view kind) {
  if (kind == "rule") return "rule_id";
  if (kind == "reminder") return "reminder_id";
  if (kind == "memory") return "memory_id";
  if (kind == "mail_event") return "event_id";
  return std::nullopt;
}

ScriptedReply envelope(JsonValue data) {
  JsonValue body = JsonValue::object();
  body.set("code", 0);
  body.set("msg", "ok");
  body.set("data", std::move(data));
  return ScriptedReply::raw(200, body.dump());
}

ScriptedReply error_reply(int status, std::string_view message) {
  JsonValue body = JsonValue::object();
  body.set("error", message);
  return ScriptedReply::raw(status, body.dump());
}

}  // namespace

std::unique_ptr<CloudSyncServer> CloudSyncServer::start(std::string& why, std::string access_token,
                                                        std::string user_id) {
  std::unique_ptr<CloudSyncServer> s(new CloudSyncServer());
  // The token and user id are set before the peer starts, since a request may arrive as soon as it
  // listens and answer reads both.
  s->token_ = std::move(access_token);
  s->user_id_ = std::move(user_id);
  s->peer_ = HttpPeer::start(
      why, [p = s.get()](const RecordedRequest& request) { return p->answer(request); });
  if (!s->peer_) return nullptr;
  return s;
}

std::string CloudSyncServer::base_url() const { return peer_->url(); }

// The caller must hold mu_. Returns false when the stored object is kept.
bool CloudSyncServer::store_locked(const std::string& kind, const std::string& key,
                                   JsonValue object) {
  auto& entries = kinds_[kind];
  auto it = entries.find(key);
  // Ties keep the stored object, so pushing the same object twice changes nothing. With 100
  // stored, an incoming 100 is refused and 101 replaces it.
  if (it != entries.end() && effective_ms(object) <= effective_ms(it->second.object)) return false;
  // A replacement takes a new sequence number, which moves the object past cursors that had
  // already covered its old version, so clients pull the change. A refused write uses no number.
  entries[key] = Entry{++seq_, std::move(object)};
  return true;
}

bool CloudSyncServer::seed(std::string_view kind, JsonValue object, std::string_view device_id) {
  std::string key;
  if (auto id_key = id_key_of(kind)) {
    const JsonValue* id = object.find(*id_key);
    // An object without a string id is refused before anything is stored, and the caller gets the
    // same false as for a stale one.
    if (id == nullptr || !id->is_string()) return false;
    key = *id->as_string();
  } else {
    key = std::string(device_id);
  }
  std::lock_guard lock(mu_);
  return store_locked(std::string(kind), key, std::move(object));
}

// The tombstone replaces the whole object, leaving just its id and deletion time. It goes through
// the same time check, so a deletion no later than the stored object's time is refused.
bool CloudSyncServer::tombstone(std::string_view kind, std::string_view id, int64_t deleted_at_ms) {
  JsonValue object = JsonValue::object();
  object.set(std::string(id_key_of(kind).value_or("id")), id);
  object.set("deleted_at_ms", deleted_at_ms);
  std::lock_guard lock(mu_);
  return store_locked(std::string(kind), std::string(id), std::move(object));
}

std::vector<JsonValue> CloudSyncServer::objects(std::string_view kind) const {
  std::vector<const Entry*> entries;
  // The lock is held until the objects are copied out, because the pointers lead into the map and
  // a concurrent write could change or replace what they point to.
  std::lock_guard lock(mu_);
  if (auto it = kinds_.find(kind); it != kinds_.end()) {
    for (const auto& [key, entry] : it->second) entries.push_back(&entry);
  }
  // The map is ordered by key, so sorting by sequence number is what gives the order of the last
  // stored write.
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
  std::vector<JsonValue> out;
  for (const Entry* e : entries) out.push_back(e->object);
  return out;
}

std::optional<JsonValue> CloudSyncServer::object(std::string_view kind, std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) return std::nullopt;
  auto found = it->second.find(std::string(id));
  if (found == it->second.end()) return std::nullopt;
  return found->second.object;
}

void CloudSyncServer::inject(std::string_view path, ScriptedReply reply, size_t times) {
  std::lock_guard lock(mu_);
  auto& queue = injected_[std::string(path)];
  for (size_t i = 0; i < times; ++i) queue.push_back(reply);
}

void CloudSyncServer::accept_at_most(std::optional<uint32_t> n) {
  std::lock_guard lock(mu_);
  accept_limit_ = n;
}

void CloudSyncServer::pull_endlessly(std::string_view kind,
                                     std::function<JsonValue(uint64_t)> make) {
  std::lock_guard lock(mu_);
  // make is called by pull with mu_ held, so it must not call methods of this server that lock.
  endless_[std::string(kind)] = std::move(make);
}

ScriptedReply CloudSyncServer::pull_reply(std::string_view kind, std::vector<JsonValue> items,
                                          int64_t next_cursor) {
  JsonValue list = JsonValue::array();
  for (JsonValue& item : items) list.push(std::move(item));
  JsonValue data = JsonValue::object();
  data.set("kind", kind);
  data.set("items", std::move(list));
  data.set("next_cursor", next_cursor);
  return envelope(std::move(data));
}

std::vector<RecordedRequest> CloudSyncServer::requests() const { return peer_->requests(); }

std::vector<RecordedRequest> CloudSyncServer::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : peer_->requests()) {
    if (path_of(r.path) == path) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::pair<std::string, size_t>> CloudSyncServer::pushes() const {
  std::lock_guard lock(mu_);
  return pushes_;
}

ScriptedReply CloudSyncServer::answer(const RecordedRequest& request) {
  const std::string_view path = path_of(request.path);
  {
    // The lock ends with this block, because pull and push lock mu_ again. Injected replies come
    // before the token check, so a test can script any status whatever headers the client sends.
    std::lock_guard lock(mu_);
    if (auto it = injected_.find(path); it != injected_.end() && !it->second.empty()) {
      ScriptedReply reply = std::move(it->second.front());
      it->second.pop_front();
      return reply;
    }
  }
  if (request.header("authorization") != "Bearer " + token_) {
    return error_reply(401, "invalid or missing access token");
  }
  const auto device = request.header("x-tandrel-device-id");
  if (!device || device->empty()) return error_reply(400, "missing device id");
  if (path == kPullPath && request.method == "GET") {
    const size_t q = request.path.find('?');
    return pull(q == std::string::npos ? std::string_view()
                                       : std::string_view(request.path).substr(q + 1));
  }
  if (path == kPushPath && request.method == "POST") return push(request, *device);
  if (path == kDevicesPath && request.method == "POST") return register_device(request);
  return error_reply(404, "no such route");
}

ScriptedReply CloudSyncServer::pull(std::string_view query_text) {
  auto query = query_of(query_text);
  const auto since = number_of<int64_t>(query["since"]);
  const auto limit = number_of<uint32_t>(query["limit"]);
  const std::string kind = query["kind"];
  // An absent since or limit reads as an empty string, which number_of rejects, so all three
  // parameters are required.
  if (kind.empty() || !since || !limit) return error_reply(400, "bad pull query");

  std::vector<const Entry*> entries;
  std::lock_guard lock(mu_);
  // An endless kind ignores stored objects and fills each page to the limit. The cursor moves on
  // by the limit, so since 10 with limit 5 gives 15. The counter passed to make runs on across
  // pages and kinds, so no number repeats.
  if (auto endless = endless_.find(kind); endless != endless_.end()) {
    std::vector<JsonValue> made;
    for (uint32_t i = 0; i < *limit; ++i) made.push_back(endless->second(endless_made_++));
    return pull_reply(kind, std::move(made), *since + static_cast<int64_t>(*limit));
  }
  const uint64_t latest = seq_;
  if (auto it = kinds_.find(kind); it != kinds_.end()) {
    for (const auto& [key, entry] : it->second) {
      // The negative case is tested first because casting -1 to unsigned would give a huge cursor
      // that excludes every entry.
      if (*since < 0 || entry.seq > static_cast<uint64_t>(*since)) entries.push_back(&entry);
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
  // Cutting after the sort keeps the oldest changes, so the next page can continue from the last
  // one sent.
  if (entries.size() > *limit) entries.resize(*limit);
  JsonValue items = JsonValue::array();
  for (const Entry* e : entries) items.push(e->object);
  // With entries 4, 5 and 7, since 3 and limit 2 send 4 and 5 and return cursor 5; the next pull
  // sends 7. When nothing of this kind is newer, the cursor jumps to the latest number of any
  // kind, but never falls below since.
  int64_t next = std::max<int64_t>(*since, static_cast<int64_t>(latest));
  if (!entries.empty()) next = static_cast<int64_t>(entries.back()->seq);
  JsonValue data = JsonValue::object();
  data.set("kind", kind);
  data.set("items", std::move(items));
  data.set("next_cursor", next);
  return envelope(std::move(data));
}

ScriptedReply CloudSyncServer::push(const RecordedRequest& request, const std::string& device_id) {
  auto body = parse_json_value(request.body);
  if (!body || !body->is_object()) return error_reply(400, "push body is not a JSON object");
  const JsonValue* kind_value = body->find("kind");
  const JsonValue* items = body->find("items");
  if (kind_value == nullptr || !kind_value->is_string() || items == nullptr || !items->is_array()) {
    return error_reply(400, "push body needs kind and items");
  }
  const std::string kind = *kind_value->as_string();
  const auto id_key = id_key_of(kind);
  uint32_t accepted = 0;
  JsonValue errors = JsonValue::array();
  std::lock_guard lock(mu_);
  // Records the number of items sent, before any is refused, so pushes shows what the client
  // tried.
  pushes_.emplace_back(kind, items->as_array()->size());
  size_t index = 0;
  for (const JsonValue& item : *items->as_array()) {
    ++index;
    // The limit applies to each request anew. With a limit of 2 and three valid items, the first
    // two are accepted and the third is reported as "item 3: not accepted"; item numbers start at
    // 1.
    if (accept_limit_ && accepted >= *accept_limit_) {
      errors.push("item " + std::to_string(index) + ": not accepted");
      continue;
    }
    std::string key = device_id;
    if (id_key) {
      const JsonValue* id = item.find(*id_key);
      if (id == nullptr || !id->is_string()) {
        errors.push("item " + std::to_string(index) + ": missing " + std::string(*id_key));
        continue;
      }
      key = *id->as_string();
    }
    // The result is ignored on purpose of the count: an item older than the stored one still
    // counts as accepted, though the stored object stays.
    store_locked(kind, key, item);
    ++accepted;
  }
  JsonValue data = JsonValue::object();
  data.set("accepted", accepted);
  data.set("errors", std::move(errors));
  return envelope(std::move(data));
}

ScriptedReply CloudSyncServer::register_device(const RecordedRequest& request) {
  auto body = parse_json_value(request.body);
  if (!body || !body->is_object()) return error_reply(400, "device body is not a JSON object");
  JsonValue data = JsonValue::object();
  data.set("user_id", user_id_);
  // Echoes the four texts next to the server's own user id and stores nothing. One missing or
  // non-string member refuses the whole registration.
  for (std::string_view key : {"device_id", "name", "platform", "app_version"}) {
    const JsonValue* v = body->find(key);
    if (v == nullptr || !v->is_string()) return error_reply(400, "device body needs texts");
    data.set(std::string(key), *v);
  }
  return envelope(std::move(data));
}

}  // namespace tandrel::testing
