// The writing page's server. civetweb answers HTTP and the WebSocket on
// 127.0.0.1; everything that changes the session (starting and stopping a
// library, clearing, settings, saving) runs on this function's own thread,
// the one the Java VM was started on, in the order the page asked for it.
// The pen goes from the WebSocket straight into the pen feed, which reports
// it into the board's digitizer at the device's rate; what the board then
// shows on its panel goes back to the page rectangle by rectangle, each once
// its waveform's time has passed.
#include "serve.h"

#include <android/log.h>
#include <civetweb.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "live_session.h"
#include "pen_feed.h"
#include "plovo/board/evdev.h"
#include "protocol.h"
#include "scenario_pen.h"
#include "web_assets.h"

namespace sim {
namespace {

using serve::ClientMessage;

volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

// civetweb sets SIGPIPE to be ignored as it takes connections; the Java VM,
// which ignores a broken pipe in its own handler, checks that its handler
// stays and complains when it does not. Each callback puts the VM's back.
struct sigaction g_pipe_action;
bool g_keep_pipe = false;
void KeepPipeHandler() {
  if (!g_keep_pipe) return;
  struct sigaction now {};
  if (sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) sigaction(SIGPIPE, &g_pipe_action, nullptr);
}

// Latency figures look this far back.
constexpr double kStatsWindowMs = 5000;
constexpr double kStatsEveryMs = 250;
constexpr size_t kRectHeader = 20;
// Histogram bins of the page, upper bounds in ms (the last is open).
const double kBins[] = {1, 2, 4, 8, 16, 32, 64};

// One WebSocket of a page. Writes come from several threads; the close
// handler marks it gone under the same lock, so nothing writes to a
// connection civetweb has let go.
struct Client {
  mg_connection* conn = nullptr;
  std::mutex mu;
  bool open = true;
  int id = 0;

  bool Send(int opcode, const void* data, size_t n) {
    std::lock_guard<std::mutex> lock(mu);
    if (!open) return false;
    return mg_websocket_write(conn, opcode, static_cast<const char*>(data), n) > 0;
  }
  bool SendText(const std::string& s) { return Send(MG_WEBSOCKET_OPCODE_TEXT, s.data(), s.size()); }
  void SendError(const std::string& what) {
    SendText("{\"type\":\"error\",\"message\":" + serve::JsonString(what) + "}");
  }
};

// A refreshed rectangle on its way to the page.
struct PendingRect {
  double due_ms = 0;
  double t_ms = 0;  // when the board took the refresh
  int left = 0, top = 0, width = 0, height = 0;
  uint16_t panel_ms = 0;
  bool refresh = true;  // false: the page's first full picture
  std::vector<uint8_t> pixels;
};

struct Command {
  enum Kind { kOpen, kClose, kMessage } kind;
  std::shared_ptr<Client> client;
  ClientMessage msg;
};

class WritingServer {
 public:
  explicit WritingServer(Context& ctx) : ctx_(ctx), profile_(ctx.board->profile()) {}

  bool Listen();
  int Run();

  // civetweb callbacks.
  int OnHttp(mg_connection* conn);
  int OnWsConnect(const mg_connection* conn);
  void OnWsReady(mg_connection* conn);
  int OnWsData(mg_connection* conn, int flags, char* data, size_t len);
  void OnWsClose(const mg_connection* conn);

 private:
  bool HostAllowed(const mg_connection* conn) const;
  void Post(Command c);
  void Handle(Command& c);
  bool StartSession(std::string* error);
  void EndSession();
  void Save(Client& client);
  std::string StateJson() const;
  void QueueFullPanel(double delay_ms, bool refresh);
  void OnRefresh(const UpdateTap::Shown& s);
  void PushLoop();
  std::string StatsJson();
  void Say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  Context& ctx_;
  const plovo::board::Profile profile_;
  FILE* out_ = stdout;
  int port_ = 0;
  mg_context* mg_ = nullptr;

  // Commands for the main thread.
  std::mutex cmd_mu_;
  std::condition_variable cmd_cv_;
  std::deque<Command> commands_;

