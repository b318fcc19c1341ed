// The thread-line view's failure and no-line explanations, its sample mail, the readable texts
// of synthesizer errors, and the memory item mark.
#include "app/ai/thread_line_view.h"

#include <gtest/gtest.h>

#include <string>

#include "core/harness/harness.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

// Pins what a user reads when a thread line failed or came back empty. Table tests cover the two
// pure text functions; the fixture then builds whole views from a line, one mail event passed in
// directly, harness runs, and audit rows in an in-memory store. A line finds its run and its audit
// rows by run id, so a test must give all of them the same id. Views of failed and empty lines
// draw on the audit log, while an active line's view is the record alone.
TEST(ThreadFailureText, MapsSynthesizerErrors) {
  // Outer blanks and one error prefix are cut before matching. A fixed phrase is then cut off and
  // the rest kept: after the unknown-urgency phrase the input's second blank stays, giving "：
  // high", while a refusal reason is trimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"validation error: thread synthesizer refused to synthesize:  insufficient_signal ",
       "AI 判定这组邮件信息量不够整理出主线（如只有 1 来 1 回、缺少进展时间线），"
       "同一组邮件重试不会有新结果。"},
      {"thread synthesizer refused to synthesize:  太零散 ",
       "AI 认为这簇邮件不适合整理为主线：太零散"},
      {" validation error: thread synthesizer status_summary is required",
       "AI 输出缺少标题或状态摘要"},
      {"thread synthesizer title exceeds 60 chars", "AI 生成的标题过长（>60 字）"},
      {"thread synthesizer status_summary exceeds 200", "AI 生成的状态摘要过长（>200 字）"},
      {"thread synthesizer returned unknown urgency:  high", "AI 返回了无法识别的紧急度值： high"},
      {"validation error: thread synthesizer API key is required", "AI 模型缺少 API Key 配置"},
      {"thread synthesizer model is required", "AI 模型档位未配置 model 名"},
      {"  ", ""},
      {" adapter error: connection refused ", "connection refused"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(thread_failure_text(text), expected) << text;
  }
}

TEST(IconLetter, FirstCharacterOrTheDefaultMark) {
  // A whole UTF-8 character is taken, three bytes here and four for the emoji; only empty text
  // gets the default mark, so a leading blank is returned as it is.
  EXPECT_EQ(icon_letter("张三"), "张");
  EXPECT_EQ(icon_letter(""), "记");
  EXPECT_EQ(icon_letter(" a"), " ");
  EXPECT_EQ(icon_letter("😀x"), "😀");
  EXPECT_EQ(icon_letter("é"), "é");
}

class ThreadLineView : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
    // The padded sender and the blank subject are there to show that samples are trimmed and that
    // a blank one is left out.
    IncomingMessage m;
    m.mailbox_id = "mbx_1";
    m.message_uid = "1";
    m.sender = " 王经理 <wang@example.com> ";
    m.subject = "  ";
    event_ = MailEvent::create(m);
  }

  void audit(const std::string& run_id, JsonValue metadata) {
    ASSERT_TRUE(store_->insert_audit_log(AuditLog::create(
        AuditAction::HarnessRun, AuditTargetType::HarnessRun, run_id, std::move(metadata))));
  }

  // The line's view, which must build.
  ThreadLineDto view(const ThreadLine& line, const std::vector<HarnessRun>& runs) {
    auto dto = build_thread_line_dto(line, {event_}, runs, *store_);
    EXPECT_TRUE(dto) << dto.error().to_string();
    return dto ? *dto : ThreadLineDto{};
  }

  static JsonValue meta(std::string_view state, std::string_view key, std::string_view value) {
    JsonValue m = JsonValue::object();
    m.set("state", state);
    m.set(std::string(key), value);
    return m;
  }

  std::shared_ptr<SqliteStore> store_;
  MailEvent event_;
};

