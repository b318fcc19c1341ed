// The store operations of mail events: each event's head row and its row of bodies, written
// together, and the listings of them, whole or as the kept heads of the feed.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/json/codec_impl.h"
#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"
#include "core/util/shares.h"

namespace tandrel {
namespace {

// The bodies of one event as its row of mail_event_body holds them.
struct StoredMailBodies {
  std::optional<std::string> body_text;
  std::vector<MailImage> body_images;
  std::optional<std::string> body_html;
};

}  // namespace

template <>
struct Fields<StoredMailBodies> {
  static constexpr std::string_view name = "MailEvent";
  template <class T = StoredMailBodies>
  static inline const auto list = std::tuple{
      defaulted("body_text", &T::body_text, std::nullopt),
      defaulted("body_images", &T::body_images, std::vector<MailImage>{}),
      defaulted("body_html", &T::body_html, std::nullopt),
  };
};

namespace store_rows {

CoreResult<std::string> encode_payload(const MailEvent& event) {
  MailEvent head = event;
  head.body_text.reset();
  head.body_images.clear();
  head.body_html.reset();
  return record_to_json(head);
}

}  // namespace store_rows

namespace {

using store_ops::ignore_count;
using store_ops::prepare_bound;
using store_ops::read_rows;
using store_ops::write_held;
using store_rows::encode_enum_column;
using store_rows::encode_payload;
using store_rows::encode_time;

bool has_bodies(const MailEvent& e) { return e.body_text || e.body_html || !e.body_images.empty(); }

// The event's row of mail_event_body as the event has it now: written when it has a body,
// removed when it has none.
CoreResult<void> write_mail_bodies(const sqlite::Database& db, const MailEvent& e) {
  if (!has_bodies(e)) {
    return ignore_count(write_held(db, "DELETE FROM mail_event_body WHERE event_id = ?1", e.id));
  }
  auto payload = record_to_json(StoredMailBodies{e.body_text, e.body_images, e.body_html});
  if (!payload) return unexpected(std::move(payload).error());
  return ignore_count(
      write_held(db, "INSERT OR REPLACE INTO mail_event_body (event_id, payload) VALUES (?1, ?2)",
                 e.id, *payload));
}

// The event of a head text and the text of its bodies (none for an event without any), the
// bodies named as column `bodies` in a failure. Either text refused by its reader fails.
CoreResult<MailEvent> read_mail_texts(std::string_view head,
                                      const std::optional<std::string_view>& bodies,
                                      int bodies_column) {
  auto event = store_rows::read_payload_text<MailEvent>(head);
  if (!event || !bodies) return event;
  auto stored = from_json_text<StoredMailBodies>(*bodies);
  if (!stored) {
    return unexpected(
        CoreError::Storage(fmt::format("Conversion error from type Text at index: {}, {}",
                                       bodies_column, stored.error().to_string())));
  }
  event->body_text = std::move(stored->body_text);
  event->body_images = std::move(stored->body_images);
  event->body_html = std::move(stored->body_html);
  return event;
}

// The event of the statement's current row: its head in column 0 and its bodies in column
// `bodies` (NULL for an event without any).
CoreResult<MailEvent> read_mail_row(const sqlite::Statement& st, int bodies) {
  return read_mail_texts(
      st.column_view(0),
      st.column_is_null(bodies) ? std::nullopt : std::optional(st.column_view(bodies)), bodies);
}

// A listed event's head and bodies texts, kept from its row until its batch is decoded.
struct MailTexts {
  std::string head;
  std::optional<std::string> bodies;
};

// The first row's event (read_mail_row with its bodies in column 1), or none.
CoreResult<std::optional<MailEvent>> read_one_mail_row(sqlite::Statement& st) {
  auto row = st.step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::optional<MailEvent>();
  auto event = read_mail_row(st, 1);
  if (!event) return unexpected(std::move(event).error());
  return std::optional<MailEvent>(std::move(*event));
}

// Runs fn (giving a CoreResult) in the caller's transaction, or in one of its own when none is
// open: an event's head and its bodies are written together or not at all.
template <class Fn>
auto written_together(const sqlite::Database& db, Fn&& fn) -> decltype(fn()) {
  std::optional<sqlite::Transaction> tx;
  if (sqlite3_get_autocommit(db.get()) != 0) {
    auto begun = sqlite::Transaction::begin(db);
    if (!begun) return unexpected(std::move(begun).error());
    tx.emplace(std::move(*begun));
  }
  auto r = fn();
  if (!r || !tx) return r;
  if (auto done = tx->commit(); !done) return unexpected(std::move(done).error());
  return r;
}

// An event's head (its payload) and its bodies, under the caller's hold of the lock; gives the
// rows of mail_event changed.
CoreResult<int64_t> write_mail_event_update(const sqlite::Database& db, const MailEvent& e,
                                            const std::string& payload) {
  return written_together(db, [&]() -> CoreResult<int64_t> {
    auto changed =
        write_held(db,
                   "UPDATE mail_event SET decision = ?2, processed_at = ?3, payload = ?4 "
                   "WHERE id = ?1",
                   e.id, encode_enum_column(e.decision), encode_time(e.processed_at), payload);
    if (!changed || *changed == 0) return changed;
    if (auto r = write_mail_bodies(db, e); !r) return unexpected(std::move(r).error());
    return changed;
  });
}

// Selects an event's head and its bodies (NULL without), for read_mail_row.
#define MAIL_WITH_BODIES                                                          \
  "SELECT e.payload, b.payload FROM mail_event e LEFT JOIN mail_event_body b ON " \
  "b.event_id = e.id "

// Every event `decode` makes of what `take` keeps of a row of `sql` (statement -> item, and
// item& -> CoreResult of an event or of what holds one; the query gives an event's payload,
// received_at and rowid as its first three columns), newest received first and those received
// at the same time in the order they were stored (as an index of received_at would give them). The
// rows are read in storage order, newest stored first, and put in that order here: read in an
// index's order, each row would be looked up in the table apart, and every insert would write the
// index too. Mail is mostly stored in the order it arrived, so few events move.
//
// The rows are read one by one and what they keep is decoded in batches, each batch on a few
// threads: decoding every event is most of a listing's time at tens of thousands of mails, and
// each touches only its own texts. The first row (in storage order) that `decode` refuses, or a
// failed step after the rows before it were read, fails the whole list.
//
// With `places`, each listed event's received_at text and rowid go there, in the list's order.
template <class Take, class Decode,
          class Item = std::decay_t<std::invoke_result_t<const Take&, sqlite::Statement&>>,
          class Out = typename std::invoke_result_t<const Decode&, Item&>::value_type>
CoreResult<std::vector<Out>> list_events_newest_first(
    const sqlite::Database& db, std::string_view sql, const Take& take, const Decode& decode,
    std::vector<std::pair<std::string, int64_t>>* places = nullptr) {
  // Enough rows for a batch to be worth its threads, few enough that the texts kept meanwhile
  // stay a small part of the list (8,192 raised a snapshot's peak at 10,000 mails by a third).
  constexpr size_t kBatch = 2048;
  constexpr size_t kPerThread = 512;
  constexpr size_t kMostThreads = 4;
  std::vector<Out> events;
  {
    // The list is had once: grown step by step, it would hold two copies while it moves.
    auto count = prepare_bound(db, "SELECT count(*) FROM mail_event");
    if (!count) return unexpected(std::move(count).error());
    auto row = count->step();
    if (!row) return unexpected(std::move(row).error());
    if (*row) events.reserve(static_cast<size_t>(count->column_int64(0)));
  }
  auto st = prepare_bound(db, sql);
  if (!st) return unexpected(std::move(st).error());
  std::vector<Item> batch;
  batch.reserve(std::min(kBatch, events.capacity()));
  std::vector<std::optional<CoreError>> refused;
  auto decode_batch = [&]() -> CoreResult<void> {
    const size_t from = events.size();
    events.resize(from + batch.size());
    refused.assign(batch.size(), std::nullopt);
    in_shares(batch.size(), share_count(batch.size(), kPerThread, kMostThreads),
              [&](size_t, size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                  auto event = decode(batch[i]);
                  if (event) {
                    events[from + i] = std::move(*event);
                  } else {
                    refused[i] = std::move(event).error();
                  }
                }
              });
    batch.clear();
    for (auto& error : refused) {
      if (error) return unexpected(std::move(*error));
    }
    return {};
  };
  // Each event's received_at text (compared as SQLite compares it, side by side in one buffer)
  // and its rowid.
  std::string times;
  struct Key {
    size_t at;
    size_t size;
    int64_t rowid;
  };
  std::vector<Key> keys;
  keys.reserve(events.capacity());
  while (true) {
    auto row = st->step();
    if (!row) {
      // A row read before the failed step that its reader refuses is the first failure.
      if (auto decoded = decode_batch(); !decoded) return unexpected(std::move(decoded).error());
      return unexpected(std::move(row).error());
    }
    if (!*row) break;
    batch.push_back(take(*st));
    const std::string_view time = st->column_view(1);
    keys.push_back({times.size(), time.size(), st->column_int64(2)});
    times.append(time);
    if (batch.size() == kBatch) {
      if (auto decoded = decode_batch(); !decoded) return unexpected(std::move(decoded).error());
    }
  }
  if (auto decoded = decode_batch(); !decoded) return unexpected(std::move(decoded).error());
  auto newer = [&](size_t a, size_t b) {
    const std::string_view ta = std::string_view(times).substr(keys[a].at, keys[a].size);
    const std::string_view tb = std::string_view(times).substr(keys[b].at, keys[b].size);
    return ta != tb ? ta > tb : keys[a].rowid < keys[b].rowid;
  };
  std::vector<size_t> order(events.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const bool sorted = std::is_sorted(order.begin(), order.end(), newer);
  if (!sorted) std::sort(order.begin(), order.end(), newer);
  if (places) {
    places->clear();
    places->reserve(order.size());
    for (size_t k : order) {
      places->emplace_back(std::string(std::string_view(times).substr(keys[k].at, keys[k].size)),
                           keys[k].rowid);
    }
  }
  if (sorted) return events;
  // Each event out of place moved to its place along the cycles of the order, so the list is
  // never copied.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    Out held = std::move(events[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      events[at] = std::move(events[from]);
      order[at] = at;
      at = from;
    }
    events[at] = std::move(held);
    order[at] = at;
  }
  return events;
}

}  // namespace

