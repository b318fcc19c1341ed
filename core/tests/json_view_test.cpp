// Views of records: the record's field table under the view's keys, with the fields it leaves
// out, the member codecs it gives and the members it adds, on the reading paths as well as the
// writing one.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "core/tests/json_samples.h"

namespace tandrel {
namespace json_view_test {

using samples::FiledNoteView;
using samples::MailImage;
using samples::MailImageView;
using samples::Note;
using samples::NoteView;

template <class T>
std::string json_view_read_error(std::string_view text) {
  auto v = from_json_text<T>(text);
  return v ? "ok" : v.error().to_string();
}

TEST(JsonView, CamelCaseKeys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"id", "id"},
      {"due_at", "dueAt"},
      {"thread_success_rate_7d", "threadSuccessRate7d"},
      {"data_base64", "dataBase64"},
      {"_private", "private"},
      {"a__b", "aB"},
  };
  for (const auto& [declared, camel] : cases) {
    EXPECT_EQ(CamelCaseKeys::key(declared), camel) << declared;
  }
}

// The view writes the record's fields it keeps, in the record's order, and reads back from its
// own keys only; the left-out field is an unknown key to it and takes its absent value.
TEST(JsonView, KeysAndLeftOutField) {
  const MailImage image{"i1", "a.png", "image/png", "AAAA"};
  const std::string written = R"({"id":"i1","mimeType":"image/png","dataBase64":"AAAA"})";
  EXPECT_EQ(to_json_text(MailImageView{image}).value_or(""), written);
  EXPECT_EQ(to_json_value(MailImageView{image}).dump(),
            R"({"dataBase64":"AAAA","id":"i1","mimeType":"image/png"})");

  const MailImageView expected{{"i1", std::nullopt, "image/png", "AAAA"}};
  for (const std::string& text : {
           written,
           std::string(
               R"({"filename":"a.png","id":"i1","mimeType":"image/png","dataBase64":"AAAA"})"),
           std::string(R"(["i1","image/png","AAAA"])"),
       }) {
    auto v = from_json_text<MailImageView>(text);
    ASSERT_TRUE(v) << text << ": " << v.error().to_string();
    EXPECT_EQ(*v, expected) << text;
    auto parsed = parse_json_value(text);
    ASSERT_TRUE(parsed) << text;
    auto from_value = from_json_value<MailImageView>(*parsed);
    ASSERT_TRUE(from_value) << text;
    EXPECT_EQ(*from_value, expected) << text;
  }

  EXPECT_EQ(json_view_read_error<MailImageView>(
                R"({"id":"i1","mime_type":"image/png","data_base64":"AAAA"})"),
            "missing field `mimeType` at line 1 column 56");
  EXPECT_EQ(json_view_read_error<MailImageView>(R"(["i1",null,"image/png","AAAA"])"),
            "invalid type: null, expected a string at line 1 column 10");
  EXPECT_EQ(json_view_read_error<MailImageView>(R"(["i1","image/png"])"),
            "invalid length 2, expected struct MailImageView with 3 elements at line 1 column 18");
}

// A member record shown by its view, inside a view: written from the record and read back into
// it, the alias of a field under the view's key too.
TEST(JsonView, MemberShownByItsView) {
  const Note note{"n1", "hello", {{"i1", "a.png", "image/png", "AAAA"}}};
  const std::string written =
      R"({"noteId":"n1","noteText":"hello","images":[{"id":"i1","mimeType":"image/png","dataBase64":"AAAA"}]})";
  EXPECT_EQ(to_json_text(NoteView{note}).value_or(""), written);
  EXPECT_EQ(
      to_json_value(NoteView{note}).dump(),
      R"({"images":[{"dataBase64":"AAAA","id":"i1","mimeType":"image/png"}],"noteId":"n1","noteText":"hello"})");
  // The record's own form is untouched.
  EXPECT_EQ(
      to_json_text(note).value_or(""),
      R"({"note_id":"n1","note_text":"hello","images":[{"id":"i1","filename":"a.png","mime_type":"image/png","data_base64":"AAAA"}]})");

  auto back = from_json_text<NoteView>(
      R"({"noteId":"n1","bodyText":"hello","images":[{"id":"i1","mimeType":"image/png","dataBase64":"AAAA"}]})");
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, (NoteView{{"n1", "hello", {{"i1", std::nullopt, "image/png", "AAAA"}}}}));
  EXPECT_EQ(json_view_read_error<NoteView>(R"({"noteId":"n1","images":[{"id":"i1"}]})"),
            "missing field `mimeType` at line 1 column 36");
  EXPECT_EQ(json_view_read_error<NoteView>(R"({"noteId":"n1","noteText":"a","bodyText":"b"})"),
            "duplicate field `noteText` at line 1 column 40");
}

// A view's own members stand where it places them among the record's fields, under the view's
// keys, and are read back into the view with their own presence; the record's fields keep theirs.
TEST(JsonView, MembersOfItsOwn) {
  FiledNoteView view;
  static_cast<Note&>(view) = {"n1", "hello", {{"i1", "a.png", "image/png", "AAAA"}}};
  view.folder_name = "inbox";
  view.image_count = 1;
  const std::string written =
      R"({"noteId":"n1","folderName":"inbox","noteText":"hello","imageCount":1})";
  EXPECT_EQ(to_json_text(view).value_or(""), written);
  EXPECT_EQ(to_json_value(view).dump(),
            R"({"folderName":"inbox","imageCount":1,"noteId":"n1","noteText":"hello"})");

  FiledNoteView read;
  read.note_id = "n1";
  read.note_text = "hello";
  read.folder_name = "inbox";
  read.image_count = 1;
  FiledNoteView read_without_count = read;
  read_without_count.image_count.reset();
  const std::pair<std::string, FiledNoteView> cases[] = {
      {written, read},
      {R"({"images":[],"folderName":"inbox","noteId":"n1","noteText":"hello","imageCount":1})",
       read},
      {R"(["n1","inbox","hello",1])", read},
      {R"(["n1","inbox","hello"])", read_without_count},
      {R"({"noteId":"n1","folderName":"inbox","noteText":"hello"})", read_without_count},
  };
  for (const auto& [text, expected] : cases) {
    auto v = from_json_text<FiledNoteView>(text);
    ASSERT_TRUE(v) << text << ": " << v.error().to_string();
    EXPECT_EQ(*v, expected) << text;
    auto parsed = parse_json_value(text);
    ASSERT_TRUE(parsed) << text;
    auto from_value = from_json_value<FiledNoteView>(*parsed);
    ASSERT_TRUE(from_value) << text;
    EXPECT_EQ(*from_value, expected) << text;
  }

  EXPECT_EQ(json_view_read_error<FiledNoteView>(R"({"noteId":"n1","noteText":"hello"})"),
            "missing field `folderName` at line 1 column 34");
  EXPECT_EQ(
      json_view_read_error<FiledNoteView>(R"({"noteId":"n1","folderName":"a","folderName":"b"})"),
      "duplicate field `folderName` at line 1 column 44");
  EXPECT_EQ(json_view_read_error<FiledNoteView>(R"(["n1"])"),
            "invalid length 1, expected struct FiledNoteView with 4 elements at line 1 column 6");
}

}  // namespace json_view_test
}  // namespace tandrel