  // The page that holds the pen (one at a time: the board has one digitizer
  // per library) and its session. Guarded by mu_ where other threads read.
  mutable std::mutex mu_;
  std::shared_ptr<Client> writer_;
  int next_client_id_ = 0;
  std::string library_;
  serve::PenSettings settings_;
  bool settings_default_ = true;
  std::unique_ptr<serve::LiveSession> session_;
  serve::PenFeed feed_;
  int saves_ = 0;

  // Rectangles due on the page, and what the stats need of updates.
  std::mutex push_mu_;
  std::condition_variable push_cv_;
  std::multimap<double, PendingRect> pending_;
  std::deque<UpdateStamp> updates_;
  size_t updates_total_ = 0;
  uint32_t seq_ = 0;
  bool push_stop_ = false;
  double page_start_ms_ = 0;
  FILE* own_out_ = nullptr;
};

// --- civetweb glue ---------------------------------------------------------

int HttpHandler(mg_connection* conn, void* cb) {
  KeepPipeHandler();
  return static_cast<WritingServer*>(cb)->OnHttp(conn);
}
int WsConnect(const mg_connection* conn, void* cb) {
  KeepPipeHandler();
  return static_cast<WritingServer*>(cb)->OnWsConnect(conn);
}
void WsReady(mg_connection* conn, void* cb) {
  KeepPipeHandler();
  static_cast<WritingServer*>(cb)->OnWsReady(conn);
}
int WsData(mg_connection* conn, int flags, char* data, size_t len, void* cb) {
  KeepPipeHandler();
  return static_cast<WritingServer*>(cb)->OnWsData(conn, flags, data, len);
}
void WsClose(const mg_connection* conn, void* cb) { static_cast<WritingServer*>(cb)->OnWsClose(conn); }
// civetweb's own complaints (a broken connection and the like) go to the
// run's log, not over the server's lines.
int LogMessage(const mg_connection*, const char* message) {
  __android_log_print(ANDROID_LOG_WARN, "simulator-serve", "%s", message);
  return 1;
}

void WritingServer::Say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(out_, fmt, ap);
  va_end(ap);
  fflush(out_);
}

// Only pages this server served may talk to it: the Host (and, for the
// WebSocket, the Origin) must name this address, so another site open in the
// same browser cannot reach the panel through a name that resolves here.
bool WritingServer::HostAllowed(const mg_connection* conn) const {
  const std::string p = ":" + std::to_string(port_);
  auto ok = [&](const char* v, const char* scheme) {
    if (v == nullptr) return false;
    const std::string s = v;
    return s == std::string(scheme) + "127.0.0.1" + p || s == std::string(scheme) + "localhost" + p;
  };
  if (!ok(mg_get_header(conn, "Host"), "")) return false;
  const char* origin = mg_get_header(conn, "Origin");
  return origin == nullptr || ok(origin, "http://");
}

int WritingServer::OnHttp(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const std::string method = ri->request_method != nullptr ? ri->request_method : "";
  const std::string uri = ri->local_uri != nullptr ? ri->local_uri : "";
  auto reply = [&](int code, const char* reason, const char* type, const void* body, size_t n) {
    mg_printf(conn,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'self'; "
              "connect-src 'self' ws://127.0.0.1:%d ws://localhost:%d\r\nConnection: close\r\n\r\n",
              code, reason, type, n, port_, port_);
    if (method != "HEAD" && n > 0) mg_write(conn, body, n);
    return code;
  };
  if (!HostAllowed(conn)) {
    static const char kMsg[] = "this server answers only at 127.0.0.1 or localhost and its own port\n";
    return reply(403, "Forbidden", "text/plain; charset=utf-8", kMsg, sizeof(kMsg) - 1);
  }
  if (method != "GET" && method != "HEAD") {
    static const char kMsg[] = "only GET\n";
    return reply(405, "Method Not Allowed", "text/plain; charset=utf-8", kMsg, sizeof(kMsg) - 1);
  }
  for (size_t i = 0; i < serve::kWebAssetCount; ++i) {
    const serve::WebAsset& a = serve::kWebAssets[i];
    if (uri == a.path) return reply(200, "OK", a.type, a.data, a.size);
  }
  static const char kMsg[] = "not found\n";
  return reply(404, "Not Found", "text/plain; charset=utf-8", kMsg, sizeof(kMsg) - 1);
}

int WritingServer::OnWsConnect(const mg_connection* conn) {
  // 0 accepts; anything else refuses the upgrade.
  return HostAllowed(conn) ? 0 : 1;
}

void WritingServer::OnWsReady(mg_connection* conn) {
  auto client = std::make_shared<Client>();
  client->conn = conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    client->id = ++next_client_id_;
  }
  // civetweb keeps a raw pointer; it owns one reference until the close.
  mg_set_user_connection_data(conn, new std::shared_ptr<Client>(client));
  Post({Command::kOpen, client, {}});
}

