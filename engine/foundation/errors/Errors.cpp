// The engine's error vocabulary: the English text of every error code with
// the context fields that fill its placeholders, the constant names of the
// codes, the names of the remote request codes, and the engine exception.
#include "engine/foundation/errors/Errors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Context fields that fill a text's placeholders, in order: names go into
// "%s", numbers into "%u".
enum class A : std::uint8_t {
    // None must stay the first enumerator: its value is 0, which is what the elements of Args left
    // out of a table row are set to. A row naming two fields therefore ends in two None entries,
    // and an empty list is None throughout.
    None, Table, Database, Index, Field, User, Procedure, Event, Message, Server,
    Line, Column, SessionID, OSError,
};

// One row of kErrors, written as a plain aggregate so that the whole table is a compile-time
// constant and can be checked by the static_asserts below it. The strings are literals, so
// pointers to a row or its texts stay valid for the whole run.
struct ErrorEntry {
    std::uint16_t Code;
    // Must not be null, unlike Text: ErrorConstantName builds a std::string straight from it.
    const char* Name;            // constant name, "" when the code has none
    const char* Text;            // nullptr when the code has no text of its own
    // Filled from the front, in the order the placeholders stand in Text, and ended by the first
    // None or by the end of the array. Four is the limit for a text; the filter error uses it in
    // full with table, message, line and column.
    std::array<A, 4> Args;
};

// Yields the first two initialisers of a row, the number and its spelling, so the two cannot drift
// apart. NAMED(QUELDA_EOF) gives QUELDA_EOF, "QUELDA_EOF". Rows for codes without a constant write
// the bare number and "" instead.
#define NAMED(code) code, #code

