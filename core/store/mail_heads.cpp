#include "core/store/mail_heads.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>

namespace tandrel {

namespace {

uint64_t next_number() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// How many owners of heads that came may gather in batches, and how many heads that went may
// stay owned, before the owners are gathered again (each gathering touches every head once);
// how many names of changed heads the record of steps may hold before it is cut (a diff over
// more names costs what a walk does). Batches and steps are chains freed link by link in turn:
// they stay short.
size_t most_in_batches(size_t rows) { return std::max<size_t>(1024, rows / 8); }
size_t most_gone_owned(size_t rows) { return std::max<size_t>(256, rows / 64); }
size_t most_names(size_t rows) { return std::max<size_t>(4096, rows / 2); }
constexpr size_t kMostLinks = 1024;

}  // namespace

MailHeads::MailHeads() : number_(next_number()) {}

MailHeads::MailHeads(std::vector<Row> rows) : number_(next_number()) {
  rows_.reserve(rows.size());
  for (const Row& row : rows) rows_.push_back(row.get());
  owned_ = std::make_shared<const std::vector<Row>>(std::move(rows));
}

std::shared_ptr<const MailHeads> MailHeads::changed(const std::shared_ptr<const MailHeads>& before,
                                                    const std::vector<const StoredHead*>& gone,
                                                    std::vector<Row> came) {
  auto out = std::make_shared<MailHeads>();
  const std::vector<const StoredHead*>& rows = before->rows_;
  auto place = [&](const StoredHead& head) {
    return static_cast<size_t>(std::lower_bound(rows.begin(), rows.end(), &head,
                                                [](const StoredHead* a, const StoredHead* b) {
                                                  return StoredHead::before(*a, *b);
                                                }) -
                               rows.begin());
  };
  std::vector<size_t> gone_at;
  gone_at.reserve(gone.size());
  for (const StoredHead* head : gone) gone_at.push_back(place(*head));
  std::sort(gone_at.begin(), gone_at.end());
  std::sort(came.begin(), came.end(),
            [](const Row& a, const Row& b) { return StoredHead::before(*a, *b); });
  // Each head that came goes before the first row that does not come before it.
  std::vector<size_t> came_at;
  came_at.reserve(came.size());
  for (const Row& head : came) came_at.push_back(place(*head));

  out->rows_.reserve(rows.size() - gone_at.size() + came.size());
  size_t at = 0, g = 0, c = 0;
  for (;;) {
    const size_t next_gone = g < gone_at.size() ? gone_at[g] : rows.size();
    const size_t next_came = c < came_at.size() ? came_at[c] : rows.size();
    const size_t next = std::min(next_gone, next_came);
    out->rows_.insert(out->rows_.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
                      rows.begin() + static_cast<std::ptrdiff_t>(next));
    at = next;
    if (c < came.size() && came_at[c] == at) {
      out->rows_.push_back(came[c++].get());
    } else if (g < gone_at.size() && gone_at[g] == at) {
      ++g;
      ++at;
    } else {
      break;
    }
  }

  auto step = std::make_shared<Step>();
  step->from = before->number_;
  step->to = out->number_;
  step->gone = gone;
  step->came.reserve(came.size());
  for (const Row& head : came) step->came.push_back(head.get());
  step->names_in_all = step->gone.size() + step->came.size();
  if (before->step_ &&
      before->step_->names_in_all + step->names_in_all <= most_names(out->rows_.size()) &&
      before->step_->steps_in_all < kMostLinks) {
    step->before = before->step_;
    step->names_in_all += before->step_->names_in_all;
    step->steps_in_all += before->step_->steps_in_all;
  }
  out->step_ = std::move(step);

  out->owned_ = before->owned_;
  out->batch_ = before->batch_;
  out->gone_owned_ = before->gone_owned_ + gone.size();
  if (!came.empty()) {
    auto batch = std::make_shared<Batch>();
    if (before->batch_) {
      batch->heads_in_all = before->batch_->heads_in_all;
      batch->batches_in_all += before->batch_->batches_in_all;
    }
    batch->heads_in_all += came.size();
    batch->heads = std::move(came);
    batch->before = before->batch_;
    out->batch_ = std::move(batch);
  }
  const size_t size = out->rows_.size();
  if (out->gone_owned_ > most_gone_owned(size) ||
      (out->batch_ && (out->batch_->heads_in_all > most_in_batches(size) ||
                       out->batch_->batches_in_all >= kMostLinks))) {
    // The owners gathered again, less those of heads that went.
    const std::unordered_set<const StoredHead*> live(out->rows_.begin(), out->rows_.end());
    std::vector<Row> owners;
    owners.reserve(out->rows_.size());
    auto keep = [&](const Row& row) {
      if (live.contains(row.get())) owners.push_back(row);
    };
    if (out->owned_) std::for_each(out->owned_->begin(), out->owned_->end(), keep);
    for (const Batch* b = out->batch_.get(); b; b = b->before.get()) {
      std::for_each(b->heads.begin(), b->heads.end(), keep);
    }
    out->owned_ = std::make_shared<const std::vector<Row>>(std::move(owners));
    out->batch_.reset();
    out->gone_owned_ = 0;
  }
  return out;
}

std::vector<MailEvent> MailHeads::events() const {
  std::vector<MailEvent> out;
  out.reserve(rows_.size());
  for (const StoredHead* row : rows_) out.push_back(row->event);
  return out;
}

void MailHeads::diff(const MailHeads& older, const MailHeads& newer,
                     const std::function<void(const StoredHead&)>& gone,
                     const std::function<void(const StoredHead&)>& came) {
  if (older.number_ == newer.number_) return;
  // The steps from older to newer, newest first, when the record reaches back to older.
  std::vector<const Step*> steps;
  const Step* s = newer.step_.get();
  for (; s; s = s->before.get()) {
    steps.push_back(s);
    if (s->from == older.number_) break;
  }
  if (!s) {
    walk_diff(older, newer, gone, came);
    return;
  }
  if (steps.size() == 1) {
    for (const StoredHead* head : s->gone) gone(*head);
    for (const StoredHead* head : s->came) came(*head);
    return;
  }
  // A head that came and went between the two lists is in neither: its name may since belong
  // to a head that came later, so the steps are taken in order and each name's comings and
  // goings summed. What is left went (a head of older, alive while it is held) or came (one of
  // newer).
  std::unordered_map<const StoredHead*, int> net;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    for (const StoredHead* head : (*it)->gone) --net[head];
    for (const StoredHead* head : (*it)->came) ++net[head];
  }
  for (const auto& [head, n] : net) {
    if (n < 0) gone(*head);
  }
  for (const auto& [head, n] : net) {
    if (n > 0) came(*head);
  }
}

void MailHeads::walk_diff(const MailHeads& older, const MailHeads& newer,
                          const std::function<void(const StoredHead&)>& gone,
                          const std::function<void(const StoredHead&)>& came) {
  const std::vector<const StoredHead*>& a = older.rows_;
  const std::vector<const StoredHead*>& b = newer.rows_;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++i;
      ++j;
    } else if (StoredHead::before(*a[i], *b[j])) {
      gone(*a[i++]);
    } else if (StoredHead::before(*b[j], *a[i])) {
      came(*b[j++]);
    } else {
      // The same row read again.
      gone(*a[i++]);
      came(*b[j++]);
    }
  }
  for (; i < a.size(); ++i) gone(*a[i]);
  for (; j < b.size(); ++j) came(*b[j]);
}

}  // namespace tandrel
