// libcurl behind the transfer calls. Every handle lives for one call; the
// library itself is set up once per process.
#include "platform/ui/net/Transfer.h"

#include "platform/ui/system/WholeFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace ui {

namespace {

// call_once makes threads that arrive together wait until the library is set up, before any of
// them creates a handle.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// One path segment per folder, each percent-encoded; an absolute folder
// starts with "%2F" so the server resolves it from its root, not from the
// login folder.
QByteArray FtpPath(const QString& folder, const QString& name)
{
    // "/scans/a b" with "x.pdf" becomes "%2Fscans/a%20b/x.pdf". Doubled and trailing slashes
    // vanish with the empty parts, and a slash inside `name` is encoded, so it cannot add a
    // folder.
    QByteArray path;
    if (folder.startsWith('/'))
        path = "%2F";
    for (const QString& segment : folder.split('/', Qt::SkipEmptyParts))
        path += QUrl::toPercentEncoding(segment) + "/";
    return path + QUrl::toPercentEncoding(name);
}

// Codes that mean no usable connection came about: the host is unknown or
// unreachable, the server did not answer as an FTP server, or it refused
// the login.
bool IsConnectFailure(CURLcode code, CURL* handle)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_LOGIN_DENIED:
        return true;
    // A timeout can strike before or after the connection stands. curl reports a connect time of 0
    // when none was made, and only that case counts as a connect failure.
    case CURLE_OPERATION_TIMEDOUT: {
        double connectTime = 0;
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME, &connectTime);
        return connectTime <= 0;
    }
    default:
        return false;
    }
}

// Shared by FtpUpload, which moves `item` and `doneBefore` on after each file, and
// OnUploadProgress, which reads them during the transfer. It holds only a pointer to the callback,
// so both must outlive the transfers.
struct ProgressState {
    const TransferProgress* progress = nullptr;
    int item = 0;
    qint64 doneBefore = 0;  // bytes of the items already sent
    qint64 total = 0;
};

// Turns curl's count for one file into one for the whole job: 1000 bytes done before and 250 sent
// report 1250. When the callback returns false, the 1 returned here makes curl stop with
// CURLE_ABORTED_BY_CALLBACK, which FtpUpload reports as Cancelled.
int OnUploadProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto* state = static_cast<ProgressState*>(data);
    if (!state->progress || !*state->progress)
        return 0;
    return (*state->progress)(state->item, state->doneBefore + sent, state->total) ? 0 : 1;
}

// curl calls this once per piece of the body. Returning any other number than the bytes offered
// would make it abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// Common to HttpGet and HttpPost: a null `formData` makes a GET, any other pointer a POST, even
// with an empty body.
HttpResponse HttpRequest(const QString& url, const QByteArray* formData, int timeoutSeconds)
{
    HttpResponse response;
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != "http" && scheme != "https")) {
        response.error = "Keine HTTP-Adresse: " + url;
        return response;
    }
    InitCurlOnce();
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        response.error = "Netzwerkzugriff nicht verfügbar";
        return response;
    }
    CURL* h = handle.get();
    const QByteArray address = parsed.toEncoded();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, at most five, and may switch between http and https but lead to no
    // other scheme.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Keeps curl from using signals for its timeouts, which would disturb other threads of the
    // process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds));
    // Covers the whole request, connecting and body included, so a slow download ends here too.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "KVX-Update");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    if (formData) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // curl does not copy these bytes; they must stay unchanged until curl_easy_perform
        // returns.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, formData->constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(formData->size()));
    }
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // curl does not fill the buffer for every error, hence the general text as a fallback. The
        // part of the body received so far is dropped.
        response.error = QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(code));
        response.body.clear();
        return response;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    // After redirects this is the status of the last answer. Only 200 counts as success, so 204 is
    // reported as an error as well, but the body stays available.
    response.ok = status == 200;
    if (!response.ok)
        response.error = QString("HTTP-Status %1").arg(status);
    return response;
}

} // namespace

void SplitFtpHost(const QString& hostAndPort, QString& host, int& port)
{
    host = hostAndPort.trimmed();
    port = 21;
    const int colon = host.lastIndexOf(':');
    // "::1" and other IPv6 addresses without brackets keep their colons.
    if (colon <= 0 || host.indexOf(':') != colon)
        return;
    bool ok = false;
    // "server:2121" gives port 2121. With "server:70000" or "server:abc" the port stays 21, and
    // the part after the colon is cut off all the same.
    const int given = host.mid(colon + 1).toInt(&ok);
    if (ok && given > 0 && given < 65536)
        port = given;
    host.truncate(colon);
}

