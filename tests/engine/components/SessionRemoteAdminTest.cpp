// The remote administration forwards of the session component: the
// inactive-session error of every operation, a local session that sends
// nothing, the items on the wire (rights words, 1-based day numbers, texts
// in 8-bit form, version rules) against a scripted peer, and the round trip
// of every family against kvx-dbserver (administration on its admin port,
// sessions, memory tables and procedure calls on its main port).
#include "engine/components/Params.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/session/Session.h"
#include "platform/rtl/DateTime.h"
#include "tests/engine/components/RemoteSessionServer.h"
#include "tests/support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

// Every remote administration operation of the session component, by name.
std::vector<std::pair<const char*, std::function<void(TQUELDASession&)>>> SessionAdminOperations()
{
    // The output arguments are static because the lambdas below name them without capturing them
    // and run after this function has returned. The operations share them, so a value left by one
    // call is still there in the next; the callers therefore check what a call raises and not what
    // it delivers.
    static rtl::TStringList list, second;
    static std::string text, text2;
    static bool flag = false;
    static std::uint16_t word = 0, word2 = 0, word3 = 0, word4 = 0, word5 = 0;
    static std::int32_t number = 0;
    static double date = 0, date2 = 0, date3 = 0, date4 = 0, date5 = 0;
    static TDatabaseRights databaseRights;
    static TProcedureRights procedureRights;
    static TEventRunType runType = rtOnce;
    static TEventDays days{};
    static TEventMonths months{};
    static TEventDayOfMonth dayOfMonth = md1st;
    static TEventDayOfWeek dayOfWeek = wdSunday;
    using S = TQUELDASession;
    // The names serve as trace labels, so a failure in a loop over the table tells which operation
    // it was. The argument values are placeholders: the table is run on sessions that are inactive
    // or local, where no server ever sees them.
    return {
        {"GetRemoteUserNames", [](S& s) { s.GetRemoteUserNames(list); }},
        {"GetRemoteUser", [](S& s) { s.GetRemoteUser("u", text, text2, flag, word); }},
        {"AddRemoteUser", [](S& s) { s.AddRemoteUser("u", "p", "d", false, 1); }},
        {"ModifyRemoteUser", [](S& s) { s.ModifyRemoteUser("u", "p", "d", false, 1); }},
        {"ModifyRemoteUserPassword", [](S& s) { s.ModifyRemoteUserPassword("u", "p"); }},
        {"DeleteRemoteUser", [](S& s) { s.DeleteRemoteUser("u"); }},
        {"GetRemoteDatabaseNames", [](S& s) { s.GetRemoteDatabaseNames(list); }},
        {"GetRemoteDatabase", [](S& s) { s.GetRemoteDatabase("d", text, text2); }},
        {"AddRemoteDatabase", [](S& s) { s.AddRemoteDatabase("d", "x", "/tmp"); }},
        {"ModifyRemoteDatabase", [](S& s) { s.ModifyRemoteDatabase("d", "x", "/tmp"); }},
        {"DeleteRemoteDatabase", [](S& s) { s.DeleteRemoteDatabase("d"); }},
        {"GetRemoteDatabaseUserNames", [](S& s) { s.GetRemoteDatabaseUserNames("d", list); }},
        {"GetRemoteDatabaseUser", [](S& s) { s.GetRemoteDatabaseUser("d", "u", databaseRights); }},
        {"AddRemoteDatabaseUser", [](S& s) { s.AddRemoteDatabaseUser("d", "u", {TDatabaseRight::drRead}); }},
        {"ModifyRemoteDatabaseUser", [](S& s) { s.ModifyRemoteDatabaseUser("d", "u", {TDatabaseRight::drRead}); }},
        {"DeleteRemoteDatabaseUser", [](S& s) { s.DeleteRemoteDatabaseUser("d", "u"); }},
        {"GetRemoteProcedureNames", [](S& s) { s.GetRemoteProcedureNames(list); }},
        {"GetRemoteProcedure", [](S& s) { s.GetRemoteProcedure("p", text); }},
        {"AddRemoteProcedure", [](S& s) { s.AddRemoteProcedure("p", "x"); }},
        {"ModifyRemoteProcedure", [](S& s) { s.ModifyRemoteProcedure("p", "x"); }},
        {"DeleteRemoteProcedure", [](S& s) { s.DeleteRemoteProcedure("p"); }},
        {"GetRemoteProcedureUserNames", [](S& s) { s.GetRemoteProcedureUserNames("p", list); }},
        {"GetRemoteProcedureUser", [](S& s) { s.GetRemoteProcedureUser("p", "u", procedureRights); }},
        {"AddRemoteProcedureUser", [](S& s) { s.AddRemoteProcedureUser("p", "u", {prExecute}); }},
        {"ModifyRemoteProcedureUser", [](S& s) { s.ModifyRemoteProcedureUser("p", "u", {prExecute}); }},
        {"DeleteRemoteProcedureUser", [](S& s) { s.DeleteRemoteProcedureUser("p", "u"); }},
        {"GetRemoteEventNames", [](S& s) { s.GetRemoteEventNames(list); }},
        {"GetRemoteEvent",
         [](S& s) {
             // The outputs are positional: date to date4 take the start date, end date, start time
             // and end time, word takes the interval and date5 the last run. A swap among the
             // doubles would compile without complaint.
             s.GetRemoteEvent("v", text, runType, date, date2, date3, date4, word, days, dayOfMonth, dayOfWeek, months,
                              date5);
         }},
        {"AddRemoteEvent",
         [](S& s) { s.AddRemoteEvent("v", "x", rtDaily, 0, 0, 0, 0, 1, days, md1st, wdSunday, months); }},
        {"ModifyRemoteEvent",
         [](S& s) { s.ModifyRemoteEvent("v", "x", rtDaily, 0, 0, 0, 0, 1, days, md1st, wdSunday, months); }},
        {"DeleteRemoteEvent", [](S& s) { s.DeleteRemoteEvent("v"); }},
        {"GetRemoteConfig",
         [](S& s) { s.GetRemoteConfig(flag, word, word2, word3, word4, word5, text, list, second); }},
        {"ModifyRemoteConfig", [](S& s) { s.ModifyRemoteConfig(false, 1, 60, 30, 300, 64, "", list, second); }},
        {"GetRemoteLogCount", [](S& s) { (void)s.GetRemoteLogCount(); }},
        {"GetRemoteLogRecord", [](S& s) { (void)s.GetRemoteLogRecord(1); }},
        {"StartRemoteServer", [](S& s) { s.StartRemoteServer(); }},
        {"StopRemoteServer", [](S& s) { s.StopRemoteServer(); }},
        {"GetRemoteDateTime", [](S& s) { (void)s.GetRemoteDateTime(); }},
        {"GetRemoteUTCDateTime", [](S& s) { (void)s.GetRemoteUTCDateTime(); }},
        {"GetRemoteUpTime", [](S& s) { (void)s.GetRemoteUpTime(); }},
        {"GetRemoteMemoryUsage", [](S& s) { (void)s.GetRemoteMemoryUsage(); }},
        {"GetRemoteServerName", [](S& s) { (void)s.GetRemoteServerName(); }},
        {"GetRemoteServerDescription", [](S& s) { (void)s.GetRemoteServerDescription(); }},
        {"GetRemoteMainAddress", [](S& s) { (void)s.GetRemoteMainAddress(); }},
        {"GetRemoteAdminAddress", [](S& s) { (void)s.GetRemoteAdminAddress(); }},
        {"GetRemoteMainPort", [](S& s) { (void)s.GetRemoteMainPort(); }},
        {"GetRemoteAdminPort", [](S& s) { (void)s.GetRemoteAdminPort(); }},
        {"GetRemoteMainThreadCacheSize", [](S& s) { (void)s.GetRemoteMainThreadCacheSize(); }},
        {"GetRemoteAdminThreadCacheSize", [](S& s) { (void)s.GetRemoteAdminThreadCacheSize(); }},
        {"GetRemoteSessionCount", [](S& s) { (void)s.GetRemoteSessionCount(); }},
        {"GetRemoteConnectedSessionCount", [](S& s) { (void)s.GetRemoteConnectedSessionCount(); }},
        {"GetRemoteSessionInfo",
         [](S& s) { (void)s.GetRemoteSessionInfo(1, number, date, date2, text, text2, flag, text); }},
        {"DisconnectRemoteSession", [](S& s) { (void)s.DisconnectRemoteSession(1); }},
        {"RemoveRemoteSession", [](S& s) { (void)s.RemoveRemoteSession(1); }},
        {"CallRemoteProcedure", [](S& s) { s.CallRemoteProcedure("p"); }},
        {"RemoveAllRemoteMemoryTables", [](S& s) { s.RemoveAllRemoteMemoryTables(); }},
        {"GetRemoteEngineVersion", [](S& s) { (void)s.GetRemoteEngineVersion(); }},
    };
}

