/*
 * Instantiates the JSON codecs that the header declares extern and parses reply bodies through
 * them. Readers only decode: a non-zero code is still a successful read, and into_result() turns
 * it into an error for the Envelope types.
 */
#include "account/wire_records.h"

#include "core/json/codec_impl.h"
#include "core/json/json.h"

namespace tandrel {
TANDREL_JSON_INSTANTIATE_CODEC(ostivane::account::DeviceCodeStart);
TANDREL_JSON_INSTANTIATE_CODEC(ostivane::account::TokenPair);
TANDREL_JSON_INSTANTIATE_CODEC(ostivane::account::TokenExchangeData);
TANDREL_JSON_INSTANTIATE_CODEC(ostivane::account::MeResponse);
TANDREL_JSON_INSTANTIATE_CODEC(ostivane::account::Envelope<ostivane::account::DeviceCodeStart>);
TANDREL_JSON_INSTANTIATE_CODEC(ostivane::account::Envelope<ostivane::account::TokenPair>);
TANDREL_JSON_INSTANTIATE_CODEC(ostivane::account::Envelope<ostivane::account::MeResponse>);
TANDREL_JSON_INSTANTIATE_CODEC(ostivane::account::TokenExchangeEnvelope);
}  // namespace tandrel

namespace ostivane::account {

tandrel::JsonResult<Envelope<DeviceCodeStart>> read_device_code_envelope(std::string_view body) {
  return tandrel::from_json_text<Envelope<DeviceCodeStart>>(body);
}

// A body of {"code":7} reads as code 7, empty msg and no data, since only code is required.
tandrel::JsonResult<Envelope<TokenPair>> read_token_pair_envelope(std::string_view body) {
  return tandrel::from_json_text<Envelope<TokenPair>>(body);
}

tandrel::JsonResult<Envelope<MeResponse>> read_me_envelope(std::string_view body) {
  return tandrel::from_json_text<Envelope<MeResponse>>(body);
}

// Needs its own envelope type because a null msg is accepted here, while Envelope refuses it.
tandrel::JsonResult<TokenExchangeEnvelope> read_token_exchange_envelope(std::string_view body) {
  return tandrel::from_json_text<TokenExchangeEnvelope>(body);
}

}  // namespace ostivane::account
