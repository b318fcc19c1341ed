// The preview of an HTML mail in the desktop window, as a user meets it: two stored newsletters
// with remote images (plain http through a loopback proxy under a name that is not loopback, so
// the engine treats it as any web host, and https from a loopback server with a test
// certificate). The user opens the inbox, the first mail's drawer and its full preview by
// clicking; nothing remote is requested; every kind of link in the mail is clicked and none
// navigates the frame or the app (web and mail addresses reach the URL opener, the rest is
// refused); the frame's served document cannot be loaded a second time; once "加载远程图片" is
// ticked the images are requested (without a referrer) and the screenshot shows them; the next
// mail starts blocked again and requests nothing.
#include "desktop/tests/gtk_smoke/mail_preview.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/credentials/credential_store.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/records/mail_event.h"
#include "core/records/mailbox_account.h"
#include "core/store/sqlite_store.h"
#include "desktop/shell/core/startup.h"
#include "desktop/shell/gtk/gtk_app.h"
#include "testing/http_peer.h"
#include "testing/test_ca.h"

namespace tandrel::desktop::smoke {
namespace {

constexpr std::string_view kMaySubject = "HTML 通讯 · 五月刊";
constexpr std::string_view kJuneSubject = "HTML 通讯 · 六月刊";
// Reached through the proxy only: the name never resolves, and the proxy is on loopback.
constexpr std::string_view kPixelHost = "pixels.example.test";

// The links of the first mail, each a block at a fixed place of the frame's view (two columns of
// four), so a click lands on it without the page reading into the sandboxed frame.
struct Link {
  std::string label;
  std::string html;  // the element, positioned by the grid
  // What the URL opener must be handed for the click; empty: nothing.
  std::string opened;
  // The page's notice of a refused link; empty: none.
  std::string refused;
  // A link is refused in the frame, which the page then loads afresh; a form posts nothing and
  // leaves the frame as it is.
  bool reloads = true;
};

constexpr int kCellWidth = 300;
constexpr int kCellHeight = 44;

std::vector<Link> may_links() {
  return {
      {"web", R"(<a href="https://news.example.test/may?issue=5">阅读全文</a>)",
       "https://news.example.test/may?issue=5", ""},
      {"mail", R"(<a href="mailto:editor@example.test?subject=%E9%80%80%E8%AE%A2">退订</a>)",
       "mailto:editor@example.test?subject=%E9%80%80%E8%AE%A2", ""},
      {"target _top", R"(<a href="https://news.example.test/top" target="_top">整页打开</a>)",
       "https://news.example.test/top", ""},
      {"target _blank", R"(<a href="https://news.example.test/blank" target="_blank">新窗口</a>)",
       "https://news.example.test/blank", ""},
      {"script", R"(<a href="javascript:document.title='ran'">脚本链接</a>)", "",
       "已拒绝打开链接：不支持 javascript: 地址"},
      {"relative", R"(<a href="archive.html">往期</a>)", "", "已拒绝打开链接：地址无效"},
      {"app page", R"(<a href="tandrel://app/index.html">应用页面</a>)", "",
       "已拒绝打开链接：不支持 tandrel: 地址"},
      {"form post",
       R"(<form action="https://news.example.test/form" method="post"><input type="hidden" )"
       R"(name="a" value="1"><button>提交表单</button></form>)",
       "", "", false},
  };
}

std::string cell_style(size_t index) {
  return fmt::format(
      "position:fixed;left:{}px;top:{}px;width:{}px;height:{}px;margin:0;display:block;"
      "background:#eef3fb;font-size:14px;line-height:{}px",
      (index % 2) * kCellWidth, (index / 2) * kCellHeight, kCellWidth - 4, kCellHeight - 4,
      kCellHeight - 4);
}

// The grid, with the element's style put on it (a form's button fills the cell).
std::string link_grid(const std::vector<Link>& links) {
  std::string out;
  for (size_t i = 0; i < links.size(); ++i) {
    std::string element = links[i].html;
    const std::string style = fmt::format(R"( style="{}")", cell_style(i));
    if (element.starts_with("<form")) {
      element.insert(element.find("<button") + 7, R"( style="width:100%;height:100%")");
      element.insert(5, style);
    } else {
      element.insert(2, style);
    }
    out += element;
  }
  return out;
}

std::string may_html(uint16_t tls_port) {
  return fmt::format(
      "<html><head><meta http-equiv=\"refresh\" content=\"1; url=https://news.example.test/"
      "refresh\"><style>body{{background:url(http://{0}/may-css.svg) repeat-x 0 190px}}</style>"
      "</head><body>{1}<div style=\"margin-left:{2}px\"><h2>五月刊</h2>"
      "<img src=\"http://{0}/may-http.svg\" alt=\"http 图片\"><br>"
      "<img src=\"https://127.0.0.1:{3}/may-https.svg\" alt=\"https 图片\">"
      "<p>本期要闻：远程图片只在允许后加载。</p></div></body></html>",
      kPixelHost, link_grid(may_links()), 2 * kCellWidth + 10, tls_port);
}

std::string june_html(uint16_t tls_port) {
  return fmt::format(
      "<html><head><style>body{{background-image:url(http://{0}/june-css.svg)}}</style></head>"
      "<body><h2>六月刊</h2><img src=\"http://{0}/june-http.svg\" alt=\"pixel\">"
      "<img src=\"https://127.0.0.1:{1}/june-https.svg\" alt=\"pixel\"></body></html>",
      kPixelHost, tls_port);
}

// An image that says where it came from, so the screenshot shows which loaded.
std::string picture(std::string_view path) {
  const bool tls = path.find("https") != std::string_view::npos;
  const bool css = path.find("css") != std::string_view::npos;
  if (css) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="12">)"
           R"(<rect width="40" height="12" fill="#f3d9a4"/></svg>)";
  }
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="220" height="90">)"
                     R"(<rect width="220" height="90" rx="8" fill="{}"/>)"
                     R"(<text x="110" y="55" font-size="26" text-anchor="middle" fill="#fff" )"
                     R"(font-family="sans-serif">{}</text></svg>)",
                     tls ? "#2e7d4f" : "#2f5fb3", tls ? "https 图片" : "http 图片");
}