int WritingServer::OnWsData(mg_connection* conn, int flags, char* data, size_t len) {
  auto* holder = static_cast<std::shared_ptr<Client>*>(mg_get_user_connection_data(conn));
  if (holder == nullptr) return 0;
  const std::shared_ptr<Client>& client = *holder;
  const int opcode = flags & 0x0f;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG) return 1;
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT || (flags & 0x80) == 0) {
    client->SendError("only whole text messages are accepted");
    return 1;
  }
  ClientMessage m;
  std::string error;
  if (!serve::ParseClientMessage(std::string(data, len), profile_.xres, profile_.yres, &m, &error)) {
    client->SendError("message refused: " + error);
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (writer_ != client) {
      client->SendError("this page does not hold the pen (another page is writing)");
      return 1;
    }
    if (m.kind == ClientMessage::kPen) {
      // Straight to the digitizer's feed: the pen does not wait behind a
      // library switch or a save.
      if (!feed_.running()) {
        client->SendError("no pen session is running");
      } else if (!feed_.Push(m)) {
        client->SendError("pen samples refused: the page sends them faster than the digitizer reports");
      }
      return 1;
    }
  }
  Post({Command::kMessage, client, std::move(m)});
  return 1;
}

void WritingServer::OnWsClose(const mg_connection* conn) {
  auto* holder = static_cast<std::shared_ptr<Client>*>(mg_get_user_connection_data(conn));
  if (holder == nullptr) return;
  std::shared_ptr<Client> client = *holder;
  delete holder;
  mg_set_user_connection_data(conn, nullptr);
  {
    std::lock_guard<std::mutex> lock(client->mu);
    client->open = false;
  }
  Post({Command::kClose, client, {}});
}

void WritingServer::Post(Command c) {
  std::lock_guard<std::mutex> lock(cmd_mu_);
  commands_.push_back(std::move(c));
  cmd_cv_.notify_all();
}

// --- the session, on the main thread ---------------------------------------

std::string WritingServer::StateJson() const {
  std::lock_guard<std::mutex> lock(mu_);
  const PanelRect a = session_ != nullptr ? session_->area() : PenArea(ctx_.options, profile_, library_);
  return Format("{\"type\":\"state\",\"panel\":[%u,%u],\"library\":\"%s\",\"pen_type\":%d,\"width\":%d,"
                "\"area\":[%d,%d,%d,%d],\"report_hz\":%d,\"time_scale\":%g,\"session\":%s}",
                profile_.xres, profile_.yres, library_.c_str(), settings_.pen_type, settings_.width, a.left, a.top,
                a.right, a.bottom, serve::kReportHz, profile_.refresh_time_scale,
                session_ != nullptr ? "true" : "false");
}

bool WritingServer::StartSession(std::string* error) {
  // Each session starts on a blank page, as the simulator's own do. The
  // board's journal of requests is for a run's report; a page that writes
  // for hours would only grow it.
  ClearPanel(ctx_);
  ctx_.board->journal().Clear();
  std::unique_ptr<serve::LiveSession> s = serve::MakeSession(ctx_, library_, error);
  if (s == nullptr) return false;
  if (!s->Start(settings_, error)) return false;
  {
    std::lock_guard<std::mutex> lock(push_mu_);
    updates_.clear();
    updates_total_ = 0;
    page_start_ms_ = NowMs();
  }
  feed_.Start(s->device(), profile_.xres, profile_.yres);
  std::lock_guard<std::mutex> lock(mu_);
  session_ = std::move(s);
  settings_default_ = settings_.pen_type == serve::DefaultSettings(library_).pen_type &&
                      settings_.width == serve::DefaultSettings(library_).width;
  return true;
}

