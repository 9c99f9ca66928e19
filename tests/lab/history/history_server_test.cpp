// The run history pushed to a lab's PostgreSQL server: a real throw-away cluster started by the
// ctest fixture (scripts/pg-test-cluster.sh), one database per test with the schema of sql/.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "HistoryServer.h"
#include "HistoryServerPusher.h"
#include "history_fixture.h"
#include "history_server_fixture.h"
#include "test_paths.h"

namespace quarn::history::test {
namespace {

class HistoryServerTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    server_.cluster = cluster();
    cluster_ = server_.cluster;
    if (!cluster_.skip.empty()) GTEST_SKIP() << cluster_.skip;
    server_.name = databaseForTest(::testing::UnitTest::GetInstance()->current_test_info()->name());
    db_ = server_.name;
    anchors_ = path("anchors");
    freshServer();
  }
  // An empty server database with the schema, and no head acknowledged by it kept locally.
  void freshServer() {
    ASSERT_EQ(server_.create(), "");
    std::filesystem::remove(anchors_ + "/" + kServerHeadsFileName);
  }
  void TearDown() override {
    if (!db_.empty() && cluster_.skip.empty()) {
      startServer();  // a test that stopped it leaves it running for the next
      server_.drop();
    }
    HistoryTest::TearDown();
  }

