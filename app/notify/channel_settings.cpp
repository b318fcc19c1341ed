// The notify feature's settings: the group robot's (its URL, signing secret and configuration)
// and the local channel switches, loaded from the credential store, checked and applied from the
// settings form, and kept through the settings store.
#include <fmt/format.h>

#include <utility>

#include "app/audit_note.h"
#include "app/notify/channel_state.h"
#include "app/notify/notify_service.h"
#include "app/service_context.h"
#include "app/stored/settings_texts.h"
#include "app/stored/stored_settings.h"
#include "app/stored/webhook_config.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

std::optional<std::string> trim_optional(const std::optional<std::string>& text) {
  return text ? trim_to_option(*text) : std::nullopt;
}

}  // namespace

std::optional<std::string> NotifyService::load_webhook_config(CredentialRead mode) {
  auto read = read_default_entry(*context_->credentials, CredentialKind::WebhookConfig, mode);
  if (!read) {
    record_note_or_drop(*context_->core->store(), "读取 Webhook 设置失败", read.error().to_string(),
                        "webhook_config");
    return read.error().to_string();
  }
  if (!*read || is_blank(**read)) return std::nullopt;
  auto config = WebhookPersistedConfig::from_json(**read);
  if (!config) {
    record_note_or_drop(*context_->core->store(), "解析 Webhook 设置失败",
                        config.error().to_string(), "webhook_config");
  } else if (auto kind = parse_webhook_kind(config->kind); !kind) {
    record_note_or_drop(*context_->core->store(), "解析 Webhook 类型失败", kind.error().to_string(),
                        "webhook_config");
  } else {
    auto mobiles = collect_trimmed_nonempty(config->mention_mobiles);
    state_->webhook_settings.write([&](WebhookSettings& w) {
      w.kind = *kind;
      w.mention_mobiles = std::move(mobiles);
      w.enabled = config->enabled;
    });
  }
  return std::nullopt;
}

std::optional<std::string> NotifyService::load_webhook_secret(CredentialKind kind,
                                                              CredentialRead mode) {
  const auto target = credential_kind_text(kind);
  auto read = read_default_entry(*context_->credentials, kind, mode);
  if (!read) {
    record_note_or_drop(*context_->core->store(), "读取 Webhook 钥匙串失败",
                        read.error().to_string(), target);
    return read.error().to_string();
  }
  if (!*read || is_blank(**read)) return std::nullopt;
  const std::string secret = std::move(**read);
  const std::string masked = mask_api_key(secret);
  state_->webhook_settings.write([&](WebhookSettings& w) {
    if (kind == CredentialKind::WebhookUrl) {
      w.url_masked = masked;
      w.url = secret;
    } else if (kind == CredentialKind::WebhookSecret) {
      w.secret_masked = masked;
      w.secret = secret;
    }
  });
  return std::nullopt;
}

std::optional<std::string> NotifyService::load_setting_entry(CredentialKind kind,
                                                             CredentialRead mode) {
  auto failed = kind == CredentialKind::WebhookConfig ? load_webhook_config(mode)
                                                      : load_webhook_secret(kind, mode);
  refresh_webhook_channel();
  return failed;
}

void NotifyService::take_stored_settings(const AppSettingsBlob& blob) {
  if (blob.channels_off) {
    state_->channels.write([&](std::vector<ChannelEntry>& rows) {
      apply_channels_switched_off(rows, *blob.channels_off);
    });
  }
  refresh_webhook_channel();
}

std::vector<std::string> NotifyService::channels_off() const {
  return channels_switched_off(state_->channels.copy());
}

NotifySettingsShown NotifyService::settings_shown() const {
  return {.webhook = state_->webhook_settings.copy(), .cloud_on = cloud_on()};
}

AppResult<NotifyFormChange> NotifyService::check_settings_form(const NotifyFormInput& form) const {
  const WebhookFormInput& input = form.webhook;
  NotifyFormChange checked{.webhook = {}, .cloud_on = form.cloud_on};
  WebhookFormChange& change = checked.webhook;
  if (!is_blank(input.kind)) {
    auto parsed = parse_webhook_kind(input.kind);
    if (!parsed) return unexpected(std::move(parsed).error());
    change.kind = *parsed;
  } else {
    change.kind = state_->webhook_settings.read([](const WebhookSettings& w) { return w.kind; });
  }
  change.url = trim_optional(input.url);
  change.secret = trim_optional(input.secret);
  change.mention_mobiles = collect_trimmed_nonempty(input.mention_mobiles);
  change.enabled = input.enabled;

  const bool url_stored = state_->webhook_settings.read(
      [](const WebhookSettings& w) { return w.url && !is_blank(*w.url); });
  if (input.enabled && !url_stored && !change.url) {
    return unexpected(AppError::Validation("启用本地 Webhook 前需要填写机器人 URL"));
  }
  return checked;
}

AppResult<SectionApplied> NotifyService::apply_settings_form(NotifyFormChange change) {
  const WebhookSettings before = state_->webhook_settings.copy();
  auto applied = apply_webhook_change(change.webhook);
  // The robot's row follows what was applied, even when a secret could not be stored.
  refresh_webhook_channel();
  if (!applied) return unexpected(std::move(applied).error());
  const WebhookSettings after = state_->webhook_settings.copy();
  return SectionApplied{
      .take_back = [this, before, after] { take_back_webhook(before, after); },
      .settle =
          [this, on = change.cloud_on] {
            if (cloud_on() != on) set_cloud_on(on);
          },
  };
}

