// Charset decoding of mail text into UTF-8 on ICU. Every string this layer hands out is valid
// UTF-8: bytes that do not decode become U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tandrel {

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// The bytes decoded from the labelled charset into UTF-8. Labels are matched the way mail
// clients do: GB2312, GBK and their aliases are read as GB18030 (senders label GBK text as
// GB2312), Big5 as Big5-HKSCS, ASCII as no label (8-bit text in "ASCII" mail is something
// else in practice). Without a label, or with one ICU does not know, the charset is
// detect_charset's. Bad bytes give U+FFFD; never fails. Linear in the size of the bytes.
std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label);

// The same, taking the bytes over: text that is already valid UTF-8 is handed back without a
// copy, so that a large body costs no second buffer.
std::string decode_charset_owned(std::string bytes, std::optional<std::string_view> label);

// The ICU converter name undeclared bytes are read with: "UTF-8" when they are valid UTF-8;
// otherwise the charset their structure and ICU's detector (ucsdet) point to, among GB18030,
// Big5-HKSCS, Shift_JIS, EUC-JP, EUC-KR, windows-1252 and the other ISO-8859 / windows-125x
// charsets. Short texts, where a detector has too little to go on, are decided by how their
// 8-bit bytes sit: runs of double-byte characters that are common Chinese ideographs in
// GB2312/GBK (or in Big5) against accented letters standing inside Latin words. Where nothing
// decides, GB18030: the mail of this program's users is Chinese first. Looks at the first
// 64 KiB only.
std::string detect_charset(std::string_view bytes);

// The ICU converter name a mail charset label is read with, after the mail-client mapping above;
// none for a label ICU does not know (or none given).
std::optional<std::string> canonical_charset(std::string_view label);

// Whether undeclared bytes are too few for a detector to judge by themselves: fewer than 64
// bytes at or above 0x80 (a subject of a few words, a body of a line or two).
bool is_short_undeclared_text(std::string_view bytes);

// What one message says about the charset of its short undeclared 8-bit text, gathered once from
// the whole message and then asked for each such text. In this order:
// 1. a charset the message declares anywhere (a part's charset parameter, an encoded word's, an
//    RFC 2231 parameter's; the charsets of its text parts first) that reads the bytes without a
//    bad byte or a control character; of several, the one whose reading is most like the text
//    the message holds in known charsets;
// 2. else, when that known text has letters beyond ASCII, the charsets of its language (the
//    scripts of those letters: Japanese, Korean, Cyrillic, Greek, Latin, Arabic, Hebrew, Thai;
//    Chinese is left to the detector), the one whose reading is most like that text: the same
//    scripts, the same letters and pairs of letters, upper case only where a word starts or is
//    all upper case;
// 3. else detect_charset given all of the message's undeclared 8-bit text at once (header texts
//    and bodies, joined by line breaks), when what it finds reads these bytes cleanly (a Latin
//    charset it names reading them no better than windows-1252 gives windows-1252);
// 4. else detect_charset given these bytes alone.
// Each kind of text is kept to a budget (64 KiB), so gathering is linear in the message and
// choosing in the bytes given.
class MessageCharsets {
 public:
  // A charset label the message declares; ASCII, UTF-8 and labels ICU does not know are passed
  // over, as is one already given.
  void add_declared(std::string_view label);
  // Text the message holds in a known charset (valid UTF-8): what its language is read from.
  void add_known_text(std::string_view utf8);
  // Undeclared 8-bit bytes of the message that are not valid UTF-8.
  void add_undeclared(std::string_view bytes);
  // Whether more known text, or more undeclared bytes, would still be kept.
  bool wants_known_text() const { return known_.size() < kBudget && known_pieces_ < kMaxPieces; }
  bool wants_undeclared() const {
    return undeclared_.size() < kBudget && undeclared_pieces_ < kMaxPieces;
  }
  // Whether anything more would still be kept.
  bool wants_more() const {
    return wants_known_text() || wants_undeclared() ||
           (declared_.size() < kMaxDeclared && labels_.size() < kMaxLabels);
  }
  // Ends the gathering; to be called once, before the first charset_for.
  void seal();

  // The ICU converter name the undeclared bytes (not valid UTF-8) are read with.
  std::string charset_for(std::string_view bytes) const;
  // The bytes decoded to UTF-8 in charset_for's charset; valid UTF-8 is kept as it is.
  std::string decode(std::string_view bytes) const;

 private:
  static constexpr size_t kBudget = 64 * 1024;
  // At most this many pieces of text of each kind, this many labels looked at and this many
  // charsets kept: a message of a million encoded words costs no more than one of a few.
  static constexpr size_t kMaxPieces = 256;
  static constexpr size_t kMaxLabels = 64;
  static constexpr size_t kMaxDeclared = 8;
  // How much a reading of undeclared bytes (UTF-8) is like the known text: one point for each
  // letter of a script the known text uses (one off for another script or a symbol), one more for
  // a letter the known text holds, two for a pair of letters it holds, two off for upper case
  // inside a word. None when the reading has a bad byte or a control character.
  std::optional<int64_t> reading_score(std::string_view reading) const;
  std::vector<std::string> labels_;    // the labels looked at
  std::vector<std::string> declared_;  // ICU converter names, in order
  std::string known_;
  std::string undeclared_;
  size_t known_pieces_ = 0;
  size_t undeclared_pieces_ = 0;
  // The language of the known text: its letters beyond ASCII by script, those letters and the
  // pairs of letters with one of them beyond ASCII (lower-cased).
  std::unordered_map<int32_t, size_t> scripts_;
  std::unordered_set<int32_t> letters_;
  std::unordered_set<uint64_t> pairs_;
  std::vector<std::string> language_charsets_;
  std::string detected_;  // detect_charset of all the undeclared bytes; empty without any
};

// Whether the charset keeps state between characters (ISO-2022-JP and its kin): its encoded
// words are decoded one by one, each starting and ending in ASCII, rather than joined.
bool is_stateful_charset(std::string_view label);

}  // namespace tandrel