namespace store_ops {

CoreResult<void> read_mail_bodies(const sqlite::Database& db, std::vector<MailEvent>& events) {
  auto st = prepare_bound(db, "SELECT payload FROM mail_event_body WHERE event_id = ?1");
  if (!st) return unexpected(std::move(st).error());
  for (MailEvent& e : events) {
    st->reset();
    st->bind_all(e.id);
    auto row = st->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) continue;
    auto stored = store_rows::read_payload_row<StoredMailBodies>(*st);
    if (!stored) return unexpected(std::move(stored).error());
    e.body_text = std::move(stored->body_text);
    e.body_images = std::move(stored->body_images);
    e.body_html = std::move(stored->body_html);
  }
  return {};
}

}  // namespace store_ops

CoreResult<void> SqliteStore::write_new_mail_event(const sqlite::Database& db, const MailEvent& e) {
  auto payload = encode_payload(e);
  if (!payload) return unexpected(std::move(payload).error());
  auto written = written_together(db, [&]() -> CoreResult<void> {
    auto head = ignore_count(
        write_held(db,
                   "INSERT INTO mail_event (id, mailbox_id, message_uid, message_id, decision, "
                   "received_at, processed_at, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                   e.id, e.mailbox_id, e.message_uid, e.message_id, encode_enum_column(e.decision),
                   encode_time(e.received_at), encode_time(e.processed_at), *payload));
    if (!head || !has_bodies(e)) return head;
    return write_mail_bodies(db, e);
  });
  if (!written) return written;
  if (++inserts_since_fts_rows_ < store_ops::kPendingFtsBatch) return {};
  return write_waiting_fts_rows(db);
}

