// Front-end records of the mailbox sync, the body refetch, attachment loading, the first-scan
// summary and the thread-line refresh, with their camelCase keys in the order the page reads
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The result of syncing one account: fetched = imported + skipped. On failure `message` is the
// failure text, and the counts are what the sync took in before it failed (its mail stays
// stored).
struct MailboxSyncDto {
  std::string mailbox_id;
  std::string mailbox_email;
  bool ok = false;
  uint64_t fetched = 0;
  uint64_t imported = 0;
  uint64_t skipped = 0;
  std::string message;

  bool operator==(const MailboxSyncDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MailboxSyncDto)
};

template <>
struct Fields<MailboxSyncDto> {
  static constexpr std::string_view name = "MailboxSyncDto";
  template <class T = MailboxSyncDto>
  static inline const auto list = std::tuple{
      required("mailboxId", &T::mailbox_id),
      required("mailboxEmail", &T::mailbox_email),
      required("ok", &T::ok),
      required("fetched", &T::fetched),
      required("imported", &T::imported),
      required("skipped", &T::skipped),
      required("message", &T::message),
  };
};
TANDREL_JSON_EXTERN_CODEC(MailboxSyncDto);

// The result of fetching the missing bodies of one mailbox again.
struct RefetchSummaryDto {
  std::string mailbox_id;
  std::string mailbox_email;
  uint64_t scanned = 0;
  uint64_t updated = 0;
  uint64_t skipped = 0;
  // False only when the IMAP backfill failed.
  bool ok = true;
  std::string message;

  bool operator==(const RefetchSummaryDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(RefetchSummaryDto)
};

template <>
struct Fields<RefetchSummaryDto> {
  static constexpr std::string_view name = "RefetchSummaryDto";
  template <class T = RefetchSummaryDto>
  static inline const auto list = std::tuple{
      required("mailboxId", &T::mailbox_id), required("mailboxEmail", &T::mailbox_email),
      required("scanned", &T::scanned),      required("updated", &T::updated),
      required("skipped", &T::skipped),      required("ok", &T::ok),
      required("message", &T::message),
  };
};
TANDREL_JSON_EXTERN_CODEC(RefetchSummaryDto);

// One attachment for the page: its bytes in standard padded Base64.
struct AttachmentBytesDto {
  std::optional<std::string> filename;
  std::string mime_type;
  std::string data_base64;

  bool operator==(const AttachmentBytesDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AttachmentBytesDto)
};

template <>
struct Fields<AttachmentBytesDto> {
  static constexpr std::string_view name = "AttachmentBytesDto";
  template <class T = AttachmentBytesDto>
  static inline const auto list = std::tuple{
      optional("filename", &T::filename),
      required("mimeType", &T::mime_type),
      required("dataBase64", &T::data_base64),
  };
};
TANDREL_JSON_EXTERN_CODEC(AttachmentBytesDto);

struct TopSenderDto {
  // The normalised sender key (lower-cased address).
  std::string sender;
  uint32_t count = 0;
  UtcTime last_seen;

  bool operator==(const TopSenderDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(TopSenderDto)
};

template <>
struct Fields<TopSenderDto> {
  static constexpr std::string_view name = "TopSenderDto";
  template <class T = TopSenderDto>
  static inline const auto list = std::tuple{
      required("sender", &T::sender),
      required("count", &T::count),
      required("lastSeen", &T::last_seen),
  };
};
TANDREL_JSON_EXTERN_CODEC(TopSenderDto);

// The digest of the stored mail shown after the first scan.
struct FirstScanSummaryDto {
  std::optional<std::string> account_id;
  uint32_t scanned_count = 0;
  // At most 5.
  std::vector<TopSenderDto> top_senders;
  uint32_t deadline_hint_count = 0;
  uint32_t bill_or_otp_count = 0;
  // Mail event ids, at most 12, ascending by bytes.
  std::vector<std::string> maybe_missed;
  UtcTime generated_at;

  bool operator==(const FirstScanSummaryDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(FirstScanSummaryDto)
};

template <>
struct Fields<FirstScanSummaryDto> {
  static constexpr std::string_view name = "FirstScanSummaryDto";
  template <class T = FirstScanSummaryDto>
  static inline const auto list = std::tuple{
      optional("accountId", &T::account_id),
      required("scannedCount", &T::scanned_count),
      required("topSenders", &T::top_senders),
      required("deadlineHintCount", &T::deadline_hint_count),
      required("billOrOtpCount", &T::bill_or_otp_count),
      required("maybeMissed", &T::maybe_missed),
      required("generatedAt", &T::generated_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(FirstScanSummaryDto);

// What a thread-line refresh reports; the manual scan quotes three of its counts.
struct ThreadRefreshSummaryDto {
  uint64_t archived = 0;
  uint64_t cluster_total = 0;
  uint64_t succeeded = 0;
  uint64_t failed = 0;
  uint64_t no_thread_line = 0;
  std::optional<std::string> last_error;

  bool operator==(const ThreadRefreshSummaryDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ThreadRefreshSummaryDto)
};

template <>
struct Fields<ThreadRefreshSummaryDto> {
  static constexpr std::string_view name = "ThreadRefreshSummaryDto";
  template <class T = ThreadRefreshSummaryDto>
  static inline const auto list = std::tuple{
      required("archivedCount", &T::archived),
      required("clusterTotal", &T::cluster_total),
      required("succeededCount", &T::succeeded),
      required("failedCount", &T::failed),
      required("noThreadLineCount", &T::no_thread_line),
      optional("lastError", &T::last_error),
  };
};
TANDREL_JSON_EXTERN_CODEC(ThreadRefreshSummaryDto);

}  // namespace tandrel