void WritingServer::EndSession() {
  std::unique_ptr<serve::LiveSession> s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s = std::move(session_);
  }
  feed_.Stop();
  if (s != nullptr) s->Stop();
}

void WritingServer::QueueFullPanel(double delay_ms, bool refresh) {
  PendingRect r;
  r.width = static_cast<int>(profile_.xres);
  r.height = static_cast<int>(profile_.yres);
  r.refresh = refresh;
  r.panel_ms = static_cast<uint16_t>(profile_.refresh_ms_gc16);
  r.pixels = ctx_.board->panel().Snapshot();
  r.t_ms = NowMs();
  r.due_ms = r.t_ms + delay_ms;
  std::lock_guard<std::mutex> lock(push_mu_);
  pending_.emplace(r.due_ms, std::move(r));
  push_cv_.notify_all();
}

void WritingServer::Save(Client& client) {
  // Names the server chooses, in the output folder only, never over a file
  // already there.
  std::string base;
  for (int n = saves_ + 1; n < 100000; ++n) {
    const std::string b = Format("page-%03d", n);
    struct stat st;
    if (stat(ctx_.OutPath(b + ".png").c_str(), &st) != 0 && stat(ctx_.OutPath(b + ".evemu").c_str(), &st) != 0) {
      base = b;
      saves_ = n;
      break;
    }
  }
  if (base.empty()) {
    client.SendError("save failed: no free name left in the output folder");
    return;
  }
  PenRecording rec = feed_.Recording();
  std::string error;
  const std::string replay = Format("simulator %s OUT_DIR --pen %s --panel %ux%u", library_.c_str(),
                                    ctx_.OutPath(base + ".evemu").c_str(), profile_.xres, profile_.yres);
  std::string text = WriteEvemu(rec);
  if (!WritePanelPng(ctx_.board->panel(), ctx_.OutPath(base + ".png"))) {
    client.SendError("save failed: cannot write " + ctx_.OutPath(base + ".png"));
    return;
  }
  if (!WriteFileAtomic(ctx_.OutPath(base + ".evemu"), text, &error)) {
    client.SendError("save failed: " + error);
    return;
  }
  Say("simulator: saved %s.png and %s.evemu in %s (%zu pen events)\n", base.c_str(), base.c_str(),
      ctx_.options.out_dir.c_str(), rec.events.size());
  client.SendText(Format("{\"type\":\"saved\",\"png\":\"%s.png\",\"evemu\":\"%s.evemu\",\"events\":%zu,"
                         "\"replay\":%s,\"same_ink\":%s}",
                         base.c_str(), base.c_str(), rec.events.size(), serve::JsonString(replay).c_str(),
                         settings_default_ ? "true" : "false"));
}

