// The face a feature that owns a section of the settings offers the settings feature: loading
// its stored entries and its part of the settings blob, and for a save of the settings form its
// check, its apply with the take-back, and what the screen shows of it. The settings feature
// holds one face per owner (the AI feature, the notify feature) and nothing else of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/error.h"

namespace tandrel {

enum class CredentialKind : uint8_t;
enum class CredentialRead : uint8_t;
struct AppSettingsBlob;

// What one apply changed in a section, handed back to the save: `take_back` when the stored
// settings could not be written (only what still holds what this apply wrote), `settle` once
// they were. The caller calls one of the two, once.
struct SectionApplied {
  std::function<void()> take_back;
  std::function<void()> settle;
};

// The loading half: the same for every owner.
class StoredSettingsSection {
 public:
  // One of the owner's credential entries into its live state. The credential store's error
  // text when the entry could not be read (noted by the owner), none when it was read, absent or
  // blank.
  virtual std::optional<std::string> load_setting_entry(CredentialKind kind,
                                                        CredentialRead mode) = 0;
  // The owner's part of a stored settings blob of the current version, into its live state.
  virtual void take_stored_settings(const AppSettingsBlob& blob) = 0;

 protected:
  ~StoredSettingsSection() = default;
};

// The save's half. `Input` is the owner's part of the form, `Change` the same checked (what the
// save checks for size and then applies), `Shown` what the settings screen shows of it.
template <class Input, class Change, class Shown>
class SettingsSection : public StoredSettingsSection {
 public:
  // The part checked against the owner's live state; changes nothing. AppError::Validation for
  // the first failing check.
  virtual AppResult<Change> check_settings_form(const Input& input) const = 0;
  // The checked part applied. On failure what was applied before it is kept and the failure
  // returned.
  virtual AppResult<SectionApplied> apply_settings_form(Change change) = 0;
  // The section as the settings screen shows it, secrets only masked. Never fails.
  virtual Shown settings_shown() const = 0;

 protected:
  ~SettingsSection() = default;
};

}  // namespace tandrel
