// The core context handed to the pipeline's entry points: the shared store, the shared
// classifier and the pipeline's tuning. Built once at start-up and only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error/core_error.h"
#include "core/pipeline/classifier_adapter.h"
#include "core/pipeline/privacy_gate.h"
#include "core/records/memory.h"
#include "core/records/reminder_task.h"
#include "core/store/sqlite_store.h"

namespace tandrel {

struct CoreOptions {
  // The time budget of every harness request the pipeline makes.
  uint64_t harness_budget_ms = 60000;
  // A due reminder is delivered only while its retry count is below this.
  uint32_t max_reminder_attempts = 3;
  // The channel forced on every reminder the pipeline creates.
  ReminderChannel reminder_channel = ReminderChannel::System;
  // Protected and notify-only mail gets a reminder.
  bool remind_protected_mail = true;

  bool operator==(const CoreOptions&) const = default;
};

class CoreEngine {
 public:
  // Takes the opened store and the classifier, migrates the store once more (the schema script
  // is idempotent) and returns the shared context; a migration failure is the store's error.
  static CoreResult<std::shared_ptr<CoreEngine>> create(
      std::shared_ptr<SqliteStore> store, std::shared_ptr<ClassifierAdapter> classifier,
      CoreOptions options);

  const std::shared_ptr<SqliteStore>& store() const { return store_; }
  // The store through which harness runs are recorded: the same database as store().
  const std::shared_ptr<SqliteStore>& harness() const { return harness_; }
  const std::shared_ptr<ClassifierAdapter>& classifier() const { return classifier_; }
  const CoreOptions& options() const { return options_; }

  // The user's privacy setting at this moment, read through the installed source; Standard
  // while none is installed.
  MailPrivacyMode mail_privacy_mode() const {
    return privacy_source_ ? privacy_source_() : MailPrivacyMode::Standard;
  }
  // The privacy gate over the mail rules as they are stored now and the user's setting at this
  // moment: built afresh by every model task, so that a rule added or changed after a mail was
  // triaged holds for the next task. The rule read's error when it fails.
  CoreResult<PrivacyGate> privacy_gate() const;
  // Installs the source of the user's privacy setting, read afresh by every task so that a
  // changed setting holds for the next one. Called once while the engine is built, before it is
  // shared; the source must be safe to call from any thread.
  void set_mail_privacy_source(std::function<MailPrivacyMode()> source) {
    privacy_source_ = std::move(source);
  }

  // Archives a memory item (status archived, updated now) and returns it; NotFound
  // "memory item {id}" when there is none. Store failures are returned as they are.
  CoreResult<MemoryItem> archive_memory_item(const std::string& item_id) const;

 private:
  CoreEngine(std::shared_ptr<SqliteStore> store, std::shared_ptr<ClassifierAdapter> classifier,
             CoreOptions options)
      : store_(store), harness_(store), classifier_(std::move(classifier)), options_(options) {}

  std::shared_ptr<SqliteStore> store_;
  std::shared_ptr<SqliteStore> harness_;
  std::shared_ptr<ClassifierAdapter> classifier_;
  CoreOptions options_;
  std::function<MailPrivacyMode()> privacy_source_;
};

}  // namespace tandrel
