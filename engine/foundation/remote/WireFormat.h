// Remote wire format: the 27-byte message header shared by requests and
// replies, the request codes, the engine versions that change the format,
// and the bounds every reader checks a message against. Headers are read and
// written field by field, little-endian; nothing here keeps state.
#pragma once

#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/errors/ErrorCodes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Header of one message. In a request `Code` is the request code and
// `ParamSize` the body length as sent (`RequestParamSize`); in a reply `Code`
// is the result code (0, 11284 for a callback, else an engine error) and
// `ParamSize` the `ResultSize`.
struct TQUELDAMessageHeader {
    TMD5Digest Signature;          // offset 0, 16 bytes
    std::int32_t TotalSize = 0;    // offset 16: header, body and padding
    std::uint8_t Compression = 0;  // offset 20
    std::uint16_t Code = 0;        // offset 21
    std::int32_t ParamSize = 0;    // offset 23: body length as sent
};
using TQUELDARequestHeader = TQUELDAMessageHeader;
using TQUELDAReplyHeader = TQUELDAMessageHeader;

namespace kvx::wire {

inline constexpr std::int32_t HeaderSize = 27;
// Bytes read before the size of a message is known: signature and total size.
inline constexpr std::int32_t FrameSize = 20;
// The smallest message: a header rounded up to whole 8-byte blocks.
inline constexpr std::int32_t MinMessageSize = 32;
// Buffers grow in these steps, and messages are moved in pieces of this size.
inline constexpr std::int32_t BufferBlock = 65536;
// The largest message (and the largest inflated body) a reader accepts.
inline constexpr std::int32_t MaxMessageSize = 256 * 1024 * 1024;

// Writes / reads the 27 header bytes at Buffer (BufferSize bytes long).
void WriteHeader(std::uint8_t* Buffer, std::int32_t BufferSize, const TQUELDAMessageHeader& Header);
TQUELDAMessageHeader ReadHeader(const std::uint8_t* Buffer, std::int32_t BufferSize);

// The level of a message's body, and the level its sender asks for the
// answer: a byte below 10 is both; otherwise its units and its tens.
inline constexpr std::uint8_t BodyLevel(std::uint8_t CompressionByte)
{
    return CompressionByte < 10 ? CompressionByte : static_cast<std::uint8_t>(CompressionByte % 10);
}
inline constexpr std::uint8_t RequestedLevel(std::uint8_t CompressionByte)
{
    return CompressionByte < 10 ? CompressionByte : static_cast<std::uint8_t>(CompressionByte / 10);
}

// Engine versions are Currency values: the version times 10,000.
inline constexpr std::int64_t EngineVersion = 44800;  // 4.48
inline constexpr std::int64_t VersionLineAndColumn = 40900;
inline constexpr std::int64_t VersionSmallBodies = 41100;
inline constexpr std::int64_t VersionKeepTablesOpen = 41700;
inline constexpr std::int64_t VersionCacheErrorRetrying = 41900;
inline constexpr std::int64_t VersionMemoryTables = 42000;
inline constexpr std::int64_t VersionBuildNumber = 42300;
inline constexpr std::int64_t VersionUniqueID = 43800;
inline constexpr std::int64_t VersionFilterCursorHandle = 44000;
inline constexpr std::int64_t VersionTransactionTables = 40600;
inline constexpr std::int64_t VersionTablePassword = 41600;
inline constexpr std::int64_t VersionOldExpressionTokens = 40500;
// Filter requests: the activation's execution time (4.06), and the unused
// byte before calculate-costs that clients before 4.11 send.
inline constexpr std::int64_t VersionFilterExecutionTime = 40600;
inline constexpr std::int64_t VersionFilterWithoutSpareByte = 41100;

// The edition text the server sends in its connect reply.
inline constexpr const char* ServerEdition = "DEVIZODODADO";

// The login salt: servers of this engine send, to clients from 4.38, one
// more string item of LoginSaltSize random bytes after the unique ID in
// their connect reply, new for every connection. A client that reads one
// enciphers its login block under the MD5 of the encryption key's digest
// followed by the salt (SaltedLoginKey) and sends LoginSaltedMarker as a
// string item after the block, so that a login recorded on one connection
// does not log in on another. Peers that know nothing of it send and read
// the login as before (docs/remote-protocol.md, "Logins").
inline constexpr std::size_t LoginSaltSize = 16;
inline constexpr std::string_view LoginSaltedMarker = "KVX-SALTED-LOGIN";
inline std::array<std::uint8_t, 16> SaltedLoginKey(const TMD5Digest& Key, const std::string& Salt)
{
    const auto bytes = Key.Bytes();
    std::string keyed(bytes.begin(), bytes.end());
    keyed += Salt;
    return MD5String(keyed).Bytes();
}

// A refused login on an encrypted connection: the server sends the
// refusal plain (neither enciphered nor compressed, without a body) and
// answers a request it cannot decipher (a client with another key) with
// the same refusal, so that its answer does not tell whether the key was
// right. Only these codes come plain, and only as the answer to a login.
inline constexpr bool IsPlainLoginRefusalCode(std::uint16_t Code)
{
    return Code == QUELDA_REMOTENOLOGIN || Code == QUELDA_REMOTEMAXCONNECT || Code == QUELDA_REMOTEADDRESSBLOCK ||
           Code == QUELDA_REMOTEINVLOGIN || Code == QUELDA_REMOTENAMEHELD;
}
inline bool IsPlainLoginRefusal(const TQUELDAMessageHeader& Header)
{
    return Header.Compression == 0 && Header.ParamSize == 0 && Header.TotalSize == MinMessageSize &&
           IsPlainLoginRefusalCode(Header.Code);
}

} // namespace kvx::wire