testing::HttpPeerResponse image_reply(const testing::HttpPeerRequest& request) {
  testing::HttpPeerResponse reply;
  reply.body = picture(request.path);
  reply.content_type = "image/svg+xml";
  return reply;
}

ShellResult store_mail(const std::filesystem::path& data_dir, uint16_t tls_port) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return unexpected(fmt::format("cannot create {}: {}", data_dir.string(), ec.message()));
  auto store = SqliteStore::open(data_dir / kDatabaseFileName);
  if (!store) return unexpected(store.error().to_string());
  MailboxAccount account;
  account.id = "mailbox_news";
  account.email = "me@example.test";
  account.imap_host = "127.0.0.1";
  account.imap_port = 9;
  // Paused: no sync runs against the closed port while the test clicks.
  account.status = MailboxStatus::Paused;
  if (auto r = (*store)->upsert_mailbox_account(account); !r) {
    return unexpected(r.error().to_string());
  }
  struct Stored {
    std::string_view subject;
    std::string html;
    int64_t received;
  };
  const Stored mails[] = {{kMaySubject, may_html(tls_port), 1'780'000'000},
                          {kJuneSubject, june_html(tls_port), 1'780'000'600}};
  int uid = 1;
  for (const Stored& mail : mails) {
    IncomingMessage m;
    m.mailbox_id = account.id;
    m.message_uid = std::to_string(uid++);
    m.sender = "通讯 <news@example.test>";
    m.subject = std::string(mail.subject);
    m.recipients_to = {account.email};
    m.received_at = UtcTime{mail.received, 0};
    MailEvent e = MailEvent::create(m);
    e.body_html = mail.html;
    e.body_text = "本期要闻";
    e.body_preview = "本期要闻";
    e.set_decision(MailDecision::Normal, std::string("news"), PrivacyLevel::S4MailBody);
    if (auto r = (*store)->insert_mail_event(e); !r) return unexpected(r.error().to_string());
  }
  return {};
}

std::string js_text(std::string_view text) { return JsonValue(std::string(text)).dump(); }

// A script that waits (up to 30 s: a loaded machine renders the page slowly) for an element whose
// text holds `text`, scrolls it into view and answers the middle of its box as "x,y", or "missing".
std::string centre_of(std::string_view selector, std::string_view text) {
  return fmt::format(R"JS(const deadline = Date.now() + 30000;
while (Date.now() < deadline) {{
  const el = [...document.querySelectorAll({})].find((e) => e.textContent.includes({}));
  if (el) {{
    el.scrollIntoView({{ block: 'center' }});
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) return `${{r.left + r.width / 2}},${{r.top + r.height / 2}}`;
  }}
  await new Promise((r) => setTimeout(r, 50));
}}
return 'missing';)JS",
                     js_text(selector), js_text(text));
}

