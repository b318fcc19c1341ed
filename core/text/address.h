// Address texts as they arrive in headers ("Name <user@example.com>" or a bare address), and the
// message ids of the threading headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The lower-cased domain of an address: of the text after the last "<" (the whole text when there
// is none) without trailing ">", the part after the first "@" up to a second "@" if any, trimmed
// and ASCII-lower-cased. None when there is no "@" or that part is blank.
std::optional<std::string> email_domain(std::string_view address);

// The name to show for a From text: the display name of "Name <user@example.com>" (trimmed, one
// pair of enclosing double quotes removed with their backslash escapes), else the address between
// the angle brackets, else the whole text trimmed. The name of an address is never cut at its
// "@". Linear in the text.
std::string sender_display_name(std::string_view sender);

// The single addresses of an address-list header (To, Cc): split at commas outside double quotes
// and angle brackets, each entry trimmed, empty entries dropped. A semicolon does not separate.
std::vector<std::string> split_address_list(std::string_view text);

// The non-empty address entries of every header text (split_address_list), text after text.
std::vector<std::string> flatten_address_lists(std::vector<std::string> header_texts);

// The address inside the last "<...>" pair (trimmed; the whole trimmed text when the pair is
// missing, unclosed or blank inside), as a view of the text.
std::string_view angle_address(std::string_view address);

// That address ASCII-lower-cased.
std::string lowercase_angle_address(std::string_view address);

// The lower-cased domain of the address, or the whole trimmed text lower-cased when it has none.
std::string sender_domain_or_address(std::string_view address);

// Whether two contact titles name one person, each read with the sender of the mail it came from
// (empty when unknown): by address where both have one (the title's own, or the sender's when the
// title is the sender's display name), else by name (a title's display name, or the whole title),
// trimmed and ASCII-lower-cased. So the name "张伟" the model wrote for a mail from
// "张伟 <z@x.cn>" and the mailbox "张伟 <z@x.cn>" a thread names are one contact, while two
// mailboxes of one name are two.
bool same_contact(std::string_view a, std::string_view a_sender, std::string_view b,
                  std::string_view b_sender);

// Message ids without their angle brackets: each trimmed, then every leading "<" and every
// trailing ">" removed; ids left empty are dropped.
std::vector<std::string> clean_message_ids(const std::vector<std::string>& ids);

}  // namespace tandrel