void WritingServer::Handle(Command& c) {
  Client& client = *c.client;
  if (c.kind == Command::kOpen) {
    std::shared_ptr<Client> current;
    {
      std::lock_guard<std::mutex> lock(mu_);
      current = writer_;
    }
    if (current != nullptr) {
      client.SendError("another page is writing on this panel; close it first");
      client.Send(MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "\x03\xe8", 2);  // 1000, normal closure
      return;
    }
    std::string error;
    {
      std::lock_guard<std::mutex> lock(mu_);
      writer_ = c.client;
    }
    const bool ok = StartSession(&error);
    Say("simulator: page %d connected; %s session %s\n", client.id, library_.c_str(),
        ok ? "started" : ("failed: " + error).c_str());
    client.SendText(StateJson());
    QueueFullPanel(0, false);
    if (!ok) client.SendError("the " + library_ + " session did not start: " + error);
    return;
  }
  if (c.kind == Command::kClose) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (writer_ != c.client) return;
    }
    EndSession();
    {
      std::lock_guard<std::mutex> lock(mu_);
      writer_.reset();
    }
    {
      std::lock_guard<std::mutex> lock(push_mu_);
      pending_.clear();
    }
    Say("simulator: page %d closed; session ended, pen digitizer descriptors still open: %zu\n", client.id,
        ctx_.pen->open_clients() + ctx_.panel_pen->open_clients());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (writer_ != c.client) return;  // it closed while the command waited
  }
  const ClientMessage& m = c.msg;
  std::string error;
  bool ok = true;
  switch (m.kind) {
    case ClientMessage::kClear:
    case ClientMessage::kLibrary: {
      const std::string before = library_;
      EndSession();
      if (m.kind == ClientMessage::kLibrary && m.library != library_) {
        library_ = m.library;
        settings_ = serve::DefaultSettings(library_);
      }
      ok = StartSession(&error);
      if (!ok && library_ != before) {
        // Back to the library that worked.
        library_ = before;
        settings_ = serve::DefaultSettings(library_);
        std::string again;
        StartSession(&again);
      }
      // The blank page reaches the page as a full refresh would show it.
      QueueFullPanel(profile_.refresh_ms_gc16 * profile_.refresh_time_scale, true);
      Say("simulator: page %d: %s; %s session %s\n", client.id, m.kind == ClientMessage::kClear ? "cleared" : "library",
          library_.c_str(), ok ? "started" : ("failed: " + error).c_str());
      break;
    }
    case ClientMessage::kPenType:
    case ClientMessage::kWidth: {
      serve::LiveSession* s = nullptr;
      {
        std::lock_guard<std::mutex> lock(mu_);
        s = session_.get();
      }
      if (s == nullptr) {
        ok = false;
        error = "no pen session is running";
        break;
      }
      ok = m.kind == ClientMessage::kPenType ? s->SetPenType(m.value, &error) : s->SetWidth(m.value, &error);
      if (ok) {
        (m.kind == ClientMessage::kPenType ? settings_.pen_type : settings_.width) = m.value;
        // A change in the middle of a page no longer replays the same.
        settings_default_ = false;
      }
      break;
    }
    case ClientMessage::kSave:
      Save(client);
      return;
    case ClientMessage::kPen:
      return;  // handled on the connection's thread
  }
  if (!ok) {
    client.SendError(error);
    return;
  }
  client.SendText(StateJson());
}

// --- what the page sees ------------------------------------------------------

void WritingServer::OnRefresh(const UpdateTap::Shown& s) {
  const int W = static_cast<int>(profile_.xres), H = static_cast<int>(profile_.yres);
  const int l = std::max(0, s.left), t = std::max(0, s.top);
  const int r = std::min(W, s.right), b = std::min(H, s.bottom);
  {
    std::lock_guard<std::mutex> lock(push_mu_);
    updates_.push_back({s.t_ms, l, t, r - 1, b - 1});
    ++updates_total_;
    while (!updates_.empty() && updates_.front().t_ms < s.t_ms - kStatsWindowMs - 1000) updates_.pop_front();
  }
  if (l >= r || t >= b) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (writer_ == nullptr) return;
  }
  // The panel shows the refresh once its waveform has run: the page gets
  // the rectangle as the board holds it now, that much later.
  PendingRect p;
  p.left = l, p.top = t, p.width = r - l, p.height = b - t;
  p.panel_ms = static_cast<uint16_t>(std::min(65535.0, s.panel_ms));
  p.t_ms = s.t_ms;
  p.due_ms = NowMs() + s.panel_ms * profile_.refresh_time_scale;
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  plovo::board::PanelImage& panel = ctx_.board->panel();
  {
    std::lock_guard<std::mutex> lock(panel.mutex());
    for (int y = 0; y < p.height; ++y) {
      memcpy(&p.pixels[static_cast<size_t>(y) * p.width], panel.row(static_cast<uint32_t>(t + y)) + l,
             static_cast<size_t>(p.width));
    }
  }
  std::lock_guard<std::mutex> lock(push_mu_);
  pending_.emplace(p.due_ms, std::move(p));
  push_cv_.notify_all();
}