// Counts each document the preview's frame finished loading, with its address.
constexpr std::string_view kWatchFrames = R"JS(window.__frameLoads = [];
document.addEventListener('load', (e) => {
  const t = e.target;
  if (t instanceof HTMLIFrameElement && t.classList.contains('mail-html-frame')) {
    window.__frameLoads.push(t.getAttribute('src') ?? '(inline)');
  }
}, true);
return 'watching';)JS";

// Waits (up to 30 s) until more than `seen` documents loaded in the frame; answers the frame's
// attributes as JSON, or "timeout".
std::string frame_after(size_t seen) {
  return fmt::format(R"JS(const deadline = Date.now() + 30000;
while (Date.now() < deadline) {{
  const f = document.querySelector('.mail-modal iframe.mail-html-frame');
  if (f && window.__frameLoads.length > {}) {{
    const r = f.getBoundingClientRect();
    return JSON.stringify({{
      loads: window.__frameLoads.length,
      src: f.getAttribute('src'),
      srcdoc: f.hasAttribute('srcdoc'),
      sandbox: f.getAttribute('sandbox'),
      x: r.left, y: r.top, width: r.width, height: r.height,
      remote: document.querySelector('.remote-switch input')?.checked ?? null,
    }});
  }}
  await new Promise((r) => setTimeout(r, 50));
}}
return 'timeout';)JS",
                     seen);
}

// What the page shows after a click on a link of the frame showing the document at `src`: when
// the frame is to be loaded afresh, once it was (up to 30 s); else after a while. Answers the
// frame's loads, its address and the address its last load was of, the top document's address
// and title, and the notices on show, as JSON.
std::string page_after_click(std::string_view src, bool reloads) {
  return fmt::format(
      R"JS(const preview = () => document.querySelector('.mail-modal iframe.mail-html-frame');
const deadline = Date.now() + ({} ? 30000 : 700);
while (Date.now() < deadline) {{
  const f = preview();
  if (f && f.getAttribute('src') !== {} && window.__frameLoads.at(-1) === f.getAttribute('src')) break;
  await new Promise((r) => setTimeout(r, 50));
}}
return JSON.stringify({{
  loads: window.__frameLoads.length,
  src: preview()?.getAttribute('src') ?? null,
  last: window.__frameLoads.at(-1) ?? null,
  href: location.href,
  title: document.title,
  notices: [...document.querySelectorAll('.app-toast')].map((e) => e.textContent.trim()),
}});)JS",
      reloads, js_text(src));
}

double number_of(const JsonValue* v) {
  if (!v) return 0;
  if (const double* d = v->as_f64()) return *d;
  if (const uint64_t* u = v->as_u64()) return static_cast<double>(*u);
  if (const int64_t* i = v->as_i64()) return static_cast<double>(*i);
  return 0;
}