CoreResult<void> SqliteStore::insert_mail_event(const MailEvent& e) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return write_new_mail_event(c->db(), e);
}

CoreResult<void> SqliteStore::store_ingested_mail(const MailEvent& event,
                                                  const std::vector<AuditLog>& audit_rows,
                                                  const std::vector<RuleHitEvent>& hits,
                                                  const std::optional<std::string>& progress_uid) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  const sqlite::Database& db = c->db();
  // Rolls back on every early return below.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return unexpected(std::move(tx).error());
  if (auto r = write_new_mail_event(db, event); !r) return r;
  for (const AuditLog& a : audit_rows) {
    if (auto r = store_ops::write_audit_log(db, a, *secrets_); !r) return r;
  }
  for (const RuleHitEvent& h : hits) {
    if (auto r = store_ops::write_rule_hit_event(db, h); !r) return r;
  }
  if (progress_uid) {
    if (auto r = store_ops::raise_last_seen_uid(db, event.mailbox_id, *progress_uid); !r) {
      return r;
    }
  }
  return tx->commit();
}

CoreResult<void> SqliteStore::update_mail_event(const MailEvent& e) {
  return store_ops::update_record(conn_, e, "mail event", write_mail_event_update);
}

CoreResult<std::optional<MailEvent>> SqliteStore::modify_mail_event(
    const std::string& id, const RecordChange<MailEvent>& change) {
  // The AI error a change writes may quote a model server's answer, which may quote the key.
  const RecordChange<MailEvent> cleaned = [&](MailEvent& e) {
    auto action = change(e);
    if (action && *action == ChangeAction::Write) secrets_->redact(e.ai_last_error);
    return action;
  };
  return store_ops::modify_record_read_by<MailEvent>(
      lock_connection(), MAIL_WITH_BODIES "WHERE e.id = ?1", "DELETE FROM mail_event WHERE id = ?1",
      id, cleaned, read_one_mail_row, write_mail_event_update);
}

