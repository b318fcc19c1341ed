// The database layout: one script, every object created IF NOT EXISTS, run at every open.
#pragma once

namespace tandrel::store_schema {

// PRAGMA foreign_keys, 23 tables, the mail full-text table, its three triggers, 22 indexes.
extern const char* const kSchemaSql;

// Idempotent repairs of older payloads, run after the script in this order.
extern const char* const kRepairBodyCachePolicy;
extern const char* const kRepairAiTierFields;
extern const char* const kRepairFtsBackfill;

// Empties every table but cloud_sync_state, in a fixed order.
extern const char* const kResetSql;

}  // namespace tandrel::store_schema
