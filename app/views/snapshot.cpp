/*
 * Builds the record the page is drawn from, writes it as JSON, and answers smaller queries over
 * the same store. build_snapshot_with reads the tables, takes the mail from the kept views in
 * kept_, fills the snapshot from both and adds the feed last, because that step consumes lists
 * used before it. Writing walks the member list of snapshot_fields.h and treats the feed apart
 * from the other members. The list and get queries read the store themselves, while the dashboard
 * queries go through a whole snapshot.
 */
#include "app/views/snapshot.h"

#include <fmt/format.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <type_traits>
#include <utility>

#include "app/ai/thread_line_view.h"
#include "app/chat/chat_sessions.h"
#include "app/service_context.h"
#include "app/views/ai_usage.h"
#include "app/views/csv_export.h"
#include "app/views/dashboard.h"
#include "app/views/local_calendar.h"
#include "app/views/mail_views_cache.h"
#include "app/views/snapshot_fields.h"
#include "app/views/snapshot_update.h"
#include "app/views/view_service.h"
#include "app/wire/activity_rows.h"
#include "app/wire/codec_shapes.h"
#include "app/wire/json_forms.h"
#include "core/json/codec_impl.h"
#include "core/records/audit_log.h"
#include "core/records/reminder_task.h"
#include "core/store/store.h"
#include "core/util/try.h"