TransferResult FtpUpload(const FtpUploadJob& job, const TransferProgress& progress)
{
    TransferResult result;
    QString host;
    int port = 21;
    SplitFtpHost(job.host, host, port);
    if (host.isEmpty()) {
        result.status = TransferStatus::ConnectFailed;
        result.detail = "Kein Server angegeben";
        return result;
    }
    InitCurlOnce();
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        result.status = TransferStatus::ConnectFailed;
        result.detail = "Netzwerkzugriff nicht verfügbar";
        return result;
    }
    // One handle serves all items, so curl can keep the connection and login for the next file.
    CURL* h = handle.get();

    ProgressState state;
    state.progress = &progress;
    // Summed before the first transfer, so that the callback gets the same total throughout.
    for (const FtpUploadItem& item : job.items)
        state.total += QFileInfo(item.localFile).size();

    const QByteArray user = job.user.toUtf8();
    const QByteArray password = job.password.toUtf8();
    const QByteArray hostPart =
        QUrl::toPercentEncoding(host, ":[]") + ":" + QByteArray::number(port);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    // If creating a folder fails, curl tries to enter it once more, which helps when another
    // client has just made it.
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    // Active mode: the server connects back to the address of the control
    // connection.
    curl_easy_setopt(h, CURLOPT_FTPPORT, job.passive ? nullptr : "-");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(job.timeoutSeconds));
    // This option counts in milliseconds, the others in seconds: 30 becomes 30000.
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(job.timeoutSeconds) * 1000L);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(job.timeoutSeconds));
    // There is no limit on the total time, as a large file may take long. A transfer ends when it
    // stays below 1 byte a second for `timeoutSeconds`.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(job.timeoutSeconds));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    // curl leaves the progress callback uncalled unless this is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnUploadProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);

    for (const FtpUploadItem& item : job.items) {
        // Opened without blocking, and only as a regular file of a bounded
        // size (a pipe planted under the name would hold the upload).
        CheckedFile checked = OpenCheckedFile(item.localFile, WholeFileKind::Archive);
        // Once fdopen succeeds the stream owns the descriptor and fclose closes it, so `checked`
        // must give it up, or it would be closed twice. If fdopen fails, `checked` keeps it.
        std::unique_ptr<std::FILE, FileCloser> file(checked.IsOpen() ? ::fdopen(checked.Descriptor(), "rb") : nullptr);
        if (file)
            (void)checked.Release();
        if (!file) {
            result.status = TransferStatus::TransferFailed;
            result.detail = checked.refusal.isEmpty() ? "Datei kann nicht gelesen werden: " + item.localFile
                                                      : checked.refusal;
            return result;
        }
        const qint64 size = QFileInfo(item.localFile).size();
        const QByteArray url = "ftp://" + hostPart + "/" + FtpPath(item.remoteDir, item.remoteName);
        // Only the address, source and size change per item; login, mode and timeouts stay set on
        // the handle.
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_READDATA, file.get());
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        // Cleared so that a failure without a text of its own does not show the message of an
        // earlier item.
        errorText[0] = 0;
        const CURLcode code = curl_easy_perform(h);
        if (code != CURLE_OK) {
            // A connect failure is reported only while no file is done; after that the server was
            // evidently reachable, and the same codes count as a failed transfer.
            if (code == CURLE_ABORTED_BY_CALLBACK)
                result.status = TransferStatus::Cancelled;
            else if (result.filesDone == 0 && IsConnectFailure(code, h))
                result.status = TransferStatus::ConnectFailed;
            else
                result.status = TransferStatus::TransferFailed;
            result.detail = QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(code));
            return result;
        }
        // Counted after success only, so on an early return `filesDone` is also the index of the
        // item that failed.
        ++result.filesDone;
        ++state.item;
        state.doneBefore += size;
    }
    return result;
}

HttpResponse HttpGet(const QString& url, int timeoutSeconds)
{
    return HttpRequest(url, nullptr, timeoutSeconds);
}

HttpResponse HttpPost(const QString& url, const QByteArray& formData, int timeoutSeconds)
{
    return HttpRequest(url, &formData, timeoutSeconds);
}

} // namespace ui