// Request codes (their names: TranslateRequestConstant).
enum : std::uint16_t {
    REQUEST_CONNECTPARAMS = 0,
    REQUEST_PING = 1,
    REQUEST_RECONNECT = 10,
    REQUEST_LOGIN = 20,
    REQUEST_LOGOUT = 30,
    REQUEST_SESSIONPARAMS = 40,
    REQUEST_DELALLMEMTABLES = 41,
    REQUEST_GETTABLENAMES = 50,
    REQUEST_OPENDATADIR = 60,
    REQUEST_CLOSEDATADIR = 70,
    REQUEST_ADDPASSWORD = 80,
    REQUEST_DELPASSWORD = 90,
    REQUEST_DELALLPASSWORDS = 100,
    REQUEST_STARTTRANS = 110,
    REQUEST_COMMITTRANS = 120,
    REQUEST_ROLLBACKTRANS = 130,
    REQUEST_BACKUP = 131,
    REQUEST_BACKUPINFO = 132,
    REQUEST_RESTORE = 133,
    REQUEST_CREATECURSOR = 140,
    REQUEST_OPENCURSOR = 150,
    REQUEST_CLOSECURSOR = 160,
    REQUEST_FREECURSOR = 170,
    REQUEST_SETINDEXNAME = 180,
    REQUEST_SETTOBEGIN = 190,
    REQUEST_SETTOEND = 200,
    REQUEST_SETTORECNO = 210,
    REQUEST_SETTOCURSOR = 220,
    REQUEST_GETCURRECORD = 230,
    REQUEST_CLONECURRECORD = 240,
    REQUEST_GETNEXTRECORD = 250,
    REQUEST_GETPRIORRECORD = 260,
    REQUEST_APPENDRECORD = 270,
    REQUEST_MODIFYRECORD = 280,
    REQUEST_DELETERECORD = 290,
    REQUEST_CANCELRECORD = 300,
    REQUEST_FLUSHBUFFERS = 310,
    REQUEST_FLUSHOSBUFFERS = 320,
    REQUEST_REFRESH = 330,
    REQUEST_SETTOBOOKMARK = 340,
    REQUEST_FIND = 350,
    REQUEST_LOCATE = 360,
    REQUEST_SETRANGE = 370,
    REQUEST_RESETRANGE = 380,
    REQUEST_LOCKTABLE = 390,
    REQUEST_UNLOCKTABLE = 400,
    REQUEST_UNLOCKRECORD = 410,
    REQUEST_LOCKSEMAPHORE = 420,
    REQUEST_UNLOCKSEMAPHORE = 430,
    REQUEST_GETDATAHEADER = 440,
    REQUEST_TABLEEXISTS = 450,
    REQUEST_TABLESIZE = 451,
    REQUEST_OPENBLOB = 640,
    REQUEST_FREEBLOB = 650,
    REQUEST_FREEALLBLOBS = 660,
    REQUEST_GETBLOB = 670,
    REQUEST_PUTBLOB = 680,
    REQUEST_TRUNCATEBLOB = 690,
    REQUEST_GETBLOBSIZE = 700,
    REQUEST_TEXTINDEXPARAMS = 710,
    REQUEST_ADDEXPRFILTER = 720,
    REQUEST_ADDCALLBACKFILTER = 730,
    REQUEST_DROPFILTER = 740,
    REQUEST_ACTIVATEFILTER = 750,
    REQUEST_DEACTIVATEFILTER = 760,
    REQUEST_GETFILTEROPTIMIZELEVEL = 770,
    REQUEST_CALLBACKRESPONSE = 780,
    REQUEST_MODIFYUSERPASSWORD = 840,
    REQUEST_GETUSERNAMES = 850,
    REQUEST_ADDUSER = 860,
    REQUEST_MODIFYUSER = 870,
    REQUEST_DELETEUSER = 880,
    REQUEST_GETUSER = 890,
    REQUEST_GETDBNAMES = 900,
    REQUEST_GETPROCNAMES = 901,
    REQUEST_ADDDB = 910,
    REQUEST_ADDPROC = 911,
    REQUEST_MODIFYDB = 920,
    REQUEST_MODIFYPROC = 921,
    REQUEST_DELETEDB = 930,
    REQUEST_DELETEPROC = 931,
    REQUEST_GETDB = 940,
    REQUEST_GETPROC = 941,
    REQUEST_GETDBUSERNAMES = 950,
    REQUEST_GETPROCUSERNAMES = 951,
    REQUEST_ADDDBUSER = 960,
    REQUEST_ADDPROCUSER = 961,
    REQUEST_MODIFYDBUSER = 970,
    REQUEST_MODIFYPROCUSER = 971,
    REQUEST_DELETEDBUSER = 980,
    REQUEST_DELETEPROCUSER = 981,
    REQUEST_GETDBUSER = 990,
    REQUEST_GETPROCUSER = 991,
    REQUEST_GETEVENTNAMES = 1000,
    REQUEST_ADDEVENT = 1010,
    REQUEST_MODIFYEVENT = 1020,
    REQUEST_DELETEEVENT = 1030,
    REQUEST_GETEVENT = 1040,
    REQUEST_MODIFYCONFIG = 1050,
    REQUEST_GETCONFIG = 1060,
    REQUEST_GETLOGCOUNT = 1070,
    REQUEST_GETLOGRECORD = 1080,
    REQUEST_GETSERVERNAME = 1090,
    REQUEST_GETSERVERDESC = 1100,
    REQUEST_STARTSERVER = 1110,
    REQUEST_STOPSERVER = 1120,
    REQUEST_GETUPTIME = 1130,
    REQUEST_GETMEMORYUSAGE = 1140,
    REQUEST_GETMAINPORT = 1150,
    REQUEST_GETADMINPORT = 1160,
    REQUEST_GETMAINADDRESS = 1170,
    REQUEST_GETMAINTHREADCACHESIZE = 1171,
    REQUEST_GETADMINADDRESS = 1180,
    REQUEST_GETADMINTHREADCACHESIZE = 1181,
    REQUEST_GETSESSIONS = 1190,
    REQUEST_GETCONNECTEDSESSIONS = 1200,
    REQUEST_GETSESSIONINFO = 1210,
    REQUEST_DISCONNECTSESSION = 1220,
    REQUEST_REMOVESESSION = 1230,
    REQUEST_GETDATETIME = 1240,
    REQUEST_GETUTCDATETIME = 1250,
    REQUEST_PROCEDURE = 1251,
    REQUEST_READNEXTRECORDBLOCK = 1270,
    REQUEST_READPRIORRECORDBLOCK = 1280,
    REQUEST_READFIRSTRECORDBLOCK = 1290,
    REQUEST_READLASTRECORDBLOCK = 1300,
    REQUEST_READABSOLUTERECORDBLOCK = 1310,
    REQUEST_READBOOKMARKRECORDBLOCK = 1320,
    REQUEST_REFRESHRECORDBLOCK = 1330,
    REQUEST_ADDRECORDBLOCK = 1340,
    REQUEST_UPDATERECORDBLOCK = 1350,
    REQUEST_DELETERECORDBLOCK = 1360,
};