  std::string conninfo(const std::string& db, const std::string& user) const {
    return server_.conninfo(db, user);
  }
  // The workstation's URI (the writer role with its password), or another user's.
  std::string uri(const std::string& user = "quarn_ws", const std::string& password = kWriterPassword) const {
    return server_.uri(user, password);
  }
  std::unique_ptr<Admin> admin() {
    auto a = std::make_unique<Admin>(conninfo(db_, cluster_.superuser));
    EXPECT_TRUE(a->ok()) << a->why();
    return a;
  }
  ServerOptions options(const std::string& workstation) const {
    ServerOptions o;
    o.uri = uri();
    o.workstationId = workstation;
    o.anchorFolder = anchors_;
    return o;
  }
  void runScript(const char* what) {
    const std::string cmd =
        quarn::test::path("QUARN_PG_CLUSTER_SCRIPT") + " " + what + " '" + cluster_.state + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void stopServer() { runScript("stop"); }
  void startServer() {
    Admin probe(conninfo("postgres", cluster_.superuser));
    if (!probe.ok()) runScript("start-again");
  }
  std::unique_ptr<HistoryStore> reader(const std::string& file) {
    Result<std::unique_ptr<HistoryStore>> r = HistoryStore::open(path(file.c_str()), readOnlyOptions());
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(r.value()) : nullptr;
  }
  // A workstation's history with `runs` verifications of four devices × nine points.
  void store(const std::string& file, int runs, int64_t from, const std::string& serialBase) {
    auto s = openStore(file);
    ASSERT_TRUE(s);
    for (int i = 0; i < runs; ++i) add(*s, sampleRun(serialBase + std::to_string(i), from + i * kHour, 4, 9));
  }
  SyncResult sync(const std::string& file, const std::string& workstation) {
    auto local = reader(file);
    Result<SyncResult> r = syncToServer(*local, options(workstation));
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : SyncResult{};
  }
  Error syncFails(const std::string& file, const std::string& workstation, ServerOptions o) {
    auto local = reader(file);
    o.workstationId = workstation;
    Result<SyncResult> r = syncToServer(*local, o);
    EXPECT_FALSE(r.ok()) << "the sync went through";
    return r.ok() ? Error{} : r.error();
  }
  ServerCheck checked(const std::string& file, const std::string& workstation) {
    std::unique_ptr<HistoryStore> local = file.empty() ? nullptr : reader(file);
    Result<ServerCheck> r = checkServer(local.get(), options(workstation));
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : ServerCheck{};
  }

  ServerDatabase server_;
  Cluster cluster_;
  std::string db_;
  std::string anchors_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(HistoryServerTest, TwoWorkstationsStoringWhileTheServerIsDownArriveOnceInOrder) {
  stopServer();
  store("a.db", 5, kMorning, "A");
  store("b.db", 4, kMorning + kHour / 2, "B");
  {
    // An adjustment, a correction and a cancellation on A too: every kind of entry travels.
    auto s = openStore("a.db");
    Adjustment trim;
    trim.atMs = kMorning + 10 * kHour;
    trim.workstation = "стенд-2";
    trim.channel = 1;
    trim.serial = "A0-1";
    trim.deviceName = "Датчик давления";
    trim.kind = AdjustmentKind::CurrentTrim;
    ASSERT_TRUE(s->addAdjustment(trim).ok());
    RunRecord corrected = sampleRun("A1", kMorning + kHour, 4, 9);
    corrected.devices[0].verdict = Verdict::Unsuitable;
    ASSERT_TRUE(s->addCorrection(2, corrected, "опечатка", kSupervisor).ok());
    ASSERT_TRUE(s->addCancellation(3, "ошибочный запуск", kSupervisor).ok());
  }
  const std::string before = get(path("a.db"));
  const Error down = syncFails("a.db", "ws-a", options("ws-a"));
  EXPECT_EQ(down.code, ErrorCode::Io);
  EXPECT_TRUE(has(down.message, "Не удалось подключиться")) << down.message;
  EXPECT_FALSE(has(down.message, "s3cret")) << down.message;
  EXPECT_EQ(get(path("a.db")), before) << "the local history was changed";

  startServer();
  const SyncResult a = sync("a.db", "ws-a");
  EXPECT_EQ(a.pushed, 8);
  EXPECT_EQ(a.serverHead, 8);
  const SyncResult b = sync("b.db", "ws-b");
  EXPECT_EQ(b.pushed, 4);
  // Pushing again stores nothing twice.
  EXPECT_EQ(sync("a.db", "ws-a").pushed, 0);
  EXPECT_EQ(sync("b.db", "ws-b").pushed, 0);

  auto su = admin();
  EXPECT_EQ(su->value("SELECT count(*) || '/' || count(DISTINCT (workstation_id, seq)) FROM entry"), "12/12");
  EXPECT_EQ(su->value("SELECT string_agg(seq::text, ',' ORDER BY received_at, seq) FROM entry WHERE "
                      "workstation_id = 'ws-a'"),
            "1,2,3,4,5,6,7,8");
  const ServerCheck c = checked("a.db", "ws-a");
  EXPECT_TRUE(c.ok) << c.localProblem;
  ASSERT_EQ(c.workstations.size(), 2u);
  for (const ServerChainCheck& w : c.workstations) EXPECT_TRUE(w.ok) << w.workstationId << ": " << w.problem;
  EXPECT_EQ(c.acknowledged, 8);

  // The lab's list: every run once, newest first, the corrected content, the cancelled one left out.
  Result<std::vector<ServerRun>> runs = listServer(options("ws-a"), {});
  ASSERT_TRUE(runs.ok()) << runs.error().message;
  ASSERT_EQ(runs->size(), 8u);
  std::set<std::pair<std::string, int64_t>> seen;
  for (std::size_t i = 0; i < runs->size(); ++i) {
    const ServerRun& r = (*runs)[i];
    EXPECT_TRUE(seen.insert({r.workstationId, r.runId}).second) << "run listed twice";
    if (i > 0) {
      EXPECT_GE((*runs)[i - 1].startedAtMs, r.startedAtMs);
    }
    EXPECT_FALSE(r.workstationId == "ws-a" && r.runId == 3) << "a cancelled run is listed";
    if (r.workstationId == "ws-a" && r.runId == 2) {
      EXPECT_EQ(r.seq, 7);
      ASSERT_EQ(r.devices.size(), 4u);
      EXPECT_EQ(r.devices[0].verdict, "unsuitable");
    }
  }
  ServerListFilter bySerial;
  bySerial.serial = "B2-3";
  runs = listServer(options("x"), bySerial);
  ASSERT_TRUE(runs.ok()) << runs.error().message;
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].workstationId, "ws-b");
  EXPECT_EQ((*runs)[0].runId, 3);
}

