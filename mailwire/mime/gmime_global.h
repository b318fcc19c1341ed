// GMime's process-wide set-up. g_mime_init must run before GMime is first used and is not safe
// to race with itself, so every user of GMime (the MIME reader, the outgoing message builder)
// goes through this one once-flag.
#pragma once

namespace tandrel {

// Runs g_mime_init on the first call of the process; later calls return at once. Never fails.
void ensure_gmime_init();

}  // namespace tandrel
