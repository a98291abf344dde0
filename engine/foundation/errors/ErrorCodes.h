// Engine error codes: the 16-bit numbers that every engine failure carries,
// on disk-level operations, in cursors, in SQL and on the wire. Their texts
// live with the error machinery (Errors.h).
#pragma once

#include <cstdint>

inline constexpr std::uint16_t QUELDA_NONE = 0;
inline constexpr std::uint16_t QUELDA_BOF = 8705;
inline constexpr std::uint16_t QUELDA_EOF = 8706;
inline constexpr std::uint16_t QUELDA_KEYORRECDELETED = 8708;
inline constexpr std::uint16_t QUELDA_NOCURRREC = 8709;
inline constexpr std::uint16_t QUELDA_RECNOTFOUND = 8710;
inline constexpr std::uint16_t QUELDA_ENDOFBLOB = 8711;
inline constexpr std::uint16_t QUELDA_HEADERCORRUPT = 8961;
inline constexpr std::uint16_t QUELDA_FILECORRUPT = 8962;
inline constexpr std::uint16_t QUELDA_MEMOCORRUPT = 8963;
inline constexpr std::uint16_t QUELDA_INDEXCORRUPT = 8965;
inline constexpr std::uint16_t QUELDA_READERR = 9217;
inline constexpr std::uint16_t QUELDA_WRITEERR = 9218;
// The change is made (past its commit point), but a sync after it failed:
// it may not survive a crash of the system.
inline constexpr std::uint16_t QUELDA_NOTDURABLE = 9219;
inline constexpr std::uint16_t QUELDA_RECTOOBIG = 9477;
inline constexpr std::uint16_t QUELDA_TABLEFULL = 9479;
inline constexpr std::uint16_t QUELDA_DATABASEFULL = 9480;
inline constexpr std::uint16_t QUELDA_INTERNALLIMIT = 9482;
inline constexpr std::uint16_t QUELDA_INDEXLIMIT = 9487;
inline constexpr std::uint16_t QUELDA_FLDLIMIT = 9492;
inline constexpr std::uint16_t QUELDA_OPENBLOBLIMIT = 9494;
// An expression or statement nested more deeply than the engine reads
// (parentheses, functions, operators, sub-selects): refused before its
// walk could run out of stack.
inline constexpr std::uint16_t QUELDA_NESTINGLIMIT = 9495;
inline constexpr std::uint16_t QUELDA_BLOBLIMIT = 9498;
inline constexpr std::uint16_t QUELDA_KEYVIOL = 9729;
inline constexpr std::uint16_t QUELDA_MINVALERR = 9730;
inline constexpr std::uint16_t QUELDA_MAXVALERR = 9731;
inline constexpr std::uint16_t QUELDA_REQDERR = 9732;
inline constexpr std::uint16_t QUELDA_OUTOFRANGE = 9985;
inline constexpr std::uint16_t QUELDA_PRIMARYKEYREDEFINE = 9993;
inline constexpr std::uint16_t QUELDA_INVALIDBLOBOFFSET = 9998;
inline constexpr std::uint16_t QUELDA_INVALIDFLDTYPE = 10000;
inline constexpr std::uint16_t QUELDA_INVALIDVCHKSTRUCT = 10006;
inline constexpr std::uint16_t QUELDA_INDEXNAMEREQUIRED = 10010;
inline constexpr std::uint16_t QUELDA_INVALIDPASSWORD = 10015;
inline constexpr std::uint16_t QUELDA_INVALIDINDEXNAME = 10022;
inline constexpr std::uint16_t QUELDA_INVALIDIDXDESC = 10023;
inline constexpr std::uint16_t QUELDA_INVALIDKEY = 10026;
inline constexpr std::uint16_t QUELDA_INDEXEXISTS = 10027;
inline constexpr std::uint16_t QUELDA_INVALIDBLOBLEN = 10029;
inline constexpr std::uint16_t QUELDA_INVALIDBLOBHANDLE = 10030;
inline constexpr std::uint16_t QUELDA_TABLEOPEN = 10031;
inline constexpr std::uint16_t QUELDA_INVALIDFIELDNAME = 10038;
inline constexpr std::uint16_t QUELDA_NOSUCHFILTER = 10050;
inline constexpr std::uint16_t QUELDA_INVALIDFILTER = 10051;
inline constexpr std::uint16_t QUELDA_LOCKREADLOCK = 10221;
inline constexpr std::uint16_t QUELDA_LOCKREADUNLOCK = 10222;
inline constexpr std::uint16_t QUELDA_LOCKWRITELOCK = 10223;
inline constexpr std::uint16_t QUELDA_LOCKWRITEUNLOCK = 10224;
inline constexpr std::uint16_t QUELDA_READLOCK = 10225;
inline constexpr std::uint16_t QUELDA_READUNLOCK = 10226;
inline constexpr std::uint16_t QUELDA_WRITELOCK = 10227;
inline constexpr std::uint16_t QUELDA_WRITEUNLOCK = 10228;
inline constexpr std::uint16_t QUELDA_TRANSLOCK = 10229;
inline constexpr std::uint16_t QUELDA_TRANSUNLOCK = 10230;
inline constexpr std::uint16_t QUELDA_LOCKED = 10241;
inline constexpr std::uint16_t QUELDA_UNLOCKFAILED = 10242;
inline constexpr std::uint16_t QUELDA_NEEDEXCLACCESS = 10253;
inline constexpr std::uint16_t QUELDA_RECLOCKFAILED = 10258;
inline constexpr std::uint16_t QUELDA_NOTSUFFTABLERIGHTS = 10498;
inline constexpr std::uint16_t QUELDA_NOTABLOB = 10753;
inline constexpr std::uint16_t QUELDA_OSENOENT = 11010;
inline constexpr std::uint16_t QUELDA_OSEMFILE = 11012;
inline constexpr std::uint16_t QUELDA_OSEACCES = 11013;
inline constexpr std::uint16_t QUELDA_OSEBADF = 11014;
inline constexpr std::uint16_t QUELDA_OSENOMEM = 11016;
inline constexpr std::uint16_t QUELDA_OSENODEV = 11023;
inline constexpr std::uint16_t QUELDA_OSENOTSAM = 11025;
inline constexpr std::uint16_t QUELDA_OSUNKNOWN = 11047;
// A file of a database folder that is not the engine's own (a symbolic
// link, no regular file, or not in the engine's format): never used.
inline constexpr std::uint16_t QUELDA_FOREIGNFILE = 11048;
// No private folder for the session's temporary tables could be made.
inline constexpr std::uint16_t QUELDA_NOPRIVATEDIR = 11049;
// A file of another user under a name of the engine's files in a
// database folder, which that user could have put there but which nobody
// who may not write the table may make: neither used, written nor
// removed. The error carries the file (table name) and its owner (user
// name).
inline constexpr std::uint16_t QUELDA_OTHERUSERSFILE = 11050;
inline constexpr std::uint16_t QUELDA_REMOTECOMMLOST = 11276;
inline constexpr std::uint16_t QUELDA_REMOTEENCRYPTREQ = 11277;
// The server rolled back the client's transaction while the client was
// away (its connection dropped longer than the server keeps one open): the
// commit the client asks for cannot be made, and nothing of it is stored.
inline constexpr std::uint16_t QUELDA_REMOTETRANSROLLEDBACK = 11278;
inline constexpr std::uint16_t QUELDA_REMOTEUNKNOWN = 11279;
inline constexpr std::uint16_t QUELDA_REMOTECONNECT = 11280;
inline constexpr std::uint16_t QUELDA_REMOTENOLOGIN = 11281;
inline constexpr std::uint16_t QUELDA_REMOTEMAXCONNECT = 11282;
inline constexpr std::uint16_t QUELDA_REMOTEADDRESSBLOCK = 11283;
inline constexpr std::uint16_t QUELDA_REMOTECALLBACK = 11284;
inline constexpr std::uint16_t QUELDA_REMOTECALLBACKERR = 11285;
inline constexpr std::uint16_t QUELDA_REMOTEVERSION = 11286;
inline constexpr std::uint16_t QUELDA_REMOTEINVLOGIN = 11287;
inline constexpr std::uint16_t QUELDA_REMOTENOTAUTH = 11288;
inline constexpr std::uint16_t QUELDA_REMOTENOTADMIN = 11289;
inline constexpr std::uint16_t QUELDA_REMOTEINVUSER = 11290;
inline constexpr std::uint16_t QUELDA_REMOTENOUSER = 11291;
inline constexpr std::uint16_t QUELDA_REMOTEDUPUSER = 11292;
inline constexpr std::uint16_t QUELDA_REMOTEINVDB = 11293;
inline constexpr std::uint16_t QUELDA_REMOTENODB = 11294;
inline constexpr std::uint16_t QUELDA_REMOTEDUPDB = 11295;
inline constexpr std::uint16_t QUELDA_REMOTEINVDBUSER = 11296;
inline constexpr std::uint16_t QUELDA_REMOTENODBUSER = 11297;
inline constexpr std::uint16_t QUELDA_REMOTEDUPDBUSER = 11298;
inline constexpr std::uint16_t QUELDA_REMOTEINVREQUEST = 11308;
inline constexpr std::uint16_t QUELDA_IMPORTERROR = 11309;
inline constexpr std::uint16_t QUELDA_EXPORTERROR = 11310;
inline constexpr std::uint16_t QUELDA_LOADSTREAMERROR = 11312;
inline constexpr std::uint16_t QUELDA_SAVESTREAMERROR = 11313;
inline constexpr std::uint16_t QUELDA_TRIGGERERROR = 11314;
// The database server cancelled a statement beyond the bounds its
// configuration sets: its time, its memory, or the memory of its user's
// statements together.
inline constexpr std::uint16_t QUELDA_STATEMENTTIMELIMIT = 11320;
inline constexpr std::uint16_t QUELDA_STATEMENTMEMORYLIMIT = 11321;
inline constexpr std::uint16_t QUELDA_USERMEMORYLIMIT = 11322;
// A request of a remote transaction that may have written rows of it lost
// its answer with the connection, so that the client cannot know whether
// it ran: the transaction is not committed as if it were whole but rolled
// back, and nothing of it is stored.
inline constexpr std::uint16_t QUELDA_REMOTELOSTWRITE = 11323;
// The database server holds logins of a user name for a while after failed
// logins of that name (a stranger guesses its password): every login of it
// is refused so until the hold ends, the right password too.
inline constexpr std::uint16_t QUELDA_REMOTENAMEHELD = 11326;
inline constexpr std::uint16_t QUELDA_SQLPARSE = 11949;
inline constexpr std::uint16_t QUELDA_SQLEXEC = 11950;
inline constexpr std::uint16_t QUELDA_OLDVERSION = 12035;
inline constexpr std::uint16_t QUELDA_BADSIGNATURE = 12036;
inline constexpr std::uint16_t QUELDA_SEARCHCOLREQD = 12292;
inline constexpr std::uint16_t QUELDA_TABLEEXISTS = 13060;
inline constexpr std::uint16_t QUELDA_COMPRESS = 15001;
inline constexpr std::uint16_t QUELDA_UNCOMPRESS = 15002;
inline constexpr std::uint16_t QUELDA_CANNOTLOADLDDRV = 15878;
