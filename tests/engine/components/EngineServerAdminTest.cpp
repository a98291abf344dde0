// The server administration forwards of the engine component: the
// not-active error of every operation (client and server engine), the empty
// answers of a client engine, and the round trips of every family on the
// database server inside the test process (engine type etServer), with a
// remote procedure call and its progress through a remote session
// component of the same process.
#include "engine/components/Params.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "platform/rtl/DateTime.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvx::test {

// In InProcessServerLink.cpp.
void RegisterInProcessServerFactory();
// Hands back the ports the running server really listens on. The fixture configures port 0 for
// both servers, so a test can learn the numbers only here, after activation and again after each
// restart. The callers assert the result before they use the ports.
bool InProcessServerPorts(int& MainPort, int& AdminPort);

namespace {

// Every administration operation of the engine component, by name.
std::vector<std::pair<const char*, std::function<void(TQUELDAEngine&)>>> EngineAdminOperations()
{
    // The variables are static because the returned lambdas run after this function has returned:
    // a static needs no capture and outlives the call. Calls of this function share the same
    // storage, and operations overwrite each other's results; GetServerSessionInfo even receives
    // text for two of its outputs. Use this table to see whether a call raises, not to read values
    // from it.
    static rtl::TStringList list, second;
    static std::string text, text2;
    static bool flag = false;
    static std::uint16_t word = 0, word2 = 0, word3 = 0, word4 = 0, word5 = 0;
    static std::int32_t number = 0;
    static double date = 0, date2 = 0, date3 = 0, date4 = 0, date5 = 0;
    static TDatabaseRights databaseRights;
    static TProcedureRights procedureRights;
    static TEventRunType runType = rtOnce;
    // days and months stay all false. They are outputs of GetServerEvent and inputs of
    // AddServerEvent and ModifyServerEvent further down the table.
    static TEventDays days{};
    static TEventMonths months{};
    static TEventDayOfMonth dayOfMonth = md1st;
    static TEventDayOfWeek dayOfWeek = wdSunday;
    using E = TQUELDAEngine;
    // The names serve as trace labels for a failing entry. A new operation belongs in this table,
    // and the expected size of 52 in the first test has to grow with it.
    return {
        {"GetServerUserNames", [](E& e) { e.GetServerUserNames(list); }},
        {"GetServerUser", [](E& e) { e.GetServerUser("u", text, text2, flag, word); }},
        {"AddServerUser", [](E& e) { e.AddServerUser("u", "p", "d", false, 1); }},
        {"ModifyServerUser", [](E& e) { e.ModifyServerUser("u", "p", "d", false, 1); }},
        {"ModifyServerUserPassword", [](E& e) { e.ModifyServerUserPassword("u", "p"); }},
        {"DeleteServerUser", [](E& e) { e.DeleteServerUser("u"); }},
        {"GetServerDatabaseNames", [](E& e) { e.GetServerDatabaseNames(list); }},
        {"GetServerDatabase", [](E& e) { e.GetServerDatabase("d", text, text2); }},
        {"AddServerDatabase", [](E& e) { e.AddServerDatabase("d", "x", "/tmp"); }},
        {"ModifyServerDatabase", [](E& e) { e.ModifyServerDatabase("d", "x", "/tmp"); }},
        {"DeleteServerDatabase", [](E& e) { e.DeleteServerDatabase("d"); }},
        {"GetServerDatabaseUserNames", [](E& e) { e.GetServerDatabaseUserNames("d", list); }},
        {"GetServerDatabaseUser", [](E& e) { e.GetServerDatabaseUser("d", "u", databaseRights); }},
        {"AddServerDatabaseUser", [](E& e) { e.AddServerDatabaseUser("d", "u", {TDatabaseRight::drRead}); }},
        {"ModifyServerDatabaseUser", [](E& e) { e.ModifyServerDatabaseUser("d", "u", {TDatabaseRight::drRead}); }},
        {"DeleteServerDatabaseUser", [](E& e) { e.DeleteServerDatabaseUser("d", "u"); }},
        {"GetServerProcedureNames", [](E& e) { e.GetServerProcedureNames(list); }},
        {"GetServerProcedure", [](E& e) { e.GetServerProcedure("p", text); }},
        {"AddServerProcedure", [](E& e) { e.AddServerProcedure("p", "x"); }},
        {"ModifyServerProcedure", [](E& e) { e.ModifyServerProcedure("p", "x"); }},
        {"DeleteServerProcedure", [](E& e) { e.DeleteServerProcedure("p"); }},
        {"GetServerProcedureUserNames", [](E& e) { e.GetServerProcedureUserNames("p", list); }},
        {"GetServerProcedureUser", [](E& e) { e.GetServerProcedureUser("p", "u", procedureRights); }},
        {"AddServerProcedureUser", [](E& e) { e.AddServerProcedureUser("p", "u", {prExecute}); }},
        {"ModifyServerProcedureUser", [](E& e) { e.ModifyServerProcedureUser("p", "u", {prExecute}); }},
        {"DeleteServerProcedureUser", [](E& e) { e.DeleteServerProcedureUser("p", "u"); }},
        {"GetServerEventNames", [](E& e) { e.GetServerEventNames(list); }},
        {"GetServerEvent",
         [](E& e) {
             // The doubles are passed in the order start date, end date, start time, end time; the
             // last run comes separately at the end, after the months.
             e.GetServerEvent("v", text, runType, date, date2, date3, date4, word, days, dayOfMonth, dayOfWeek, months,
                              date5);
         }},
        {"AddServerEvent",
         [](E& e) { e.AddServerEvent("v", "x", rtDaily, 0, 0, 0, 0, 1, days, md1st, wdSunday, months); }},
        {"ModifyServerEvent",
         [](E& e) { e.ModifyServerEvent("v", "x", rtDaily, 0, 0, 0, 0, 1, days, md1st, wdSunday, months); }},
        {"DeleteServerEvent", [](E& e) { e.DeleteServerEvent("v"); }},
        {"GetServerConfig",
         [](E& e) { e.GetServerConfig(flag, word, word2, word3, word4, word5, text, list, second); }},
        {"ModifyServerConfig", [](E& e) { e.ModifyServerConfig(false, 1, 60, 30, 300, 64, "", list, second); }},
        {"GetServerLogCount", [](E& e) { (void)e.GetServerLogCount(); }},
        {"GetServerLogRecord", [](E& e) { (void)e.GetServerLogRecord(1); }},
        {"StartAdminServer", [](E& e) { e.StartAdminServer(); }},
        {"StopAdminServer", [](E& e) { e.StopAdminServer(); }},
        {"StartMainServer", [](E& e) { e.StartMainServer(); }},
        {"StopMainServer", [](E& e) { e.StopMainServer(); }},
        {"GetServerUTCDateTime", [](E& e) { (void)e.GetServerUTCDateTime(); }},
        {"GetServerUpTime", [](E& e) { (void)e.GetServerUpTime(); }},
        {"GetServerMemoryUsage", [](E& e) { (void)e.GetServerMemoryUsage(); }},
        {"GetServerSessionCount", [](E& e) { (void)e.GetServerSessionCount(); }},
        {"GetServerConnectedSessionCount", [](E& e) { (void)e.GetServerConnectedSessionCount(); }},
        {"GetServerSessionInfo",
         [](E& e) { (void)e.GetServerSessionInfo(1, number, date, date2, text, text2, flag, text); }},
        {"DisconnectServerSession", [](E& e) { (void)e.DisconnectServerSession(1); }},
        {"RemoveServerSession", [](E& e) { (void)e.RemoveServerSession(1); }},
        {"IsValidLocale", [](E& e) { (void)e.IsValidLocale(0); }},
        {"IsValidLocaleConstant", [](E& e) { (void)e.IsValidLocaleConstant("ANSI Standard"); }},
        {"ConvertLocaleConstantToID", [](E& e) { (void)e.ConvertLocaleConstantToID("ANSI Standard"); }},
        {"ConvertIDToLocaleConstant", [](E& e) { (void)e.ConvertIDToLocaleConstant(0); }},
        {"GetLocaleNames", [](E& e) { e.GetLocaleNames(list); }},
    };
}

// Runs the whole operation table against an inactive engine, once as client and once as server, so
// a forward that lacks the activity check fails under its own name.
TEST(EngineServerAdmin, EveryOperationRaisesTheNotActiveErrorBeforeActivation)
{
    EnsureEngineComponents();
    TQUELDAEngine& engine = *GetDefaultEngine();
    const auto operations = EngineAdminOperations();
    // Guards the table itself: an entry dropped by accident would otherwise shrink the coverage of
    // both loops without any failure.
    EXPECT_EQ(operations.size(), 52u);
    for (TEngineType type : {etClient, etServer}) {
        SCOPED_TRACE(type == etClient ? "client engine" : "server engine");
        // The engine is made inactive before its type changes. The tests and the fixture keep this
        // order wherever they switch the type.
        engine.SetActive(false);
        engine.SetEngineType(type);
        for (const auto& [name, call] : operations) {
            SCOPED_TRACE(name);
            const auto& run = call;  // a lambda captures variables, not bindings
            // The full text is compared, so an operation that fails for another reason, such as
            // the unknown user "u", does not pass as a correct refusal.
            EXPECT_EQ(RaisedMessage([&] { run(engine); }),
                      "Cannot perform this operation when the engine is not active");
            // Checked after each single call and not once at the end, so that an operation which
            // activates the engine by itself is the one reported.
            EXPECT_FALSE(engine.Active()) << "no operation starts the engine";
        }
    }
    // The default engine is shared by the tests of this process, so the etServer left by the
    // second pass must not leak into the next test.
    engine.SetEngineType(etClient);
}

// Covers two different contracts of a client engine: most getters overwrite the caller's variables
// with empty values, while GetServerSessionInfo returns false and leaves them alone. The variables
// therefore start with values that differ from the expected answer.
TEST(EngineServerAdmin, AClientEngineAnswersEmptyAndKeepsTheCallersSessionFacts)
{
    EnsureEngineComponents();
    TQUELDAEngine& engine = *GetDefaultEngine();
    engine.SetActive(false);
    engine.SetEngineType(etClient);
    engine.SetActive(true);
    // Every operation runs; the changes do nothing.
    for (const auto& [name, call] : EngineAdminOperations()) {
        SCOPED_TRACE(name);
        const auto& run = call;
        // The expected empty message means that no operation may raise here, including the changes
        // and the server starts and stops.
        EXPECT_EQ(RaisedMessage([&] { run(engine); }), "");
    }
    rtl::TStringList list, blocked;
    // The entry put in beforehand shows that the getter clears the list; with an empty list a
    // getter that does nothing would pass too.
    list.Add("vorher");
    engine.GetServerUserNames(list);
    EXPECT_EQ(list.Count(), 0);
    std::string password = "x", description = "y";
    bool administrator = true;
    std::uint16_t maxConnections = 9;
    engine.GetServerUser("Admin", password, description, administrator, maxConnections);
    EXPECT_EQ(password, "");
    EXPECT_EQ(description, "");
    EXPECT_FALSE(administrator);
    EXPECT_EQ(maxConnections, 0);
    TDatabaseRights rights{TDatabaseRight::drRead};
    engine.GetServerDatabaseUser("Daten", "Admin", rights);
    EXPECT_TRUE(rights.Empty());
    // The left-open event values: md1st and wdSunday.
    std::string eventDescription = "alt";
    // Each output starts away from its expected result, for example rtMinute against rtOnce and
    // md31st against md1st, so an output that is not written shows up as a failure.
    TEventRunType runType = rtMinute;
    double startDate = 1, endDate = 1, startTime = 1, endTime = 1, lastRun = 1;
    std::uint16_t interval = 5;
    TEventDays days{};
    days.fill(true);
    TEventMonths months{};
    months.fill(true);
    TEventDayOfMonth dayOfMonth = md31st;
    TEventDayOfWeek dayOfWeek = wdSaturday;
    engine.GetServerEvent("Sicherung", eventDescription, runType, startDate, endDate, startTime, endTime, interval,
                          days, dayOfMonth, dayOfWeek, months, lastRun);
    EXPECT_EQ(eventDescription, "");
    EXPECT_EQ(runType, rtOnce);
    EXPECT_EQ(dayOfMonth, md1st);
    EXPECT_EQ(dayOfWeek, wdSunday);
    EXPECT_EQ(days, TEventDays{});
    EXPECT_EQ(months, TEventMonths{});
    EXPECT_EQ(interval, 0);
    bool deny = true;
    std::uint16_t a = 1, b = 1, c = 1, d = 1, e = 1;
    std::string temp = "t";
    list.Add("x");
    blocked.Add("y");
    engine.GetServerConfig(deny, a, b, c, d, e, temp, list, blocked);
    EXPECT_FALSE(deny);
    // The five values are unsigned and are added as int, so they cannot cancel each other: the sum
    // is 0 exactly when each of them is 0.
    EXPECT_EQ(a + b + c + d + e, 0);
    EXPECT_EQ(temp, "");
    EXPECT_EQ(list.Count() + blocked.Count(), 0);
    // Log handlers are not asked in a client engine.
    int asked = 0;
    // The handler would answer 5, so the 0 expected below and the untouched counter together show
    // that it is not consulted. It holds a reference to the local counter and has to be removed
    // before this test ends.
    engine.Events().OnServerLogCount = [&](TQUELDAEngineInstance*, std::int32_t& count) {
        ++asked;
        count = 5;
    };
    EXPECT_EQ(engine.GetServerLogCount(), 0);
    EXPECT_EQ(engine.GetServerLogRecord(1), TQUELDALogRecord{});
    EXPECT_EQ(asked, 0);
    engine.Events().OnServerLogCount = nullptr;
    EXPECT_EQ(engine.GetServerUTCDateTime(), 0);
    EXPECT_EQ(engine.GetServerUpTime(), 0);
    EXPECT_EQ(engine.GetServerSessionCount(), 0);
    EXPECT_FALSE(engine.DisconnectServerSession(1));
    // Nothing found: the caller's values stay.
    std::int32_t id = 77;
    // Recognisable values, since this call must not write them. Returning false with cleared
    // outputs would break the contract checked here.
    double created = 2.5, connected = 3.5;
    std::string user = "wer", address = "wo", last = "zuletzt";
    bool encrypted = true;
    EXPECT_FALSE(engine.GetServerSessionInfo(1, id, created, connected, user, address, encrypted, last));
    EXPECT_EQ(id, 77);
    EXPECT_EQ(created, 2.5);
    EXPECT_EQ(user, "wer");
    EXPECT_EQ(address, "wo");
    EXPECT_EQ(last, "zuletzt");
    EXPECT_TRUE(encrypted);
    // The locale queries answer in any engine.
    EXPECT_TRUE(engine.IsValidLocale(0));
    // Written in lower case on purpose: the names of locales are matched without regard to case.
    EXPECT_TRUE(engine.IsValidLocaleConstant("ansi standard"));
    EXPECT_EQ(engine.ConvertLocaleConstantToID("ANSI Standard"), 0);
    // An unknown name gives 0, which is also the ID of "ANSI Standard". The ID alone cannot tell
    // the two apart; a caller who needs to know must ask IsValidLocaleConstant first.
    EXPECT_EQ(engine.ConvertLocaleConstantToID("Klingonisch"), 0);
    EXPECT_EQ(engine.ConvertIDToLocaleConstant(0), "ANSI Standard");
    // In this direction an unknown ID is recognisable, because the answer is an empty name.
    EXPECT_EQ(engine.ConvertIDToLocaleConstant(0x7FFFFFFF), "");
    // The 99 shows that the vector is replaced and not extended: had the IDs been appended, its
    // size would be one more than the count of names.
    std::vector<std::int32_t> ids{99};
    engine.GetLocaleNames(list, &ids);
    ASSERT_GT(list.Count(), 0);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(list.Count()));
    // Names and IDs are parallel, so each listed ID must convert back to some name. The name at
    // the same index is printed to identify a failing entry.
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(engine.ConvertIDToLocaleConstant(ids[static_cast<std::size_t>(i)]).empty(), false) << list[i];
    EXPECT_NE(list.IndexOf("ANSI Standard"), -1);
}