// Runs the whole table of operations on a remote session that is set up but never opened. Each
// call must raise the same error and must leave the session closed, so an operation that opened
// the session on demand would fail here.
TEST(SessionRemoteAdmin, EveryOperationRaisesTheInactiveSessionError)
{
    EnsureEngineComponents();
    TQUELDASession s(nullptr);
    s.SetSessionName("AdminInaktiv");
    s.SetSessionType(stRemote);
    const auto operations = SessionAdminOperations();
    // Ties the table to a fixed size, so an entry lost from it does not quietly shrink the test.
    // Whoever adds an operation to the table has to raise this number as well.
    EXPECT_EQ(operations.size(), 57u);
    for (const auto& [name, call] : operations) {
        SCOPED_TRACE(name);
        const auto& run = call;  // a lambda captures variables, not bindings
        EXPECT_EQ(RaisedMessage([&] { run(s); }), "Cannot perform this operation on an inactive session");
        EXPECT_FALSE(s.Active()) << "no operation activates the session";
    }
    // The facts that need no request are simply empty.
    EXPECT_EQ(s.CurrentRemoteUser(), "");
    EXPECT_EQ(s.CurrentRemoteID(), 0);
    EXPECT_EQ(s.CurrentServerUser(), "");
    EXPECT_EQ(s.CurrentServerUserAddress(), "");
}

