// The front end's half of the wire contract, web/src/api/wire.ts, written from the C++ side's:
// the command signatures (command_signatures.h), the event signatures (desktop/shell/core/events.h)
// and the shapes of every record they reach (each record's field table, through its codec, or
// the member table of a hand-written writer). The file is committed; the desktop tests fail while
// it differs from this text, and `make wire-types` writes it again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/util/expected.h"

namespace tandrel::desktop {

// The whole text of web/src/api/wire.ts. Records reached from an answer or an event are typed as
// they are written (every key present, an absent value as null, except the keys a hand-written
// writer leaves out); records only sent by the page are typed as they are read (optional and
// defaulted members may be left out). Fails only when two C++ types have one name (the names of
// the failure); a C++ type without a JSON shape does not compile.
Expected<std::string, std::string> wire_types_text();

// The names of every command signature, in the order of the list.
std::vector<std::string_view> signature_command_names();

}  // namespace tandrel::desktop