namespace tandrel {

namespace {

// The audit entries a snapshot shows and measures: the most recent ones only.
constexpr uint64_t kSnapshotAuditLimit = 200;
constexpr uint64_t kSnapshotHarnessRuns = 20;
// Applied after the read, by cutting the list, whereas the audit limit is handed to the store.
constexpr size_t kSnapshotOutgoingMessages = 40;

template <class Dto, class Record>
std::vector<Dto> views_of(const std::vector<Record>& records) {
  // One view per record, in the records' order.
  std::vector<Dto> out;
  out.reserve(records.size());
  for (const Record& r : records) out.push_back(Dto::from_record(r));
  return out;
}

// The feed rows of these events, joined with the same lists as the snapshot's rows.
AppResult<std::vector<DecisionRowDto>> feed_rows(Store& store, std::vector<MailEvent> events) {
  // The lists are read anew on each call, even for a single event, and the first read that fails
  // ends the call with its error.
  TANDREL_TRY(accounts, store.list_mailbox_accounts());
  TANDREL_TRY(reminders, store.list_reminder_tasks());
  TANDREL_TRY(memory_items, store.list_memory_items());
  TANDREL_TRY(audit, store.list_audit_logs(kSnapshotAuditLimit));
  TANDREL_TRY(rule_hits, store.list_rule_hit_events());
  return build_decision_rows(std::move(events), accounts, reminders, memory_items, audit,
                             rule_hits);
}

}  // namespace

AccountDto AccountDto::primary(const std::vector<MailboxAccount>& accounts) {
  if (accounts.empty())
    return AccountDto{"未连接邮箱", MailProvider::Imap, MailboxStatus::Paused, std::nullopt,
                      std::nullopt};
  // Stands when no account is connected. The empty list has to be answered before this, as front()
  // needs an element.
  const MailboxAccount* chosen = &accounts.front();
  for (const MailboxAccount& a : accounts) {
    if (a.status == MailboxStatus::Connected) {
      chosen = &a;
      break;
    }
  }
  return AccountDto{chosen->email, chosen->provider, chosen->status, chosen->updated_at,
                    chosen->display_name};
}

std::string uptime_text(UtcTime started_at, UtcTime now) {
  // A clock set back would give negative figures, so the span stops at 0. Hours do not roll over
  // into days: 12345 seconds give "3h 25m" and 90000 give "25h 0m".
  const int64_t s = std::max<int64_t>(whole_seconds_between(started_at, now), 0);
  return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
}

// About the size of the snapshot's text, so that its buffer is had once instead of doubling
// (which holds the old and the new buffer at once): the mail rows make nearly all of it. Escapes
// (quotes, line breaks) are allowed an eighth more.
size_t AppSnapshot::estimated_json_bytes(const std::vector<uint32_t>* rows) const {
  // An allowance of 1024 bytes for the row's other members, plus its long texts, plus an eighth:
  // texts of 976 bytes give 2000 + 250 = 2250.
  auto bytes_of = [&](size_t position) {
    const MailEvent& e = decisions.event(position);
    size_t bytes = 1024 + e.subject.size() + e.sender.size();
    // The row's preview is the event's, else its text.
    for (const auto* text : {e.body_preview ? &e.body_preview : &e.body_text, &e.ai_summary}) {
      if (*text) bytes += (*text)->size();
    }
    return bytes + bytes / 8;
  };
  size_t row_bytes = 0;
  // Null means the whole feed, while an empty list means no rows and leaves just the 64 KiB set
  // aside for the other members.
  if (rows) {
    for (const uint32_t position : *rows) row_bytes += bytes_of(position);
  } else {
    for (size_t i = 0; i < decisions.size(); ++i) row_bytes += bytes_of(i);
  }
  return 64 * 1024 + row_bytes;
}

JsonResult<std::string> AppSnapshot::to_json(const JsonDrain* drain) const {
  // One writer for the whole text: every member is written straight into it, and each mail's row
  // is made from its event just before it is written.
  JsonWriter w;
  // With a drain the rows leave as they are written, so a buffer for the whole text is not
  // reserved.
  if (drain) {
    w.drain_to(drain);
  } else {
    w.text().reserve(estimated_json_bytes(nullptr));
  }
  write(w, nullptr);
  // write() returns nothing; a failure is kept in the writer, so it must be asked for before the
  // text is taken.
  if (w.error()) return json_error(*w.error());
  return w.take();
}

void AppSnapshot::write(JsonWriter& w, const std::vector<uint32_t>* rows,
                        std::vector<DecisionRowFeed::RowDigest>* digests) const {
  w.raw('{');
  // Tells key() whether a member came before this one, and so must be cleared after the first.
  bool first = true;
  visit_written(*this, [&](std::string_view key, const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    w.key(key, first);
    first = false;
    // Chosen at compile time for each member's type. The feed makes its rows while writing, and it
    // alone can be cut down to chosen positions.
    if constexpr (std::is_same_v<Value, DecisionRowFeed>) {
      if (rows) {
        // Clearing tells the caller that there are no digests to use, rather than leaving a partly
        // filled list.
        if (!value.write_rows(w, *rows, digests) && digests) digests->clear();
      } else {
        // The whole feed is written without digests; `digests` is left untouched when `rows` is
        // null.
        value.write(w);
      }
    } else if constexpr (std::is_same_v<Value, float>) {
      w.f32(value);
    } else {
      Codec<Value>::write(w, value);
    }
  });
  w.raw('}');
}

// The ledger and the mail cache are made once here and live across calls, which lets a later
// snapshot reuse the mail read by an earlier one.
ViewService::ViewService(std::shared_ptr<ServiceContext> context, UtcTime started_at, Ports ports)
    : context_(std::move(context)),
      started_at_(started_at),
      ports_(std::move(ports)),
      sent_rows_(std::make_shared<SentRowsLedger>()),
      kept_(std::make_shared<MailViewsCache>()) {}

// The plain snapshot asks for no row digests.
AppResult<AppSnapshot> ViewService::build_snapshot() { return build_snapshot_with(false); }

void ViewService::forget_kept_views() { kept_->forget(); }

// Reads the mail ahead of the first snapshot. A failed read is dropped here, because
// build_snapshot_with calls use() again and returns the error itself.
void ViewService::keep_mail_ready() {
  (void)kept_->use(*context_->core->store());
#ifdef __GLIBC__
  // The read leaves the texts of every stored head freed in the arenas of decoding threads
  // that are gone; their pages go back, so that the resident set holds the mail, not its texts.
  malloc_trim(0);
#endif
}

// Any failed read or view ends the build with its error, so a caller gets a full snapshot or none.
// `row_digests` is passed on to the feed. With `settings_held` the snapshot's settings stay at
// their defaults.
AppResult<AppSnapshot> ViewService::build_snapshot_with(bool row_digests, bool settings_held) {
  AppSnapshot snap;
  const UtcTime now = now_utc();
  snap.cloud_on = ports_.cloud_on();
  snap.uptime = uptime_text(started_at_, now);
  snap.settings_load_issue = ports_.settings_load_issue();

  Store& store = *context_->core->store();
  // These lists are read once and shared by the views below. Several are moved from further down,
  // so a new use of one belongs before the step that takes it.
  TANDREL_TRY(accounts, store.list_mailbox_accounts());
  TANDREL_TRY(reminders, store.list_reminder_tasks());
  TANDREL_TRY(memory_items, store.list_memory_items());
  TANDREL_TRY(memory_candidates, store.list_memory_candidates());
  TANDREL_TRY(rule_candidates, store.list_rule_candidates());
  TANDREL_TRY(rule_hits, store.list_rule_hit_events());
  TANDREL_TRY(runs, store.list_harness_runs(std::nullopt));
  TANDREL_TRY(rules, store.list_mail_rules());
  TANDREL_TRY(audit, store.list_audit_logs(kSnapshotAuditLimit));
  TANDREL_TRY(notification_events, store.list_notification_events());
  TANDREL_TRY(thread_lines, store.list_thread_lines(std::nullopt));
  TANDREL_TRY(decision_items, store.list_decision_items(std::nullopt));
  TANDREL_TRY(wakeups, store.list_agent_wakeups(std::nullopt));
  TANDREL_TRY(assignments, store.list_user_assignments(std::nullopt));

  // The mail: what the snapshot keeps of it, brought up to the store's shared heads, which are
  // read again only where a mail changed. Its rows go without their bodies, so those are never
  // decoded.
  TANDREL_TRY(mail, kept_->use(*context_->core->store()));
  // Both this reference and the lookup below point into `mail`, which therefore has to stay in
  // place until the views are built.
  const MailFigures& figures = mail.figures();
  const EventLookup event_of = [&mail](std::string_view id) { return mail.event(id); };

  snap.account = AccountDto::primary(accounts);
  // The usage and the memory metrics are filled before the dashboard inputs, which take them from
  // the snapshot.
  snap.ai_usage = summarize_ai_usage(audit, runs);
  snap.memory_metrics = build_memory_metrics(audit, memory_candidates);
  snap.stats = count_today_stats_over(figures, memory_items, memory_candidates);
  snap.rule_groups = build_rule_groups_counted(
      rules, accounts, [&mail](std::string_view id) { return mail.reasons_naming(id); }, rule_hits);
  // The dashboard gets an empty event list: its mail numbers come through mail_figures, which must
  // be set before dashboard_overview runs.
  static const std::vector<MailEvent> kCounted;
  DashboardInputs dashboard{kCounted,
                            reminders,
                            memory_items,
                            memory_candidates,
                            rules,
                            rule_candidates,
                            rule_hits,
                            runs,
                            thread_lines,
                            decision_items,
                            accounts,
                            snap.ai_usage,
                            snap.memory_metrics,
                            notification_events,
                            wakeups,
                            assignments};
  dashboard.mail_figures = &figures;
  snap.dashboard_overview = dashboard_overview(dashboard);
  if (!settings_held) snap.settings = ports_.settings_view();
  // The runtime status and the first-scan digest are computed over the lists read above.
  snap.ai_runtime_status = ports_.ai_runtime_status_counted(runs, figures.awaiting_ai());
  snap.first_scan_summary = mail.first_scan_summary(decision_items, now_utc());
  TANDREL_TRY(recent_runs, ports_.recent_harness_runs_over(runs, kSnapshotHarnessRuns));
  snap.recent_harness_runs = std::move(recent_runs);
  snap.channels = ports_.channel_rows();
  snap.mailbox_accounts = views_of<MailboxAccountDto>(accounts);
  snap.rule_candidates = views_of<RuleCandidateDto>(rule_candidates);
  snap.memory = build_memory_overview(memory_items);
  snap.notify_history =
      build_notify_history(reminders, context_->core->options().max_reminder_attempts);
  snap.audit = collect_activity_log_rows(audit);
  snap.version = context_->app_version;
  snap.settings_unreadable = ports_.settings_unreadable_notice();

  // Archived lines are left out. One line whose view cannot be built fails the whole snapshot.
  for (const ThreadLine& line : thread_lines) {
    if (line.state == ThreadLineState::Archived) continue;
    TANDREL_TRY(dto, build_thread_line_dto(line, event_of, runs, store));
    snap.thread_lines.push_back(std::move(dto));
  }
  std::vector<DecisionItem> pending_items;
  for (DecisionItem& item : decision_items) {
    // Moving the pending items leaves hollow entries in decision_items, so the dashboard and the
    // first-scan summary, which read the full list, have to come earlier.
    if (item.status == DecisionStatus::Pending) pending_items.push_back(std::move(item));
  }
  snap.decision_items = build_decision_item_dtos(pending_items, event_of);

  TANDREL_TRY(outgoing, store.list_outgoing_messages(std::nullopt));
  // Keeps the first 40 in the store's order: 55 messages become 40, and a shorter list is left as
  // it is.
  if (outgoing.size() > kSnapshotOutgoingMessages) outgoing.resize(kSnapshotOutgoingMessages);
  snap.outgoing_messages = build_outgoing_message_dtos(outgoing, accounts);
  TANDREL_TRY(focus, store.list_focus_projects(std::nullopt));
  snap.focus_projects = build_focus_project_dtos(focus);
  TANDREL_TRY(asks, store.list_agent_asks(std::nullopt));
  // Which asks are shown is decided by the port, called for an ask together with a time.
  snap.agent_asks = build_agent_ask_dtos(std::move(asks), [this](const AgentAsk& ask, UtcTime at) {
    return ports_.is_ask_listed(ask, at);
  });
  // The last use of the assignments, which the dashboard has already read.
  snap.user_assignments = build_open_assignment_dtos(std::move(assignments));
  TANDREL_TRY(assignment_candidates,
              store.list_assignment_candidates(AssignmentCandidateStatus::Pending));
  snap.assignment_candidates = build_assignment_candidate_dtos(assignment_candidates);
  TANDREL_TRY(chat, store.latest_chat_session_with_status());
  // Without a session the member stays empty, which is not an error.
  if (chat) {
    TANDREL_TRY(active_chat, chat_session_view(*context_->core->store(), *chat));
    snap.active_chat_session = std::move(active_chat);
  }

  // Last, because the feed takes the lists it joins the events with over.
  TANDREL_TRY(feed, mail.feed(std::move(accounts), std::move(reminders), std::move(memory_items),
                              std::move(audit), std::move(rule_hits), row_digests));
  snap.decisions = std::move(feed);
  return snap;
}

AppResult<std::vector<DecisionRowDto>> ViewService::list_decisions(
    const std::optional<std::string>& filter) {
  Store& store = *context_->core->store();
  TANDREL_TRY(events, store.list_mail_events());
  TANDREL_TRY(rows, feed_rows(store, std::move(events)));
  // The filter is compared with the finished row's rule, so it can run only after the join. No
  // filter or "all" keeps every row; a name that matches no rule gives an empty list, not an
  // error.
  if (filter && *filter != "all") {
    std::erase_if(rows, [&](const DecisionRowDto& row) { return enum_name(row.rule) != *filter; });
  }
  return rows;
}

AppResult<std::optional<DecisionRowDto>> ViewService::get_decision(const std::string& id) {
  Store& store = *context_->core->store();
  TANDREL_TRY(event, store.get_mail_event(id));
  // An unknown id is a success without a row, which callers must tell apart from a failed read.
  if (!event) return std::optional<DecisionRowDto>();
  // A list of one goes through the same join as the full feed, so both show a mail alike. Taking
  // front() below relies on the join giving a row for the event.
  std::vector<MailEvent> one;
  one.push_back(std::move(*event));
  TANDREL_TRY(rows, feed_rows(store, std::move(one)));
  return std::optional<DecisionRowDto>(std::move(rows.front()));
}

AppResult<std::vector<RuleGroupDto>> ViewService::list_rule_groups() {
  Store& store = *context_->core->store();
  TANDREL_TRY(accounts, store.list_mailbox_accounts());
  // The groups use only the events' decision reasons, so the bodies are not needed.
  TANDREL_TRY(events, store.list_mail_events_without_bodies());
  TANDREL_TRY(rule_hits, store.list_rule_hit_events());
  TANDREL_TRY(rules, store.list_mail_rules());
  return build_rule_groups(rules, accounts, events, rule_hits);
}

AppResult<DashboardOverviewDto> ViewService::get_dashboard_overview() {
  // Costs a whole snapshot for one member, and fails when any part of that snapshot does.
  TANDREL_TRY(snap, build_snapshot());
  // A member is not moved on return by itself; without the move the overview would be copied.
  return std::move(snap.dashboard_overview);
}

AppResult<std::string> ViewService::export_dashboard(std::string_view range) {
  // A failed snapshot is returned before the range is looked at.
  TANDREL_TRY(overview, get_dashboard_overview());
  return export_dashboard_csv(overview, range);
}

AppResult<std::vector<AuditEntryDto>> ViewService::list_audit(uint64_t limit) {
  // The caller's limit goes to the store as given; the snapshot's own limit does not apply here.
  TANDREL_TRY(entries, context_->core->store()->list_audit_logs(limit));
  return collect_activity_log_rows(entries);
}

// The header declares this codec extern, so its code has to be made in one source file, which is
// this one.
TANDREL_JSON_INSTANTIATE_CODEC(ChannelEntry);
TANDREL_JSON_INSTANTIATE_SHAPE(ChannelEntry);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AccountDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AccountDto);
// The feed is written as the list of its rows.
template <>
void shape_of<DecisionRowFeed>(JsonShapes& s) {
  // Hands over to the row list's shape, matching what write() puts out for the feed.
  shape_of<std::vector<DecisionRowDto>>(s);
}
// Has to come after the feed's own shape above, which the snapshot's shape makes use of.
TANDREL_JSON_INSTANTIATE_SHAPE(AppSnapshot);

}  // namespace tandrel