CoreResult<std::optional<MailEvent>> SqliteStore::find_mail_event_by_message(
    const std::string& mailbox_id, const std::string& message_uid,
    const std::optional<std::string>& message_id) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // A NULL Message-ID equals nothing, so then only the UID counts.
  auto st = prepare_bound(c->db(),
                          MAIL_WITH_BODIES
                          "WHERE e.mailbox_id = ?1 AND (e.message_uid = ?2 OR e.message_id = ?3) "
                          "LIMIT 1",
                          mailbox_id, message_uid, message_id);
  if (!st) return unexpected(std::move(st).error());
  return read_one_mail_row(*st);
}

CoreResult<std::optional<MailEvent>> SqliteStore::get_mail_event(const std::string& id) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto st = prepare_bound(c->db(), MAIL_WITH_BODIES "WHERE e.id = ?1", id);
  if (!st) return unexpected(std::move(st).error());
  return read_one_mail_row(*st);
}

CoreResult<std::vector<MailEvent>> SqliteStore::list_mail_events() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return list_events_newest_first(
      c->db(),
      "SELECT e.payload, e.received_at, e.rowid, b.payload FROM mail_event e "
      "LEFT JOIN mail_event_body b ON b.event_id = e.id ORDER BY e.rowid DESC",
      [](const sqlite::Statement& st) {
        return MailTexts{
            std::string(st.column_view(0)),
            st.column_is_null(3) ? std::nullopt : std::optional<std::string>(st.column_view(3))};
      },
      [](const MailTexts& texts) {
        return read_mail_texts(
            texts.head,
            texts.bodies ? std::optional<std::string_view>(*texts.bodies) : std::nullopt, 3);
      });
}

CoreResult<std::vector<MailEvent>> SqliteStore::list_mail_events_without_bodies() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return list_heads_held(c->db());
}

CoreResult<std::shared_ptr<const MailHeads>> SqliteStore::shared_mail_event_heads() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  if (heads_whole_ || !heads_) {
    if (auto r = read_all_heads_held(c->db()); !r) return unexpected(std::move(r).error());
  } else if (!changed_event_rows_.empty() || !changed_body_rows_.empty()) {
    if (auto r = update_heads_held(c->db()); !r) return unexpected(std::move(r).error());
  }
  return heads_;
}