// Sorted by code.
constexpr ErrorEntry kErrors[] = {
    {NAMED(QUELDA_NONE), nullptr, {}},
    {NAMED(QUELDA_BOF),
     "Beginning of table '%s' unexpectedly encountered", {A::Table}},
    {NAMED(QUELDA_EOF),
     "End of table '%s' unexpectedly encountered", {A::Table}},
    {NAMED(QUELDA_KEYORRECDELETED),
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {A::Table}},
    {NAMED(QUELDA_NOCURRREC),
     "No current record in the table '%s'", {A::Table}},
    {NAMED(QUELDA_RECNOTFOUND),
     "Record not found in the table '%s'", {A::Table}},
    {NAMED(QUELDA_ENDOFBLOB),
     "End of BLOB field in the table '%s' reached prematurely", {A::Table}},
    {NAMED(QUELDA_HEADERCORRUPT),
     "Header information corrupt in the table '%s'", {A::Table}},
    {NAMED(QUELDA_FILECORRUPT),
     "Data record buffers corrupt in the table '%s'", {A::Table}},
    {NAMED(QUELDA_MEMOCORRUPT),
     "BLOB block buffers corrupt in the table '%s'", {A::Table}},
    {NAMED(QUELDA_INDEXCORRUPT),
     "Index page buffers corrupt in the table '%s'", {A::Table}},
    {NAMED(QUELDA_READERR),
     "Error reading from the table or backup file '%s'", {A::Table}},
    {NAMED(QUELDA_WRITEERR),
     "Error writing to the table or backup file '%s'", {A::Table}},
    {NAMED(QUELDA_NOTDURABLE),
     "The change to the table or backup file '%s' is made, but it may not be on the disk (a sync failed)", {A::Table}},
    {NAMED(QUELDA_RECTOOBIG),
     "Maximum record size exceeded in the table '%s'", {A::Table}},
    {NAMED(QUELDA_TABLEFULL),
     "The table '%s' is full and cannot contain any more data", {A::Table}},
    {NAMED(QUELDA_DATABASEFULL),
     "The database '%s' is full and cannot contain any more tables", {A::Database}},
    {NAMED(QUELDA_INTERNALLIMIT),
     "Too many filters defined for the table '%s'", {A::Table}},
    {NAMED(QUELDA_INDEXLIMIT),
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {A::Table}},
    {NAMED(QUELDA_FLDLIMIT),
     "Maximum or minimum limits on number of fields exceeded in the table '%s'", {A::Table}},
    {NAMED(QUELDA_OPENBLOBLIMIT),
     "Too many BLOBs opened in the table '%s'", {A::Table}},
    {NAMED(QUELDA_NESTINGLIMIT),
     "Expression nested too deeply - %s at line %u, column %u", {A::Message, A::Line, A::Column}},
    {NAMED(QUELDA_BLOBLIMIT),
     "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {A::Table}},
    {NAMED(QUELDA_KEYVIOL),
     "Duplicate key found in the index '%s' of the table '%s'", {A::Index, A::Table}},
    {NAMED(QUELDA_MINVALERR),
     "The value for the field '%s' in the table '%s' is below the minimum allowable value", {A::Field, A::Table}},
    {NAMED(QUELDA_MAXVALERR),
     "The value for the field '%s' in the table '%s' is above the maximum allowable value", {A::Field, A::Table}},
    {NAMED(QUELDA_REQDERR),
     "A value must be provided for the field '%s' in the table '%s'", {A::Field, A::Table}},
    {NAMED(QUELDA_OUTOFRANGE),
     "Invalid field number or name '%s' specified for the table '%s'", {A::Field, A::Table}},
    {NAMED(QUELDA_PRIMARYKEYREDEFINE),
     "A primary index is already defined for the table '%s' and cannot be added again", {A::Table}},
    {NAMED(QUELDA_INVALIDBLOBOFFSET),
     "Invalid BLOB offset into the table '%s' specified", {A::Table}},
    {NAMED(QUELDA_INVALIDFLDTYPE),
     "Invalid field definition specified for the field '%s' in the table '%s'", {A::Field, A::Table}},
    {NAMED(QUELDA_INVALIDVCHKSTRUCT),
     "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {A::Field, A::Table}},
    {NAMED(QUELDA_INDEXNAMEREQUIRED),
     "The secondary index name is missing or not specified for the table '%s'", {A::Table}},
    {NAMED(QUELDA_INVALIDPASSWORD),
     "Password provided for the table '%s' is invalid", {A::Table}},
    {NAMED(QUELDA_INVALIDINDEXNAME),
     "Invalid secondary index name '%s' specified for the table '%s'", {A::Index, A::Table}},
    {NAMED(QUELDA_INVALIDIDXDESC),
     "Invalid field number '%s' specified in the index '%s' for the table '%s'", {A::Field, A::Index, A::Table}},
    {NAMED(QUELDA_INVALIDKEY),
     "Invalid key size specified in the index '%s' for the table '%s'", {A::Index, A::Table}},
    {NAMED(QUELDA_INDEXEXISTS),
     "The secondary index '%s' already exists for the table '%s'", {A::Index, A::Table}},
    {NAMED(QUELDA_INVALIDBLOBLEN),
     "Invalid BLOB length in the table '%s'", {A::Table}},
    {NAMED(QUELDA_INVALIDBLOBHANDLE),
     "Invalid BLOB handle for the table '%s' specified", {A::Table}},
    {NAMED(QUELDA_TABLEOPEN),
     "The table '%s' is already in use", {A::Table}},
    {NAMED(QUELDA_INVALIDFIELDNAME),
     "Invalid or duplicate field name '%s' specified for the table '%s'", {A::Field, A::Table}},
    {NAMED(QUELDA_NOSUCHFILTER),
     "Invalid filter handle specified for the table '%s'", {A::Table}},
    {NAMED(QUELDA_INVALIDFILTER),
     "Filter error for the table '%s' - %s at line %u, column %u", {A::Table, A::Message, A::Line, A::Column}},
    {NAMED(QUELDA_LOCKREADLOCK),
     "Cannot read lock the lock file for the database '%s'", {A::Database}},
    {NAMED(QUELDA_LOCKREADUNLOCK),
     "Cannot read unlock the lock file for the database '%s'", {A::Database}},
    {NAMED(QUELDA_LOCKWRITELOCK),
     "Cannot write lock the lock file for the database '%s'", {A::Database}},
    {NAMED(QUELDA_LOCKWRITEUNLOCK),
     "Cannot write unlock the lock file for the database '%s'", {A::Database}},
    {NAMED(QUELDA_READLOCK),
     "Cannot read lock the table '%s'", {A::Table}},
    {NAMED(QUELDA_READUNLOCK),
     "Cannot read unlock the table '%s'", {A::Table}},
    {NAMED(QUELDA_WRITELOCK),
     "Cannot write lock the table '%s'", {A::Table}},
    {NAMED(QUELDA_WRITEUNLOCK),
     "Cannot write unlock the table '%s'", {A::Table}},
    {NAMED(QUELDA_TRANSLOCK),
     "Transaction cannot lock the database '%s'", {A::Database}},
    {NAMED(QUELDA_TRANSUNLOCK),
     "Transaction cannot unlock the database '%s'", {A::Database}},
    {NAMED(QUELDA_LOCKED),
     "Cannot lock the table '%s'", {A::Table}},
    {NAMED(QUELDA_UNLOCKFAILED),
     "Cannot unlock the table or record in the table '%s'", {A::Table}},
    {10243, "",
     "Cannot lock the session (ID: %u)", {A::SessionID}},
    {NAMED(QUELDA_NEEDEXCLACCESS),
     "The table '%s' must be opened exclusively", {A::Table}},
    {NAMED(QUELDA_RECLOCKFAILED),
     "Cannot lock record in the table '%s'", {A::Table}},
    {NAMED(QUELDA_NOTSUFFTABLERIGHTS),
     "Insufficient rights to the table '%s', a password is required", {A::Table}},
    {NAMED(QUELDA_NOTABLOB),
     "Invalid BLOB field '%s' specified for the table '%s'", {A::Field, A::Table}},
    {NAMED(QUELDA_OSENOENT),
     "Table or backup file '%s' does not exist", {A::Table}},
    {NAMED(QUELDA_OSEMFILE),
     "Too many operating system files open while attempting to open the table '%s'", {A::Table}},
    {NAMED(QUELDA_OSEACCES),
     "Access denied to table or backup file '%s'", {A::Table}},
    {NAMED(QUELDA_OSEBADF),
     "Invalid operating system file handle for the table '%s'", {A::Table}},
    {NAMED(QUELDA_OSENOMEM),
     "There is insufficient operating system memory available for the current operation", {}},
    {NAMED(QUELDA_OSENODEV),
     "Access denied to logical operating system device for the table '%s'", {A::Table}},
    {NAMED(QUELDA_OSENOTSAM),
     "The table or backup file '%s' has been moved", {A::Table}},
    {NAMED(QUELDA_OSUNKNOWN),
     "An unknown operating system error %u occurred with the table or backup file '%s'", {A::OSError, A::Table}},
    {NAMED(QUELDA_FOREIGNFILE),
     "The file '%s' is a link or not the database's own file and is not used", {A::Table}},
    {NAMED(QUELDA_NOPRIVATEDIR),
     "No private folder for temporary tables can be made, neither in the temporary folder '%s' nor in the user's cache folder", {A::Message}},
    {NAMED(QUELDA_OTHERUSERSFILE),
     "The file '%s' belongs to the user '%s', is not the database's own file and is neither used nor removed", {A::Table, A::User}},
    {NAMED(QUELDA_REMOTECOMMLOST),
     "The connection to the database server at '%s' has been lost", {A::Server}},
    {NAMED(QUELDA_REMOTEENCRYPTREQ),
     "The database server at '%s' requires an encrypted connection", {A::Server}},
    {NAMED(QUELDA_REMOTETRANSROLLEDBACK),
     "The transaction on the database '%s' was rolled back by the database server at '%s' while the connection was lost, its changes are not saved", {A::Database, A::Server}},
    {NAMED(QUELDA_REMOTEUNKNOWN),
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {A::Message, A::Server}},
    {NAMED(QUELDA_REMOTECONNECT),
     "A connection to the database server at '%s' cannot be established", {A::Server}},
    {NAMED(QUELDA_REMOTENOLOGIN),
     "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {A::Server}},
    {NAMED(QUELDA_REMOTEMAXCONNECT),
     "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {A::Server}},
    {NAMED(QUELDA_REMOTEADDRESSBLOCK),
     "A connection to the database server at '%s' cannot be established, the client address is blocked", {A::Server}},
    {NAMED(QUELDA_REMOTECALLBACK), nullptr, {}},
    {NAMED(QUELDA_REMOTECALLBACKERR),
     "A server callback error occurred for the database server at '%s'", {A::Server}},
    {NAMED(QUELDA_REMOTEVERSION),
     "A call to the database server at '%s' failed, the client engine version does not match the server", {A::Server}},
    {NAMED(QUELDA_REMOTEINVLOGIN),
     "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {A::Server}},
    {NAMED(QUELDA_REMOTENOTAUTH),
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {A::User, A::Database, A::Server}},
    {NAMED(QUELDA_REMOTENOTADMIN),
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {A::User, A::Server}},
    {NAMED(QUELDA_REMOTEINVUSER),
     "The user name is either invalid or blank", {}},
    {NAMED(QUELDA_REMOTENOUSER),
     "The user '%s' does not exist on the database server at '%s'", {A::User, A::Server}},
    {NAMED(QUELDA_REMOTEDUPUSER),
     "The user '%s' already exists on the database server at '%s'", {A::User, A::Server}},
    {NAMED(QUELDA_REMOTEINVDB),
     "The database name or directory is either invalid or blank", {}},
    {NAMED(QUELDA_REMOTENODB),
     "The database '%s' does not exist on the database server at '%s'", {A::Database, A::Server}},
    {NAMED(QUELDA_REMOTEDUPDB),
     "The database '%s' already exists on the database server at '%s'", {A::Database, A::Server}},
    {NAMED(QUELDA_REMOTEINVDBUSER),
     "The database user name is either invalid or blank", {}},
    {NAMED(QUELDA_REMOTENODBUSER),
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {A::User, A::Database, A::Server}},
    {NAMED(QUELDA_REMOTEDUPDBUSER),
     "The database user '%s' already exists for the database '%s' on the database server at '%s'", {A::User, A::Database, A::Server}},
    {11299, "",
     "The procedure name is either invalid or blank", {}},
    {11300, "",
     "The procedure '%s' does not exist on the database server at '%s'", {A::Procedure, A::Server}},
    {11301, "",
     "The procedure '%s' already exists on the database server at '%s'", {A::Procedure, A::Server}},
    {11302, "",
     "The procedure user name is either invalid or blank", {}},
    {11303, "",
     "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", {A::User, A::Procedure, A::Server}},
    {11304, "",
     "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", {A::User, A::Procedure, A::Server}},
    {11305, "",
     "The event name is either invalid or blank", {}},
    {11306, "",
     "The event '%s' does not exist on the database server at '%s'", {A::Event, A::Server}},
    {11307, "",
     "The event '%s' already exists on the database server at '%s'", {A::Event, A::Server}},
    {NAMED(QUELDA_REMOTEINVREQUEST),
     "An invalid or unknown request was made to the database server at '%s'", {A::Server}},
    {NAMED(QUELDA_IMPORTERROR),
     "An error occurred during the import into the table '%s' - %s", {A::Table, A::Message}},
    {NAMED(QUELDA_EXPORTERROR),
     "An error occurred during the export from the table '%s' - %s", {A::Table, A::Message}},
    {NAMED(QUELDA_LOADSTREAMERROR),
     "An error occurred during the loading of a stream into the table '%s' - %s", {A::Table, A::Message}},
    {NAMED(QUELDA_SAVESTREAMERROR),
     "An error occurred during the saving of the table '%s' to a stream - %s", {A::Table, A::Message}},
    {NAMED(QUELDA_TRIGGERERROR),
     "An error occurred during a trigger on the table '%s' - %s", {A::Table, A::Message}},
    {11315, "",
     "An error occurred during a transaction trigger on the database '%s' - %s", {A::Database, A::Message}},
    {11316, "",
     "An error occurred during an SQL trigger on the database '%s' - %s", {A::Database, A::Message}},
    {NAMED(QUELDA_STATEMENTTIMELIMIT),
     "The statement was cancelled by the database server at '%s', it ran longer than the %s seconds the server allows a statement", {A::Server, A::Message}},
    {NAMED(QUELDA_STATEMENTMEMORYLIMIT),
     "The statement was cancelled by the database server at '%s', it needed more than the %s MiB of memory the server allows a statement", {A::Server, A::Message}},
    {NAMED(QUELDA_USERMEMORYLIMIT),
     "The statement was cancelled by the database server at '%s', the statements of the user '%s' needed more than the %s MiB of memory the server allows a user", {A::Server, A::User, A::Message}},
    {NAMED(QUELDA_REMOTELOSTWRITE),
     "A request of the transaction on the database '%s' was lost with the connection to the database server at '%s', the transaction was rolled back", {A::Database, A::Server}},
    {NAMED(QUELDA_REMOTENAMEHELD),
     "A connection to the database server at '%s' cannot be established, logins as '%s' are held for a while after failed logins", {A::Server, A::User}},
    {NAMED(QUELDA_SQLPARSE),
     "SQL parsing error - %s at line %u, column %u", {A::Message, A::Line, A::Column}},
    {NAMED(QUELDA_SQLEXEC),
     "SQL execution error - %s", {A::Message}},
    {NAMED(QUELDA_OLDVERSION),
     "The table '%s' is not the correct version", {A::Table}},
    {NAMED(QUELDA_BADSIGNATURE),
     "The table or backup file '%s' is not valid", {A::Table}},
    {NAMED(QUELDA_SEARCHCOLREQD),
     "Invalid field '%s' specified for the index '%s' in the table '%s'", {A::Field, A::Index, A::Table}},
    {NAMED(QUELDA_TABLEEXISTS),
     "The table '%s' already exists", {A::Table}},
    {NAMED(QUELDA_COMPRESS),
     "Error compressing data", {}},
    {NAMED(QUELDA_UNCOMPRESS),
     "Error uncompressing data", {}},
    {NAMED(QUELDA_CANNOTLOADLDDRV),
     "The locale support for the table '%s' is not available or installed", {A::Table}},
};

#undef NAMED

// Shares the member name Code with ErrorEntry, which is all that SortedByCode and Find ask of a
// row, so both tables use the same templates.
struct RequestEntry {
    std::uint16_t Code;
    const char* Name;
};

// Sorted by code.
constexpr RequestEntry kRequests[] = {
    {0, "REQUEST_CONNECTPARAMS"}, {1, "REQUEST_PING"}, {10, "REQUEST_RECONNECT"},
    {20, "REQUEST_LOGIN"}, {30, "REQUEST_LOGOUT"}, {40, "REQUEST_SESSIONPARAMS"},
    {41, "REQUEST_DELALLMEMTABLES"}, {50, "REQUEST_GETTABLENAMES"}, {60, "REQUEST_OPENDATADIR"},
    {70, "REQUEST_CLOSEDATADIR"}, {80, "REQUEST_ADDPASSWORD"}, {90, "REQUEST_DELPASSWORD"},
    {100, "REQUEST_DELALLPASSWORDS"}, {110, "REQUEST_STARTTRANS"}, {120, "REQUEST_COMMITTRANS"},
    {130, "REQUEST_ROLLBACKTRANS"}, {131, "REQUEST_BACKUP"}, {132, "REQUEST_BACKUPINFO"},
    {133, "REQUEST_RESTORE"}, {140, "REQUEST_CREATECURSOR"}, {150, "REQUEST_OPENCURSOR"},
    {160, "REQUEST_CLOSECURSOR"}, {170, "REQUEST_FREECURSOR"}, {180, "REQUEST_SETINDEXNAME"},
    {190, "REQUEST_SETTOBEGIN"}, {200, "REQUEST_SETTOEND"}, {210, "REQUEST_SETTORECNO"},
    {220, "REQUEST_SETTOCURSOR"}, {230, "REQUEST_GETCURRECORD"}, {240, "REQUEST_CLONECURRECORD"},
    {250, "REQUEST_GETNEXTRECORD"}, {260, "REQUEST_GETPRIORRECORD"}, {270, "REQUEST_APPENDRECORD"},
    {280, "REQUEST_MODIFYRECORD"}, {290, "REQUEST_DELETERECORD"}, {300, "REQUEST_CANCELRECORD"},
    {310, "REQUEST_FLUSHBUFFERS"}, {320, "REQUEST_FLUSHOSBUFFERS"}, {330, "REQUEST_REFRESH"},
    {340, "REQUEST_SETTOBOOKMARK"}, {350, "REQUEST_FIND"}, {360, "REQUEST_LOCATE"},
    {370, "REQUEST_SETRANGE"}, {380, "REQUEST_RESETRANGE"}, {390, "REQUEST_LOCKTABLE"},
    {400, "REQUEST_UNLOCKTABLE"}, {410, "REQUEST_UNLOCKRECORD"}, {420, "REQUEST_LOCKSEMAPHORE"},
    {430, "REQUEST_UNLOCKSEMAPHORE"}, {440, "REQUEST_GETDATAHEADER"}, {450, "REQUEST_TABLEEXISTS"},
    {451, "REQUEST_TABLESIZE"}, {470, "REQUEST_CREATETABLE"}, {480, "REQUEST_ALTERTABLE"},
    {490, "REQUEST_REPAIRTABLE"}, {500, "REQUEST_UPGRADETABLE"}, {510, "REQUEST_EMPTYTABLE"},
    {520, "REQUEST_DELETETABLE"}, {530, "REQUEST_RENAMETABLE"}, {540, "REQUEST_OPTIMIZETABLE"},
    {550, "REQUEST_COPYTABLE"}, {560, "REQUEST_IMPORTTABLE"}, {570, "REQUEST_EXPORTTABLE"},
    {580, "REQUEST_LOADFROMSTREAM"}, {590, "REQUEST_SAVETOSTREAM"},
    {600, "REQUEST_ADDPRIMARYINDEX"}, {610, "REQUEST_ADDSECONDARYINDEX"},
    {620, "REQUEST_DELETEINDEX"}, {630, "REQUEST_DELETEALLINDEXES"}, {640, "REQUEST_OPENBLOB"},
    {650, "REQUEST_FREEBLOB"}, {660, "REQUEST_FREEALLBLOBS"}, {670, "REQUEST_GETBLOB"},
    {680, "REQUEST_PUTBLOB"}, {690, "REQUEST_TRUNCATEBLOB"}, {700, "REQUEST_GETBLOBSIZE"},
    {710, "REQUEST_TEXTINDEXPARAMS"}, {720, "REQUEST_ADDEXPRFILTER"},
    {730, "REQUEST_ADDCALLBACKFILTER"}, {740, "REQUEST_DROPFILTER"},
    {750, "REQUEST_ACTIVATEFILTER"}, {760, "REQUEST_DEACTIVATEFILTER"},
    {770, "REQUEST_GETFILTEROPTIMIZELEVEL"}, {780, "REQUEST_CALLBACKRESPONSE"},
    {790, "REQUEST_CREATESTMT"}, {800, "REQUEST_PREPARESTMT"}, {810, "REQUEST_EXECUTESTMT"},
    {820, "REQUEST_FREESTMT"}, {830, "REQUEST_SAVERESULT"}, {850, "REQUEST_GETUSERNAMES"},
    {860, "REQUEST_ADDUSER"}, {870, "REQUEST_MODIFYUSER"}, {880, "REQUEST_DELETEUSER"},
    {890, "REQUEST_GETUSER"}, {900, "REQUEST_GETDBNAMES"}, {901, "REQUEST_GETPROCNAMES"},
    {910, "REQUEST_ADDDB"}, {911, "REQUEST_ADDPROC"}, {920, "REQUEST_MODIFYDB"},
    {921, "REQUEST_MODIFYPROC"}, {930, "REQUEST_DELETEDB"}, {931, "REQUEST_DELETEPROC"},
    {940, "REQUEST_GETDB"}, {941, "REQUEST_GETPROC"}, {950, "REQUEST_GETDBUSERNAMES"},
    {951, "REQUEST_GETPROCUSERNAMES"}, {960, "REQUEST_ADDDBUSER"}, {961, "REQUEST_ADDPROCUSER"},
    {970, "REQUEST_MODIFYDBUSER"}, {971, "REQUEST_MODIFYPROCUSER"}, {980, "REQUEST_DELETEDBUSER"},
    {981, "REQUEST_DELETEPROCUSER"}, {990, "REQUEST_GETDBUSER"}, {991, "REQUEST_GETPROCUSER"},
    {1000, "REQUEST_GETEVENTNAMES"}, {1010, "REQUEST_ADDEVENT"}, {1020, "REQUEST_MODIFYEVENT"},
    {1030, "REQUEST_DELETEEVENT"}, {1040, "REQUEST_GETEVENT"}, {1050, "REQUEST_MODIFYCONFIG"},
    {1060, "REQUEST_GETCONFIG"}, {1070, "REQUEST_GETLOGCOUNT"}, {1080, "REQUEST_GETLOGRECORD"},
    {1090, "REQUEST_GETSERVERNAME"}, {1100, "REQUEST_GETSERVERDESC"}, {1110, "REQUEST_STARTSERVER"},
    {1120, "REQUEST_STOPSERVER"}, {1130, "REQUEST_GETUPTIME"}, {1140, "REQUEST_GETMEMORYUSAGE"},
    {1150, "REQUEST_GETMAINPORT"}, {1160, "REQUEST_GETADMINPORT"}, {1170, "REQUEST_GETMAINADDRESS"},
    {1171, "REQUEST_GETMAINTHREADCACHESIZE"}, {1180, "REQUEST_GETADMINADDRESS"},
    {1181, "REQUEST_GETADMINTHREADCACHESIZE"}, {1190, "REQUEST_GETSESSIONS"},
    {1200, "REQUEST_GETCONNECTEDSESSIONS"}, {1210, "REQUEST_GETSESSIONINFO"},
    {1220, "REQUEST_DISCONNECTSESSION"}, {1230, "REQUEST_REMOVESESSION"},
    {1240, "REQUEST_GETDATETIME"}, {1250, "REQUEST_GETUTCDATETIME"}, {1251, "REQUEST_PROCEDURE"},
    {1270, "REQUEST_READNEXTRECORDBLOCK"}, {1280, "REQUEST_READPRIORRECORDBLOCK"},
    {1290, "REQUEST_READFIRSTRECORDBLOCK"}, {1300, "REQUEST_READLASTRECORDBLOCK"},
    {1310, "REQUEST_READABSOLUTERECORDBLOCK"}, {1320, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {1330, "REQUEST_REFRESHRECORDBLOCK"}, {1340, "REQUEST_ADDRECORDBLOCK"},
    {1350, "REQUEST_UPDATERECORDBLOCK"}, {1360, "REQUEST_DELETERECORDBLOCK"},
};

// Takes the table by reference to an array so that its length N is deduced and a row added later
// is checked without further edits.
template <typename Entry, std::size_t N>
constexpr bool SortedByCode(const Entry (&table)[N])
{
    // Compares each row with the one before it, hence the start at 1. The test is >=, so a code
    // entered twice fails just as one out of order does; with duplicates Find would reach only the
    // first of them.
    for (std::size_t i = 1; i < N; ++i)
        if (table[i - 1].Code >= table[i].Code)
            return false;
    // Tables of a single row end here too, since there is no pair to compare.
    return true;
}
// Every text has exactly one context field per placeholder.
constexpr bool PlaceholdersMatchArgs(const ErrorEntry& e)
{
    // A null Text leaves this at 0, so a row without a text passes only if it names no context
    // fields either.
    std::size_t placeholders = 0;
    // Looking at p[1] is within bounds even at the last character, where it is the terminator. The
    // test matches the one in ErrorText, and the two must change together: a placeholder letter
    // known to one only would make the counts here meaningless. Doubling the percent sign is no
    // escape in either: in "%%s" the second sign still starts a placeholder.
    for (const char* p = e.Text; p && *p; ++p)
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'u'))
            ++placeholders;
    // Counts up to the first None, so a field written after a None is not counted. The size test
    // comes first because a row with all four fields has no None to stop at.
    std::size_t args = 0;
    while (args < e.Args.size() && e.Args[args] != A::None)
        ++args;
    // For the duplicate key text there are two "%s" and the fields Index and Table, so 2 == 2
    // holds. Only the number is compared: whether the order of the fields suits the sentence, and
    // whether a "%u" stands for a number, is up to whoever writes the row.
    return placeholders == args;
}

// Reads kErrors directly, so it has to stand after the table. Being constexpr it runs in the
// static_assert below and costs nothing at run time.
constexpr bool AllPlaceholdersMatch()
{
    // The first row that does not match settles the result; the failed assertion does not tell
    // which row it was.
    for (const ErrorEntry& e : kErrors)
        if (!PlaceholdersMatchArgs(e))
            return false;
    return true;
}

// Find searches by halves and would miss codes in an unsorted table without any sign of it, so a
// row put in the wrong place stops the build instead.
static_assert(SortedByCode(kErrors));
// ErrorText takes one field for each placeholder it meets. With too few fields the text would show
// empty gaps, and with too many the last ones would never appear.
static_assert(AllPlaceholdersMatch());
// The request codes have gaps (0, 1, 10, 20 and so on), so they cannot serve as array indexes and
// are looked up by the same search.
static_assert(SortedByCode(kRequests));
// Guards against a row lost or added by accident, which the order check alone would let through.
// Adding a request means raising this number as well.
static_assert(std::size(kRequests) == 153);

// Looks a code up in either table. The result points into the constant table itself, so the caller
// neither frees nor copies it; nullptr means that the code is not listed.
template <typename Entry, std::size_t N>
const Entry* Find(const Entry (&table)[N], std::uint16_t code)
{
    // Gives the first row whose code is not below the one sought, in about eight comparisons for
    // tables of this size. The comparison takes a row on the left and a bare code on the right, so
    // no dummy row has to be built for the search.
    const Entry* it = std::lower_bound(std::begin(table), std::end(table), code,
                                       [](const Entry& e, std::uint16_t c) { return e.Code < c; });
    // The search always gives a position, even for a code that is not there, so the row found must
    // still be compared. Request code 2 lands on the row for 10 and yields nullptr; 2000 is above
    // all the rows and gives the end, which must be ruled out before it is read.
    return it != std::end(table) && it->Code == code ? it : nullptr;
}

// The text that takes the place of one placeholder. The field decides the form, not the letter
// after the percent sign. A name that the raiser left empty gives an empty string, so the sentence
// then shows '' in its place.
std::string ArgText(A arg, const kvx::EngineErrorContext& c)
{
    // "%u" shows a 32-bit number unsigned.
    auto number = [](std::int32_t v) { return std::to_string(static_cast<std::uint32_t>(v)); };
    // Has no default, so a compiler that warns about unhandled enumerators points here when a
    // context field is added to A without a case.
    switch (arg) {
    case A::Table: return c.TableName;
    case A::Database: return c.DatabaseName;
    case A::Index: return c.IndexName;
    case A::Field: return c.FieldName;
    case A::User: return c.UserName;
    case A::Procedure: return c.ProcedureName;
    case A::Event: return c.EventName;
    // Besides free wording this carries limits as ready text: the time and memory limit errors put
    // it before "seconds" and "MiB", which is why their placeholders are "%s".
    case A::Message: return c.Message;
    // The server's name in the texts comes from the context's RemoteName, so an error about a
    // server needs that field set.
    case A::Server: return c.RemoteName;
    // The detour through the unsigned type shows in negative values: -1 reads 4294967295, not -1.
    // Line, column and session ID all go through it.
    case A::Line: return number(c.Line);
    case A::Column: return number(c.Column);
    case A::SessionID: return number(c.SessionID);
    // strerrordesc_np is a GNU C library call that returns a constant, untranslated description,
    // or a null pointer for a number it does not know. No shared buffer is involved, so threads
    // raising errors at once do not disturb each other. Zero is not looked up, as the library
    // would describe it as success.
    case A::OSError: {
        // The number with the system's own words for it ("5 (Input/output
        // error)"), where the system has them.
        const char* words = c.OSErrorNumber != 0 ? ::strerrordesc_np(c.OSErrorNumber) : nullptr;
        // Without words the number stands alone: an error number of 0 gives just "0". The null
        // test has to come before the std::string is built, which may not be made from a null
        // pointer.
        return number(c.OSErrorNumber) + (words != nullptr ? " (" + std::string(words) + ")" : std::string());
    }
    // ErrorText does not get here for the rows of the table, because the check at compile time
    // makes placeholders and fields equal in number. The case keeps the switch complete.
    case A::None: break;
    }
    // Reached through None, and gives every path a return value.
    return {};
}

} // namespace

namespace kvx {

// Builds the text in one pass over the row's template: ordinary characters are copied, and each
// placeholder takes the next context field. Values put in are not scanned again, so a table that
// is itself called "%s" appears under that name and uses up no further field.
std::string ErrorText(std::uint16_t ErrorCode, const EngineErrorContext& Context)
{
    // The row belongs to the constant table, so it may be used without a lock and outlives this
    // call.
    const ErrorEntry* entry = Find(kErrors, ErrorCode);
    // Covers two cases: a code that is not in the table, and one listed without a text, such as
    // QUELDA_NONE or QUELDA_REMOTECALLBACK. The context is left out of the answer in both; the
    // number itself is added by the exception's constructor.
    if (!entry || !entry->Text)
        return "An unknown error occurred";

    std::string out;
    // Index of the field for the next placeholder. It moves on only when a placeholder is
    // replaced, which ties the order of Args to the order in the sentence.
    std::size_t next = 0;
    // Ends at the terminator; the null text was turned away above, so p can be read at once.
    for (const char* p = entry->Text; *p; ++p) {
        // The last condition keeps the read of Args inside its four elements. The compile-time
        // check already bounds the placeholders, so it matters only if that check is ever
        // loosened; a surplus placeholder would then be copied as it stands.
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'u') && next < entry->Args.size()) {
            // For a duplicate key with index "ByName" and table "Orders", the first placeholder
            // takes Args[0] and the second Args[1]: "Duplicate key found in the index 'ByName' of
            // the table 'Orders'".
            out += ArgText(entry->Args[next++], Context);
            // Skips the percent sign, and the loop's own step then skips the letter. Without this
            // line the letter would be printed after the value, as in 'Orderss'.
            ++p;
        } else {
            // Also takes a percent sign that is not followed by s or u, which is printed
            // unchanged.
            out += *p;
        }
    }
    // A lost connection the server ended itself says why (a stop of the
    // server): its reason follows the client's own words.
    if (ErrorCode == QUELDA_REMOTECOMMLOST && !Context.Message.empty())
        out += " (" + Context.Message + ")";
    // Comes after the reason is appended so that the limit holds for the whole text. It counts
    // bytes and cuts from the end, so what is lost first is the reason or the tail of the
    // sentence, not its beginning.
    if (out.size() > MaxErrorTextLength)
        out.resize(MaxErrorTextLength);
    // The limit covers this text only; the exception puts its own prefix in front of it, so its
    // message can be longer.
    return out;
}

// The spelling of the constant for a code, for showing beside or instead of the number. Codes
// without a text still have their name here: 0 gives "QUELDA_NONE", though ErrorText calls it
// unknown.
std::string ErrorConstantName(std::uint16_t ErrorCode)
{
    const ErrorEntry* entry = Find(kErrors, ErrorCode);
    // An empty result has two meanings the caller cannot tell apart: the code is not listed, or it
    // is listed without a constant, as 10243 is.
    return entry ? entry->Name : "";
}

// Unlike error code 0, request code 0 is an ordinary entry, REQUEST_CONNECTPARAMS, so it must not
// be used as a mark for "no request".
std::string RequestName(std::uint16_t RequestCode)
{
    const RequestEntry* entry = Find(kRequests, RequestCode);
    // Every request row has a name, so an empty string here means just that the code is unknown. A
    // caller that shows it may want to add the number.
    return entry ? entry->Name : "";
}

} // namespace kvx

// The base class is initialised before the members, so the message is composed from Context while
// it is still whole, and only then is Context moved into FContext. Reading FContext in the base
// initialiser would touch a member not yet constructed. The message is fixed at this point: for
// error 13060 on the table "Orders" it is "QUELDA Engine Error # 13060 The table 'Orders' already
// exists". Context fields have to be filled in before the exception is made, as setting them later
// does not change the text.
EQUELDAEngineError::EQUELDAEngineError(kvx::EngineErrorContext Context)
    : rtl::Exception("QUELDA Engine Error # " + std::to_string(Context.ErrorNumber) + " " +
                     kvx::ErrorText(Context.ErrorNumber, Context)),
      FContext(std::move(Context))
{
}