std::string WritingServer::StatsJson() {
  std::vector<UpdateStamp> ups;
  size_t total = 0;
  double since = 0;
  {
    std::lock_guard<std::mutex> lock(push_mu_);
    since = std::max(page_start_ms_, NowMs() - kStatsWindowMs);
    for (const UpdateStamp& u : updates_) {
      if (u.t_ms >= since) ups.push_back(u);
    }
    total = updates_total_;
  }
  const std::vector<ReportStamp> reports = feed_.ReportsSince(since);
  const LatencyReport lat = MeasureLatency("page", reports, ups);
  std::string hist;
  size_t counts[sizeof(kBins) / sizeof(kBins[0]) + 1] = {};
  for (double v : lat.latency_ms) {
    size_t i = 0;
    while (i < sizeof(kBins) / sizeof(kBins[0]) && v >= kBins[i]) ++i;
    ++counts[i];
  }
  for (size_t i = 0; i < sizeof(counts) / sizeof(counts[0]); ++i) hist += Format("%s%zu", i ? "," : "", counts[i]);
  std::string bins;
  for (size_t i = 0; i < sizeof(kBins) / sizeof(kBins[0]); ++i) bins += Format("%s%g", i ? "," : "", kBins[i]);
  return Format("{\"type\":\"stats\",\"reports_per_s\":%.0f,\"updates\":%zu,\"covered\":%zu,\"median_ms\":%.2f,"
                "\"p99_ms\":%.2f,\"hist\":[%s],\"bins\":[%s]}",
                feed_.ReportRate(), total, lat.covered, lat.median_ms, lat.p99_ms, hist.c_str(), bins.c_str());
}

void WritingServer::PushLoop() {
  double next_stats = NowMs();
  std::unique_lock<std::mutex> lock(push_mu_);
  while (!push_stop_) {
    const double now = NowMs();
    if (!pending_.empty() && pending_.begin()->first <= now) {
      PendingRect r = std::move(pending_.begin()->second);
      pending_.erase(pending_.begin());
      const uint32_t seq = ++seq_;
      lock.unlock();
      std::shared_ptr<Client> to;
      {
        std::lock_guard<std::mutex> l(mu_);
        to = writer_;
      }
      if (to != nullptr) {
        // 20 bytes, little-endian: 'R', flags (1: a refresh, 0: the first
        // picture), left, top, width, height, nominal panel ms (u16 each),
        // sequence (u32), how long the rectangle was held back since the
        // board took it (u32, 0.1 ms); then the grey pixels row by row.
        std::vector<uint8_t> msg(kRectHeader + r.pixels.size());
        auto u16 = [&](size_t at, int v) {
          msg[at] = static_cast<uint8_t>(v & 0xff);
          msg[at + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
        };
        msg[0] = 'R';
        msg[1] = r.refresh ? 1 : 0;
        u16(2, r.left), u16(4, r.top), u16(6, r.width), u16(8, r.height), u16(10, r.panel_ms);
        u16(12, static_cast<int>(seq & 0xffff)), u16(14, static_cast<int>(seq >> 16));
        const uint32_t held = static_cast<uint32_t>(std::max(0.0, (NowMs() - r.t_ms) * 10));
        u16(16, static_cast<int>(held & 0xffff)), u16(18, static_cast<int>(held >> 16));
        memcpy(msg.data() + kRectHeader, r.pixels.data(), r.pixels.size());
        to->Send(MG_WEBSOCKET_OPCODE_BINARY, msg.data(), msg.size());
      }
      lock.lock();
      continue;
    }
    if (now >= next_stats) {
      lock.unlock();
      std::shared_ptr<Client> to;
      {
        std::lock_guard<std::mutex> l(mu_);
        to = writer_;
      }
      if (to != nullptr) to->SendText(StatsJson());
      next_stats = NowMs() + kStatsEveryMs;
      lock.lock();
      continue;
    }
    double until = next_stats;
    if (!pending_.empty()) until = std::min(until, pending_.begin()->first);
    push_cv_.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(std::max(0.0, until - now) * 1000) + 100));
  }
}