namespace {

// A stored head's text as the listings read it: a payload of an older layout that still holds
// its bodies passes over them.
CoreResult<MailEvent> read_head_text(std::string_view head) {
  return store_rows::read_payload_text<MailEvent>(head, &MailEvent::from_json_without_bodies);
}

// The text of the head's body row, for a head without preview: the feed shows the text in the
// preview's place (such an event mostly has no body at all). `text_of` selects the payload and
// the rowid of the event's body row; the rowid goes to `body_rowid` when the event has one.
CoreResult<void> read_text_for_preview(sqlite::Statement& text_of, MailEvent& event,
                                       std::optional<int64_t>& body_rowid) {
  static constexpr std::string_view kOtherBodies[] = {"body_images", "body_html"};
  body_rowid.reset();
  text_of.reset();
  text_of.bind_all(event.id);
  auto row = text_of.step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return {};
  auto stored = store_rows::read_payload_row<StoredMailBodies>(text_of, [](std::string_view text) {
    return from_json_text_skipping<StoredMailBodies>(text, kOtherBodies);
  });
  if (!stored) return unexpected(std::move(stored).error());
  event.body_text = std::move(stored->body_text);
  body_rowid = text_of.column_int64(1);
  return {};
}

// What a shared head keeps of a decoded event: its Message-ID and references go, which no reader
// of the heads shows or counts (a reply's references run to hundreds of bytes), and which each
// reader that needs them reads with the whole mail from its row.
MailEvent head_only(MailEvent&& event) {
  event.message_id.reset();
  event.references = {};
  return std::move(event);
}

constexpr std::string_view kTextForPreview =
    "SELECT payload, rowid FROM mail_event_body WHERE event_id = ?1";

// Every event's head, each one as `make` gives it (from the decoded event, on the decoding
// threads), its event reached by `event_of`; with `places`, the received_at text and rowid of
// each, in the list's order, and with `text_bodies`, the rowid of the body row each head without
// preview took its text from (body rowid to event rowid). Under the connection's lock.
template <class Make, class EventOf>
auto list_heads_in(const sqlite::Database& db, const Make& make, const EventOf& event_of,
                   std::vector<std::pair<std::string, int64_t>>* places = nullptr,
                   std::unordered_map<int64_t, int64_t>* text_bodies = nullptr) {
  using Head = std::invoke_result_t<const Make&, MailEvent&&>;
  auto heads = list_events_newest_first(
      db, "SELECT payload, received_at, rowid FROM mail_event ORDER BY rowid DESC",
      [](const sqlite::Statement& st) { return std::string(st.column_view(0)); },
      [&make](const std::string& text) -> CoreResult<Head> {
        auto event = read_head_text(text);
        if (!event) return unexpected(std::move(event).error());
        return make(std::move(*event));
      },
      places);
  if (!heads) return heads;
  // The texts after every head: a head refused anywhere fails the listing before a body does.
  auto text_of = prepare_bound(db, kTextForPreview);
  if (!text_of) return decltype(heads)(unexpected(std::move(text_of).error()));
  for (size_t i = 0; i < heads->size(); ++i) {
    MailEvent& event = event_of((*heads)[i]);
    if (event.body_preview) continue;
    std::optional<int64_t> body;
    if (auto r = read_text_for_preview(*text_of, event, body); !r) {
      return decltype(heads)(unexpected(r.error()));
    }
    if (body && text_bodies && places) text_bodies->emplace(*body, (*places)[i].second);
  }
  return heads;
}

}  // namespace

CoreResult<void> SqliteStore::read_all_heads_held(const sqlite::Database& db) {
  std::vector<std::pair<std::string, int64_t>> places;
  std::unordered_map<int64_t, int64_t> text_bodies;
  // Each head is made where it is decoded, so that no list of events is filled only to be moved
  // into the heads (at 100,000 mails, 86 MB of events touched twice).
  auto listed = list_heads_in(
      db,
      [](MailEvent&& event) {
        return std::make_shared<StoredHead>(
            StoredHead{head_only(std::move(event)), std::string(), 0});
      },
      [](const std::shared_ptr<StoredHead>& head) -> MailEvent& { return head->event; }, &places,
      &text_bodies);
  if (!listed) return unexpected(std::move(listed).error());
  std::vector<MailHeads::Row> rows;
  rows.reserve(listed->size());
  std::unordered_map<int64_t, const StoredHead*> at_rowid;
  at_rowid.reserve(listed->size());
  for (size_t i = 0; i < listed->size(); ++i) {
    std::shared_ptr<StoredHead>& head = (*listed)[i];
    head->received_text = std::move(places[i].first);
    head->rowid = places[i].second;
    at_rowid.emplace(head->rowid, head.get());
    rows.push_back(std::move(head));
  }
  heads_ = std::make_shared<const MailHeads>(std::move(rows));
  head_at_rowid_ = std::move(at_rowid);
  text_bodies_ = std::move(text_bodies);
  heads_whole_ = false;
  changed_event_rows_.clear();
  changed_body_rows_.clear();
  return {};
}