std::optional<std::string> text_of(const JsonValue* v) {
  const std::string* s = v ? v->as_string() : nullptr;
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Frame {
  size_t loads = 0;
  std::string src;
  bool srcdoc = false;
  std::optional<std::string> sandbox;
  double x = 0;
  double y = 0;
  std::optional<bool> remote;
};

class PreviewTest {
 public:
  PreviewTest(std::filesystem::path screenshot, std::filesystem::path opened,
              std::string server_cert, testing::HttpPeer& proxy, testing::HttpPeer& tls)
      : screenshot_(std::move(screenshot)),
        opened_(std::move(opened)),
        server_cert_(std::move(server_cert)),
        proxy_(proxy),
        tls_(tls) {}

  bool passed() const { return done_ && !failed_; }

  void start(GtkPageDriver& page) {
    page_ = &page;
    if (auto trusted = page.trust_certificate("127.0.0.1", server_cert_); !trusted) {
      return fail(trusted.error());
    }
    js(std::string(kWatchFrames), [this](std::string) {
      click_on(".nav-item", "收件箱",
               [this] { open_preview(kMaySubject, 0, [this] { blocked(); }); });
    });
  }

 private:
  void fail(const std::string& why) {
    fmt::print(stderr, "gtk_mail_preview: {}\n", why);
    failed_ = true;
    page_->quit(0);
  }
  void note(const std::string& what) { fmt::print("gtk_mail_preview: {}\n", what); }

  void js(std::string script, std::function<void(std::string)> then) {
    page_->evaluate(std::move(script), [this, then = std::move(then)](std::string value) {
      if (failed_) return;
      if (value.starts_with("script failed: ")) return fail(value);
      then(std::move(value));
    });
  }

  // Clicks the middle of the element, as the pointer does.
  void click_on(std::string_view selector, std::string_view text, std::function<void()> then) {
    js(centre_of(selector, text), [this, what = std::string(text), then](std::string at) {
      double x = 0;
      double y = 0;
      if (std::sscanf(at.c_str(), "%lf,%lf", &x, &y) != 2) {
        return fail(fmt::format("no element \"{}\" to click", what));
      }
      page_->click(x, y);
      then();
    });
  }

  void read_frame(size_t seen, std::function<void(Frame)> then) {
    js(frame_after(seen), [this, seen, then](std::string text) {
      auto parsed = parse_json_value(text);
      if (!parsed || !parsed->is_object()) {
        return fail(fmt::format("the preview's frame did not load after {}: {}", seen, text));
      }
      Frame f;
      f.loads = static_cast<size_t>(number_of(parsed->find("loads")));
      f.src = text_of(parsed->find("src")).value_or("");
      const JsonValue* srcdoc = parsed->find("srcdoc");
      f.srcdoc = srcdoc && srcdoc->as_bool() && *srcdoc->as_bool();
      f.sandbox = text_of(parsed->find("sandbox"));
      f.x = number_of(parsed->find("x"));
      f.y = number_of(parsed->find("y"));
      if (const JsonValue* remote = parsed->find("remote"); remote && remote->as_bool()) {
        f.remote = *remote->as_bool();
      }
      then(std::move(f));
    });
  }

  // The frame as it must be in the desktop window: sandboxed, served from a one-load path of the
  // app's scheme (not written inline), loaded `loads` times so far.
  bool frame_as_served(const Frame& f, size_t loads) {
    static const std::regex served("^/mail-frame/[0-9a-f]{64}$");
    if (f.sandbox != "" || f.srcdoc || !std::regex_match(f.src, served) || f.loads != loads) {
      fail(fmt::format("the frame is src={} srcdoc={} sandbox={} after {} loads", f.src, f.srcdoc,
                       f.sandbox.value_or("(none)"), f.loads));
      return false;
    }
    return true;
  }

  void open_preview(std::string_view subject, size_t loads, std::function<void()> then) {
    click_on(".decision-row", subject, [this, loads, then] {
      click_on("aside.detail .detail-section-head button", "查看完整", [this, loads, then] {
        read_frame(loads, [this, loads, then](Frame f) {
          if (!frame_as_served(f, loads + 1)) return;
          frame_ = f;
          then();
        });
      });
    });
  }

  // The image requests the peers saw whose path holds `part`.
  std::vector<std::string> requests_for(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto* peer : {&proxy_, &tls_}) {
      for (const auto& r : peer->requests()) {
        if (r.path.find(part) != std::string::npos) out.push_back(r.method + " " + r.path);
      }
    }
    return out;
  }

  // The first mail on show, remote images not allowed: a second's wait brings no request.
  void blocked() {
    if (frame_.remote != false) return fail("the switch starts ticked");
    // Past the mail's own refresh too, which must not have moved the frame.
    js("await new Promise((r) => setTimeout(r, 1500)); return String(window.__frameLoads.length);",
       [this](std::string loads) {
         if (auto seen = requests_for("may-"); !seen.empty()) {
           return fail(fmt::format("requested before the switch: {}", fmt::join(seen, ", ")));
         }
         if (loads != std::to_string(frame_.loads)) {
           return fail("the frame was loaded again by itself");
         }
         note("no remote request before the switch");
         link_index_ = 0;
         click_links();
       });
  }

  // Clicks each link of the grid in turn: none may load anything into the frame or move the app.
  void click_links() {
    const std::vector<Link> links = may_links();
    if (link_index_ == links.size()) return served_once();
    const size_t i = link_index_++;
    const Link& link = links[i];
    const double x = frame_.x + static_cast<double>((i % 2) * kCellWidth) + 40;
    const double y = frame_.y + static_cast<double>((i / 2) * kCellHeight) + 20;
    const std::string before = read_file(opened_);
    page_->click(x, y);
    js(page_after_click(frame_.src, link.reloads), [this, link, before](std::string text) {
      const std::string expected = link.opened.empty() ? "" : link.opened + "\n";
      read_opener(before, expected, kOpenerPolls, [this, link, text, expected](std::string opened) {
        check_link(link, text, opened, expected);
      });
    });
  }

  // The URL opener is a process of its own: on a loaded machine it writes its line well after the
  // page has settled. Waits until it wrote as much as the link must have handed it (50 ms a poll),
  // then answers what it wrote since `before`. A line a link must not have caused, written late,
  // shows in the next link's answer, so nothing unexpected goes unseen.
  static constexpr int kOpenerPolls = 600;
  void read_opener(std::string before, std::string expected, int polls,
                   std::function<void(std::string)> then) {
    std::string opened = read_file(opened_).substr(before.size());
    if (opened.size() >= expected.size() || polls == 0) return then(std::move(opened));
    js("await new Promise((r) => setTimeout(r, 50)); return '';",
       [this, before = std::move(before), expected = std::move(expected), polls,
        then = std::move(then)](std::string) { read_opener(before, expected, polls - 1, then); });
  }

  void check_link(const Link& link, const std::string& text, const std::string& opened,
                  const std::string& expected) {
    auto state = parse_json_value(text);
    if (!state) return fail(fmt::format("the page after link {}: {}", link.label, text));
    if (opened != expected) {
      return fail(
          fmt::format("link {} handed the opener [{}], not [{}]", link.label, opened, expected));
    }
    const std::string src = text_of(state->find("src")).value_or("");
    const std::string last = text_of(state->find("last")).value_or("");
    const auto loads = static_cast<size_t>(number_of(state->find("loads")));
    const std::string href = text_of(state->find("href")).value_or("");
    const std::string title = text_of(state->find("title")).value_or("");
    if (!href.starts_with("tandrel://app/index.html") || title == "ran") {
      return fail(fmt::format("link {} moved the app to {} ({})", link.label, href, title));
    }
    if (link.reloads) {
      // Refused in the frame and shown afresh from a new one-load path.
      static const std::regex served("^/mail-frame/[0-9a-f]{64}$");
      if (src == frame_.src || last != src || !std::regex_match(src, served)) {
        return fail(
            fmt::format("after link {} the frame is at {} (last load {})", link.label, src, last));
      }
    } else if (src != frame_.src || loads != frame_.loads) {
      return fail(fmt::format("link {} loaded a document into the frame", link.label));
    }
    bool noticed = link.refused.empty();
    if (const JsonValue* notices = state->find("notices"); notices && notices->as_array()) {
      for (const JsonValue& n : *notices->as_array())
        noticed = noticed || text_of(&n) == link.refused;
    }
    if (!noticed)
      return fail(fmt::format("link {} was refused without \"{}\"", link.label, link.refused));
    note(fmt::format("link {}: opened [{}]{}", link.label, link.opened,
                     link.refused.empty() ? "" : " refused: " + link.refused));
    frame_.src = src;
    frame_.loads = loads;
    click_links();
  }

  // The frame's document was taken by its load: the path serves nothing now, nor does a guess.
  void served_once() {
    const std::string script = fmt::format(
        R"JS(const out = [];
for (const path of [{}, '/mail-frame/' + '0'.repeat(64)]) {{
  try {{ await fetch(path); out.push('loaded'); }} catch {{ out.push('refused'); }}
}}
return out.join(',');)JS",
        js_text(frame_.src));
    js(script, [this](std::string answers) {
      if (answers != "refused,refused") {
        return fail(fmt::format("a used and a guessed frame path answered {}", answers));
      }
      note("the frame's path served once, a guessed one never");
      click_on(".remote-switch", "加载远程图片", [this] { allowed(); });
    });
  }

  // Ticked: the frame is served afresh and its remote images come, from both peers.
  void allowed() {
    read_frame(frame_.loads, [this](Frame f) {
      if (!frame_as_served(f, frame_.loads + 1)) return;
      if (f.src == frame_.src) return fail("the frame kept its path");
      if (f.remote != true) return fail("the switch is not ticked");
      frame_ = f;
      wait_for_images(0);
    });
  }

  void wait_for_images(int round) {
    const std::vector<std::string> wanted = {"GET http://pixels.example.test/may-http.svg",
                                             "GET /may-https.svg",
                                             "GET http://pixels.example.test/may-css.svg"};
    std::vector<std::string> seen = requests_for("may-");
    bool all = true;
    for (const auto& w : wanted) all = all && std::find(seen.begin(), seen.end(), w) != seen.end();
    if (!all) {
      if (round == 100) {
        return fail(fmt::format("after the switch the peers saw [{}]", fmt::join(seen, ", ")));
      }
      js("await new Promise((r) => setTimeout(r, 100)); return 'waited';",
         [this, round](std::string) { wait_for_images(round + 1); });
      return;
    }
    for (const auto* peer : {&proxy_, &tls_}) {
      for (const auto& r : peer->requests()) {
        if (auto referrer = r.header("referer")) {
          return fail(fmt::format("{} carried the referrer {}", r.path, *referrer));
        }
      }
    }
    note(fmt::format("after the switch: {}", fmt::join(seen, ", ")));
    // The images are drawn a moment after their answers came.
    js("await new Promise((r) => setTimeout(r, 500)); return 'waited';", [this](std::string) {
      page_->snapshot(screenshot_, [this](ShellResult written) {
        if (!written) return fail(written.error());
        note(fmt::format("screenshot {}", screenshot_.string()));
        click_on(".mail-modal-head button", "关闭",
                 [this] { open_preview(kJuneSubject, frame_.loads, [this] { next_mail(); }); });
      });
    });
  }

  // The next mail: the switch is off again and nothing of it is requested.
  void next_mail() {
    if (frame_.remote != false) return fail("the switch stayed ticked for the next mail");
    js("await new Promise((r) => setTimeout(r, 1000)); return 'waited';", [this](std::string) {
      if (auto seen = requests_for("june-"); !seen.empty()) {
        return fail(fmt::format("the next mail requested {}", fmt::join(seen, ", ")));
      }
      note("the next mail requested nothing");
      done_ = true;
      page_->quit(0);
    });
  }

  const std::filesystem::path screenshot_;
  const std::filesystem::path opened_;
  const std::string server_cert_;
  testing::HttpPeer& proxy_;
  testing::HttpPeer& tls_;
  GtkPageDriver* page_ = nullptr;
  Frame frame_;
  size_t link_index_ = 0;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace

