// The heads of the stored mail as the store shares them (SqliteStore::shared_mail_event_heads):
// every event without body_text, body_html and body_images, but with its text when it has no
// preview, and without its message_id and references, in the order list_mail_events gives. A list
// is never changed: a change to the mail makes a new list that holds every head that did not change
// as the same object as the list before did, so that a reader which kept the older list tells which
// mail changed by the heads' identity alone (MailHeads::diff) instead of comparing every mail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/records/mail_event.h"

namespace tandrel {

// One stored event's head and what places it in the list: its row's received_at text (the list
// compares the stored text, as SQLite does) and its rowid.
struct StoredHead {
  MailEvent event;
  std::string received_text;
  int64_t rowid = 0;

  // Whether `a` comes before `b` in the list: the later received_at text first, then the
  // smaller rowid.
  static bool before(const StoredHead& a, const StoredHead& b) {
    return a.received_text != b.received_text ? a.received_text > b.received_text
                                              : a.rowid < b.rowid;
  }
};

class MailHeads {
 public:
  using Row = std::shared_ptr<const StoredHead>;

  // The events of the rows, in order.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = MailEvent;
    using difference_type = std::ptrdiff_t;
    using pointer = const MailEvent*;
    using reference = const MailEvent&;

    const_iterator() = default;
    explicit const_iterator(std::vector<const StoredHead*>::const_iterator at) : at_(at) {}
    reference operator*() const { return (*at_)->event; }
    pointer operator->() const { return &(*at_)->event; }
    reference operator[](difference_type n) const { return at_[n]->event; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    std::vector<const StoredHead*>::const_iterator at_;
  };

  MailHeads();
  // The rows, which must be in the list's order (StoredHead::before).
  explicit MailHeads(std::vector<Row> rows);

  // The list `before` without the heads of `gone` (each one of its rows) and with the heads of
  // `came` (none of its rows) put in their places. It costs what changed, but for copying the
  // row pointers: no head's count of owners is touched but those of `came`, and the list knows
  // what changed since `before` for diff().
  static std::shared_ptr<const MailHeads> changed(const std::shared_ptr<const MailHeads>& before,
                                                  const std::vector<const StoredHead*>& gone,
                                                  std::vector<Row> came);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const MailEvent& operator[](size_t i) const { return rows_[i]->event; }
  const_iterator begin() const { return const_iterator(rows_.begin()); }
  const_iterator end() const { return const_iterator(rows_.end()); }
  // The rows in order; this list keeps each alive.
  const std::vector<const StoredHead*>& rows() const { return rows_; }
  // A copy of every event, in order.
  std::vector<MailEvent> events() const;

  // What changed from `older` to `newer`: `gone` is called with each row of `older` that
  // `newer` no longer holds (a changed mail's earlier head too) and `came` with each row of
  // `newer` that `older` did not hold, in no set order. When `newer` was made from `older` by
  // changed() (over any number of lists between), that costs what changed; else both lists are
  // walked side by side, rows held by both passed over at the cost of comparing two pointers.
  static void diff(const MailHeads& older, const MailHeads& newer,
                   const std::function<void(const StoredHead&)>& gone,
                   const std::function<void(const StoredHead&)>& came);

 private:
  // The owners of heads that came by changed() since the last whole list of owners, in
  // batches, each holding the ones before.
  struct Batch {
    std::vector<Row> heads;
    std::shared_ptr<const Batch> before;
    size_t heads_in_all = 0;
    size_t batches_in_all = 1;
  };
  // What changed() did to the list numbered `from` to make the one numbered `to`, and the step
  // before (none where the record was cut). The pointers are names only: a head that went may
  // be gone from memory once no list holds it.
  struct Step {
    uint64_t from = 0;
    uint64_t to = 0;
    std::vector<const StoredHead*> gone;
    std::vector<const StoredHead*> came;
    std::shared_ptr<const Step> before;
    size_t names_in_all = 0;
    size_t steps_in_all = 1;
  };

  static void walk_diff(const MailHeads& older, const MailHeads& newer,
                        const std::function<void(const StoredHead&)>& gone,
                        const std::function<void(const StoredHead&)>& came);

  std::vector<const StoredHead*> rows_;
  // Every row's owner is in owned_ or a batch (with heads that went since, until the owners
  // are gathered again).
  std::shared_ptr<const std::vector<Row>> owned_;
  std::shared_ptr<const Batch> batch_;
  // How many heads that went are still owned here.
  size_t gone_owned_ = 0;
  // This list's number, unique in the program, and the step that made it.
  uint64_t number_ = 0;
  std::shared_ptr<const Step> step_;
};

}  // namespace tandrel