// Runs the same operations on an open local session, where none may raise, and then looks at the
// outputs one family at a time. The outputs start with values that differ from the empty answer,
// because a variable that was empty beforehand could not show whether the call had written to it.
TEST(SessionRemoteAdmin, ALocalSessionSendsNothingAndAnswersEmpty)
{
    TempDir dir;
    ComponentSession local(dir, "AdminLokal");
    TQUELDASession& s = *local.session;
    s.Open();
    for (const auto& [name, call] : SessionAdminOperations()) {
        SCOPED_TRACE(name);
        const auto& run = call;
        // An empty message means that nothing was raised. This includes operations without an
        // output, such as StopRemoteServer, which simply do nothing on a local session.
        EXPECT_EQ(RaisedMessage([&] { run(s); }), "");
    }
    // Checked after the loop on purpose: one operation that made a remote client would leave the
    // pointer set, whichever entry of the table it was.
    EXPECT_EQ(s.Handle()->Remote(), nullptr) << "no remote client was made, so nothing was sent";
    EXPECT_FALSE(s.Handle()->IsRemote());

    rtl::TStringList list, blocked;
    // The old entry shows that the list is emptied even though no server supplies a new content
    // for it.
    list.Add("vorher");
    s.GetRemoteUserNames(list);
    EXPECT_EQ(list.Count(), 0);
    std::string password = "x", description = "y";
    bool administrator = true;
    std::uint16_t maxConnections = 9;
    s.GetRemoteUser("Admin", password, description, administrator, maxConnections);
    EXPECT_EQ(password + description, "");
    EXPECT_FALSE(administrator);
    EXPECT_EQ(maxConnections, 0);
    TDatabaseRights rights{TDatabaseRight::drRead};
    s.GetRemoteDatabaseUser("Daten", "Admin", rights);
    EXPECT_TRUE(rights.Empty());
    std::string eventDescription = "alt";
    TEventRunType runType = rtMinute;
    double startDate = 1, endDate = 1, startTime = 1, endTime = 1, lastRun = 1;
    std::uint16_t interval = 5;
    TEventDays days{};
    TEventMonths months{};
    // The last day of the month and the last weekday are the seeds, far from the first values
    // md1st and wdSunday expected below, so the reset of both is visible.
    TEventDayOfMonth dayOfMonth = md31st;
    TEventDayOfWeek dayOfWeek = wdSaturday;
    s.GetRemoteEvent("Sicherung", eventDescription, runType, startDate, endDate, startTime, endTime, interval, days,
                     dayOfMonth, dayOfWeek, months, lastRun);
    EXPECT_EQ(eventDescription, "");
    EXPECT_EQ(dayOfMonth, md1st) << "the left-open value";
    EXPECT_EQ(dayOfWeek, wdSunday) << "the left-open value";
    bool deny = true;
    std::uint16_t a = 1, b = 1, c = 1, d = 1, e = 1;
    std::string temp = "t";
    list.Add("x");
    blocked.Add("y");
    s.GetRemoteConfig(deny, a, b, c, d, e, temp, list, blocked);
    EXPECT_FALSE(deny);
    // The five words are unsigned and are added as int, so nothing can cancel out or wrap: the sum
    // is 0 exactly when each of them is 0.
    EXPECT_EQ(a + b + c + d + e, 0);
    // Joins two checks in one text: an empty temp followed by "0" is left only when the folder was
    // cleared and both lists, which held one entry each or more, are empty.
    EXPECT_EQ(temp + std::to_string(list.Count() + blocked.Count()), "0");
    EXPECT_EQ(s.GetRemoteLogCount(), 0);
    EXPECT_EQ(s.GetRemoteLogRecord(1), TQUELDALogRecord{});
    EXPECT_EQ(s.GetRemoteServerName(), "");
    EXPECT_EQ(s.GetRemoteMainPort(), 0);
    EXPECT_EQ(s.GetRemoteUpTime(), 0);
    EXPECT_EQ(s.GetRemoteSessionCount(), 0);
    EXPECT_FALSE(s.DisconnectRemoteSession(1));
    // GetRemoteSessionInfo keeps a different rule from the getters above: it reports a missing
    // session by returning false and leaves the caller's variables alone. The seeds must therefore
    // survive the call, where the other getters clear theirs.
    std::int32_t id = 77;
    double created = 2.5, connected = 3.5;
    std::string user = "wer", address = "wo", last = "zuletzt";
    bool encrypted = true;
    EXPECT_FALSE(s.GetRemoteSessionInfo(1, id, created, connected, user, address, encrypted, last));
    EXPECT_EQ(id, 77);
    EXPECT_EQ(user + address + last, "werwozuletzt");
    EXPECT_EQ(s.GetRemoteEngineVersion(), "");
    EXPECT_EQ(s.CurrentRemoteUser(), "");
    EXPECT_EQ(s.CurrentRemoteID(), 0);
    EXPECT_EQ(s.CurrentServerUser(), "");
    EXPECT_EQ(s.CurrentServerUserAddress(), "");

    // A procedure call of a local session sends nothing and leaves no parameters.
    s.RemoteParams().CreateParam(data::ftInteger, "Zahl", data::ptInput)->SetAsInteger(21);
    // Proves that the parameter is there before the call, so the count of 0 afterwards is the work
    // of CallRemoteProcedure and not of a parameter that was never made.
    EXPECT_EQ(s.RemoteParamByName("Zahl")->AsInteger(), 21);
    s.CallRemoteProcedure("Verdoppeln");
    EXPECT_EQ(s.RemoteParams().Count(), 0);
    EXPECT_EQ(s.Handle()->Remote(), nullptr);
}

// A scripted server of Version that logs the component in and answers each
// later request with the body Answer gives.
Script SessionAdminPeer(std::int64_t Version, std::vector<Request>& Seen,
                        std::function<Body(const Request&)> Answer = nullptr)
{
    // Seen is captured by reference and filled while the peer runs, so the vector must outlive the
    // peer and is read by the tests after Join. Version and Answer are copied, so the script stays
    // valid after this function has returned.
    return [&Seen, Version, Answer](PeerConnection& c) {
        // The first two requests, connect and login, are answered here and are not put into Seen.
        // The session gets the ID 5, which the test of the wire items reads back through
        // CurrentRemoteID.
        c.Next();
        c.AcceptConnect(5, Version);
        c.Next();
        c.Reply(0);
        for (;;) {
            Request r;
            // Read gives false once there is no further request to take, which ends the script. A
            // session that stays open would keep this loop waiting, so the tests close it before
            // they join the peer.
            if (!c.Read(r))
                return;
            Seen.push_back(r);
            // Without an Answer, or for a request the Answer does not care about, the reply is a
            // success with an empty body.
            c.Reply(0, Answer ? Answer(r) : Body());
        }
    };
}

// Gives back a session that is set up but not opened. User and password are already stored, so the
// login needs no handler, and pinging is off so that the session puts no pings of its own between
// the requests of the test.
std::unique_ptr<TQUELDASession> SessionAtPeer(const std::string& name, int port)
{
    EnsureEngineComponents();
    auto s = std::make_unique<TQUELDASession>(nullptr);
    s->SetSessionName(name);
    s->SetSessionType(stRemote);
    s->SetRemotePort(port);
    s->SetRemoteTimeout(60);
    s->SetRemotePing(false);
    s->SetRemoteUser("Admin");
    s->SetRemotePassword("ZRWatch");
    return s;
}

// The requests of one code the peer saw.
std::vector<Request> SessionAdminRequests(const std::vector<Request>& seen, std::uint16_t code)
{
    // The matches keep the order in which the peer took them. The filter is needed because the
    // record also holds the session's other requests, so a fixed position in it would say little.
    std::vector<Request> out;
    for (const Request& r : seen)
        if (r.Code == code)
            out.push_back(r);
    return out;
}

// A GETEVENT reply with the day numbers as the wire carries them.
Body SessionAdminEventReply(std::uint8_t dayOfMonth, std::uint8_t dayOfWeek)
{
    // The items follow the order in which GetRemoteEvent reads them: description, run type, start
    // and end date, start and end time, interval, seven day flags, day of the month, weekday,
    // twelve month flags, last run. The run type 4 is read back as rtMonthly.
    Body b;
    // The literal is split after \xE4 because a hex escape takes in as many hex digits as follow,
    // and the "c" of "chtlich" is one. The flag strings carry their length because they contain
    // zero bytes, at which a plain C string would end.
    b.Str("n\xE4" "chtlich").Value<std::uint8_t>(4).Value<double>(45000).Value<double>(45365).Value<double>(0.25)
        .Value<double>(0.75).Value<std::uint16_t>(15).Item(std::string("\1\0\0\0\0\0\1", 7))
        .Value<std::uint8_t>(dayOfMonth).Value<std::uint8_t>(dayOfWeek)
        .Item(std::string("\0\0\0\0\0\0\0\0\0\0\0\1", 12)).Value<double>(45001.5);
    return b;
}