CoreResult<void> SqliteStore::update_heads_held(const sqlite::Database& db) {
  // The events whose rows changed, and those whose body row changed: a head without preview
  // holds its body's text.
  std::unordered_set<int64_t> events = changed_event_rows_;
  if (!changed_body_rows_.empty()) {
    auto event_of = prepare_bound(db,
                                  "SELECT e.rowid FROM mail_event_body b JOIN mail_event e "
                                  "ON e.id = b.event_id WHERE b.rowid = ?1");
    if (!event_of) return unexpected(std::move(event_of).error());
    for (const int64_t body : changed_body_rows_) {
      if (auto it = text_bodies_.find(body); it != text_bodies_.end()) events.insert(it->second);
      event_of->reset();
      event_of->bind_all(body);
      auto row = event_of->step();
      if (!row) return unexpected(std::move(row).error());
      if (*row) events.insert(event_of->column_int64(0));
    }
  }

  // Each event read again as the listing reads it, in rowid order, so that the first row
  // refused is the same each time.
  std::vector<int64_t> rowids(events.begin(), events.end());
  std::sort(rowids.begin(), rowids.end());
  auto head_of = prepare_bound(db, "SELECT payload, received_at FROM mail_event WHERE rowid = ?1");
  if (!head_of) return unexpected(std::move(head_of).error());
  auto text_of = prepare_bound(db, kTextForPreview);
  if (!text_of) return unexpected(std::move(text_of).error());
  std::vector<std::shared_ptr<StoredHead>> read;
  std::vector<std::pair<int64_t, int64_t>> read_text_bodies;
  for (const int64_t rowid : rowids) {
    head_of->reset();
    head_of->bind_all(rowid);
    auto row = head_of->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) continue;
    auto event = read_head_text(head_of->column_view(0));
    if (!event) return unexpected(std::move(event).error());
    auto head = std::make_shared<StoredHead>(
        StoredHead{head_only(std::move(*event)), std::string(head_of->column_view(1)), rowid});
    read.push_back(std::move(head));
  }
  // The texts after every head, as the listing reads them.
  for (const std::shared_ptr<StoredHead>& head : read) {
    if (head->event.body_preview) continue;
    std::optional<int64_t> body;
    if (auto r = read_text_for_preview(*text_of, head->event, body); !r) return r;
    if (body) read_text_bodies.emplace_back(*body, head->rowid);
  }

  // The new list: the rows before, less those read again or gone, with those read put in.
  std::vector<const StoredHead*> dropped;
  for (const int64_t rowid : rowids) {
    if (auto it = head_at_rowid_.find(rowid); it != head_at_rowid_.end()) {
      dropped.push_back(it->second);
    }
  }
  for (const StoredHead* head : dropped) head_at_rowid_.erase(head->rowid);
  for (const auto& head : read) head_at_rowid_[head->rowid] = head.get();
  std::erase_if(text_bodies_, [&](const auto& entry) { return events.contains(entry.second); });
  for (const auto& [body, event] : read_text_bodies) text_bodies_[body] = event;
  heads_ = MailHeads::changed(heads_, dropped, {read.begin(), read.end()});
  changed_event_rows_.clear();
  changed_body_rows_.clear();
  return {};
}

CoreResult<std::vector<MailEvent>> SqliteStore::list_heads_held(const sqlite::Database& db) {
  return list_heads_in(
      db, [](MailEvent&& event) { return std::move(event); },
      [](MailEvent& event) -> MailEvent& { return event; });
}

CoreResult<std::vector<MailEvent>> SqliteStore::list_mailbox_events_without_stored_body(
    const std::string& mailbox_id) {
  // A head without preview holds its body row's text, and a head never holds a body of its
  // own: an event without body row and without preview shows neither here.
  auto heads = shared_mail_event_heads();
  if (!heads) return unexpected(std::move(heads).error());
  std::vector<int64_t> rowids;
  for (const StoredHead* row : (*heads)->rows()) {
    const MailEvent& e = row->event;
    if (e.mailbox_id == mailbox_id && !e.body_preview && !e.body_text) {
      rowids.push_back(row->rowid);
    }
  }
  std::sort(rowids.begin(), rowids.end(), std::greater<>());
  std::vector<MailEvent> events;
  if (!rowids.empty()) {
    auto c = lock_connection();
    if (!c) return unexpected(std::move(c).error());
    // Read again as the row stands now: the heads may be older than this lock by a write.
    auto st = prepare_bound(c->db(),
                            "SELECT e.payload FROM mail_event e WHERE e.rowid = ?1 AND "
                            "e.mailbox_id = ?2 AND NOT EXISTS (SELECT 1 FROM mail_event_body b "
                            "WHERE b.event_id = e.id)");
    if (!st) return unexpected(std::move(st).error());
    for (const int64_t rowid : rowids) {
      st->reset();
      st->bind_all(rowid, mailbox_id);
      auto row = store_rows::query_one_payload_row<MailEvent>(*st);
      if (!row) return unexpected(std::move(row).error());
      if (*row && !(*row)->body_preview) events.push_back(std::move(**row));
    }
  }
  // Newest stored first now; those received at the same time keep that order.
  std::stable_sort(events.begin(), events.end(), [](const MailEvent& a, const MailEvent& b) {
    return a.received_at > b.received_at;
  });
  return events;
}

}  // namespace tandrel
