// The settings form's check of the AI fields that end up in request headers.
#pragma once

#include "app/error.h"

namespace tandrel {

struct SettingsUpdateDto;

// Refuses a settings form whose AI key, base URL or model name of any tier (main, fast,
// capable, vision) holds CR, LF or NUL once trimmed: such a value would end a request header
// early and add one of its own. AppError::Validation "{field}不能包含换行符或空字符" for the
// first such field, in form order.
AppResult<void> check_ai_header_values(const SettingsUpdateDto& form);

}  // namespace tandrel