// The sync is killed at random moments, with a transaction per entry; nothing is duplicated or
// lost, and the next sync completes.
TEST_F(HistoryServerTest, ASyncKilledAtRandomMomentsLosesAndDuplicatesNothing) {
  std::mt19937 random(20261211);
  constexpr int kRounds = 20;
  constexpr int kPerRound = 8;
  int interrupted = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    store("k.db", kPerRound, kMorning + round * 10 * kHour, "K" + std::to_string(round) + "-");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      Result<std::unique_ptr<HistoryStore>> local = HistoryStore::open(path("k.db"), readOnlyOptions());
      if (!local.ok()) _exit(2);
      ServerOptions o = options("ws-k");
      o.batch = 1;
      o.progress = [&](int64_t, int64_t) {
        if (::write(fds[1], "c", 1) != 1) _exit(3);
      };
      if (::write(fds[1], "b", 1) != 1) _exit(3);
      _exit(syncToServer(*local.value(), o).ok() ? 0 : 4);
    }
    close(fds[1]);
    // Wait for a random number of commits, then a random share of a commit's time more.
    const int commits = static_cast<int>(random() % (kPerRound - 2));
    char ch = 0;
    for (int seen = -1; seen < commits && ::read(fds[0], &ch, 1) == 1; ++seen) {
    }
    usleep(static_cast<useconds_t>(random() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[0]);
    if (WIFSIGNALED(status)) ++interrupted;

    // The server holds a whole prefix of the local chain, never more, never twice.
    auto su = admin();
    const std::string counts =
        su->value("SELECT count(*) || '/' || coalesce(max(seq), 0) FROM entry WHERE workstation_id = 'ws-k'");
    const std::size_t slash = counts.find('/');
    ASSERT_NE(slash, std::string::npos) << counts;
    EXPECT_EQ(counts.substr(0, slash), counts.substr(slash + 1));
    EXPECT_LE(std::stoll(counts.substr(0, slash)), kPerRound * (round + 1));
  }
  const SyncResult last = sync("k.db", "ws-k");
  EXPECT_EQ(last.serverHead, kPerRound * kRounds);
  const ServerCheck c = checked("k.db", "ws-k");
  EXPECT_TRUE(c.ok) << c.localProblem;
  ASSERT_EQ(c.workstations.size(), 1u);
  EXPECT_TRUE(c.workstations[0].ok) << c.workstations[0].problem;
  EXPECT_EQ(c.workstations[0].entries, kPerRound * kRounds);
  EXPECT_GE(interrupted, kRounds / 2) << "most kills should land while the sync ran";
  std::printf("[ info ] %d of %d syncs killed while running\n", interrupted, kRounds);
}