// Works in two halves. While the session is open, the scripted replies show how wire items become
// values of the component; after the peer has been joined, the recorded requests show how values
// of the component became wire items. The peer stores nothing, so a getter returns what the script
// says and not what an earlier call has sent.
TEST(SessionRemoteAdmin, RightsWordsDayNumbersAndTextsOnTheWire)
{
    std::vector<Request> seen;
    // The four pairs are the lowest numbers, the highest (36 and 7), and one step outside the
    // range at either end (0 and 0, 37 and 8). They are used in turn, one for each GETEVENT
    // request, and the peer's lambda refers to them, so they are declared before it.
    std::vector<Body> eventReplies = {SessionAdminEventReply(1, 1), SessionAdminEventReply(36, 7),
                                      SessionAdminEventReply(0, 0), SessionAdminEventReply(37, 8)};
    std::size_t eventReply = 0;
    ScriptedPeer peer({SessionAdminPeer(44800, seen, [&](const Request& r) {
        Body b;
        if (r.Code == REQUEST_GETEVENT)
            return eventReplies.at(eventReply++ % eventReplies.size());
        // The rights word 3 is 1 + 2, which the session must turn into drRead and drInsert, the
        // same pair that the AddRemoteDatabaseUser call below sends.
        if (r.Code == REQUEST_GETDBUSER)
            b.Value<std::int32_t>(3);
        // A list of names travels as a 32-bit count followed by that many texts. The ü is the
        // single byte FC here and must come back as UTF-8.
        if (r.Code == REQUEST_GETUSERNAMES)
            b.Value<std::int32_t>(2).Str("Admin").Str("J\xFCrgen");
        if (r.Code == REQUEST_GETUSER)
            b.Str("pw").Str("B\xFCro").Bool(true).Value<std::uint16_t>(7);
        return b;
    })});
    {
        auto s = SessionAtPeer("AdminDraht", peer.Port());
        s->Open();
        EXPECT_EQ(s->GetRemoteEngineVersion(), "4.48 Build 7");
        EXPECT_EQ(s->CurrentRemoteID(), 5);
        EXPECT_EQ(s->CurrentRemoteUser(), "Admin");

        s->AddRemoteDatabaseUser("Daten", "Jürgen", {TDatabaseRight::drRead, TDatabaseRight::drInsert});
        s->ModifyRemoteProcedureUser("Verdoppeln", "Jürgen", {prExecute});
        TDatabaseRights rights;
        s->GetRemoteDatabaseUser("Daten", "Jürgen", rights);
        EXPECT_EQ(rights, (TDatabaseRights{TDatabaseRight::drRead, TDatabaseRight::drInsert}));

        TEventDays days{};
        // Index 0 of the days and index 11 of the months are the first and last positions, so a
        // shift by one in either array would show. On the wire the days become seven bytes with a
        // 1 in front.
        days[0] = true;
        TEventMonths months{};
        months[11] = true;
        s->AddRemoteEvent("Sicherung", "nächtlich", rtMonthly, 45000, 45365, 0.25, 0.75, 15, days, md1st, wdSunday,
                          months);
        s->ModifyRemoteEvent("Sicherung", "", rtWeekly, 45000, 45365, 0, 0, 1, days, mdLastDayOfWeek, wdSaturday,
                             months);
        // Matches the four scripted replies by position. The first two are numbers in range, with
        // 1 read as the first value; for 0 and for 37 and 8 the session falls back to md1st and
        // wdSunday instead of making a value outside the enumeration.
        const TEventDayOfMonth expectedDay[] = {md1st, mdLastDayOfWeek, md1st, md1st};
        const TEventDayOfWeek expectedWeekday[] = {wdSunday, wdSaturday, wdSunday, wdSunday};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            std::string description;
            TEventRunType runType = rtOnce;
            double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = 0;
            std::uint16_t interval = 0;
            TEventDays readDays{};
            TEventMonths readMonths{};
            // The middle values md15th and wdWednesday occur in none of the expected results, so
            // the fallback to the first value has to be written by the call and cannot be a
            // leftover.
            TEventDayOfMonth dayOfMonth = md15th;
            TEventDayOfWeek dayOfWeek = wdWednesday;
            s->GetRemoteEvent("Sicherung", description, runType, startDate, endDate, startTime, endTime, interval,
                              readDays, dayOfMonth, dayOfWeek, readMonths, lastRun);
            EXPECT_EQ(description, "nächtlich");
            EXPECT_EQ(runType, rtMonthly);
            EXPECT_EQ(endDate, 45365);
            EXPECT_EQ(interval, 15);
            EXPECT_EQ(readDays, (TEventDays{true, false, false, false, false, false, true}));
            EXPECT_TRUE(readMonths[11]);
            EXPECT_EQ(lastRun, 45001.5);
            EXPECT_EQ(dayOfMonth, expectedDay[i]);
            EXPECT_EQ(dayOfWeek, expectedWeekday[i]);
        }

        rtl::TStringList names;
        names.Add("vorher");
        // "Admin" is also among the names the server sends. It must appear once in the result, so
        // the list is replaced and not merged or extended.
        names.Add("Admin");
        s->GetRemoteUserNames(names);
        EXPECT_EQ(names.Lines(), (std::vector<std::string>{"Admin", "Jürgen"})) << "only the server's names";
        std::string password, description;
        bool administrator = false;
        std::uint16_t maxConnections = 0;
        s->AddRemoteUser("Jürgen", "Grüße", "Büro Süd", false, 12);
        s->GetRemoteUser("Jürgen", password, description, administrator, maxConnections);
        // "Büro" is the scripted text; the "Büro Süd" sent by AddRemoteUser just before is checked
        // further down, in the recorded request.
        EXPECT_EQ(description, "Büro");
        EXPECT_TRUE(administrator);
        EXPECT_EQ(maxConnections, 7);

        // More than 1,024 parameters are refused before anything is sent.
        for (int i = 0; i <= 1024; ++i)
            s->RemoteParams().CreateParam(data::ftInteger, "P" + std::to_string(i), data::ptInput)->SetAsInteger(i);
        // The loop runs from 0 to 1024 and so makes 1,025 parameters, one more than allowed. The
        // refusal must leave them in place, and the search for REQUEST_PROCEDURE after the join
        // confirms that no call went out.
        EXPECT_NE(RaisedMessage([&] { s->CallRemoteProcedure("Verdoppeln"); }), "");
        EXPECT_EQ(s->RemoteParams().Count(), 1025);
        s->Close();
    }
    // Comes after the session is closed, because the script reads until the connection ends, and
    // before the first look at seen, which the peer fills until then.
    peer.Join();
    EXPECT_TRUE(SessionAdminRequests(seen, REQUEST_PROCEDURE).empty());

    const auto addUser = SessionAdminRequests(seen, REQUEST_ADDDBUSER);
    ASSERT_EQ(addUser.size(), 1u);
    EXPECT_EQ(addUser[0].Items, (std::vector<std::string>{"Daten", "J\xFCrgen", std::string("\x03\0\0\0", 4)}))
        << "drRead + drInsert travel as the rights word 03 00 00 00";
    const auto procedureUser = SessionAdminRequests(seen, REQUEST_MODIFYPROCUSER);
    ASSERT_EQ(procedureUser.size(), 1u);
    // prExecute alone is the lowest bit, so the word is 1 with its low byte first. The length 4 is
    // given because the text would otherwise end at the first zero byte.
    EXPECT_EQ(procedureUser[0].Items.at(2), std::string("\x01\0\0\0", 4));
    const auto addEvent = SessionAdminRequests(seen, REQUEST_ADDEVENT);
    ASSERT_EQ(addEvent.size(), 1u);
    // Twelve items are the name and the eleven further arguments of AddRemoteEvent. The last run
    // is missing among them: it is something the server reports and the caller cannot set. By
    // position, 2 is the run type, 7 the interval, 8 the days, 9 the day of the month and 10 the
    // weekday.
    ASSERT_EQ(addEvent[0].Items.size(), 12u);
    EXPECT_EQ(addEvent[0].Items[1], "n\xE4"
                                    "chtlich");
    EXPECT_EQ(addEvent[0].Byte(2), rtMonthly);
    EXPECT_EQ(addEvent[0].Word(7), 15);
    EXPECT_EQ(addEvent[0].Items[8], std::string("\1\0\0\0\0\0\0", 7));
    EXPECT_EQ(addEvent[0].Byte(9), 1) << "md1st travels as 1";
    EXPECT_EQ(addEvent[0].Byte(10), 1) << "wdSunday travels as 1";
    const auto modifyEvent = SessionAdminRequests(seen, REQUEST_MODIFYEVENT);
    ASSERT_EQ(modifyEvent.size(), 1u);
    // The same 36 and 7 that the scripted reply used for mdLastDayOfWeek and wdSaturday, so
    // sending and reading shift the day numbers alike.
    EXPECT_EQ(modifyEvent[0].Byte(9), 36);
    EXPECT_EQ(modifyEvent[0].Byte(10), 7);
    const auto addRemoteUser = SessionAdminRequests(seen, REQUEST_ADDUSER);
    ASSERT_EQ(addRemoteUser.size(), 1u);
    EXPECT_EQ(addRemoteUser[0].Items.at(0), "J\xFCrgen");
    // Both this literal and the next are split behind an escape, since "e" and "d" would be read
    // as further hex digits of it.
    EXPECT_EQ(addRemoteUser[0].Items.at(1), "Gr\xFC\xDF" "e");
    EXPECT_EQ(addRemoteUser[0].Items.at(2), "B\xFCro S\xFC" "d");
    EXPECT_EQ(addRemoteUser[0].Word(4), 12);
}