int run_mail_preview(const std::filesystem::path& data_dir,
                     const std::filesystem::path& screenshot) {
  const char* opened = std::getenv("GTK_SMOKE_OPENED");
  if (!opened || !*opened) {
    fmt::print(stderr, "gtk_mail_preview: GTK_SMOKE_OPENED names no file\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(screenshot.parent_path(), ec);
  std::filesystem::remove(screenshot, ec);
  std::string why;
  auto ca = testing::make_test_ca((data_dir.parent_path() / "ca").string(), why);
  if (!ca) {
    fmt::print(stderr, "gtk_mail_preview: {}\n", why);
    return 1;
  }
  auto proxy = testing::HttpPeer::start(why, image_reply);
  auto tls = proxy ? testing::HttpPeer::start(
                         why, image_reply,
                         {.tls_cert_file = ca->server_cert, .tls_key_file = ca->server_key})
                   : nullptr;
  if (!proxy || !tls) {
    fmt::print(stderr, "gtk_mail_preview: {}\n", why);
    return 1;
  }
  if (auto stored = store_mail(data_dir, tls->port()); !stored) {
    fmt::print(stderr, "gtk_mail_preview: {}\n", stored.error());
    return 1;
  }
  // The web engine's network process reads these when it starts: names that are not loopback go
  // to the proxy on loopback, loopback itself is reached directly.
  const std::string proxy_url = proxy->url();
  setenv("http_proxy", proxy_url.c_str(), 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);

  PreviewTest test(screenshot, opened, ca->server_cert, *proxy, *tls);
  GtkRunOptions options;
  options.data_dir = data_dir;
  options.credentials = std::make_shared<MemoryCredentialStore>();
  options.on_main_page_loaded = [&test](GtkPageDriver& page) { test.start(page); };
  const int status = run_gtk_app(std::move(options));
  if (status != 0) {
    fmt::print(stderr, "gtk_mail_preview: the shell exited with {}\n", status);
    return 1;
  }
  return test.passed() ? 0 : 1;
}

}  // namespace tandrel::desktop::smoke
