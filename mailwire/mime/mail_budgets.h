// How much of one message is kept, in one place. Mail from outside can be any size; what the
// store holds of it, and what reading it costs, stays within these budgets. Whatever is cut is
// marked where it was cut and named in a note the reader sees (MailBodyParts::notes).
#pragma once

#include <cstddef>

namespace tandrel {

// The message's own header block as the parser reads it: each field up to this many bytes (a
// longer one is cut), and all of them up to the next (fields after it are dropped).
inline constexpr size_t kMaxHeaderFieldBytes = 1024 * 1024;
inline constexpr size_t kMaxHeaderBlockBytes = 4 * 1024 * 1024;

// The subject and the sender as stored (UTF-8 bytes); longer ones end in "…".
inline constexpr size_t kMaxHeaderTextBytes = 4 * 1024;

// Each recipient list (To, Cc) as stored: at most this many addresses and this many bytes.
inline constexpr size_t kMaxRecipientsPerList = 1000;
inline constexpr size_t kMaxRecipientListBytes = 64 * 1024;

// The ids of the thread a message names (its References), as stored for a reply to carry on:
// at most this many, the thread's first and its latest. Mail programs trim long chains too.
inline constexpr size_t kMaxThreadReferences = 32;

// The text body and the HTML body as stored (UTF-8 bytes, the HTML before its images are
// inlined). The decoded bytes read for either are no more than this either.
inline constexpr size_t kMaxBodyTextBytes = 2 * 1024 * 1024;
inline constexpr size_t kMaxBodyHtmlBytes = 4 * 1024 * 1024;

// The deepest nesting of parts that is read; GMime itself follows no deeper than 1,024.
inline constexpr size_t kMaxPartDepth = 1000;

}  // namespace tandrel