// Puts the same calls to four server versions and compares what the session makes of them. The
// versions lie on both sides of two limits: 4.09, from which the reply about a user carries the
// maximum of connections, and 4.20, from which the request to remove memory tables is sent at all.
TEST(SessionRemoteAdmin, VersionRulesOfOlderServers)
{
    struct VersionCase {
        std::int64_t Version;
        const char* Text;
        // What GetRemoteUser must deliver: the 7 from the reply, or 100 for a server whose reply
        // has no such item.
        std::uint16_t MaxConnections;
        // How many requests to remove memory tables must reach the peer. At 0 the session leaves
        // the request out without raising an error.
        std::size_t MemoryTableRequests;
    };
    // The version number is major * 10000 + minor * 100: 40800 is 4.08 and 42000 is 4.20. 41900
    // and 42000 are neighbours at the limit for memory tables. 44800 ends in 00 like the others
    // but reads as build 7, so the build does not come from these digits alone.
    const VersionCase cases[] = {
        {40800, "4.08 Build 0", 100, 0},
        {41900, "4.19 Build 0", 7, 0},
        {42000, "4.20 Build 0", 7, 1},
        {44800, "4.48 Build 7", 7, 1},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.Version);
        std::vector<Request> seen;
        ScriptedPeer peer({SessionAdminPeer(c.Version, seen, [&](const Request& r) {
            Body b;
            if (r.Code == REQUEST_GETUSER) {
                b.Str("pw").Str("").Bool(false);
                // The scripted reply has to keep the rule of the version it plays: below 40900 the
                // word is left out, and the session must cope with the shorter body.
                if (c.Version >= 40900)
                    b.Value<std::uint16_t>(7);
            }
            return b;
        })});
        {
            auto s = SessionAtPeer("AdminVersion", peer.Port());
            s->Open();
            EXPECT_EQ(s->GetRemoteEngineVersion(), c.Text);
            std::string password, description;
            bool administrator = true;
            std::uint16_t maxConnections = 0;
            s->GetRemoteUser("Admin", password, description, administrator, maxConnections);
            EXPECT_EQ(maxConnections, c.MaxConnections);
            s->RemoveAllRemoteMemoryTables();
            s->Close();
        }
        peer.Join();
        const auto memoryTables = SessionAdminRequests(seen, REQUEST_DELALLMEMTABLES);
        ASSERT_EQ(memoryTables.size(), c.MemoryTableRequests);
        if (!memoryTables.empty()) {
            // The name depends on the computer that runs the test, so its presence and its length
            // are checked and not its text.
            ASSERT_EQ(memoryTables[0].Items.size(), 1u);
            EXPECT_FALSE(memoryTables[0].Items[0].empty()) << "this computer's name";
            EXPECT_LE(memoryTables[0].Items[0].size(), 15u);
        }
    }
}