void NotifyService::take_back_webhook(const WebhookSettings& before,
                                      const WebhookSettings& applied) {
  bool url_back = false;
  bool secret_back = false;
  const WebhookSettings live = state_->webhook_settings.write([&](WebhookSettings& w) {
    if (w.kind == applied.kind) w.kind = before.kind;
    if (w.mention_mobiles == applied.mention_mobiles) w.mention_mobiles = before.mention_mobiles;
    if (w.enabled == applied.enabled) w.enabled = before.enabled;
    if (w.url == applied.url && before.url != applied.url) {
      w.url = before.url;
      w.url_masked = before.url_masked;
      url_back = true;
    }
    if (w.secret == applied.secret && before.secret != applied.secret) {
      w.secret = before.secret;
      w.secret_masked = before.secret_masked;
      secret_back = true;
    }
    return w;
  });
  refresh_webhook_channel();
  // The entries follow memory, so that the next start loads what is shown now.
  const auto put_back = [&](CredentialKind kind, const std::optional<std::string>& value) {
    AppResult<void> r = {};
    if (!value) {
      r = ports_.remove_secret(kind, kDefaultCredentialAccount);
    } else if (auto stored = ports_.store_secret(kind, kDefaultCredentialAccount, *value);
               !stored) {
      r = unexpected(std::move(stored).error());
    }
    if (!r) {
      record_note_or_drop(*context_->core->store(), "撤回 Webhook 设置失败", r.error().to_string(),
                          credential_kind_text(kind));
    }
  };
  if (url_back) put_back(CredentialKind::WebhookUrl, live.url);
  if (secret_back) put_back(CredentialKind::WebhookSecret, live.secret);
  if (auto r = save_webhook_settings(live); !r) {
    record_note_or_drop(*context_->core->store(), "撤回 Webhook 设置失败", r.error().to_string(),
                        "webhook_config");
  }
}

AppResult<void> NotifyService::apply_webhook_change(const WebhookFormChange& change) {
  // URL and secret are written to the credential store first; what was written before a failure
  // is kept, and the configuration is saved once both are there.
  RwLock<WebhookSettings>& webhook_settings = state_->webhook_settings;
  const auto apply_kind_and_mentions = [&](WebhookSettings& w) {
    w.kind = change.kind;
    w.mention_mobiles = change.mention_mobiles;
  };
  const auto apply_url = [&](WebhookSettings& w) {
    if (!change.url) return;
    w.url_masked = mask_api_key(*change.url);
    w.url = *change.url;
  };
  if (change.url) {
    if (auto r =
            ports_.store_secret(CredentialKind::WebhookUrl, kDefaultCredentialAccount, *change.url);
        !r) {
      webhook_settings.write(apply_kind_and_mentions);
      return unexpected(std::move(r).error());
    }
  }
  if (change.secret) {
    if (auto r = ports_.store_secret(CredentialKind::WebhookSecret, kDefaultCredentialAccount,
                                     *change.secret);
        !r) {
      webhook_settings.write([&](WebhookSettings& w) {
        apply_kind_and_mentions(w);
        apply_url(w);
      });
      return unexpected(std::move(r).error());
    }
  }
  const WebhookSettings webhook = webhook_settings.write([&](WebhookSettings& w) {
    apply_kind_and_mentions(w);
    apply_url(w);
    if (change.secret) {
      w.secret_masked = mask_api_key(*change.secret);
      w.secret = *change.secret;
    }
    w.enabled = change.enabled && w.url && !is_blank(*w.url);
    return w;
  });
  return save_webhook_settings(webhook);
}

AppResult<void> NotifyService::save_webhook_settings(const WebhookSettings& settings) {
  auto text =
      webhook_config_of(settings.kind, settings.mention_mobiles, settings.enabled).to_json();
  if (!text) {
    return unexpected(
        AppError::Validation(fmt::format("序列化 Webhook 设置失败: {}", text.error().to_string())));
  }
  auto stored =
      ports_.store_secret(CredentialKind::WebhookConfig, kDefaultCredentialAccount, *text);
  if (!stored) return unexpected(std::move(stored).error());
  return {};
}

bool NotifyService::cloud_on() const { return state_->cloud_on.copy(); }

bool NotifyService::set_cloud_on(bool on) {
  state_->cloud_on.write([&](bool& cloud_on) { cloud_on = on; });
  state_->channels.write([&](std::vector<ChannelEntry>& list) {
    for (auto& entry : list) {
      const bool cloud_row = entry.id == "retry" || entry.id == "mobile-push";
      if (on) {
        if (cloud_row) {
          entry.on = true;
          entry.status = ChannelStatus::Enabled;
        }
      } else if (entry.kind == ChannelKind::Cloud) {
        entry.on = false;
        if (cloud_row) entry.status = ChannelStatus::NotEnabled;
      }
    }
  });
  return on;
}

}  // namespace tandrel