// Callback kinds: the first item of a message with result code 11284.
enum : std::uint16_t {
    QUELDA_CALLBACK_PASSWORD = 0,
    QUELDA_CALLBACK_FILTER = 1,
    QUELDA_CALLBACK_PROGRESS = 2,
    QUELDA_CALLBACK_ABORTPROGRESS = 3,
    QUELDA_CALLBACK_STEPPEDPROGRESS = 4,
    QUELDA_CALLBACK_LOG = 5,
    QUELDA_CALLBACK_DATALOST = 6,
    QUELDA_CALLBACK_PROCEDUREPROGRESS = 7,
    QUELDA_CALLBACK_CACHEERROR = 8,
};

// Maintenance, stream and import/export requests.
enum : std::uint16_t {
    REQUEST_CREATETABLE = 470,
    REQUEST_ALTERTABLE = 480,
    REQUEST_REPAIRTABLE = 490,
    REQUEST_UPGRADETABLE = 500,
    REQUEST_EMPTYTABLE = 510,
    REQUEST_DELETETABLE = 520,
    REQUEST_RENAMETABLE = 530,
    REQUEST_OPTIMIZETABLE = 540,
    REQUEST_COPYTABLE = 550,
    REQUEST_IMPORTTABLE = 560,
    REQUEST_EXPORTTABLE = 570,
    REQUEST_LOADFROMSTREAM = 580,
    REQUEST_SAVETOSTREAM = 590,
    REQUEST_ADDPRIMARYINDEX = 600,
    REQUEST_ADDSECONDARYINDEX = 610,
    REQUEST_DELETEINDEX = 620,
    REQUEST_DELETEALLINDEXES = 630,
};

// Statement requests.
enum : std::uint16_t {
    REQUEST_CREATESTMT = 790,
    REQUEST_PREPARESTMT = 800,
    REQUEST_EXECUTESTMT = 810,
    REQUEST_FREESTMT = 820,
    REQUEST_SAVERESULT = 830,
};

namespace kvx::wire {
// Versions from which statement requests and replies carry an item.
inline constexpr std::int64_t VersionStatementTableName = 40100;
inline constexpr std::int64_t VersionParameterCount = 40300;   // later than this
inline constexpr std::int64_t VersionPlan = 41100;
inline constexpr std::int64_t VersionResultDatabaseHandle = 42400;
inline constexpr std::int64_t VersionParameterTrees = 44600;   // later than this
} // namespace kvx::wire