TEST(EngineServerAdmin, SendProcedureProgressDoesNothingInAClientEngine)
{
    EnsureEngineComponents();
    TQUELDAEngine& engine = *GetDefaultEngine();
    engine.SetActive(false);
    engine.SetEngineType(etClient);
    // Declared before the session so that it is destroyed after it; the folder still exists while
    // the session is being torn down.
    TempDir dir;
    ComponentSession local(dir, "ProgressLokal");
    local.session->Open();
    int reported = 0;
    // The handler would set abort to true, so an abort that is still false afterwards proves
    // together with the counter that the progress went nowhere.
    local.session->Handle()->OnProcedureProgress = [&](const std::string&, std::uint8_t, bool& abort) {
        ++reported;
        abort = true;
    };
    bool abort = false;
    local.session->SendProcedureProgress("Schritt", 50, abort);
    EXPECT_FALSE(abort);
    // Even a session attached to a session object, as the engine hands one
    // to a procedure handler.
    TQUELDASession attached(nullptr);
    attached.AttachHandle(local.session->Handle());
    attached.SendProcedureProgress("Schritt", 50, abort);
    // The session object belongs to local.session and is used again below, so the second component
    // gives it back before it is destroyed.
    attached.DetachHandle();
    EXPECT_FALSE(abort);
    EXPECT_EQ(reported, 0);
    // The handler refers to the counter, which is destroyed before the session because it was
    // declared later. Removing the handler here avoids a dangling reference while the session
    // closes.
    local.session->Handle()->OnProcedureProgress = nullptr;
}

