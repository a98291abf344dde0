// File transfer over the network through libcurl: uploading files to an FTP
// server, and plain HTTP(S) requests for the update check. Calls block until
// the transfer has ended; the progress callback keeps the window alive and
// can cancel. UI thread or any other, one transfer per call.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace ui {

struct FtpUploadItem {
    QString localFile;   // full path of the file to send
    QString remoteDir;   // target folder on the server, "/" separated
    QString remoteName;  // file name on the server
};

struct FtpUploadJob {
    QString host;        // "host" or "host:port" (port 21 when none is given)
    QString user;
    QString password;
    bool passive = true;
    int timeoutSeconds = 60;  // a connection that moves no byte for this long fails
    std::vector<FtpUploadItem> items;
};

enum class TransferStatus {
    Done,
    ConnectFailed,   // host unknown or unreachable, login refused
    TransferFailed,  // connected, but a folder or file could not be written
    Cancelled,
};

struct TransferResult {
    TransferStatus status = TransferStatus::Done;
    QString detail;      // libcurl's text of the failure, for logs
    int filesDone = 0;
};

// Called with the number of the current item (0-based), the bytes of all
// items sent so far and their total; returning false cancels the transfer.
using TransferProgress = std::function<bool(int item, qint64 bytesDone, qint64 bytesTotal)>;

// Sends every item in order over one connection; missing folders are created.
TransferResult FtpUpload(const FtpUploadJob& job, const TransferProgress& progress = {});

// "host:port" split; the port is 21 when none (or no valid one) is given.
void SplitFtpHost(const QString& hostAndPort, QString& host, int& port);

struct HttpResponse {
    bool ok = false;     // a response with status 200 arrived
    int status = 0;      // HTTP status, 0 when no response arrived
    QByteArray body;
    QString error;       // why there is no response
};

// GET and POST ("application/x-www-form-urlencoded") of http and https
// addresses only; redirects are followed (at most five).
HttpResponse HttpGet(const QString& url, int timeoutSeconds = 30);
HttpResponse HttpPost(const QString& url, const QByteArray& formData, int timeoutSeconds = 30);

} // namespace ui