bool WritingServer::Listen() {
  library_ = ctx_.options.library;
  settings_ = serve::DefaultSettings(library_);
  // Our own lines keep going to the terminal while a library's prints are
  // sent to a log.
  const int out_fd = dup(1);
  FILE* out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
  if (out != nullptr) out_ = out;

  // civetweb ignores SIGPIPE and SIGCHLD as it starts. A broken pipe is
  // to be ignored (the Java VM, started after, ignores it in its own
  // handler); children are the process's to wait for, as before.
  struct sigaction chld_before {};
  sigaction(SIGCHLD, nullptr, &chld_before);
  mg_init_library(0);
  const std::string listen = Format("127.0.0.1:%d", ctx_.options.port);
  const char* options[] = {"listening_ports", listen.c_str(),
                           "num_threads", "8",
                           "request_timeout_ms", "10000",
                           "websocket_timeout_ms", "10000",
                           "enable_websocket_ping_pong", "yes",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.log_message = LogMessage;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = this;
  init.configuration_options = options;
  char err_text[256] = "";
  unsigned err_code = 0;
  mg_error_data err{};
  err.code = &err_code;
  err.text = err_text;
  err.text_buffer_size = sizeof(err_text);
  mg_ = mg_start2(&init, &err);
  sigaction(SIGCHLD, &chld_before, nullptr);
  if (mg_ == nullptr) {
    fprintf(stderr, "simulator: cannot serve on %s: %s\n", listen.c_str(), err_text[0] ? err_text : "civetweb failed");
    if (out != nullptr) fclose(out);
    out_ = stdout;
    mg_exit_library();
    return false;
  }
  own_out_ = out;
  mg_server_port ports[4];
  const int n = mg_get_server_ports(mg_, 4, ports);
  port_ = n > 0 ? ports[0].port : ctx_.options.port;
  mg_set_request_handler(mg_, "/", HttpHandler, this);
  mg_set_websocket_handler(mg_, "/ws", WsConnect, WsReady, WsData, WsClose, this);
  return true;
}

int WritingServer::Run() {
  // The handler in place now (the Java VM's, when it started) is the one
  // to keep.
  if (sigaction(SIGPIPE, nullptr, &g_pipe_action) == 0 && g_pipe_action.sa_handler != SIG_IGN &&
      g_pipe_action.sa_handler != SIG_DFL) {
    g_keep_pipe = true;
  }
  ctx_.tap->SetRefreshObserver([this](const UpdateTap::Shown& s) { OnRefresh(s); });
  std::thread pusher([this] { PushLoop(); });

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  struct sigaction old_int, old_term;
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  Say("simulator: writing page at http://127.0.0.1:%d/ (library %s, panel %ux%u, time scale %g); outputs in %s; "
      "Ctrl-C stops\n",
      port_, library_.c_str(), profile_.xres, profile_.yres, profile_.refresh_time_scale,
      ctx_.options.out_dir.c_str());

  while (!g_stop) {
    Command c;
    {
      std::unique_lock<std::mutex> lock(cmd_mu_);
      cmd_cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !commands_.empty(); });
      if (commands_.empty()) continue;
      c = std::move(commands_.front());
      commands_.pop_front();
    }
    Handle(c);
  }

  // Pages first (their close handlers only post), then the session.
  mg_stop(mg_);
  mg_ = nullptr;
  EndSession();
  ctx_.tap->SetRefreshObserver(nullptr);
  {
    std::lock_guard<std::mutex> lock(push_mu_);
    push_stop_ = true;
    push_cv_.notify_all();
  }
  pusher.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    writer_.reset();
  }
  commands_.clear();
  mg_exit_library();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  Say("simulator: stopped; pen digitizer descriptors still open: %zu\n",
      ctx_.pen->open_clients() + ctx_.panel_pen->open_clients());
  if (own_out_ != nullptr) fclose(own_out_);
  own_out_ = nullptr;
  out_ = stdout;
  return 0;
}

}  // namespace

class Server {
 public:
  explicit Server(Context& ctx) : impl(ctx) {}
  WritingServer impl;
};

void ServerDeleter::operator()(Server* s) const { delete s; }

ServerPtr StartServe(Context& ctx) {
  ServerPtr server(new Server(ctx));
  if (!server->impl.Listen()) return nullptr;
  return server;
}

int RunServe(Server& server) { return server.impl.Run(); }

}  // namespace sim