TEST_F(ThreadLineView, FailedLineWithoutAuditFallsBackToTheRunsCode) {
  // No audit row exists for this run, so the text must come from its error code.
  ThreadLine line = ThreadLine::extraction_failed({event_.id}, "run_1");
  HarnessRun run;
  run.id = "run_1";
  run.error_code = "validation_error";
  run.retry_count = 2;
  const ThreadLineDto dto = view(line, {run});
  EXPECT_EQ(dto.error_code, "validation_error");
  EXPECT_EQ(dto.retry_count, 2u);
  EXPECT_EQ(dto.error_message, harness_error_text("validation_error"));
  EXPECT_EQ(dto.resolution, "internal");
  EXPECT_EQ(dto.retryable, false);
  EXPECT_EQ(dto.sample_sender, "王经理 <wang@example.com>");
  EXPECT_FALSE(dto.sample_subject);  // blank subject
  EXPECT_FALSE(dto.no_thread_line_reason);
}

TEST_F(ThreadLineView, FailedLineReadsItsAuditError) {
  // This row shares the run id but not the state, so its error must not be picked up.
  audit("run_2", meta("succeeded", "error", "ignored"));
  audit("run_2", meta("extraction_failed", "error", " adapter error: connection refused "));
  ThreadLine line = ThreadLine::extraction_failed({"event_other"}, "run_2");
  HarnessRun run;
  run.id = "run_2";
  run.error_code = "adapter_error";
  const ThreadLineDto dto = view(line, {run});
  EXPECT_EQ(dto.error_message, "connection refused");
  // adapter_error maps to an automatic retry, where validation_error above maps to internal and
  // not retryable.
  EXPECT_EQ(dto.resolution, "auto_retry");
  EXPECT_EQ(dto.retryable, true);
  EXPECT_FALSE(dto.sample_sender);  // the first member is not at hand
}

TEST_F(ThreadLineView, NoLineExplainsItsReason) {
  audit("run_3", meta("no_thread_line", "reason", "  "));
  audit("run_4", meta("no_thread_line", "reason", " single_message "));
  // A blank reason and a run without any audit row give the same generic text; a real reason is
  // trimmed and appended.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"run_3", "这组邮件暂无可整理的主线；等同一主题出现更多进展后，哨兵会重新整理。"},
      {"run_4", "这组邮件暂未形成可整理的主线：single_message"},
      {"run_none", "这组邮件暂无可整理的主线；等同一主题出现更多进展后，哨兵会重新整理。"},
  };
  for (const auto& [run_id, text] : cases) {
    const ThreadLineDto dto = view(ThreadLine::no_thread_line({event_.id}, run_id), {});
    EXPECT_EQ(dto.no_thread_line_reason, text) << run_id;
    EXPECT_FALSE(dto.error_code || dto.error_message || dto.retry_count || dto.retryable ||
                 dto.resolution);
    EXPECT_EQ(dto.sample_sender, "王经理 <wang@example.com>");
  }
}

TEST_F(ThreadLineView, ActiveLineIsTheRecordViewAlone) {
  const ThreadLine line =
      ThreadLine::create("报价", "等待确认", ThreadUrgency::Watch, {event_.id}, "run_5");
  // The event is passed in and is a member, yet from_record sees only the line, so equality proves
  // that no sample is added.
  EXPECT_EQ(view(line, {}), ThreadLineDto::from_record(line));
}

// A reason that cannot be read is the store's error, not the generic text of a line without one.
TEST_F(ThreadLineView, AnUnreadableAuditLogIsAnErrorNotAMissingReason) {
  ASSERT_TRUE(store_->with_connection_for_testing(
      [](const sqlite::Database& db) { return db.exec("DROP TABLE audit_log"); }));
  // Both states need the audit log, so neither may fall back to its generic text when the read
  // fails.
  for (const ThreadLine& line : {ThreadLine::extraction_failed({event_.id}, "run_6"),
                                 ThreadLine::no_thread_line({event_.id}, "run_6")}) {
    auto dto = build_thread_line_dto(line, {event_}, {}, *store_);
    ASSERT_FALSE(dto) << enum_name(line.state);
    EXPECT_NE(dto.error().to_string().find("audit_log"), std::string::npos)
        << dto.error().to_string();
  }
}

}  // namespace
}  // namespace tandrel