// The default engine as the database server on loopback (ephemeral ports)
// with its configuration file in a folder of the test; back to a client
// engine afterwards.
class ServerEngineAdmin : public ::testing::Test {
protected:
    // The order matters: the server factory and the settings have to be in place before
    // SetActive(true), since that call starts the servers with them. The real ports can be read
    // only after it.
    void SetUp() override
    {
        EnsureEngineComponents();
        RegisterInProcessServerFactory();
        FEngine = GetDefaultEngine();
        FEngine->SetActive(false);
        FEngine->SetEngineType(etServer);
        FEngine->SetString(TEngineStringSetting::ServerMainAddress, "127.0.0.1");
        FEngine->SetString(TEngineStringSetting::ServerAdminAddress, "127.0.0.1");
        // Port 0 lets the operating system choose a free port, so parallel test runs on one
        // machine do not collide.
        FEngine->SetInt(TEngineIntSetting::ServerMainPort, 0);
        FEngine->SetInt(TEngineIntSetting::ServerAdminPort, 0);
        // GoogleTest creates a new fixture object for each test, and with it a new folder. Each
        // test therefore begins with a fresh configuration, which the exact name lists in the
        // tests rely on.
        FEngine->SetString(TEngineStringSetting::ServerConfigFileName, FDir.file("komponenten.scf"));
        FEngine->SetActive(true);
        ASSERT_TRUE(InProcessServerPorts(FMainPort, FAdminPort));
    }
    // Runs after the body of the test has ended, when the locals captured by its event handlers
    // are already gone. The handlers are therefore replaced by empty ones, and the hooks applied,
    // before the engine is stopped.
    void TearDown() override
    {
        FEngine->Events() = TQUELDAEngineEvents{};
        FEngine->ApplyServiceHooks();
        FEngine->SetActive(false);
        // A default-constructed settings object supplies the values to restore, so they follow a
        // change of the defaults without being repeated here.
        const TQUELDAEngineSettingsValues defaults;
        FEngine->SetEngineType(etClient);
        FEngine->SetString(TEngineStringSetting::ServerMainAddress, defaults.ServerMainAddress);
        FEngine->SetString(TEngineStringSetting::ServerAdminAddress, defaults.ServerAdminAddress);
        FEngine->SetInt(TEngineIntSetting::ServerMainPort, defaults.ServerMainPort);
        FEngine->SetInt(TEngineIntSetting::ServerAdminPort, defaults.ServerAdminPort);
        FEngine->SetString(TEngineStringSetting::ServerConfigFileName, defaults.ServerConfigFileName);
    }
    // A remote session component of the administrator at the main port.
    std::unique_ptr<TQUELDASession> RemoteSession(const std::string& name) const
    {
        // The session is returned unopened, so a test can still attach handlers or change the
        // port. It uses the port found in SetUp; after a restart of the main server the test has
        // to set the new one itself.
        auto s = std::make_unique<TQUELDASession>(nullptr);
        s->SetSessionName(name);
        s->SetSessionType(stRemote);
        s->SetRemotePort(FMainPort);
        s->SetRemoteTimeout(60);
        s->SetRemotePing(false);
        s->SetRemoteUser("Admin");
        s->SetRemotePassword("ZRWatch");
        return s;
    }