// Takes users, databases and database users through add, read, change and delete on a real server
// and ends with the names it began with. Unlike the scripted peer, the server stores what it is
// sent, so here a getter proves the setter before it.
TEST(SessionRemoteAdmin, UsersDatabasesAndDatabaseUsersRoundTripAtTheServer)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    auto s = server.AdminSession("AdminBenutzer");
    s->Open();
    ASSERT_TRUE(s->Active());
    rtl::TStringList list;
    list.Add("vorher");
    list.Add("Admin");
    s->GetRemoteUserNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Admin"}) << "the list holds only the server's names";

    s->AddRemoteUser("Jürgen", "Grüße", "Büro Süd", false, 7);
    std::string password, description;
    bool administrator = true;
    std::uint16_t maxConnections = 0;
    s->GetRemoteUser("Jürgen", password, description, administrator, maxConnections);
    EXPECT_EQ(password, "Grüße");
    EXPECT_EQ(description, "Büro Süd");
    EXPECT_FALSE(administrator);
    EXPECT_EQ(maxConnections, 7);
    // A change replaces the whole record: password, description, administrator flag and maximum
    // are all given anew, and none of the old values may be left.
    s->ModifyRemoteUser("Jürgen", "Neu", "Lager", true, 3);
    s->GetRemoteUser("Jürgen", password, description, administrator, maxConnections);
    EXPECT_EQ(password + "/" + description, "Neu/Lager");
    EXPECT_TRUE(administrator);
    EXPECT_EQ(maxConnections, 3);
    // The server answers 840 with 11308, the error of an unknown request.
    EXPECT_EQ(RaiseCodeOf([&] { s->ModifyRemoteUserPassword("Jürgen", "x"); }), QUELDA_REMOTEINVREQUEST);
    EXPECT_EQ(RaiseCodeOf([&] { s->GetRemoteUser("Niemand", password, description, administrator,
                                                 maxConnections); }),
              QUELDA_REMOTENOUSER);
    s->GetRemoteUserNames(list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"Admin", "Jürgen"}));

    s->GetRemoteDatabaseNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Daten"});
    TempDir archive;
    s->AddRemoteDatabase("Archiv", "Altes Adressbuch", archive.path());
    std::string path;
    s->GetRemoteDatabase("Archiv", description, path);
    EXPECT_EQ(description, "Altes Adressbuch");
    // The path comes back in the server's own spelling, so it is brought to forward slashes and
    // searched for the folder instead of being compared for equality.
    EXPECT_NE(kvx::components::SlashPath(path).find(archive.path()), std::string::npos) << path;
    s->ModifyRemoteDatabase("Archiv", "geändert", archive.path());
    s->GetRemoteDatabase("Archiv", description, path);
    EXPECT_EQ(description, "geändert");
    s->GetRemoteDatabaseNames(list);
    EXPECT_EQ(list.Count(), 2);

    s->AddRemoteDatabaseUser("Archiv", "Jürgen", {TDatabaseRight::drRead, TDatabaseRight::drInsert});
    TDatabaseRights rights;
    s->GetRemoteDatabaseUser("Archiv", "Jürgen", rights);
    EXPECT_EQ(rights, (TDatabaseRights{TDatabaseRight::drRead, TDatabaseRight::drInsert}));
    EXPECT_EQ(DatabaseRightsToRights(rights), 3);
    // The new rights take the place of the old ones and are not added to them: drRead and drInsert
    // must be gone in the next read.
    s->ModifyRemoteDatabaseUser("Archiv", "Jürgen", {TDatabaseRight::drBackup, TDatabaseRight::drRestore});
    s->GetRemoteDatabaseUser("Archiv", "Jürgen", rights);
    EXPECT_EQ(rights, (TDatabaseRights{TDatabaseRight::drBackup, TDatabaseRight::drRestore}));
    s->GetRemoteDatabaseUserNames("Archiv", list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Jürgen"});
    // From here on the entries are removed from the inside out: the database's user first, then
    // the database, then the user account. After the first step the account still exists, so the
    // error below is the one for a missing database user and not for an unknown user.
    s->DeleteRemoteDatabaseUser("Archiv", "Jürgen");
    s->GetRemoteDatabaseUserNames("Archiv", list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(RaiseCodeOf([&] { s->GetRemoteDatabaseUser("Archiv", "Jürgen", rights); }), QUELDA_REMOTENODBUSER);
    s->DeleteRemoteDatabase("Archiv");
    s->GetRemoteDatabaseNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Daten"});
    s->DeleteRemoteUser("Jürgen");
    s->GetRemoteUserNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Admin"});
    s->Close();
}

// Follows a procedure, an event and the configuration through the server in turn. The procedure
// and the event are deleted again at the end of their part, and a further access must then give
// the error for a missing entry, 11300 or 11306.
TEST(SessionRemoteAdmin, ProceduresEventsAndConfigurationRoundTripAtTheServer)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    auto s = server.AdminSession("AdminAblauf");
    s->Open();
    rtl::TStringList list;
    s->AddRemoteProcedure("Verdoppeln", "verdoppelt");
    s->ModifyRemoteProcedure("Verdoppeln", "zählt doppelt");
    std::string description;
    s->GetRemoteProcedure("Verdoppeln", description);
    EXPECT_EQ(description, "zählt doppelt");
    s->GetRemoteProcedureNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Verdoppeln"});
    s->AddRemoteProcedureUser("Verdoppeln", "Admin", {prExecute});
    TProcedureRights rights;
    s->GetRemoteProcedureUser("Verdoppeln", "Admin", rights);
    EXPECT_EQ(rights, TProcedureRights{prExecute});
    // An empty set of rights is a valid entry: the user stays in the procedure's list, as the
    // names read below show, until it is deleted explicitly.
    s->ModifyRemoteProcedureUser("Verdoppeln", "Admin", {});
    s->GetRemoteProcedureUser("Verdoppeln", "Admin", rights);
    EXPECT_TRUE(rights.Empty());
    s->GetRemoteProcedureUserNames("Verdoppeln", list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Admin"});
    s->DeleteRemoteProcedureUser("Verdoppeln", "Admin");
    s->GetRemoteProcedureUserNames("Verdoppeln", list);
    EXPECT_EQ(list.Count(), 0);
    s->DeleteRemoteProcedure("Verdoppeln");
    s->GetRemoteProcedureNames(list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(RaiseCodeOf([&] { s->GetRemoteProcedure("Verdoppeln", description); }), 11300);

    TEventDays days{};
    days[0] = true;
    TEventMonths months{};
    months.fill(true);
    // Dates are counted in days, and 2024 is a leap year, so start + 365 is 31 December 2024.
    const double start = rtl::EncodeDate(2024, 1, 1);
    s->AddRemoteEvent("Sicherung", "nächtlich", rtDaily, start, start + 365, 0.25, 0.75, 15, days, md1st, wdSunday,
                      months);
    // Holds the outputs of one event read. The defaults differ from what the first read expects,
    // for instance -1 for a last run that must come back as 0, so a field the call skipped would
    // be noticed.
    struct EventRead {
        std::string Description;
        TEventRunType RunType = rtOnce;
        double StartDate = 0, EndDate = 0, StartTime = 0, EndTime = 0, LastRun = -1;
        std::uint16_t Interval = 0;
        TEventDays Days{};
        TEventMonths Months{};
        TEventDayOfMonth DayOfMonth = md15th;
        TEventDayOfWeek DayOfWeek = wdWednesday;
    } read;
    // Fills the same structure each time, so the checks after ModifyRemoteEvent see what the
    // second read delivered in place of the daily event.
    auto readEvent = [&] {
        s->GetRemoteEvent("Sicherung", read.Description, read.RunType, read.StartDate, read.EndDate, read.StartTime,
                          read.EndTime, read.Interval, read.Days, read.DayOfMonth, read.DayOfWeek, read.Months,
                          read.LastRun);
    };
    readEvent();
    EXPECT_EQ(read.Description, "nächtlich");
    EXPECT_EQ(read.RunType, rtDaily);
    EXPECT_EQ(read.StartDate, start);
    EXPECT_EQ(read.EndDate, start + 365);
    EXPECT_EQ(read.StartTime, 0.25);
    EXPECT_EQ(read.EndTime, 0.75);
    EXPECT_EQ(read.Interval, 15);
    EXPECT_EQ(read.Days, days);
    EXPECT_EQ(read.Months, months);
    EXPECT_EQ(read.DayOfMonth, md1st) << "stored as 1, read back as md1st";
    EXPECT_EQ(read.DayOfWeek, wdSunday) << "stored as 1, read back as wdSunday";
    EXPECT_EQ(read.LastRun, 0);
    s->ModifyRemoteEvent("Sicherung", "", rtMonthly, start, start, 0, 0, 1, days, mdThirdDayOfWeek, wdFriday, months);
    readEvent();
    EXPECT_EQ(read.RunType, rtMonthly);
    EXPECT_EQ(read.DayOfMonth, mdThirdDayOfWeek);
    EXPECT_EQ(read.DayOfWeek, wdFriday);
    s->GetRemoteEventNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Sicherung"});
    s->DeleteRemoteEvent("Sicherung");
    s->GetRemoteEventNames(list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(RaiseCodeOf([&] { s->DeleteRemoteEvent("Sicherung"); }), 11306);

    TempDir temp;
    rtl::TStringList authorized, blocked;
    authorized.Add("*");
    blocked.Add("10.0.0.13");
    // The numbers are, in order, the maximum of connections, the time-out, the interval, the
    // expiry and the maximum of dead sessions. They are all different, so two mixed-up positions
    // would show in the read below, where the time-out alone comes back changed.
    s->ModifyRemoteConfig(false, 40, 30, 20, 600, 8, temp.path(), authorized, blocked);
    bool deny = true;
    std::uint16_t maxConnections = 0, timeout = 0, interval = 0, expires = 0, maxDead = 0;
    std::string tempDirectory;
    rtl::TStringList readAuthorized, readBlocked;
    // An entry that the server does not know, put in both lists so that the comparison fails if
    // GetRemoteConfig adds to a list instead of replacing it.
    readAuthorized.Add("vorher");
    readBlocked.Add("vorher");
    s->GetRemoteConfig(deny, maxConnections, timeout, interval, expires, maxDead, tempDirectory, readAuthorized,
                       readBlocked);
    EXPECT_FALSE(deny);
    EXPECT_EQ(maxConnections, 40);
    EXPECT_EQ(timeout, 60) << "a time-out of 30 is raised to 60";
    EXPECT_EQ(interval, 20);
    EXPECT_EQ(expires, 600);
    EXPECT_EQ(maxDead, 8);
    EXPECT_NE(kvx::components::SlashPath(tempDirectory).find(temp.path()), std::string::npos) << tempDirectory;
    EXPECT_EQ(readAuthorized.Lines(), authorized.Lines());
    EXPECT_EQ(readBlocked.Lines(), blocked.Lines());
    s->Close();
}

// Uses two sessions at one server: admin asks and commands through the administration port, while
// main is the ordinary session that is observed, disconnected and removed. The steps build on one
// another, since the counts expected at each point depend on what has been opened or removed
// before.
TEST(SessionRemoteAdmin, ServerFactsSessionsMemoryTablesAndProcedureCallsAtTheServer)
{
    RemoteSessionServer server;
    ASSERT_TRUE(server.Started());
    auto admin = server.AdminSession("AdminFakten");
    admin->Open();
    EXPECT_EQ(admin->GetRemoteEngineVersion(), "4.48 Build 7");
    EXPECT_EQ(admin->CurrentRemoteUser(), "Admin");
    EXPECT_EQ(admin->GetRemoteServerName(), "RemoteSessions");
    EXPECT_EQ(admin->GetRemoteServerDescription(), "");
    EXPECT_EQ(admin->GetRemoteMainPort(), server.MainPort());
    EXPECT_EQ(admin->GetRemoteAdminPort(), server.AdminPort());
    EXPECT_EQ(admin->GetRemoteMainAddress(), "127.0.0.1");
    EXPECT_EQ(admin->GetRemoteAdminAddress(), "127.0.0.1");
    // 1171 and 1181 are answered with 11308.
    EXPECT_EQ(RaiseCodeOf([&] { (void)admin->GetRemoteMainThreadCacheSize(); }), QUELDA_REMOTEINVREQUEST);
    EXPECT_EQ(RaiseCodeOf([&] { (void)admin->GetRemoteAdminThreadCacheSize(); }), QUELDA_REMOTEINVREQUEST);
    EXPECT_GT(admin->GetRemoteUTCDateTime(), rtl::EncodeDate(2020, 1, 1));
    EXPECT_GT(admin->GetRemoteDateTime(), rtl::EncodeDate(2020, 1, 1));
    EXPECT_GE(admin->GetRemoteUpTime(), 0);
    EXPECT_GE(admin->GetRemoteMemoryUsage(), 0.0);
    // Kept as the starting point for the last log check, which expects further records after the
    // sessions, the stop and the start.
    const std::int32_t logCount = admin->GetRemoteLogCount();
    EXPECT_GT(logCount, 0) << "the server logged its start";
    EXPECT_NE(admin->GetRemoteLogRecord(1), TQUELDALogRecord{});
    // The count is 0 although admin itself is connected: sessions on the administration port are
    // not included, so main will be the first one.
    EXPECT_EQ(admin->GetRemoteSessionCount(), 0);

    // A session on the main port, with its requests traced.
    auto main = server.Session("AdminHauptsitzung");
    main->SetRemoteUser("Admin");
    main->SetRemotePassword("ZRWatch");
    main->SetRemoteTrace(true);
    std::vector<std::uint16_t> requests;
    main->OnRemoteTrace = [&](TQUELDASession*, const TQUELDASession::TTraceRecord& r) {
        if (r.EventType == teRequest)
            requests.push_back(r.RemoteRequestID);
    };
    main->Open();
    EXPECT_EQ(main->CurrentRemoteUser(), "Admin");
    const std::int32_t mainID = main->CurrentRemoteID();
    EXPECT_GT(mainID, 0);
    EXPECT_EQ(admin->GetRemoteSessionCount(), 1);
    EXPECT_EQ(admin->GetRemoteConnectedSessionCount(), 1);
    bool found = false;
    // Tries the numbers 0 to 2 without relying on where the server begins to count. With a single
    // session open, a hit must describe main, and a number without a session must return false and
    // leave the variables alone.
    for (std::int32_t number = 0; number <= 2; ++number) {
        std::int32_t id = -1;
        double created = 0, connected = 0;
        std::string user = "vorher", address = "vorher", last = "vorher";
        bool encrypted = true;
        if (admin->GetRemoteSessionInfo(number, id, created, connected, user, address, encrypted, last)) {
            found = true;
            EXPECT_EQ(id, mainID);
            EXPECT_EQ(user, "Admin");
            EXPECT_EQ(address, "127.0.0.1");
            EXPECT_EQ(last, "127.0.0.1");
            EXPECT_FALSE(encrypted);
            EXPECT_GT(created, 0);
        } else {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(user + address + last, "vorhervorhervorher") << "the caller's values stay";
        }
    }
    EXPECT_TRUE(found);

    // Memory tables (4.48 >= 4.20) and a procedure the server knows but
    // serves without a handler: no output parameters.
    requests.clear();
    // The recorded requests were cleared just before, so the comparison shows that this call costs
    // exactly one request. The procedure call below is measured in the same way.
    main->RemoveAllRemoteMemoryTables();
    EXPECT_EQ(requests, std::vector<std::uint16_t>{REQUEST_DELALLMEMTABLES});
    admin->AddRemoteProcedure("Verdoppeln", "");
    // The user of main is Admin, who is given the right to execute before the call is made.
    admin->AddRemoteProcedureUser("Verdoppeln", "Admin", {prExecute});
    main->RemoteParams().CreateParam(data::ftInteger, "Zahl", data::ptInput)->SetAsInteger(21);
    main->RemoteParams().CreateParam(data::ftString, "Name", data::ptInput)->SetAsString("Müller");
    requests.clear();
    main->CallRemoteProcedure("Verdoppeln");
    EXPECT_EQ(requests, std::vector<std::uint16_t>{REQUEST_PROCEDURE});
    EXPECT_EQ(main->RemoteParams().Count(), 0) << "RemoteParams holds exactly the (empty) output";
    // A new parameter is needed because the successful call has emptied the collection. The
    // failing call must keep it, so the caller could try again with the same input.
    main->RemoteParams().CreateParam(data::ftInteger, "Zahl", data::ptInput)->SetAsInteger(1);
    EXPECT_EQ(RaiseCodeOf([&] { main->CallRemoteProcedure("Unbekannt"); }), 11300);
    EXPECT_EQ(main->RemoteParams().Count(), 1) << "a failed call leaves the parameters";

    // Disconnected, the session stays until it is removed.
    EXPECT_TRUE(admin->DisconnectRemoteSession(mainID));
    EXPECT_EQ(admin->GetRemoteConnectedSessionCount(), 0);
    EXPECT_EQ(admin->GetRemoteSessionCount(), 1);
    EXPECT_TRUE(admin->RemoveRemoteSession(mainID));
    EXPECT_EQ(admin->GetRemoteSessionCount(), 0);
    EXPECT_FALSE(admin->RemoveRemoteSession(mainID));
    // The server has already forgotten this session, and closing the client's end must still go
    // through without an error.
    main->Close();

    // Stopped, the main server takes no session; started, it does again.
    admin->StopRemoteServer();
    auto later = server.Session("AdminSpaeter");
    later->SetRemoteUser("Admin");
    later->SetRemotePassword("ZRWatch");
    // Any error code will do here; what matters is that the open fails and the session stays
    // inactive, so that the same object can be opened after the restart.
    EXPECT_NE(RaiseCodeOf([&] { later->Open(); }), 0);
    EXPECT_FALSE(later->Active());
    admin->StartRemoteServer();
    // The port is asked for again after the start, so the second attempt does not depend on the
    // main server coming back on its former port.
    later->SetRemotePort(admin->GetRemoteMainPort());
    later->Open();
    EXPECT_TRUE(later->Active());
    later->Close();
    EXPECT_GT(admin->GetRemoteLogCount(), logCount);
    admin->Close();
    // After closing, the session's own facts return to the empty values that a session never
    // opened shows.
    EXPECT_EQ(admin->CurrentRemoteUser(), "");
    EXPECT_EQ(admin->CurrentRemoteID(), 0);
}

} // namespace
} // namespace kvx::test
