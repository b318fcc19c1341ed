#include "core/store/mail_heads.h"

namespace tandrel {

std::vector<MailEvent> MailHeads::events() const {
  std::vector<MailEvent> out;
  out.reserve(rows_.size());
  for (const Row& row : rows_) out.push_back(row->event);
  return out;
}

void MailHeads::diff(const MailHeads& older, const MailHeads& newer,
                     const std::function<void(const Row&)>& gone,
                     const std::function<void(const Row&)>& came) {
  const std::vector<Row>& a = older.rows_;
  const std::vector<Row>& b = newer.rows_;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++i;
      ++j;
    } else if (StoredHead::before(*a[i], *b[j])) {
      gone(a[i++]);
    } else if (StoredHead::before(*b[j], *a[i])) {
      came(b[j++]);
    } else {
      // The same row read again.
      gone(a[i++]);
      came(b[j++]);
    }
  }
  for (; i < a.size(); ++i) gone(a[i]);
  for (; j < b.size(); ++j) came(b[j]);
}

}  // namespace tandrel