TEST_F(HistoryServerTest, ALocalHistoryThatLostWhatTheServerHasIsRefusedAndNamed) {
  store("h.db", 6, kMorning, "H");
  ASSERT_TRUE(reader("h.db")->backup(path("older.db")).ok());
  store("h.db", 3, kMorning + 20 * kHour, "J");
  ASSERT_EQ(sync("h.db", "ws-h").serverHead, 9);
  std::filesystem::copy_file(path("h.db"), path("saved.db"));

  struct Case {
    const char* name;
    std::function<void()> tamper;
    int64_t firstBad;
    const char* message;
  };
  const Case cases[] = {
      {"the newest runs deleted, the head marker moved back",
       [&] {
         RawDb db(path("h.db"));
         ASSERT_EQ(
             db.editCoveringTracks(
                 "DELETE FROM run_point WHERE entry_seq > 7; DELETE FROM run_channel WHERE entry_seq > 7; "
                 "DELETE FROM run_field WHERE entry_seq > 7; DELETE FROM run WHERE entry_seq > 7; DELETE "
                 "FROM "
                 "entry WHERE seq > 7; UPDATE history_meta SET value = '7' WHERE name = 'head_seq'; UPDATE "
                 "history_meta SET value = (SELECT hash FROM entry WHERE seq = 7) WHERE name = 'head_hash'"),
             "");
       },
       8, "нет записи 8"},
      {"the file replaced by an older copy",
       [&] {
         std::filesystem::copy_file(path("older.db"), path("h.db"),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       7, "нет записи 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("h.db-wal"));
    std::filesystem::remove(path("h.db-shm"));
    std::filesystem::copy_file(path("saved.db"), path("h.db"),
                               std::filesystem::copy_options::overwrite_existing);
    c.tamper();
    const std::string tampered = get(path("h.db"));
    ServerOptions o = options("ws-h");
    const Error e = syncFails("h.db", "ws-h", o);
    EXPECT_EQ(e.code, ErrorCode::ChainBroken);
    EXPECT_TRUE(has(e.message, c.message)) << e.message;
    EXPECT_EQ(get(path("h.db")), tampered);
    const ServerCheck check = checked("h.db", "ws-h");
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.localFirstBad, c.firstBad) << check.localProblem;
    // The server's own chain is intact: the fault is the local file's.
    ASSERT_EQ(check.workstations.size(), 1u);
    EXPECT_TRUE(check.workstations[0].ok) << check.workstations[0].problem;
    // The store opened with the heads the server acknowledged refuses the file on its own too.
    OpenOptions withAnchors = readOnlyOptions();
    withAnchors.anchors = serverAnchorsOf(anchors_, path("h.db"));
    ASSERT_EQ(withAnchors.anchors.size(), 1u);
    auto anchored = HistoryStore::open(path("h.db"), withAnchors);
    ASSERT_TRUE(anchored.ok()) << anchored.error().message;
    EXPECT_FALSE(anchored.value()->list().ok());
  }

  // A history rewritten from entry 4 on (the same number of entries, another chain).
  std::filesystem::copy_file(path("older.db"), path("h.db"),
                             std::filesystem::copy_options::overwrite_existing);
  {
    RawDb db(path("h.db"));
    ASSERT_EQ(db.editCoveringTracks(
                  "DELETE FROM run_point WHERE entry_seq >= 4; DELETE FROM run_channel WHERE entry_seq >= 4; "
                  "DELETE FROM run_field WHERE entry_seq >= 4; DELETE FROM run WHERE entry_seq >= 4; "
                  "DELETE FROM entry WHERE seq >= 4; UPDATE history_meta SET value = '3' WHERE name = "
                  "'head_seq'; UPDATE history_meta SET value = (SELECT hash FROM entry WHERE seq = 3) WHERE "
                  "name = 'head_hash'"),
              "");
  }
  store("h.db", 6, kMorning + 40 * kHour, "R");  // 3 + 6 = 9 entries, the server's number
  const Error rewritten = syncFails("h.db", "ws-h", options("ws-h"));
  EXPECT_TRUE(has(rewritten.message, "запись 4 ")) << rewritten.message;
  EXPECT_TRUE(has(rewritten.message, "отличается")) << rewritten.message;

  // Another history under the same workstation name.
  store("other.db", 2, kMorning, "O");
  const Error other = syncFails("other.db", "ws-h", options("ws-h"));
  EXPECT_TRUE(has(other.message, "другая история")) << other.message;
  const Result<SyncResult> missingLocal = [&] {
    auto local = reader("other.db");
    return syncToServer(*local, options(""));
  }();
  EXPECT_FALSE(missingLocal.ok());
}

TEST_F(HistoryServerTest, AServerEditedByASuperuserIsNamedByTheCheck) {
  store("s.db", 5, kMorning, "S");
  ASSERT_EQ(sync("s.db", "ws-s").serverHead, 5);
  auto su = admin();

  // The workstation's role cannot change or remove anything, nor move the head back.
  {
    Admin ws("host=" + cluster_.socket + " port=" + cluster_.port + " dbname=" + db_ +
             " user=quarn_ws password=" + kWriterPassword);
    ASSERT_TRUE(ws.ok()) << ws.why();
    for (const char* sql : {"UPDATE entry SET note = 'x' WHERE seq = 2", "DELETE FROM entry WHERE seq = 5",
                            "TRUNCATE entry CASCADE", "UPDATE workstation SET head_seq = 4",
                            "DELETE FROM workstation", "UPDATE history_server_meta SET value = '9'"})
      EXPECT_NE(ws.exec(sql), "") << sql;
    // Nor insert an entry that does not continue the chain or whose hash is not of its content.
    EXPECT_NE(
        ws.exec(
            "INSERT INTO entry (workstation_id, seq, kind, recorded_at, workstation, note, operator_name, "
            "hash_format, prev_hash, hash, canonical) SELECT 'ws-s', 6, 'cancellation', 0, 'x', '', '', 2, "
            "hash, hash, 'x' FROM entry WHERE workstation_id = 'ws-s' AND seq = 5"),
        "");
  }
  // Even a superuser is refused while the guards stand.
  EXPECT_NE(su->exec("UPDATE entry SET note = 'x' WHERE seq = 2"), "");

  struct Case {
    const char* name;
    const char* sql;  // run with the guards switched off
    int64_t serverBad;
    const char* serverMessage;
  };
  const Case cases[] = {
      {"a header column edited", "UPDATE entry SET note = 'правка' WHERE seq = 2", 2, "значения записи"},
      {"a run's listed serial edited", "UPDATE entry SET device_serials[1] = 'X' WHERE seq = 3", 3,
       "значения записи"},
      {"the content edited and its hash made again",
       "UPDATE entry SET canonical = convert_to(replace(convert_from(canonical, 'UTF8'), 'Q1234', 'Q9999'), "
       "'UTF8'), "
       "hash = encode(sha256(convert_to(prev_hash || E'\\n' || replace(convert_from(canonical, 'UTF8'), "
       "'Q1234', "
       "'Q9999'), 'UTF8')), 'hex') WHERE seq = 3",
       4, "ссылка на предыдущую"},
      {"the newest entry deleted", "DELETE FROM entry WHERE seq = 5", 5,
       "последние записи на сервере удалены"},
      {"an entry in the middle deleted", "DELETE FROM entry WHERE seq = 2", 2, "отсутствует"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(
        su->exec("BEGIN; SET LOCAL session_replication_role = replica; " + std::string(c.sql) + "; COMMIT"),
        "");
    const ServerCheck check = checked("", "ws-s");
    EXPECT_FALSE(check.ok);
    ASSERT_EQ(check.workstations.size(), 1u);
    EXPECT_EQ(check.workstations[0].firstBad, c.serverBad) << check.workstations[0].problem;
    EXPECT_TRUE(has(check.workstations[0].problem, c.serverMessage)) << check.workstations[0].problem;
    // Put back: the database made again and synced from the intact local history.
    su.reset();
    freshServer();
    ASSERT_EQ(sync("s.db", "ws-s").serverHead, 5);
    su = admin();
  }

  // A server that lost its newest entries (restored from an old backup, head and all) is refused at
  // the sync by the head the workstation kept.
  ASSERT_EQ(
      su->exec("BEGIN; SET LOCAL session_replication_role = replica; DELETE FROM entry WHERE seq > 3; UPDATE "
               "workstation SET head_seq = 3, head_hash = (SELECT hash FROM entry WHERE seq = 3); COMMIT"),
      "");
  const Error lost = syncFails("s.db", "ws-s", options("ws-s"));
  EXPECT_EQ(lost.code, ErrorCode::ChainBroken);
  EXPECT_TRUE(has(lost.message, "потерял записи")) << lost.message;
  const ServerCheck c = checked("s.db", "ws-s");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.localFirstBad, 4);
  EXPECT_TRUE(has(c.localProblem, "сервер потерял записи")) << c.localProblem;
}

TEST_F(HistoryServerTest, BadInputGivesAClearMessageAndLeavesTheLocalHistoryAlone) {
  store("b.db", 3, kMorning, "B");
  const std::string before = get(path("b.db"));
  struct Case {
    const char* name;
    std::string uri;
    ErrorCode code;
    const char* message;
  };
  const std::string socket = cluster_.socket;
  std::string noDatabase = uri();
  noDatabase.replace(noDatabase.find(db_), db_.size(), "nodb_here");
  const Case cases[] = {
      {"not a URI", "postgresql://[::1", ErrorCode::CannotOpen, "не разобран"},
      {"no server there", "postgresql://quarn_ws@/" + db_ + "?host=/nonexistent&connect_timeout=2",
       ErrorCode::Io, "Не удалось подключиться"},
      {"a refused password", uri("quarn_ws", "wrong-пароль"), ErrorCode::Io,
       "password authentication failed"},
      {"no such database", noDatabase, ErrorCode::Io, "Не удалось подключиться"},
      {"a database without the history",
       "postgresql://" + cluster_.superuser + "@/postgres?host=" + socket + "&port=" + cluster_.port,
       ErrorCode::NotAHistory, "нет истории поверок"},
      {"empty", "", ErrorCode::CannotOpen, "не задан"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o = options("ws-b");
    o.uri = c.uri;
    const Error e = syncFails("b.db", "ws-b", o);
    EXPECT_EQ(e.code, c.code) << e.message;
    EXPECT_TRUE(has(e.message, c.message)) << e.message;
    EXPECT_FALSE(has(e.message, "wrong-")) << e.message;
    EXPECT_FALSE(has(e.message, "s3cret")) << e.message;
  }
  // A server of a newer schema.
  {
    auto su = admin();
    ASSERT_EQ(
        su->exec(
            "BEGIN; SET LOCAL session_replication_role = replica; UPDATE history_server_meta SET value = "
            "'2' WHERE name = 'schema_version'; COMMIT"),
        "");
    const Error e = syncFails("b.db", "ws-b", options("ws-b"));
    EXPECT_EQ(e.code, ErrorCode::NewerSchema);
    EXPECT_TRUE(has(e.message, "схема 2")) << e.message;
    EXPECT_EQ(
        su->exec(
            "BEGIN; SET LOCAL session_replication_role = replica; UPDATE history_server_meta SET value = "
            "'1' WHERE name = 'schema_version'; COMMIT"),
        "");
  }
  // The read-only role reads but cannot push.
  {
    ServerOptions o = options("ws-b");
    o.uri = uri("quarn_quality", "read");
    const Error e = syncFails("b.db", "ws-b", o);
    EXPECT_TRUE(has(e.message, "отказал")) << e.message;
    EXPECT_TRUE(listServer(o, {}).ok());
  }
  EXPECT_EQ(get(path("b.db")), before);

  // The server stopped during a sync: the link is said lost, what was committed stays, and a later
  // sync completes.
  store("b.db", 6, kMorning + 10 * kHour, "C");
  const std::string grown = get(path("b.db"));
  {
    auto local = reader("b.db");
    ServerOptions o = options("ws-b");
    o.batch = 2;
    bool stopped = false;
    o.progress = [&](int64_t, int64_t) {
      if (!stopped) stopServer();
      stopped = true;
    };
    const Result<SyncResult> r = syncToServer(*local, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, ErrorCode::Io);
    EXPECT_TRUE(has(r.error().message, "прервана") || has(r.error().message, "отказал")) << r.error().message;
    EXPECT_TRUE(has(r.error().message, "Локальная история не изменена")) << r.error().message;
  }
  EXPECT_EQ(get(path("b.db")), grown);
  startServer();
  const SyncResult after = sync("b.db", "ws-b");
  EXPECT_EQ(after.serverHeadBefore, 2);
  EXPECT_EQ(after.serverHead, 9);
  EXPECT_TRUE(checked("b.db", "ws-b").ok);
}

// The workstation's push in the background: requests coalesce, each outcome reaches the callback,
// a push under way stops when the pusher goes, and the next one goes on from there.
TEST_F(HistoryServerTest, TheBackgroundPusherCoalescesRequestsAndStopsBetweenTransactions) {
  store("w.db", 3, kMorning, "W");
  std::mutex m;
  std::vector<std::string> outcomes;
  const auto done = [&](const Result<SyncResult>& r) {
    std::lock_guard<std::mutex> lock(m);
    outcomes.push_back(r.ok() ? "ok " + std::to_string(r->serverHead) : "error " + r.error().message);
  };
  {
    ServerPusher pusher(path("w.db"), {}, options("ws-w"), done);
    for (int i = 0; i < 5; ++i) pusher.request();
    pusher.waitIdle();
    EXPECT_LE(pusher.pushes(), 2);
    store("w.db", 2, kMorning + 10 * kHour, "X");  // the host stores runs meanwhile
    pusher.request();
    pusher.waitIdle();
  }
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes.back(), "ok 5");
    for (const std::string& o : outcomes) EXPECT_EQ(o.rfind("ok", 0), 0u) << o;
    outcomes.clear();
  }

  // The server down: the outcome says so, the file is as it was.
  stopServer();
  const std::string before = get(path("w.db"));
  {
    ServerPusher pusher(path("w.db"), {}, options("ws-w"), done);
    pusher.request();
    pusher.waitIdle();
  }
  startServer();
  EXPECT_EQ(get(path("w.db")), before);
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(has(outcomes[0], "Не удалось подключиться")) << outcomes[0];
    outcomes.clear();
  }

  // The pusher destroyed during a push of many entries, a transaction each: it stops there.
  {
    auto s = openStore("w.db", [] {
      OpenOptions o;
      o.durable = false;
      return o;
    }());
    for (int i = 0; i < 300; ++i)
      add(*s, sampleRun("Y" + std::to_string(i), kMorning + (20 + i) * kHour, 1, 3));
  }
  std::atomic<int64_t> committed{0};
  {
    ServerOptions o = options("ws-w");
    o.batch = 1;
    o.progress = [&](int64_t head, int64_t) { committed = head; };
    ServerPusher pusher(path("w.db"), {}, o, done);
    pusher.request();
    for (int wait = 0; committed < 10 && wait < 50000; ++wait) usleep(200);
  }
  auto su = admin();
  const int64_t onServer = std::stoll(su->value("SELECT max(seq) FROM entry WHERE workstation_id = 'ws-w'"));
  EXPECT_LT(onServer, 305);
  EXPECT_GE(onServer, committed.load());
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(has(outcomes[0], "остановлена программой")) << outcomes[0];
  }
  EXPECT_EQ(sync("w.db", "ws-w").serverHead, 305);
}

TEST(HistoryServerText, APasswordNeverReachesAMessage) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"postgresql://ws:secret@db.lab:5432/history", "postgresql://ws@db.lab:5432/history"},
      {"postgres://ws:p%40ss@db/h?sslmode=require&password=x", "postgres://ws@db/h?sslmode=require"},
      {"postgresql:///h?host=/run&password=x&user=ws", "postgresql:///h?host=/run&user=ws"},
      {"host=db user=ws password='a b' dbname=h", "host=db user=ws dbname=h"},
      {"host=db password=secret", "host=db"},
      {"postgresql://ws@db/h", "postgresql://ws@db/h"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactedServer(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quarn::history::test
