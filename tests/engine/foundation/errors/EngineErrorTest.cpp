// Raising engine errors: the exception carries its code, message and the
// context of its own error; OS and socket numbers are recorded once, per
// thread, and reset after the raise.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `raise` and returns the engine error it throws.
template <typename F>
EQUELDAEngineError Caught(F raise)
{
    // Only an EQUELDAEngineError is caught, and it is returned as a copy that outlives the
    // handler. An exception of another type passes through to the test.
    try {
        raise();
    } catch (const EQUELDAEngineError& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed but lets it go on. FAIL would not compile here, because
    // it returns without a value from a function that must return one.
    ADD_FAILURE() << "no engine error raised";
    return EQUELDAEngineError(kvx::EngineErrorContext{});
}

TEST(EngineErrorTest, MessageAndContextOfTheRaisedError)
{
    TQUELDAEngineManager& manager = GetEngineManager();
    // The code is passed apart from the context. Fields left out of the braces keep their
    // defaults, which is how later raises in these tests come to have empty names and zero
    // numbers.
    const EQUELDAEngineError e = Caught([&] {
        manager.RaiseError(QUELDA_KEYORRECDELETED, {.RemoteName = "srv",
                                                    .UserName = "Anna",
                                                    .DatabaseName = "Adressbuch",
                                                    .TableName = "Adressen",
                                                    .FieldName = "PLZ",
                                                    .IndexName = "PRIMARY",
                                                    .Message = "Meldung",
                                                    .ProcedureName = "Abgleich",
                                                    .EventName = "Nachtsicherung",
                                                    .Line = 3,
                                                    .Column = 17,
                                                    .SessionID = 42});
    });
    // The text is a fixed prefix, the code and the message for that code. This message uses only
    // the table name; the other fields travel in the exception without showing in it.
    EXPECT_STREQ(e.what(), "QUELDA Engine Error # 8708 Record has been changed or deleted by another "
                           "user, session, or table cursor in the table 'Adressen'");
    EXPECT_EQ(e.Message(), e.what());
    EXPECT_EQ(e.ErrorCode(), 8708);
    EXPECT_EQ(e.ErrorRemoteName(), "srv");
    EXPECT_EQ(e.ErrorUserName(), "Anna");
    EXPECT_EQ(e.ErrorDatabaseName(), "Adressbuch");
    EXPECT_EQ(e.ErrorTableName(), "Adressen");
    EXPECT_EQ(e.ErrorFieldName(), "PLZ");
    EXPECT_EQ(e.ErrorIndexName(), "PRIMARY");
    EXPECT_EQ(e.ErrorMessage(), "Meldung");
    EXPECT_EQ(e.ErrorProcedureName(), "Abgleich");
    EXPECT_EQ(e.ErrorEventName(), "Nachtsicherung");
    EXPECT_EQ(e.ErrorLine(), 3);
    EXPECT_EQ(e.ErrorColumn(), 17);
    EXPECT_EQ(e.OSErrorCode(), 0);
    EXPECT_EQ(e.SocketErrorCode(), 0);

    // The manager keeps the context of the last error after the exception has been handled, so it
    // can still be asked here.
    EXPECT_EQ(manager.LastErrorNumber(), 8708);
    EXPECT_EQ(manager.LastErrorTableName(), "Adressen");
    EXPECT_EQ(manager.LastErrorEventName(), "Nachtsicherung");
    EXPECT_EQ(manager.LastErrorSessionID(), 42);

    // The next error replaces the whole context, names it does not pass too.
    Caught([&] { manager.RaiseError(QUELDA_SQLEXEC, {.Message = "Division by zero"}); });
    EXPECT_EQ(manager.LastErrorNumber(), QUELDA_SQLEXEC);
    EXPECT_EQ(manager.LastErrorTableName(), "");
    EXPECT_EQ(manager.LastErrorLine(), 0);
    EXPECT_EQ(manager.LastErrorSessionID(), 0);
}

TEST(EngineErrorTest, UnknownCodeStillRaisesWithFallbackText)
{
    // A code without a text of its own is kept as it is: the number 12345 shows in the message and
    // in ErrorCode().
    const EQUELDAEngineError e = Caught([] { GetEngineManager().RaiseError(12345); });
    EXPECT_STREQ(e.what(), "QUELDA Engine Error # 12345 An unknown error occurred");
    EXPECT_EQ(e.ErrorCode(), 12345);
}

TEST(EngineErrorTest, MissingFileIsRecordedWithItsOSNumberOnce)
{
    kvx::test::TempDir dir;
    const std::string name = dir.file("Adressen.dat");
    TQUELDAEngineManager& manager = GetEngineManager();

    // The file was never created in the fresh directory, so opening it fails with -1 and leaves
    // ENOENT as the last OS error.
    ASSERT_EQ(OSOpenFile(name, true, false, false, false), -1);
    // OSError does two things: it translates the last OS error into an engine code and leaves the
    // OS number pending for the next raise. It has to follow the failed call directly, before
    // another OS call can change that number.
    const std::uint16_t code = manager.OSError();
    EXPECT_EQ(code, QUELDA_OSENOENT);
    const EQUELDAEngineError e = Caught([&] { manager.RaiseError(code, {.TableName = name}); });
    EXPECT_EQ(e.what(), "QUELDA Engine Error # 11010 Table or backup file '" + name + "' does not exist");
    // The exception carries the raw OS number beside the engine code: 2 (ENOENT) next to 11010.
    EXPECT_EQ(e.OSErrorCode(), ENOENT);
    EXPECT_EQ(e.OSErrorCode(), 2);
    EXPECT_EQ(manager.LastOSErrorNumber(), 2);

    // The pending number was consumed: the next error carries none.
    Caught([&] { manager.RaiseError(QUELDA_RECNOTFOUND, {.TableName = "Adressen"}); });
    EXPECT_EQ(manager.LastOSErrorNumber(), 0);
}

TEST(EngineErrorTest, UnmappedOSErrorShowsItsNumber)
{
    kvx::test::TempDir dir;
    const std::string name = dir.file(std::string(300, 'x'));  // longer than a file name may be
    TQUELDAEngineManager& manager = GetEngineManager();

    ASSERT_EQ(OSOpenFile(name, true, false, false, false), -1);
    ASSERT_EQ(OSLastError(), ENAMETOOLONG);
    // ENAMETOOLONG has no engine code of its own, so it becomes the general QUELDA_OSUNKNOWN. The
    // OS number then is the only trace of the cause, which is why this message prints it together
    // with the system's text.
    const std::uint16_t code = manager.OSError();
    EXPECT_EQ(code, QUELDA_OSUNKNOWN);
    const EQUELDAEngineError e = Caught([&] { manager.RaiseError(code, {.TableName = "Adressen"}); });
    EXPECT_EQ(e.what(), "QUELDA Engine Error # 11047 An unknown operating system error " +
                            std::to_string(ENAMETOOLONG) +
                            " (File name too long) occurred with the table or backup file 'Adressen'");
}

TEST(EngineErrorTest, SocketNumberIsRecordedOnce)
{
    TQUELDAEngineManager& manager = GetEngineManager();
    // Socket errors need no translation step: the number is set as pending, and the caller picks
    // the engine code at the raise.
    manager.SetSocketErrorNumber(ECONNREFUSED);
    const EQUELDAEngineError e =
        Caught([&] { manager.RaiseError(QUELDA_REMOTECONNECT, {.RemoteName = "127.0.0.1:12005"}); });
    EXPECT_STREQ(e.what(), "QUELDA Engine Error # 11280 A connection to the database server at "
                           "'127.0.0.1:12005' cannot be established");
    EXPECT_EQ(e.SocketErrorCode(), ECONNREFUSED);
    // OS and socket numbers are kept apart, so a socket failure leaves the OS number at 0.
    EXPECT_EQ(e.OSErrorCode(), 0);
    EXPECT_EQ(manager.LastSocketErrorNumber(), ECONNREFUSED);

    // The first raise used up the pending socket number, so this one reports 0 although it is a
    // connection error too.
    Caught([&] { manager.RaiseError(QUELDA_REMOTECOMMLOST, {.RemoteName = "127.0.0.1:12005"}); });
    EXPECT_EQ(manager.LastSocketErrorNumber(), 0);
}

// A thread's pending numbers are its own: another thread failing in between
// neither overwrites nor takes them.
TEST(EngineErrorTest, PendingNumbersBelongToTheirThread)
{
    TQUELDAEngineManager& manager = GetEngineManager();
    // The latches force one order: first sets its numbers, second sets its own, first raises,
    // second raises. With storage shared between threads, first would report second's EACCES and
    // ETIMEDOUT, and second would find the numbers already taken.
    std::latch firstSet(1), secondSet(1), firstRaised(1);
    // Starting at -1 tells a value that was never written from a number reported as 0.
    std::int32_t firstOS = -1, firstSocket = -1, secondOS = -1, secondSocket = -1;

    std::thread first([&] {
        kvx::SetOSLastError(ENOENT);
        const std::uint16_t code = manager.OSError();
        manager.SetSocketErrorNumber(ECONNRESET);
        firstSet.count_down();
        secondSet.wait();
        const EQUELDAEngineError e = Caught([&] { manager.RaiseError(code, {.TableName = "A"}); });
        // The results are only stored here; the main thread compares them after join, which makes
        // the writes visible to it.
        firstOS = e.OSErrorCode();
        firstSocket = e.SocketErrorCode();
        // Second may raise only now, so that first's raise has had its chance to reset the pending
        // numbers of both.
        firstRaised.count_down();
    });
    std::thread second([&] {
        firstSet.wait();
        kvx::SetOSLastError(EACCES);
        const std::uint16_t code = manager.OSError();
        manager.SetSocketErrorNumber(ETIMEDOUT);
        secondSet.count_down();
        firstRaised.wait();
        const EQUELDAEngineError e = Caught([&] { manager.RaiseError(code, {.TableName = "B"}); });
        secondOS = e.OSErrorCode();
        secondSocket = e.SocketErrorCode();
    });
    first.join();
    second.join();

    EXPECT_EQ(firstOS, ENOENT);
    EXPECT_EQ(firstSocket, ECONNRESET);
    EXPECT_EQ(secondOS, EACCES);
    EXPECT_EQ(secondSocket, ETIMEDOUT);
}

// Errors raised at once on many threads each carry their own context.
TEST(EngineErrorTest, ConcurrentErrorsKeepTheirOwnContext)
{
    constexpr int kThreads = 8;
    constexpr int kRaises = 200;
    // Each thread writes only its own element, so no lock is needed, and the main thread reads
    // them after the joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([t, &mismatches] {
            const std::string table = "Tabelle" + std::to_string(t);
            for (int i = 0; i < kRaises; ++i) {
                // Odd threads use ENOENT and even ones EACCES, so a number taken from a
                // neighbouring thread is noticed.
                kvx::SetOSLastError(t % 2 ? ENOENT : EACCES);
                const std::uint16_t code = GetEngineManager().OSError();
                try {
                    GetEngineManager().RaiseError(code, {.TableName = table, .Line = i});
                } catch (const EQUELDAEngineError& e) {
                    // The line number i ties the error to this very raise, the table name to this
                    // thread. The name is checked in the message as well, since the text is built
                    // separately from the fields.
                    const bool own = e.ErrorTableName() == table && e.ErrorLine() == i &&
                                     e.OSErrorCode() == (t % 2 ? ENOENT : EACCES) &&
                                     std::string(e.what()).find("'" + table + "'") != std::string::npos;
                    mismatches[t] += own ? 0 : 1;
                }
            }
        });
    }
    // All threads must have ended before the counts are read.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(EngineErrorTest, ConvertExceptionToCode)
{
    const TQUELDAEngineManager& manager = GetEngineManager();
    const EQUELDAEngineError engineError =
        Caught([] { GetEngineManager().RaiseError(QUELDA_LOCKED, {.TableName = "Adressen"}); });
    // An engine error gives back its own code. Anything else becomes QUELDA_OSUNKNOWN, even
    // bad_alloc, which does not map to QUELDA_OSENOMEM.
    EXPECT_EQ(manager.ConvertExceptionToCode(engineError), QUELDA_LOCKED);
    EXPECT_EQ(manager.ConvertExceptionToCode(rtl::EConvertError("'x' is not a valid date")),
              QUELDA_OSUNKNOWN);
    EXPECT_EQ(manager.ConvertExceptionToCode(std::bad_alloc()), QUELDA_OSUNKNOWN);
}

TEST(EngineErrorTest, EngineErrorIsARuntimeException)
{
    try {
        GetEngineManager().RaiseError(QUELDA_TABLEEXISTS, {.TableName = "Adressen"});
    } catch (const rtl::Exception& e) {
        // Catching by the base type must not lose the engine's message, so its beginning is looked
        // for in what().
        EXPECT_NE(std::string(e.what()).find("QUELDA Engine Error # 13060 The table '"),
                  std::string::npos);
        // Returning from the handler means that FAIL below is reached only if RaiseError comes
        // back without throwing.
        return;
    }
    FAIL() << "not caught as rtl::Exception";
}

} // namespace