    // Holds the configuration file of the server; the second folder takes the databases and
    // temporary files, so the two do not mix.
    TempDir FDir;
    TempDir FDataDir;
    // Points to the process-wide default engine. The fixture does not own it and only resets its
    // settings.
    TQUELDAEngine* FEngine = nullptr;
    int FMainPort = 0;
    int FAdminPort = 0;
};

// Each family goes through add, read, modify, read and delete. Non-ASCII names are checked twice,
// through the component in UTF-8 and through the engine manager in its 8-bit form, because a round
// trip alone would not notice a conversion missing in both directions.
TEST_F(ServerEngineAdmin, UsersDatabasesAndTheirUsersRoundTripWithConvertedTexts)
{
    TQUELDAEngine& e = *FEngine;
    rtl::TStringList list;
    list.Add("vorher");
    e.GetServerUserNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Admin"}) << "the list holds only the server's names";

    e.AddServerUser("Jürgen", "Geheimnis", "Büro Süd", false, 7);
    std::string password, description;
    bool administrator = true;
    std::uint16_t maxConnections = 0;
    e.GetServerUser("Jürgen", password, description, administrator, maxConnections);
    EXPECT_EQ(password, "Geheimnis");
    EXPECT_EQ(description, "Büro Süd");
    EXPECT_FALSE(administrator);
    EXPECT_EQ(maxConnections, 7);
    // The engine holds the 8-bit form.
    std::string engineDescription, enginePassword;
    // Asks the engine manager directly, past the conversion of the component. Here the name has to
    // be given in 8-bit form already, with the single byte FC for the ü.
    GetEngineManager().GetServerUser("J\xFCrgen", enginePassword, engineDescription, administrator, maxConnections);
    // The literal is split because a hexadecimal escape takes in as many hex digits as follow:
    // joined, the d of "Süd" would become part of the number.
    EXPECT_EQ(engineDescription, "B\xFCro S\xFC"
                                 "d");
    e.ModifyServerUser("Jürgen", "Neu", "Lager", true, 3);
    // Changes the password alone. The reads below still find "Lager", the administrator flag and
    // the 3 from the call before it.
    e.ModifyServerUserPassword("Jürgen", "Neuer");
    e.GetServerUser("Jürgen", password, description, administrator, maxConnections);
    EXPECT_EQ(password, "Neuer");
    EXPECT_EQ(description, "Lager");
    EXPECT_TRUE(administrator);
    EXPECT_EQ(maxConnections, 3);
    e.GetServerUserNames(list);
    // Count and search are used instead of comparing the whole list, so the test does not depend
    // on the order of the two names.
    EXPECT_EQ(list.Count(), 2);
    EXPECT_NE(list.IndexOf("Jürgen"), -1);

    e.AddServerDatabase("Adressen", "Adressbuch der Schule", FDataDir.path());
    e.GetServerDatabaseNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Adressen"});
    std::string path;
    e.GetServerDatabase("Adressen", description, path);
    EXPECT_EQ(description, "Adressbuch der Schule");
    // The separators are unified first, and the folder is only searched for within the result, so
    // a different slash or an addition around the path does not fail the test.
    EXPECT_NE(kvx::components::SlashPath(path).find(FDataDir.path()), std::string::npos) << path;
    e.ModifyServerDatabase("Adressen", "geändert", FDataDir.path());
    e.GetServerDatabase("Adressen", description, path);
    EXPECT_EQ(description, "geändert");

    e.AddServerDatabaseUser("Adressen", "Jürgen", {TDatabaseRight::drRead, TDatabaseRight::drInsert});
    std::int32_t word = 0;
    GetEngineManager().GetServerDatabaseUser("Adressen", "J\xFCrgen", word);
    EXPECT_EQ(word, 3) << "drRead + drInsert is the rights word 3";
    TDatabaseRights rights;
    e.GetServerDatabaseUser("Adressen", "Jürgen", rights);
    EXPECT_EQ(rights, (TDatabaseRights{TDatabaseRight::drRead, TDatabaseRight::drInsert}));
    // Modifying replaces the rights and does not add to them: after { drRead, drInsert } the user
    // holds drRestore alone.
    e.ModifyServerDatabaseUser("Adressen", "Jürgen", {TDatabaseRight::drRestore});
    e.GetServerDatabaseUser("Adressen", "Jürgen", rights);
    EXPECT_EQ(rights, (TDatabaseRights{TDatabaseRight::drRestore}));
    e.GetServerDatabaseUserNames("Adressen", list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Jürgen"});
    e.DeleteServerDatabaseUser("Adressen", "Jürgen");
    e.GetServerDatabaseUserNames("Adressen", list);
    EXPECT_EQ(list.Count(), 0);
    // Errors of the configuration come as engine errors.
    EXPECT_EQ(RaiseCodeOf([&] { e.GetServerDatabaseUser("Adressen", "Jürgen", rights); }), 11297);
    // "Memory" is refused as a database name, although the folder is the one that was accepted for
    // "Adressen".
    EXPECT_EQ(RaiseCodeOf([&] { e.AddServerDatabase("Memory", "", FDataDir.path()); }), 11293);
    e.DeleteServerDatabase("Adressen");
    e.GetServerDatabaseNames(list);
    EXPECT_EQ(list.Count(), 0);
    e.DeleteServerUser("Jürgen");
    e.GetServerUserNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Admin"});
}

// Checks the component's enumerations against the raw numbers the engine stores. Both ends of the
// day enumerations are used, since an offset by one would show there first.
TEST_F(ServerEngineAdmin, ProceduresAndEventsWithTheirDayNumbers)
{
    TQUELDAEngine& e = *FEngine;
    rtl::TStringList list;
    e.AddServerProcedure("Verdoppeln", "verdoppelt eine Zahl");
    e.GetServerProcedureNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Verdoppeln"});
    std::string description;
    e.ModifyServerProcedure("Verdoppeln", "zählt doppelt");
    e.GetServerProcedure("Verdoppeln", description);
    EXPECT_EQ(description, "zählt doppelt");
    e.AddServerProcedureUser("Verdoppeln", "Admin", {prExecute});
    std::int32_t word = 0;
    GetEngineManager().GetServerProcedureUser("Verdoppeln", "Admin", word);
    EXPECT_EQ(word, 1);
    TProcedureRights rights;
    e.GetServerProcedureUser("Verdoppeln", "Admin", rights);
    EXPECT_EQ(rights, TProcedureRights{prExecute});
    // An empty set of rights does not remove the user: the name list below still contains "Admin"
    // until DeleteServerProcedureUser is called.
    e.ModifyServerProcedureUser("Verdoppeln", "Admin", {});
    e.GetServerProcedureUser("Verdoppeln", "Admin", rights);
    EXPECT_TRUE(rights.Empty());
    e.GetServerProcedureUserNames("Verdoppeln", list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Admin"});
    e.DeleteServerProcedureUser("Verdoppeln", "Admin");
    e.GetServerProcedureUserNames("Verdoppeln", list);
    EXPECT_EQ(list.Count(), 0);
    e.DeleteServerProcedure("Verdoppeln");
    e.GetServerProcedureNames(list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(RaiseCodeOf([&] { e.GetServerProcedure("Verdoppeln", description); }), 11300);

    // The first and last day and the last month are set, so a shifted or shortened copy of the
    // arrays would lose a mark.
    TEventDays days{};
    days[0] = true;
    days[6] = true;
    TEventMonths months{};
    months[11] = true;
    // Dates count in whole days. 2024 is a leap year, so start + 365 is 31 December 2024. These
    // sums and the times 0.25 and 0.75 are exact in binary, which is why the reads below can
    // compare doubles for equality.
    const double start = rtl::EncodeDate(2024, 1, 1);
    e.AddServerEvent("Sicherung", "nächtlich", rtMonthly, start, start + 365, 0.25, 0.75, 15, days, md1st, wdSunday,
                     months);
    TQUELDAServerEvent stored;
    GetEngineManager().GetServerEvent("Sicherung", stored);
    EXPECT_EQ(stored.DayOfMonth, 1) << "md1st is stored as 1";
    EXPECT_EQ(stored.DayOfWeek, 1) << "wdSunday is stored as 1";
    // The literal is split after the escape, because the c that follows is itself a hex digit and
    // would be read as part of it.
    EXPECT_EQ(stored.Description, "n\xE4"
                                  "chtlich");
    std::string eventDescription;
    TEventRunType runType = rtOnce;
    // lastRun starts at -1 so that the 0 expected for an event that has not run yet is seen to be
    // written by the call.
    double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = -1;
    std::uint16_t interval = 0;
    TEventDays readDays{};
    TEventMonths readMonths{};
    TEventDayOfMonth dayOfMonth = md31st;
    TEventDayOfWeek dayOfWeek = wdSaturday;
    e.GetServerEvent("Sicherung", eventDescription, runType, startDate, endDate, startTime, endTime, interval,
                     readDays, dayOfMonth, dayOfWeek, readMonths, lastRun);
    EXPECT_EQ(eventDescription, "nächtlich");
    EXPECT_EQ(runType, rtMonthly);
    EXPECT_EQ(startDate, start);
    EXPECT_EQ(endDate, start + 365);
    EXPECT_EQ(startTime, 0.25);
    EXPECT_EQ(endTime, 0.75);
    EXPECT_EQ(interval, 15);
    EXPECT_EQ(readDays, days);
    EXPECT_EQ(readMonths, months);
    EXPECT_EQ(dayOfMonth, md1st);
    EXPECT_EQ(dayOfWeek, wdSunday);
    EXPECT_EQ(lastRun, 0);
    // The last members travel as 36 and 7.
    e.ModifyServerEvent("Sicherung", "", rtWeekly, start, start, 0, 0, 1, days, mdLastDayOfWeek, wdSaturday, months);
    GetEngineManager().GetServerEvent("Sicherung", stored);
    EXPECT_EQ(stored.DayOfMonth, 36);
    EXPECT_EQ(stored.DayOfWeek, 7);
    e.GetServerEvent("Sicherung", eventDescription, runType, startDate, endDate, startTime, endTime, interval,
                     readDays, dayOfMonth, dayOfWeek, readMonths, lastRun);
    EXPECT_EQ(dayOfMonth, mdLastDayOfWeek);
    EXPECT_EQ(dayOfWeek, wdSaturday);
    EXPECT_EQ(runType, rtWeekly);
    e.GetServerEventNames(list);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"Sicherung"});
    e.DeleteServerEvent("Sicherung");
    e.GetServerEventNames(list);
    EXPECT_EQ(list.Count(), 0);
    // Deleting is not silent for an unknown name: the event is already gone, so the second attempt
    // has to raise.
    EXPECT_EQ(RaiseCodeOf([&] { e.DeleteServerEvent("Sicherung"); }), 11306);
}

TEST_F(ServerEngineAdmin, ConfigurationLogServerStateAndLocales)
{
    TQUELDAEngine& e = *FEngine;
    rtl::TStringList authorized, blocked;
    // The loopback address stands in the list itself, beside a pattern with a wildcard; the
    // comparison below expects both to come back as they were written.
    authorized.Add("127.0.0.1");
    authorized.Add("192.168.*");
    blocked.Add("10.0.0.13");
    // Each number is different, so two swapped settings would be noticed. The connect time-out of
    // 30 is deliberately too small: it is raised to 60, while the interval of 20 is kept as it is.
    e.ModifyServerConfig(true, 40, 30, 20, 600, 8, FDataDir.path(), authorized, blocked);
    bool deny = false;
    std::uint16_t maxConnections = 0, timeout = 0, interval = 0, expires = 0, maxDead = 0;
    std::string temp;
    rtl::TStringList readAuthorized, readBlocked;
    readAuthorized.Add("vorher");
    e.GetServerConfig(deny, maxConnections, timeout, interval, expires, maxDead, temp, readAuthorized, readBlocked);
    EXPECT_TRUE(deny);
    EXPECT_EQ(maxConnections, 40);
    EXPECT_EQ(timeout, 60) << "a connect time-out below 60 is stored as 60";
    EXPECT_EQ(interval, 20);
    EXPECT_EQ(expires, 600);
    EXPECT_EQ(maxDead, 8);
    EXPECT_NE(kvx::components::SlashPath(temp).find(FDataDir.path()), std::string::npos) << temp;
    EXPECT_EQ(readAuthorized.Lines(), authorized.Lines());
    EXPECT_EQ(readBlocked.Lines(), blocked.Lines());
    // Back to the defaults: every address authorised, logins allowed.
    rtl::TStringList everyone;
    everyone.Add("*");
    // Needed for the rest of this test: the configuration above denies logins, and the remote
    // session further down has to be able to open.
    e.ModifyServerConfig(false, 100, 300, 30, 300, 64, FDataDir.path(), everyone, rtl::TStringList());

    // The log comes from the engine's handlers.
    std::vector<std::int32_t> asked;
    // The sender is the engine instance behind the component, not the component itself.
    e.Events().OnServerLogCount = [&](TQUELDAEngineInstance* sender, std::int32_t& count) {
        EXPECT_EQ(sender, &e.Instance());
        count = 3;
    };
    e.Events().OnServerLogRecord = [&](TQUELDAEngineInstance*, std::int32_t number, TQUELDALogRecord& record) {
        asked.push_back(number);
        EXPECT_EQ(record, TQUELDALogRecord{}) << "the record is zero-filled first";
        // Two marked bytes far apart show that the record filled by the handler is the one the
        // caller receives.
        record[0] = 0x11;
        record[415] = 0x22;
    };
    EXPECT_EQ(e.GetServerLogCount(), 3);
    const TQUELDALogRecord record = e.GetServerLogRecord(2);
    // The record number reaches the handler unchanged, and one request leads to exactly one call.
    EXPECT_EQ(asked, std::vector<std::int32_t>{2});
    EXPECT_EQ(record[0], 0x11);
    EXPECT_EQ(record[415], 0x22);
    e.Events().OnServerLogCount = nullptr;
    EXPECT_EQ(e.GetServerLogCount(), 0) << "0 without a handler";

    // The clock, the uptime and the memory differ from run to run, so the test sets only lower
    // bounds.
    EXPECT_GT(e.GetServerUTCDateTime(), rtl::EncodeDate(2020, 1, 1));
    EXPECT_GE(e.GetServerUpTime(), 0);
    EXPECT_GE(e.GetServerMemoryUsage(), 0.0);
    EXPECT_EQ(e.GetServerSessionCount(), 0);
    EXPECT_EQ(e.GetServerConnectedSessionCount(), 0);
    // An unknown session ID is answered with false and does not raise.
    EXPECT_FALSE(e.DisconnectServerSession(4711));
    EXPECT_FALSE(e.RemoveServerSession(4711));

    // Stopped, the main server takes no connection; started again, it does.
    e.StopMainServer();
    e.StopAdminServer();
    auto s = RemoteSession("ServerGestoppt");
    // Any error code other than 0 is accepted, because the point is that the connection fails and
    // not how the failure is reported.
    EXPECT_NE(RaiseCodeOf([&] { s->Open(); }), 0);
    EXPECT_FALSE(s->Active());
    e.StartAdminServer();
    e.StartMainServer();
    // With port 0 configured, the restarted server may listen on another port than before. The
    // port is asked for again and set on the session, which still carries the old one.
    int mainPort = 0, adminPort = 0;
    ASSERT_TRUE(InProcessServerPorts(mainPort, adminPort));
    s->SetRemotePort(mainPort);
    s->Open();
    EXPECT_TRUE(s->Active());
    EXPECT_EQ(e.GetServerConnectedSessionCount(), 1);
    s->Close();

    EXPECT_TRUE(e.IsValidLocale(0));
    EXPECT_EQ(e.ConvertIDToLocaleConstant(0), "ANSI Standard");
}

// Follows one call through both sides: the client sends its parameters, the server handler reads
// them, reports progress, receives the client's abort flag and replaces the parameters with its
// output. Both sides run in this process, so one test can look at each end.
TEST_F(ServerEngineAdmin, ARemoteProcedureCallCarriesItsParametersProgressAndCaller)
{
    TQUELDAEngine& e = *FEngine;
    e.AddServerProcedure("Verdoppeln", "");
    // The execute right is granted to the account RemoteSession logs in with, so the call below is
    // made by a user entitled to it.
    e.AddServerProcedureUser("Verdoppeln", "Admin", {prExecute});
    // The handler records what it sees here, and the test body compares it after the call has
    // returned.
    struct Seen {
        std::string Procedure, User, Address, Name, RemoteUser;
        std::int32_t Number = 0;
        bool Acquired = false;
        bool Abort = false;
        int Calls = 0;
    } seen;
    e.Events().OnServerProcedure = [&](TQUELDAEngineInstance*, TQUELDASession* session, const std::string& name) {
        ++seen.Calls;
        seen.Procedure = name;
        seen.Acquired = session->AcquiredHandle();
        seen.User = session->CurrentServerUser();
        seen.Address = session->CurrentServerUserAddress();
        seen.RemoteUser = session->CurrentRemoteUser();
        seen.Number = session->RemoteParamByName("Zahl")->AsInteger();
        seen.Name = session->RemoteParamByName("Name")->AsString();
        bool abort = false;
        // The client handler below receives this as "Halb fertig" and 50 and sets abort. The flag
        // comes back through the reference before this call returns, so it can be stored in the
        // next line.
        session->SendProcedureProgress("Halb fertig", 50, abort);
        seen.Abort = abort;
        TQUELDAParams& params = session->RemoteParams();
        // The inputs have been read by now. Clearing them leaves just the two outputs for the way
        // back, so the client finds 2 parameters and no "Zahl".
        params.Clear();
        params.CreateParam(data::ftInteger, "Ergebnis", data::ptOutput)->SetAsInteger(seen.Number * 2);
        params.CreateParam(data::ftString, "Gruß", data::ptOutput)->SetAsString("Grüße an " + seen.Name);
    };
    auto s = RemoteSession("Aufrufer");
    std::vector<std::string> progress;
    s->OnRemoteProcedureProgress = [&](TQUELDASession* sender, const std::string& status, std::uint16_t percent,
                                       bool& abort) {
        EXPECT_EQ(sender, s.get());
        progress.push_back(status + " " + std::to_string(percent));
        // Abort is a request and ends nothing by itself: the procedure learns of it but goes on,
        // and its output still arrives.
        abort = true;
    };
    // Before the session is open, both values are empty; after Open they carry the login and the
    // ID the server assigned.
    EXPECT_EQ(s->CurrentRemoteUser(), "");
    EXPECT_EQ(s->CurrentRemoteID(), 0);
    s->Open();
    EXPECT_EQ(s->CurrentRemoteUser(), "Admin");
    EXPECT_GT(s->CurrentRemoteID(), 0);
    EXPECT_EQ(s->CurrentServerUser(), "") << "a session of this side runs no server session";
    EXPECT_EQ(s->GetRemoteEngineVersion(), QUELDAEngineVersionText);

    s->RemoteParams().CreateParam(data::ftInteger, "Zahl", data::ptInput)->SetAsInteger(21);
    s->RemoteParams().CreateParam(data::ftString, "Name", data::ptInput)->SetAsString("Müller");
    s->CallRemoteProcedure("Verdoppeln");
    EXPECT_EQ(seen.Calls, 1);
    EXPECT_EQ(seen.Procedure, "Verdoppeln");
    EXPECT_TRUE(seen.Acquired);
    EXPECT_EQ(seen.User, "Admin");
    EXPECT_EQ(seen.Address, "127.0.0.1");
    EXPECT_EQ(seen.RemoteUser, "Admin");
    EXPECT_EQ(seen.Number, 21);
    EXPECT_EQ(seen.Name, "Müller");
    EXPECT_EQ(progress, std::vector<std::string>{"Halb fertig 50"});
    EXPECT_TRUE(seen.Abort) << "the client's answer reaches the procedure";
    // Afterwards RemoteParams holds exactly the output.
    ASSERT_EQ(s->RemoteParams().Count(), 2);
    // The input 21 was doubled by the handler, and 42 is the value that travelled back.
    EXPECT_EQ(s->RemoteParamByName("Ergebnis")->AsInteger(), 42);
    EXPECT_EQ(s->RemoteParamByName("Gruß")->AsString(), "Grüße an Müller");
    EXPECT_EQ(s->RemoteParams().FindParam("Zahl"), nullptr);

    // The engine sees the caller's session.
    ASSERT_EQ(e.GetServerSessionCount(), 1);
    bool found = false;
    // Tries the numbers 0 to 2 and stops at the first hit, so the test does not depend on whether
    // sessions are numbered from 0 or 1.
    for (std::int32_t number = 0; number <= 2 && !found; ++number) {
        std::int32_t id = 0;
        double created = 0, connected = 0;
        std::string user, address, last;
        // Starts as true, so the false expected for this unencrypted session must have been
        // written by the call.
        bool encrypted = true;
        if (e.GetServerSessionInfo(number, id, created, connected, user, address, encrypted, last)) {
            found = true;
            EXPECT_EQ(id, s->CurrentRemoteID());
            EXPECT_EQ(user, "Admin");
            EXPECT_EQ(address, "127.0.0.1");
            EXPECT_FALSE(encrypted);
            EXPECT_GT(created, 0);
        }
    }
    EXPECT_TRUE(found);

    // Progress from a session of this side goes nowhere, even in a server engine.
    progress.clear();
    bool abort = false;
    s->SendProcedureProgress("hier", 10, abort);
    EXPECT_FALSE(abort);
    EXPECT_TRUE(progress.empty());

    // An unknown procedure is the server's error; the parameters stay.
    const int code = RaiseCodeOf([&] { s->CallRemoteProcedure("Unbekannt"); });
    EXPECT_EQ(code, 11300);
    // The two parameters are the outputs of the earlier call: the failed call neither clears nor
    // replaces them.
    EXPECT_EQ(s->RemoteParams().Count(), 2);
    // Closes the session while the server is still running and before the progress list its
    // handler refers to is destroyed.
    s->Close();
}

} // namespace
} // namespace kvx::test
